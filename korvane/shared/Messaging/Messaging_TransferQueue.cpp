/*
 * Moves attachment transfers from a waiting list to a bounded active list, pairing each with an
 * HTTP client. After enqueue, startNext only activates a transfer and sends nothing; its caller
 * uses the returned id with findActive to reach the client and issue the request. Whatever a
 * transfer still owns when it leaves the active list goes through retire, which puts off its
 * destruction to a later loop message. Cancelling finishes changing the lists before it reports,
 * so a report may call back into the queue.
 */
#include "Messaging/Messaging_TransferQueue.h"

#include "Account/Registrator_Account.h"
#include "EventHistory/EventHistory_Event.h"
#include "Softphone/Softphone_Engine.h"
#include "core/qor_location.h"

#include <utility>

namespace Softphone::Messaging
{
namespace
{
using view = qor::array_const_ref<char>;

class HttpTransferClient final : public TransferClient
{
public:
    explicit HttpTransferClient(qor::network::communicator2& network) : mClient(network, "attachment transfer") {}

    void reconfigure(const qor::network::http::client_options& options) override { mClient.reconfigure(options); }
    bool start(view method, view url, qor::network::http::headers fields, qor::network::http::request_body body,
               qor::network::http::response_body response, qor::callback<void()> completion) override
    {
        mCompletion = std::move(completion);
        return mClient.start(method, url, std::move(fields), std::move(body), std::move(response),
                             [this](qor::network::http::client&) {
                                 // Runs from a local copy, because the callback may start the next
                                 // request on this client, which assigns mCompletion, or destroy
                                 // the client; either would otherwise destroy the callable while
                                 // it executes.
                                 const qor::callback<void()> done = mCompletion;
                                 done();
                             });
    }
    bool failed() const override { return mClient.state() == qor::network::http::client::error; }
    view statusCode() const override { return mClient.status_code(); }
    const qor::string* responseHeader(view name) const override { return mClient.response_header(name); }
    qor::array_const_ref<unsigned char> responseBody() const override { return mClient.response_body(); }

private:
    qor::network::http::client mClient;
    qor::callback<void()> mCompletion;
};
} // namespace

TransferClient::~TransferClient() = default;
TransferStreams::~TransferStreams() = default;

qor::auto_ptr<TransferClient> makeHttpTransferClient(qor::network::communicator2& network)
{
    return qor::auto_ptr<TransferClient>(new HttpTransferClient(network));
}

qor::network::http::client_options transferClientOptions(view userAgent)
{
    qor::network::http::client_options options;
    options.max_redirects = 5;
    options.request_options.default_headers.set("User-Agent", userAgent);
    options.request_options.default_headers.set("X-Client", "voriv");
    return options;
}

qor::string transferUserAgent(const Registrator::Account* account)
{
    const Engine* engine = Engine::current();
    return engine && account ? engine->makeUserAgent(account->element) : qor::string();
}

TransferQueue::~TransferQueue() = default;

int32_t TransferQueue::startNext(const qor::callback<qor::auto_ptr<TransferClient>()>& create)
{
    // With maxParallel 3, nothing active and ids 1 to 4 queued, successive calls return 4, 3 and
    // 2, then 0 until one of those leaves the active list.
    if (mQueue.empty() || mActive.size() >= maxParallel)
        return 0;
    qor::auto_ptr<TransferClient> client;
    if (!mIdle.empty()) {
        client = std::move(mIdle[mIdle.size() - 1]);
        mIdle.pop_back();
    } else {
        client = create();
    }
    // Checked before the queue is touched, so when create yields nothing the transfer keeps its
    // place and a later call can try it again.
    if (!client)
        return 0;
    Active active;
    static_cast<Queued&>(active) = std::move(mQueue[mQueue.size() - 1]);
    mQueue.pop_back();
    active.client = std::move(client);
    const int32_t transferId = active.transferId;
    mActive.push_back(std::move(active));
    return transferId;
}

TransferQueue::Active* TransferQueue::findActive(int32_t transferId) noexcept
{
    for (Active& active : mActive) {
        if (active.transferId == transferId)
            return &active;
    }
    return nullptr;
}

bool TransferQueue::isActive(uint32_t attachmentId) const noexcept
{
    for (const Active& active : mActive) {
        if (active.attachmentId == attachmentId)
            return true;
    }
    return false;
}

void TransferQueue::requeue(int32_t transferId)
{
    const Active* active = findActive(transferId);
    if (!active)
        return;
    // Copied first, because release erases the entry that active points to. The copy keeps its
    // transfer id, so a cancel by that id still finds it in the queue.
    Queued again = *active;
    release(transferId);
    mQueue.push_back(std::move(again));
}

void TransferQueue::release(int32_t transferId)
{
    for (int32_t i = 0; i < mActive.size(); ++i) {
        if (mActive[i].transferId != transferId)
            continue;
        Active active = std::move(mActive[i]);
        mActive.erase(i);
        // A client that ended in an error rather than an answer is not used again.
        if (active.client && !active.client->failed())
            mIdle.push_back(std::move(active.client));
        // A reusable client has moved to the pool by now, leaving only the streams to retire; a
        // failed client goes along with them.
        retire(std::move(active));
        return;
    }
}

qor::array<TransferQueue::Queued> TransferQueue::takeMatching(const qor::callback<bool(const Queued&)>& matches)
{
    qor::array<Queued> taken;
    // Walking backwards means erase(i) shifts only entries already visited. With active ids 4, 5
    // and queued ids 1, 2, 3 all matching, the result is 5, 4, 3, 2, 1.
    for (int32_t i = mActive.size() - 1; i >= 0; --i) {
        if (!matches(mActive[i]))
            continue;
        Active active = std::move(mActive[i]);
        mActive.erase(i);
        taken.push_back(active);
        retire(std::move(active));
    }
    for (int32_t i = mQueue.size() - 1; i >= 0; --i) {
        if (!matches(mQueue[i]))
            continue;
        taken.push_back(std::move(mQueue[i]));
        mQueue.erase(i);
    }
    return taken;
}

void TransferQueue::cancel(int32_t transferId, int32_t running, int32_t waiting,
                           const qor::callback<void(const Queued&)>& report)
{
    cancelTaken(takeMatching([transferId](const Queued& queued) { return queued.transferId == transferId; }), running,
                waiting, report);
}

void TransferQueue::cancel(const EventHistory::Event& event, uint32_t attachmentId, int32_t running, int32_t waiting,
                           const qor::callback<void(const Queued&)>& report)
{
    const EventHistory::Event* target = &event;
    cancelTaken(takeMatching([target, attachmentId](const Queued& queued) {
                    // An event id of 0 is no identity: two distinct events that both have id 0 do
                    // not match, while separate objects that both carry id 12 do.
                    const bool sameEvent = queued.event.get() == target ||
                                           (target->eventId() != 0 && queued.event->eventId() == target->eventId());
                    return sameEvent && (attachmentId == 0 || queued.attachmentId == attachmentId);
                }),
                running, waiting, report);
}

void TransferQueue::cancelTaken(const qor::array<Queued>& taken, int32_t running, int32_t waiting,
                                const qor::callback<void(const Queued&)>& report)
{
    for (const Queued& transfer : taken) {
        EventHistory::Event::Attachment* attachment = transfer.event->findAttachment(transfer.attachmentId);
        // Also catches repeats: if two taken transfers share one running attachment, the first
        // turns it to cancelled and is reported, and the second is skipped here.
        if (attachment && attachment->status == EventHistory::Event::Attachment::cancelled)
            continue;
        if (attachment && (attachment->status == running || attachment->status == waiting)) {
            // The status changes before the report, so the callback sees the attachment already
            // cancelled.
            attachment->setStatus(EventHistory::Event::Attachment::cancelled);
            transfer.event->markModified();
        }
        report(transfer);
    }
}

void TransferQueue::retire(Active active)
{
    if (!active.client && !active.streams)
        return;
    mRetired.push_back(std::move(active));
    if (mCleanUpPosted)
        return;
    // One message serves a whole batch: three transfers retired before the loop comes back are
    // held together and destroyed by a single clear. Lowering the flag there lets the next
    // retirement post again.
    mCleanUpPosted = true;
    mCleanUp.set(qor::make_fun_message(QOR_LOCATION, qor::callback<void()>([this] {
                                           mCleanUpPosted = false;
                                           mRetired.clear();
                                       })));
    mCleanUp.notify();
}
} // namespace Softphone::Messaging

// What both attachment agents share: the HTTP client of one transfer, and the queue that runs at most a few
// transfers at a time, newest first, with a pool of idle clients.
#pragma once

#include "EventHistory/EventHistory_Event.h"
#include "core/qor_array.h"
#include "core/qor_array_ref.h"
#include "core/qor_auto_ptr.h"
#include "core/qor_callback.h"
#include "core/qor_message.h"
#include "core/qor_string.h"
#include "net/qor_http_client.h"
#include "net/qor_net_communicator2.h"

#include <cstdint>

namespace Registrator
{
struct Account;
}

namespace Softphone::Messaging
{
// The HTTP client of one transfer, one request at a time: the base library's client, or a test's stand-in.
// Used on the engine's main thread; owned by its agent's queue.
class TransferClient
{
public:
    TransferClient() = default;
    TransferClient(const TransferClient&) = delete;
    TransferClient& operator=(const TransferClient&) = delete;
    virtual ~TransferClient();

    // Back to ready with the settings; a running request and its completion are dropped.
    virtual void reconfigure(const qor::network::http::client_options& options) = 0;
    // True: the completion runs once, later, unless the client is reconfigured or destroyed first.
    virtual bool start(qor::array_const_ref<char> method, qor::array_const_ref<char> url,
                       qor::network::http::headers fields, qor::network::http::request_body body,
                       qor::network::http::response_body response, qor::callback<void()> completion) = 0;
    // The last request ended in an error rather than an answer.
    virtual bool failed() const = 0;
    // Of the answer to the last request.
    virtual qor::array_const_ref<char> statusCode() const = 0;
    virtual const qor::string* responseHeader(qor::array_const_ref<char> name) const = 0;
    // The body kept in memory: all of it, unless a sink took it.
    virtual qor::array_const_ref<unsigned char> responseBody() const = 0;
};

// Over the base library's HTTP client on the network.
qor::auto_ptr<TransferClient> makeHttpTransferClient(qor::network::communicator2& network);

// The settings of every transfer request: the two identification headers, at most five redirects.
qor::network::http::client_options transferClientOptions(qor::array_const_ref<char> userAgent);
// The engine's user-agent text for the account; empty without an engine or an account.
qor::string transferUserAgent(const Registrator::Account* account);

// What an active transfer keeps besides its client (its file and stream chain), destroyed after the client.
class TransferStreams
{
public:
    virtual ~TransferStreams();
};

// The transfers of one agent: queued ones, served from the newest, and at most `maxParallel` active ones, each with
// a client from the pool (last in, first out) or a new one. A client leaving the lists is kept until the loop comes
// back, so that one may be let go from inside its own callbacks. Used on the engine's main thread; owned by its
// agent.
class TransferQueue
{
public:
    struct Queued
    {
        EventHistory::EventPointer<EventHistory::Event> event;
        uint32_t attachmentId = 0;
        int32_t transferId = 0;
    };
    struct Active : Queued
    {
        qor::auto_ptr<TransferStreams> streams;
        qor::auto_ptr<TransferClient> client;
    };

    TransferQueue() = default;
    TransferQueue(const TransferQueue&) = delete;
    TransferQueue& operator=(const TransferQueue&) = delete;
    ~TransferQueue();

    void enqueue(Queued transfer) { mQueue.push_back(std::move(transfer)); }
    // Ends an active transfer as `release` does and queues it again, to be the next to start.
    void requeue(int32_t transferId);
    // The most recently queued transfer, made active with a client that `create` makes when the pool is empty;
    // its transfer id, or 0 when none may start.
    int32_t startNext(const qor::callback<qor::auto_ptr<TransferClient>()>& create);
    // Null once the transfer left the active list.
    Active* findActive(int32_t transferId) noexcept;
    // Whether any active transfer is of the attachment, whatever its event.
    bool isActive(uint32_t attachmentId) const noexcept;
    bool hasActive() const noexcept { return !mActive.empty(); }
    // Ends an active transfer; its client returns to the pool unless its last request failed.
    void release(int32_t transferId);
    // Cancels the transfer, or those of the event (one not stored yet told by itself) and of one attachment or (0)
    // all of them: every active and then every queued one that matches is taken out, each list walked from its
    // end, its client abandoned. Then each attachment whose status was `running` or `waiting` becomes cancelled and
    // is reported; one cancelled already is left alone; any other, and a transfer whose attachment is gone, is
    // reported as it stands.
    void cancel(int32_t transferId, int32_t running, int32_t waiting, const qor::callback<void(const Queued&)>& report);
    void cancel(const EventHistory::Event& event, uint32_t attachmentId, int32_t running, int32_t waiting,
                const qor::callback<void(const Queued&)>& report);

    int32_t maxParallel = 3;
    int32_t idleClients() const noexcept { return mIdle.size(); }
    int32_t queued() const noexcept { return mQueue.size(); }

private:
    qor::array<Queued> takeMatching(const qor::callback<bool(const Queued&)>& matches);
    static void cancelTaken(const qor::array<Queued>& taken, int32_t running, int32_t waiting,
                            const qor::callback<void(const Queued&)>& report);
    // Out of the lists now, destroyed when the loop comes back.
    void retire(Active active);

    qor::array<Active> mActive;
    qor::array<qor::auto_ptr<TransferClient>> mIdle;
    qor::array<Queued> mQueue;
    qor::array<Active> mRetired;
    qor::message::notifier mCleanUp;
    bool mCleanUpPosted = false;
};
} // namespace Softphone::Messaging

#include "PushNotificationProcessor/PushNotificationProcessor_Nuvel.h"

#include "Logging/Logging_Facility.h"
#include "core/qor_format.h"
#include "core/qor_number_text.h"
#include "core/qor_shared_ptr.h"

#include <limits>

namespace Softphone::PushNotificationProcessor
{
namespace
{
using Event::value;

// A whole signed 32-bit decimal, else 0.
int32_t countOf(qor::array_const_ref<char> text) noexcept
{
    int64_t number = 0;
    qor::array_const_ref<char> rest;
    if (!qor::parse_signed_decimal(number, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max(),
                                   text, &rest) ||
        !rest.empty())
        return 0;
    return int32_t(number);
}

int32_t outcomeOf(bool succeeded, int32_t count) noexcept
{
    if (!succeeded)
        return PushNotificationCompletionInfo::Failed;
    return count > 0 ? PushNotificationCompletionInfo::NewData : PushNotificationCompletionInfo::NoData;
}

const char transportKey[] = "transport";
const char relayKey[] = "nuvel";
} // namespace

void PickupMessagesSharedData::report()
{
    if (!completion || !owner)
        return;
    // The push's answer drops the handle of this record, and with it this callback.
    const Completion done = completion;
    const PushNotificationCompletionInfo merged = result;
    done(*owner, merged);
}

void PickupMessagesSharedData::complete()
{
    if (owner)
        owner->messagePickups().requestComplete(id);
}

Nuvel::Nuvel(Softphone::Engine& engine, Host& host)
    : Base(engine, host, "pnpNuvel"), mLiveness(qor::make_shared<Nuvel*>(this))
{
    mHost.setRelayListeners(qor::callback<void(const qor::string&)>(this, &Nuvel::onNuvelMissedCalls),
                            qor::callback<void(const qor::string&)>(this, &Nuvel::collectNuvelMessages));
}

Nuvel::~Nuvel()
{
    mHost.setRelayListeners({}, {});
}

void Nuvel::setPushTestObserver(PushTestObserver observer)
{
    mPushTestObserver = std::move(observer);
}

Host::OutcomeCompletion Nuvel::relayed(Completion done)
{
    // The relay's request may outlive the processor while a caller holds the push's handle.
    const qor::weak_ptr<Nuvel*> alive(mLiveness);
    return [alive, done](const PushNotificationCompletionInfo& info) {
        const Completion answer = done;
        if (const qor::shared_ptr<Nuvel*> processor = alive.lock(); processor && answer)
            answer(**processor, info);
    };
}

bool Nuvel::handlePushNotificationForCall(const qor::xml::tree& payload, const qor::stable_string& selector,
                                          const qor::dialable_address& remote, const qor::stable_string& media)
{
    const qor::string accountId = mHost.collectPushedCall(selector.view(), remote.text(), qor::string(media.view()),
                                                          qor::string(value(payload, "displayName").view()),
                                                          qor::string(value(payload, "id").view()));
    if (accountId.empty()) {
        Logging::log("Nuvel::handlePushNotificationForCall: Ignoring call push for unknown account\n");
        return false;
    }
    Logging::log(qor::formatted("Nuvel::handlePushNotificationForCall: handled by account %{}\n", accountId));
    return true;
}

qor::auto_ptr<CancelableHandle>
Nuvel::handlePushNotificationForMessage(const qor::xml::tree&, const qor::stable_string& selector, Completion done)
{
    qor::shared_ptr<PickupMessagesSharedData> record(new PickupMessagesSharedData(this, std::move(done)));
    const int32_t id = record->id;
    mMessagePickups.add(record);
    // The pickups find the processor through the record, whose owner goes with the processor.
    const qor::weak_ptr<PickupMessagesSharedData> weak(record);
    const auto finished = [weak](const char* key, int32_t result) {
        if (const qor::shared_ptr<PickupMessagesSharedData> found = weak.lock(); found && found->owner)
            found->owner->pickupDone(found->id, key, result);
    };
    qor::auto_ptr<CancelableHandle> fetch = mHost.fetchMessages(
        selector.view(), [finished](const Messaging::IncomingTransport::FetchMessageCompletionInfo& info) {
            finished(transportKey, outcomeOf(info.fetched, info.count));
        });
    if (mMessagePickups.find(id))
        record->setHandle(qor::string(transportKey), std::move(fetch));
    qor::auto_ptr<CancelableHandle> collect =
        mHost.collectRelayMessages(selector.view(), [finished](bool delivered, int32_t count) {
            finished(relayKey, outcomeOf(delivered, count));
        });
    if (!mMessagePickups.find(id))
        return {};
    record->setHandle(qor::string(relayKey), std::move(collect));
    if (record->hasPendingHandles())
        return qor::auto_ptr<CancelableHandle>(new SharedDataHandle<PickupMessagesSharedData>(record));
    mMessagePickups.requestComplete(id);
    return {};
}

void Nuvel::pickupDone(int32_t id, const char* key, int32_t result)
{
    const qor::shared_ptr<PickupMessagesSharedData> record = mMessagePickups.find(id);
    if (!record)
        return;
    record->result.merge(result);
    record->setHandle(qor::string(key), {});
    if (record->hasPendingHandles())
        return;
    record->report();
    mMessagePickups.requestComplete(id);
}

bool Nuvel::handlePushNotificationForVoiceMail(const qor::xml::tree& payload, const qor::stable_string& selector)
{
    Host::VoicemailStatus status;
    status.newMessages = countOf(value(payload, "new").view());
    status.oldMessages = countOf(value(payload, "old").view());
    status.messagesWaiting = status.newMessages > 0;
    status.account = qor::string(value(payload, "account").view());
    return !mHost.setVoicemail(selector.view(), status).empty();
}

qor::auto_ptr<CancelableHandle> Nuvel::handlePushNotificationForPushTest(const qor::xml::tree&,
                                                                         const qor::stable_string& selector,
                                                                         const qor::stable_string& pushId,
                                                                         Completion done)
{
    qor::auto_ptr<CancelableHandle> handle =
        mHost.reportPushTest(selector.view(), qor::string(pushId.view()), relayed(std::move(done)));
    if (mPushTestObserver) {
        const PushTestObserver observer = mPushTestObserver;
        observer(mHost.findAccountIdBySelector(selector.view()));
    }
    return handle;
}

qor::auto_ptr<CancelableHandle> Nuvel::handlePushNotificationForAboutToExpire(const qor::xml::tree&,
                                                                              const qor::stable_string& selector,
                                                                              Completion done)
{
    return mHost.renewRelayRegistration(selector.view(), relayed(std::move(done)));
}

bool Nuvel::handlePushNotificationForOther(const qor::xml::tree&)
{
    return false;
}

void Nuvel::onNuvelMissedCalls(const qor::string& selector)
{
    Logging::log("onNuvelMissedCalls\n");
    Call::CallEventPointer first = mHost.takeRelayMissedCall(selector);
    if (!first) {
        Logging::log("no nuvel call\n");
        return;
    }
    const qor::string accountId(first->accountId);
    CallEvents calls;
    calls.push_back(std::move(first));
    while (Call::CallEventPointer next = mHost.takeRelayMissedCall(selector))
        calls.push_back(std::move(next));
    handleMissedCalls(accountId, calls);
}

void Nuvel::collectNuvelMessages(const qor::string& selector)
{
    // Dropped unmarked: the collection goes on and tells no one.
    mHost.collectRelayMessages(selector, {});
}
} // namespace Softphone::PushNotificationProcessor

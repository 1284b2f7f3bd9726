#include "PushNotificationProcessor/PushNotificationProcessor_Base.h"

#include "Call/Call_Repository.h"
#include "EventHistory/EventHistory_Storage.h"
#include "Logging/Logging_Facility.h"
#include "PreferenceKeys/PreferenceKeys_KeysBase.h"
#include "PushNotification/PushNotification_Resolver.h"
#include "Softphone/Softphone_Engine.h"
#include "core/qor_format.h"
#include "core/qor_message_loop.h"
#include "text/qor_dialable_address.h"

#include <algorithm>

namespace Softphone::PushNotificationProcessor
{
namespace
{
using Event::Type;
using Event::value;

// The summary's kind and the key whose value names the account.
struct ReportShape
{
    const char* type;
    const char* selectorKey;
};

ReportShape reportShape(Type type) noexcept
{
    switch (type) {
    case Type::Call:
        return {"call", "s"};
    case Type::Message:
        return {"message", "sm"};
    case Type::VoiceMail:
        return {"voiceMail", "svm"};
    case Type::PushTest:
        return {"pushTest", "s"};
    case Type::NewSmartContact:
        return {"newSmartContact", "s"};
    case Type::MissedCall:
        return {"missedCall", "s_missed"};
    case Type::AboutToExpire:
        return {"aboutToExpire", "sn"};
    case Type::Reprovisioning:
        return {"reprovisioning", "s_ex"};
    default:
        return {"invalidNotification", nullptr};
    }
}
} // namespace

void PushSharedData::report()
{
    if (completion && owner)
        completion(*owner, result);
}

void PushSharedData::complete()
{
    if (owner)
        owner->pushRequests().requestComplete(id);
}

void UpdateProvisioningSharedData::cancel()
{
    if (owner)
        owner->reprovisioningRequests().requestComplete(id);
}

Base::Base(Softphone::Engine& engine, Host& host, qor::array_const_ref<char> typeName)
    : mEngine(engine), mHost(host), mTypeName(typeName)
{
    mHost.setCallEventsListener(
        [this](const qor::string& accountId, const CallEvents& calls) { handleMissedCalls(accountId, calls); });
    if (Call::Repository* calls = mEngine.getCallRepository())
        calls->addStateObserver(this, Call::Repository::StateObserver(this, &Base::onCallStateChanged));
}

Base::~Base()
{
    if (Call::Repository* calls = mEngine.getCallRepository())
        calls->removeStateObserver(this);
    qor::message_loop::cancel_all_for(this);
}

qor::auto_ptr<CancelableHandle> Base::handlePushNotification(const qor::xml::tree& payload, PushToken::Usage,
                                                             Completion done)
{
    const Type type = Event::getType(payload);
    if (type == Type::Json) {
        handleJson(payload, done);
        return {};
    }
    qor::shared_ptr<PushSharedData> record(new PushSharedData(this, std::move(done)));
    const int32_t id = record->id;
    mPushRequests.add(record);
    reportPush(payload, type);

    bool handled = false;
    qor::auto_ptr<CancelableHandle> pending;
    switch (type) {
    case Type::Other:
        handled = handlePushNotificationForOther(payload);
        break;
    case Type::Call:
        handled = handlePushNotificationForCall(payload, value(payload, "s"),
                                                qor::dialable_address::parse(value(payload, "c").view()),
                                                value(payload, "m"));
        break;
    case Type::Message:
        pending = handlePushNotificationForMessage(payload, value(payload, "sm"), kindCompletion(id, type));
        break;
    case Type::VoiceMail:
        handled = handlePushNotificationForVoiceMail(payload, value(payload, "svm"));
        break;
    case Type::PushTest:
        pending = handlePushNotificationForPushTest(payload, value(payload, "s"), value(payload, "pushId"),
                                                    kindCompletion(id, type));
        break;
    case Type::NewSmartContact:
        handled = handlePushNotificationForNewSmartContact(payload, value(payload, "cb"));
        break;
    case Type::MissedCall:
        handled = handlePushNotificationForMissedCall(payload);
        break;
    case Type::AnsweredElsewhere:
        handled = handlePushNotificationForAnsweredElsewhere(payload);
        break;
    case Type::AboutToExpire:
        pending = handlePushNotificationForAboutToExpire(payload, value(payload, "sn"), kindCompletion(id, type));
        break;
    case Type::Reprovisioning:
        pending = handlePushNotificationForReprovisioning(value(payload, "s_ex"), kindCompletion(id, type));
        break;
    case Type::Command:
        runCommand(payload, *record);
        break;
    case Type::Json:
        break;
    }
    if (handled)
        record->result.merge(PushNotificationCompletionInfo::NewData);
    // A handler may have completed its kind already, and with it the record.
    const bool present = bool(mPushRequests.find(id));
    if (pending && present)
        record->setHandle(type, std::move(pending));

    const qor::stable_string selector = Event::getSelector(payload);
    const qor::array<PushObserverEntry> observers = mPushObservers;
    for (const PushObserverEntry& entry : observers) {
        PushObserver observer = entry.observer;
        if (observer)
            observer(payload, selector);
    }

    if (!present)
        return {};
    if (record->hasPendingHandles())
        return qor::auto_ptr<CancelableHandle>(new SharedDataHandle<PushSharedData>(record));
    if (record->result.result == PushNotificationCompletionInfo::Failed) {
        mPushRequests.requestComplete(id);
        return {};
    }
    // The caller hears of it on a later turn, never inside this call.
    qor::message_loop::post(qor::make_fun_message(QOR_LOCATION, qor::callback<void()>([this, id] {
                                                      if (qor::shared_ptr<PushSharedData> found =
                                                              mPushRequests.find(id)) {
                                                          found->report();
                                                          mPushRequests.requestComplete(id);
                                                      }
                                                  })),
                            0, qor::message::dispatcher::immediate, this, nullptr);
    return qor::auto_ptr<CancelableHandle>(new SharedDataHandle<PushSharedData>(record));
}

Completion Base::kindCompletion(int32_t id, Type type)
{
    return [id, type](Base& processor, const PushNotificationCompletionInfo& info) {
        processor.kindCompleted(id, type, info);
    };
}

void Base::kindCompleted(int32_t id, Type type, const PushNotificationCompletionInfo& info)
{
    // Dropping the kind's handle may clear the callback that runs this: only the copies below are used.
    const qor::shared_ptr<PushSharedData> record = mPushRequests.find(id);
    if (!record)
        return;
    record->setHandle(type, {});
    record->result.merge(info.result);
    if (record->hasPendingHandles())
        return;
    record->report();
    mPushRequests.requestComplete(id);
}

void Base::handleJson(const qor::xml::tree& payload, Completion& done)
{
    const auto finish = [&](int32_t result) {
        if (done)
            done(*this, PushNotificationCompletionInfo(result));
    };
    qor::json::value message;
    if (!message.parse(value(payload, "json").view())) {
        Logging::log("Push data couldn't be parsed to json");
        finish(PushNotificationCompletionInfo::Failed);
        return;
    }
    qor::optional<PushNotification::PushMessageVariant> parsed;
    try {
        parsed = PushNotification::Resolver::createPushMessageResolver({}, mHost.translations()).resolve(message);
    } catch (const PushNotification::Resolver::PushMessageResolver::MessageParsingException& error) {
        Logging::log(error.describe());
        finish(PushNotificationCompletionInfo::Failed);
        return;
    }
    if (!parsed) {
        finish(PushNotificationCompletionInfo::NoData);
        return;
    }
    const PushMessageVariantParseResult result{std::move(*parsed), payload};
    mParseResultListeners.notifyAll(result);
    finish(PushNotificationCompletionInfo::NewData);
}

void Base::reportPush(const qor::xml::tree& payload, Type type)
{
    const ReportShape shape = reportShape(type);
    const qor::string selector =
        shape.selectorKey ? qor::string(value(payload, shape.selectorKey).view()) : qor::string();
    if (selector.empty())
        return;
    qor::json::dict summary;
    summary["type"] = shape.type;
    const auto copy = [&](const char* field, const char* key) { summary[field] = value(payload, key).view(); };
    switch (type) {
    case Type::Call:
    case Type::MissedCall:
        copy("selector", shape.selectorKey);
        copy("call_id", "id");
        copy("callee", "c");
        copy("timestamp", "t");
        break;
    case Type::Message:
        // The provider's service reads the message's selector from "s", as it always has.
        copy("selector", "s");
        copy("msg_id", "id");
        copy("timestamp", "t");
        break;
    case Type::PushTest:
        copy("selector", "s");
        copy("push_id", "pushId");
        break;
    default:
        copy("selector", shape.selectorKey);
        break;
    }
    const qor::string accountId = mHost.findAccountIdBySelector(selector);
    if (!accountId.empty())
        mHost.reportPushNotification(accountId, summary);
}

void Base::runCommand(const qor::xml::tree& payload, PushSharedData& record)
{
    PreferenceKeys::Keys* keys = mEngine.getPreferenceKeys();
    if (!keys || !keys->allowCommandPushes.get())
        return;
    if (value(payload, "command") == qor::array_const_ref<char>("clearEventHistory"))
        if (EventHistory::Storage* history = EventHistory::Storage::engine())
            history->deleteAllEvents();
    record.result.merge(PushNotificationCompletionInfo::NewData);
}

bool Base::handlePushNotificationForNewSmartContact(const qor::xml::tree&, const qor::stable_string&)
{
    Logging::log("NewSmartContact\n");
    return true;
}

bool Base::handlePushNotificationForAnsweredElsewhere(const qor::xml::tree& payload)
{
    const qor::string id(value(payload, "id").view());
    if (!id.empty())
        mHost.cancelPushedCallAsAnsweredElsewhere(id);
    return true;
}

qor::auto_ptr<CancelableHandle> Base::handlePushNotificationForReprovisioning(const qor::stable_string& selector,
                                                                              Completion done)
{
    qor::shared_ptr<UpdateProvisioningSharedData> record(new UpdateProvisioningSharedData(this, std::move(done)));
    const int32_t id = record->id;
    mReprovisioningRequests.add(record);
    const qor::string account(selector.view());
    // After the context's checks, a run that starts nothing ends the request with NoData on a later turn, rather
    // than leaving it open for ever.
    const bool started = mHost.startReprovisioning([this, account, id] {
        if (!mReprovisioningRequests.find(id) || startAccountProvisioning(account, id))
            return;
        qor::message_loop::post(qor::make_fun_message(QOR_LOCATION, qor::callback<void()>([this, id] {
                                                          provisioningDone(id, Softphone::Provisioning::Result::NotYet);
                                                      })),
                                0, qor::message::dispatcher::immediate, this, nullptr);
    });
    if (!started && !startAccountProvisioning(account, id)) {
        mReprovisioningRequests.requestComplete(id);
        return {};
    }
    return qor::auto_ptr<CancelableHandle>(new SharedDataHandle<UpdateProvisioningSharedData>(record));
}

bool Base::startAccountProvisioning(const qor::string& selector, int32_t id)
{
    const qor::shared_ptr<UpdateProvisioningSharedData> record = mReprovisioningRequests.find(id);
    if (!record)
        return false;
    record->provisioning = mHost.requestExternalProvisioning(
        selector, [this, id](Softphone::Provisioning::Result result) { provisioningDone(id, result); });
    return bool(record->provisioning);
}

void Base::provisioningDone(int32_t id, Softphone::Provisioning::Result result)
{
    const qor::shared_ptr<UpdateProvisioningSharedData> record = mReprovisioningRequests.find(id);
    if (!record)
        return;
    using Result = Softphone::Provisioning::Result;
    const int32_t outcome = result == Result::Applied || result == Result::AppliedWithErrors
                                ? PushNotificationCompletionInfo::NewData
                            : result == Result::Failure ? PushNotificationCompletionInfo::Failed
                                                        : PushNotificationCompletionInfo::NoData;
    mReprovisioningRequests.requestComplete(id);
    if (Completion done = record->completion)
        done(*this, PushNotificationCompletionInfo(outcome));
}

void Base::addMissedCallsObserver(const void* owner, MissedCallsObserver observer, bool first)
{
    removeMissedCallsObserver(owner);
    mMissedCallsObservers.push_back({owner, std::move(observer), first ? 0 : 1});
    std::stable_sort(mMissedCallsObservers.begin(), mMissedCallsObservers.end(),
                     [](const MissedCallsEntry& a, const MissedCallsEntry& b) { return a.order < b.order; });
}

void Base::removeMissedCallsObserver(const void* owner)
{
    for (int32_t i = 0; i < mMissedCallsObservers.size(); ++i)
        if (mMissedCallsObservers[i].owner == owner) {
            mMissedCallsObservers.erase(i);
            return;
        }
}

void Base::addPushObserver(const void* owner, PushObserver observer)
{
    for (PushObserverEntry& entry : mPushObservers)
        if (entry.owner == owner) {
            entry.observer = std::move(observer);
            return;
        }
    mPushObservers.push_back({owner, std::move(observer)});
    std::sort(mPushObservers.begin(), mPushObservers.end(),
              [](const PushObserverEntry& a, const PushObserverEntry& b) { return a.owner < b.owner; });
}

void Base::removePushObserver(const void* owner)
{
    for (int32_t i = 0; i < mPushObservers.size(); ++i)
        if (mPushObservers[i].owner == owner) {
            mPushObservers.erase(i);
            return;
        }
}

qor::handle2 Base::addMessageObserver(ParseResultListener listener)
{
    return qor::handle2(mParseResultListeners.add(std::move(listener)));
}

void Base::rememberCallEvent(const qor::string& key, Call::CallEventPointer event)
{
    if (!event)
        return;
    mKnownPushCalls[std::string(key.data(), size_t(key.size()))] = event->eventId();
}
} // namespace Softphone::PushNotificationProcessor

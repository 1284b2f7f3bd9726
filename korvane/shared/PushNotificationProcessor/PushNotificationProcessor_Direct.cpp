#include "PushNotificationProcessor/PushNotificationProcessor_Direct.h"

#include "Account/Registrator_Account.h"
#include "Logging/Logging_Facility.h"
#include "PreferenceKeys/PreferenceKeys_Settings.h"
#include "Softphone/Softphone_Engine.h"
#include "core/qor_format.h"

namespace Softphone::PushNotificationProcessor
{
using Event::value;

void BackgroundRegistrationSharedData::report()
{
    if (!completion || !owner)
        return;
    const Completion done = completion;
    const PushNotificationCompletionInfo combined = result;
    done(*owner, combined);
}

void BackgroundRegistrationSharedData::complete()
{
    if (owner)
        owner->backgroundRequests().requestComplete(id);
}

Direct::Direct(Softphone::Engine& engine, Host& host)
    : Base(engine, host, "pnpDirect"), mLiveness(qor::make_shared<Direct*>(this))
{
}

Direct::~Direct() = default;

bool Direct::handlePushNotificationForCall(const qor::xml::tree& payload, const qor::stable_string& selector,
                                           const qor::dialable_address& remote, const qor::stable_string& media)
{
    const qor::string accountId = mHost.announcePushedCall(selector.view(), remote.text(), qor::string(media.view()),
                                                           qor::string(value(payload, "displayName").view()),
                                                           qor::string(value(payload, "id").view()));
    if (accountId.empty()) {
        Logging::log("Direct::handlePushNotificationForCall: Ignoring call push for unknown account\n");
        return false;
    }
    Logging::log(qor::formatted("Direct::handlePushNotificationForCall: handled by account %{}\n", accountId));
    return true;
}

qor::auto_ptr<CancelableHandle>
Direct::handlePushNotificationForMessage(const qor::xml::tree&, const qor::stable_string& selector, Completion done)
{
    const qor::weak_ptr<Direct*> alive(mLiveness);
    return mHost.fetchMessages(selector.view(),
                               [alive, done](const Messaging::IncomingTransport::FetchMessageCompletionInfo& info) {
                                   const Completion answer = done;
                                   const qor::shared_ptr<Direct*> processor = alive.lock();
                                   if (!processor || !answer)
                                       return;
                                   const int32_t result = !info.fetched    ? PushNotificationCompletionInfo::Failed
                                                          : info.count > 0 ? PushNotificationCompletionInfo::NewData
                                                                           : PushNotificationCompletionInfo::NoData;
                                   answer(**processor, PushNotificationCompletionInfo(result));
                               });
}

bool Direct::handlePushNotificationForVoiceMail(const qor::xml::tree&, const qor::stable_string&)
{
    return false;
}

qor::auto_ptr<CancelableHandle> Direct::handlePushNotificationForPushTest(const qor::xml::tree&,
                                                                          const qor::stable_string&,
                                                                          const qor::stable_string&, Completion)
{
    return {};
}

qor::auto_ptr<CancelableHandle> Direct::handlePushNotificationForAboutToExpire(const qor::xml::tree&,
                                                                               const qor::stable_string&, Completion)
{
    return {};
}

bool Direct::handlePushNotificationForOther(const qor::xml::tree&)
{
    return true;
}

qor::auto_ptr<CancelableHandle> Direct::makeAccountRegisterInBackgroundForNext(const qor::string& selector,
                                                                               int32_t secondsRegistered,
                                                                               int32_t secondsWindow, Completion done)
{
    const qor::string accountId = mHost.findAccountIdBySelector(selector);
    if (accountId.empty())
        return {};
    const qor::weak_ptr<Direct*> alive(mLiveness);
    qor::auto_ptr<CancelableHandle> handle =
        mHost.registerInBackground(accountId, secondsRegistered, secondsWindow, [alive, done](bool registered) {
            const Completion answer = done;
            if (const qor::shared_ptr<Direct*> processor = alive.lock(); processor && answer)
                answer(**processor,
                       PushNotificationCompletionInfo(registered ? PushNotificationCompletionInfo::NewData
                                                                 : PushNotificationCompletionInfo::Failed));
        });
    mHost.updateAgents();
    return handle;
}

qor::auto_ptr<CancelableHandle>
Direct::makePushAccountsRegisterInBackgroundForNext(int32_t secondsRegistered, int32_t secondsWindow, Completion done)
{
    qor::shared_ptr<BackgroundRegistrationSharedData> record(
        new BackgroundRegistrationSharedData(this, std::move(done)));
    const int32_t id = record->id;
    mBackgroundRequests.add(record);
    const qor::weak_ptr<BackgroundRegistrationSharedData> weak(record);
    if (const PreferenceKeys::Settings* settings = mEngine.getSettings())
        for (int32_t index : settings->getEnabledAccountIndexes()) {
            const qor::string accountId(settings->getAccountId(index).view());
            const Registrator::Account* account = mHost.findAccount(accountId);
            if (!account || (account->incomingCallsMode != IncomingCallsMode::push &&
                             account->incomingCallsMode != IncomingCallsMode::localPush))
                continue;
            qor::auto_ptr<CancelableHandle> handle =
                mHost.registerInBackground(accountId, secondsRegistered, secondsWindow, [weak, index](bool registered) {
                    // The request finds the processor through its record, whose owner goes with the processor.
                    if (const qor::shared_ptr<BackgroundRegistrationSharedData> found = weak.lock();
                        found && found->owner)
                        found->owner->accountRegistered(found->id, index, registered);
                });
            if (mBackgroundRequests.find(id))
                record->setHandle(index, std::move(handle));
        }
    mHost.updateAgents();
    if (!mBackgroundRequests.find(id))
        return {};
    if (!record->hasPendingHandles()) {
        mBackgroundRequests.requestComplete(id);
        return {};
    }
    return qor::auto_ptr<CancelableHandle>(new SharedDataHandle<BackgroundRegistrationSharedData>(record));
}

void Direct::accountRegistered(int32_t id, int32_t index, bool registered)
{
    const qor::shared_ptr<BackgroundRegistrationSharedData> record = mBackgroundRequests.find(id);
    if (!record)
        return;
    if (registered)
        record->result.merge(PushNotificationCompletionInfo::NewData);
    record->setHandle(index, {});
    if (record->hasPendingHandles())
        return;
    record->report();
    mBackgroundRequests.requestComplete(id);
}
} // namespace Softphone::PushNotificationProcessor

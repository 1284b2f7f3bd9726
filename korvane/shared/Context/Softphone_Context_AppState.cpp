// The application's states as the engine follows them: active, foreground and background, and the termination
// that the application polls until it may quit.
#include "Context/Softphone_Context.h"

#include "Bridge/Rtp_Bridge_ControllerBase.h"
#include "Call/Call_Repository.h"
#include "Contacts/Contacts_Storage.h"
#include "EventHistory/EventHistory_Event.h"
#include "EventHistory/EventHistory_EventStream.h"
#include "PushNotificationProcessor/PushNotificationProcessor_Processor.h"
#include "Registrator/Registrator_Agents.h"
#include "Softphone/Softphone_Badges.h"
#include "Softphone/Softphone_Tracking.h"
#include "core/qor_incident.h"
#include "core/qor_message.h"
#include "core/qor_time_platform.h"

namespace Softphone
{
namespace
{
void trackEvent(qor::array_const_ref<char> event)
{
    qor::incident::hidden::log log =
        qor::incident::log_debug(QOR_LOCATION, {}, Tracking::Incident::code(Tracking::Incident::Event));
    if (log.entry)
        log.attribute("event", event);
}
} // namespace

void Context::applicationWillResignActive()
{
    mActive = false;
    if (mBridgeController)
        mBridgeController->applicationWillResignActive();
}

void Context::applicationDidBecomeActive()
{
    mActive = true;
    if (mBridgeController)
        mBridgeController->applicationDidBecomeActive();
    if (mPushProcessor)
        mPushProcessor->applicationDidBecomeActive();
    mAttachmentCleanupPending = true;
    // The system may have changed networks while the application slept: look again once the wake settled.
    mPeriodicTimer.post_delayed(
        qor::make_fun_message(QOR_LOCATION, qor::callback<void()>([this] { dispatchNetworkParametersChanged(); })), 50);
    if (mAgents) {
        mAgents->updateAll();
        // Nobody waits for the answer: what arrives is stored as it comes.
        mAgents->fetchNewMessages({});
    }
    if (mContactsStorage)
        mContactsStorage->resumeSources();
}

void Context::applicationDidEnterBackground()
{
    if (!mInBackground) {
        qor::incident::hidden::log log =
            qor::incident::log_info(QOR_LOCATION, {}, Tracking::Incident::code(Tracking::Incident::Timing));
        if (log.entry)
            log.attribute("timing", "fgDuration")
                .attribute_formatted("time", "%{d}", mForegroundStopwatch.elapsed_ms());
    } else {
        trackEvent("bgStart");
    }
    mInBackground = true;
    if (mBridgeController)
        mBridgeController->applicationDidEnterBackground();
    if (mAgents)
        mAgents->updateAll();
    if (mBadgeManager)
        mBadgeManager->save();
    if (mContactsStorage)
        mContactsStorage->setSourcesActive(false);
}

void Context::applicationWillEnterForeground()
{
    mInBackground = false;
    if (mBridgeController)
        mBridgeController->applicationWillEnterForeground();
    mForegroundStopwatch.start();
    if (mPreferenceKeys)
        mPreferenceKeys->rollTalkTimeMonth();
}

void Context::beginTermination(uint32_t graceSeconds)
{
    // Every call moves the deadline: a later, shorter grace period wins.
    mQuitDeadline = qor::time::unix_microseconds_now() + int64_t(graceSeconds) * 1000000;
    if (mTerminating)
        return;
    mTerminating = true;
    trackEvent("appQuit");
    mCallRepository->hangupAll("Application terminating");
    if (mContactsStorage)
        mContactsStorage->suspendSources();
    // With the flag set the agents unregister.
    if (mAgents)
        mAgents->updateAll();
    EventHistory::Event::storeAllModified();
    EventHistory::EventStream::storeAllModified();
    if (mBadgeManager)
        mBadgeManager->save();
    settingsChanged();
}

void Context::cancelTermination()
{
    if (!mTerminating)
        return;
    mTerminating = false;
    trackEvent("appRespawn");
    if (mAgents)
        mAgents->updateAll();
}

bool Context::canQuit()
{
    if (!mTerminating)
        return false;
    if (qor::time::unix_microseconds_now() > mQuitDeadline)
        return true;
    return (!mAgents || mAgents->busyAgentCount() == 0) && hasNoLiveCalls();
}
} // namespace Softphone

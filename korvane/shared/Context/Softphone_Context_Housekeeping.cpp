// The engine's chores on its one 5000 ms timer: the download cache's index, the uploads, orphan attachment files,
// messages past their time to delete, and the parts that refresh what they downloaded.
#include "Context/Softphone_Context.h"

#include "Context/Softphone_SdkServiceHolder.h"
#include "EventHistory/EventHistory_Event.h"
#include "EventHistory/EventHistory_Storage.h"
#include "Messaging/Messaging_ActivationAgent.h"
#include "QuickDial/QuickDial_Storage.h"
#include "Registrator/Softphone_SubscriptionManager.h"
#include "Softphone/Softphone_ActionButtons.h"
#include "Softphone/Softphone_CallRecordingsUploader.h"
#include "core/qor_convert_platform.h"
#include "core/qor_time.h"

namespace Softphone
{
namespace
{
// Seconds since 2001 as stored; a text that is not wholly a number reads as 0, which never deletes.
double deletionTime(qor::array_const_ref<char> text)
{
    qor::convert::parsed_number parsed;
    qor::convert::text_to_double(parsed, text);
    return parsed.position == text.size() ? parsed.value : 0;
}
} // namespace

void Context::onPeriodicTimer()
{
    SdkServiceHolder::saveCacheIndex();
    if (mRecordingsUploader)
        mRecordingsUploader->onPeriodicTimer();
    if (mAttachmentCleanupPending)
        // An empty batch ends the clean-up until the application is active again.
        mAttachmentCleanupPending = removeOrphanAttachmentBatch(*mEventHistoryStorage).found > 0;
    if (mPreferenceKeys && mPreferenceKeys->messageAutoDeleteEnabled.get())
        deleteExpiredMessages();
    if (mQuickDialStorage)
        mQuickDialStorage->downloadPortraits();
    if (mActionButtonsStorage)
        mActionButtonsStorage->refreshExpired();
    if (mMessagingActivationAgent)
        mMessagingActivationAgent->checkRefresh();
    if (mSubscriptionManager)
        mSubscriptionManager->subscriptionsChanged(true);
}

void Context::deleteExpiredMessages()
{
    EventHistory::EventFilter filter;
    filter.withAttributes.push_back({qor::string("timeToDelete"), {}});
    if (mPreferenceKeys->messageProtectionEnabled.get())
        filter.withoutAttributes.push_back({qor::string("messageProtected"), {}});
    EventHistory::EventQueryBounds bounds;
    bounds.limit = mInBackground ? 200 : 50;
    EventHistory::EventQueryResult found;
    if (!mEventHistoryStorage->queryEvents(found, filter, bounds))
        return;
    const double now = qor::time::absolute_time::now();
    for (const EventHistory::EventQueryEntry& entry : found.entries) {
        const double deadline = deletionTime(entry.event->attributes.text("timeToDelete"));
        if (deadline != 0 && deadline < now) {
            entry.event->deleteContent();
            // Written now: the query's events go with it, and nothing else may hold them to write later.
            entry.event->store();
        }
    }
}
} // namespace Softphone

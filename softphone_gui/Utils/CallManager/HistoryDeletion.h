// Deleting messages, calls, conversation threads and the whole history on the user's request, after a confirmation:
// through the first account's messaging transport where it can delete on the service, else locally.
#pragma once

#include "Conversations/StreamEventsModel.h"

#include <QString>

#ifndef Q_MOC_RUN
#include "EventHistory/EventHistory_Event.h"
#include "EventHistory/EventHistory_EventPointer.h"
#include "EventHistory/EventHistory_EventStream.h"
#include "EventHistory/EventHistory_Storage.h"
#include "Messaging/Messaging_Outgoing.h"
#include "core/qor_array.h"
#include "core/qor_string.h"
#endif

#include <cstdint>

class QMenu;
class QWidget;

// The conversation view's item of one message event. A value, made by the view for its rows.
struct StreamDetailsEventItem
{
    Softphone::EventHistory::EventPointer<Softphone::EventHistory::MessageEvent> event;
};

// Each function asks the running SDK and the first account's transport afresh; without the SDK nothing is deleted.
// The dialogs are modal. Main thread.
namespace HistoryDeletion
{
using Transport = Softphone::Messaging::OutgoingTransport::Base;

// The kinds that the menu entries carry; any other asks a plain question and deletes nothing.
enum Kind : int
{
    allMessages = 4,
    allCalls = 5,
    thread = 6,
    completeHistory = 7,
};

// Appends the deletion entries of the mode (0 a conversation, 1 calls only, 2 messages only, any other the history
// alone), each with the data [kind, stream key, name].
void addDeleteHistoryActions(QMenu* menu, const QString& streamKey, const QString& name, int mode);
// Asks, then deletes what the kind names; true when a thread or the whole history went.
bool confirmAndDeleteHistory(QWidget* parent, int kind, const qor::string& streamKey, const QString& name);
QString deleteHistoryQuestion(int kind, const QString& name);
// One message, or the attachment that the row shows (0: the message itself), after its dialog.
void deleteMessage(QWidget* parent, const StreamDetailsEventItem& item, const StreamEventsRowInfo& row);
// The matching messages: own ones for everyone and received ones for the user where the service deletes both.
void deleteEventsMatching(QWidget* parent, const Softphone::EventHistory::EventFilter& filter);
// Whole threads, for the user on the service where it can, else locally (all at once for the whole history).
void deleteStreams(const qor::array<Softphone::EventHistory::StreamPointer>& streams, bool wholeHistory);
// True, after telling the user, while the transport synchronises.
bool warnIfSyncInProgress(QWidget* parent, const Transport* transport);
// Removes the event from this installation's history only.
void deleteEventLocally(const Softphone::EventHistory::EventPointer<Softphone::EventHistory::MessageEvent>& event);
} // namespace HistoryDeletion

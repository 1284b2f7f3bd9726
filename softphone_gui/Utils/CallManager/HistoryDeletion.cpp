// The engine's headers come before Qt's, whose keyword macros ("slots", "emit") would rewrite them.
#include "Context/Softphone_Context.h"
#include "Interface/Softphone_Implementation.h"
#include "Registrator/Registrator_Agents.h"

#include "Utils/CallManager/HistoryDeletion.h"

#include "Storage/PreferenceStorage.h"
#include "Utils/GuiTranslate.h"
#include "Utils/GuiUtils.h"
#include "Utils/WidgetUtils.h"

#include <QAbstractButton>
#include <QAction>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QVariantList>

#include <utility>

namespace HistoryDeletion
{
namespace
{
namespace EventHistory = Softphone::EventHistory;
using MessagePointer = EventHistory::EventPointer<EventHistory::MessageEvent>;

Softphone::Instance::Events* events()
{
    Softphone::Instance* sdk = Softphone::Implementation::instance();
    return sdk ? sdk->events.get() : nullptr;
}

// The outgoing transport of the account at index 0 of the SDK's list; null without one.
Transport* firstAccountTransport()
{
    Softphone::Instance* sdk = Softphone::Implementation::instance();
    Softphone::Context* context = Softphone::Context::current();
    Registrator::Agents* agents = context ? context->getAgents() : nullptr;
    if (!sdk || !sdk->registration || !agents || sdk->registration->accountCount() == 0)
        return nullptr;
    return agents->getOutgoingTransport(sdk->registration->accountIdAt(0));
}

void deleteLocallyMatching(const EventHistory::EventFilter& filter)
{
    if (Softphone::Instance::Events* history = events())
        history->deleteEventsWhere(filter);
}

EventHistory::EventFilter filterOf(const qor::string& streamKey, uint32_t type)
{
    EventHistory::EventFilter filter;
    filter.streamKey = streamKey;
    filter.eventType = type;
    return filter;
}

// A question box with the title and text keys; stays on top, shown at once, while the window is kept on top.
void prepareBox(QMessageBox& box, const char* title, const char* text)
{
    box.setIcon(QMessageBox::Question);
    box.setWindowTitle(GuiTranslate::translate(title));
    box.setText(GuiTranslate::translate(text));
    if (PreferenceStorage().readBool("applicationWindowAlwaysOnTop"))
        WidgetUtils::setStaysOnTop(&box, true, true);
}

// The dialog when nothing can be deleted on the service: the whole message, or only the row's attachment of a
// message that has several.
void deleteMessageLocally(const MessagePointer& message, int32_t attachmentId)
{
    if (!message)
        return;
    QMessageBox box;
    prepareBox(box, "delete_message",
               message->attachments.size() > 1 ? "do_you_want_to_delete_whole_message_with"
                                               : "do_you_want_to_delete_this_message");
    if (message->attachments.size() > 1) {
        QPushButton* whole = box.addButton(GuiTranslate::translate("delete_whole_event"), QMessageBox::YesRole);
        QPushButton* attachment =
            box.addButton(GuiTranslate::translate("delete_attachment_only"), QMessageBox::ActionRole);
        box.addButton(GuiTranslate::translate("cancel"), QMessageBox::DestructiveRole);
        box.exec();
        if (box.clickedButton() == whole) {
            deleteEventLocally(message);
        } else if (box.clickedButton() == attachment) {
            for (int32_t index = 0; index < message->attachments.size(); ++index)
                if (message->attachments[index].id == attachmentId) {
                    message->removeAttachmentAt(index);
                    message->store();
                    break;
                }
        }
        return;
    }
    QPushButton* yes = box.addButton(GuiTranslate::translate("yes"), QMessageBox::AcceptRole);
    box.addButton(GuiTranslate::translate("no"), QMessageBox::RejectRole);
    box.exec();
    if (box.clickedButton() == yes)
        deleteEventLocally(message);
}
} // namespace

void addDeleteHistoryActions(QMenu* menu, const QString& streamKey, const QString& name, int mode)
{
    if (!menu)
        return;
    const bool messaging = Softphone::Gui::isMessagingAvailable();
    const auto add = [&](const char* key, int kind) {
        QAction* action = menu->addAction(GuiTranslate::translate(key));
        action->setData(QVariantList{kind, streamKey, name});
    };
    switch (mode) {
    case 0:
        if (messaging)
            add("delete_all_messages", allMessages);
        add("delete_all_calls", allCalls);
        menu->addSeparator();
        add("delete_thread", thread);
        break;
    case 1:
        add("delete_all_calls", allCalls);
        break;
    case 2:
        if (messaging)
            add("delete_all_messages", allMessages);
        break;
    default:
        break;
    }
    menu->addSeparator();
    add("delete_complete_history", completeHistory);
}

QString deleteHistoryQuestion(int kind, const QString& name)
{
    switch (kind) {
    case allMessages:
        return GuiTranslate::translate("do_you_really_want_to_delete_all_in_1", {name}) + QLatin1Char('?');
    case allCalls:
        return GuiTranslate::translate("do_you_really_want_to_delete_all_calls_1", {name}) + QLatin1Char('?');
    case thread:
        return GuiTranslate::translate("do_you_really_want_to_delete_the_thread", {name}) + QLatin1Char('?');
    case completeHistory:
        return GuiTranslate::translate(Softphone::Gui::isMessagingAvailable()
                                           ? "do_you_want_to_delete_threads_call_messages_history"
                                           : "do_you_want_to_delete_threads_call_history");
    default:
        return GuiTranslate::translate("do_you_want_to_delete");
    }
}

bool confirmAndDeleteHistory(QWidget* parent, int kind, const qor::string& streamKey, const QString& name)
{
    QMessageBox box(parent);
    box.setIcon(QMessageBox::Question);
    box.setWindowTitle(GuiTranslate::translate("confirmation"));
    box.setText(deleteHistoryQuestion(kind, name));
    QPushButton* yes = box.addButton(GuiTranslate::translate("yes"), QMessageBox::AcceptRole);
    box.addButton(GuiTranslate::translate("no"), QMessageBox::RejectRole);
    box.exec();
    if (box.clickedButton() != yes)
        return false;
    switch (kind) {
    case allMessages:
        deleteEventsMatching(parent, filterOf(streamKey, uint32_t(EventHistory::EventType::message)));
        return false;
    case allCalls:
        deleteLocallyMatching(filterOf(streamKey, uint32_t(EventHistory::EventType::call)));
        return false;
    case thread: {
        qor::array<EventHistory::StreamPointer> streams;
        if (EventHistory::StreamPointer stream = EventHistory::EventStream::get(streamKey))
            streams.push_back(std::move(stream));
        deleteStreams(streams, false);
        return true;
    }
    case completeHistory: {
        qor::array<EventHistory::StreamPointer> streams;
        EventHistory::StreamQueryResult found;
        if (Softphone::Instance::Events* history = events();
            history && history->queryStreams(found, EventHistory::StreamFilter(), EventHistory::StreamQueryBounds()))
            for (EventHistory::StreamQueryEntry& entry : found.entries)
                if (entry.stream)
                    streams.push_back(std::move(entry.stream));
        deleteStreams(streams, true);
        return true;
    }
    default:
        return false;
    }
}

void deleteEventsMatching(QWidget* parent, const EventHistory::EventFilter& filter)
{
    Transport* transport = firstAccountTransport();
    if (!transport) {
        deleteLocallyMatching(filter);
        return;
    }
    if (warnIfSyncInProgress(parent, transport))
        return;
    const bool here = transport->isLocalDeleteSupported();
    const bool everywhere = transport->isRemoteDeleteSupported();
    if (!here && !everywhere) {
        deleteLocallyMatching(filter);
        return;
    }
    Softphone::Instance::Events* history = events();
    EventHistory::EventQueryResult found;
    if (!history || !history->queryEvents(found, filter, EventHistory::EventQueryBounds()))
        return;
    qor::array<Softphone::Messaging::MessageDeletion> deletions;
    for (const EventHistory::EventQueryEntry& entry : found.entries) {
        const MessagePointer message(entry.event);
        if (!message)
            continue;
        const bool forMe = !(here && everywhere && message->direction == EventHistory::Direction::outgoing);
        if (message->attachments.empty())
            deletions.push_back({message, 0, forMe});
        for (const EventHistory::Event::Attachment& attachment : message->attachments)
            deletions.push_back({message, attachment.id, forMe});
    }
    transport->deleteMessages(deletions);
}

void deleteStreams(const qor::array<EventHistory::StreamPointer>& streams, bool wholeHistory)
{
    if (streams.empty())
        return;
    Transport* transport = firstAccountTransport();
    if (transport && transport->isLocalDeleteSupported()) {
        for (const EventHistory::StreamPointer& stream : streams)
            transport->deleteStream({stream, true});
        return;
    }
    Softphone::Instance::Events* history = events();
    if (!history)
        return;
    if (wholeHistory) {
        history->deleteAllStreams();
        return;
    }
    for (const EventHistory::StreamPointer& stream : streams)
        if (stream)
            history->deleteStream(stream->streamKey());
}

void deleteMessage(QWidget* parent, const StreamDetailsEventItem& item, const StreamEventsRowInfo& row)
{
    Transport* transport = firstAccountTransport();
    const bool here = transport && transport->isLocalDeleteSupported();
    const bool everywhere = transport && transport->isRemoteDeleteSupported();
    if (transport && warnIfSyncInProgress(parent, transport))
        return;
    if (!here && !everywhere) {
        deleteMessageLocally(item.event, int32_t(row.attachmentId));
        return;
    }
    if (!item.event)
        return;
    QMessageBox box(parent);
    prepareBox(box, "delete_message", "do_you_want_to_delete_this_message");
    bool forMe = true;
    if (everywhere && item.event->direction == EventHistory::Direction::outgoing) {
        QPushButton* mine = box.addButton(GuiTranslate::translate("delete_for_me"), QMessageBox::YesRole);
        QPushButton* all = box.addButton(GuiTranslate::translate("delete_for_everyone"), QMessageBox::ActionRole);
        box.addButton(GuiTranslate::translate("cancel"), QMessageBox::DestructiveRole);
        box.exec();
        if (box.clickedButton() == mine) {
            if (!here) {
                deleteEventLocally(item.event);
                return;
            }
        } else if (box.clickedButton() == all) {
            forMe = false;
        } else {
            return;
        }
    } else {
        QPushButton* yes = box.addButton(GuiTranslate::translate("yes"), QMessageBox::YesRole);
        box.addButton(GuiTranslate::translate("no"), QMessageBox::NoRole);
        box.exec();
        if (box.clickedButton() != yes)
            return;
    }
    transport->deleteMessage({item.event, int32_t(row.attachmentId), forMe});
}

bool warnIfSyncInProgress(QWidget* parent, const Transport* transport)
{
    if (!transport || !transport->isSyncInProgress())
        return false;
    QMessageBox::information(parent, GuiTranslate::translate("delete_message"),
                             GuiTranslate::translate("sync_in_progress_try_later"), QMessageBox::Ok);
    return true;
}

void deleteEventLocally(const MessagePointer& event)
{
    Softphone::Instance::Events* history = events();
    if (!history || !event)
        return;
    qor::array_set<uint32_t> ids;
    ids.insert(event->eventId());
    history->deleteEvents(ids);
}
} // namespace HistoryDeletion

// A conversation row's event with its local date-time, and the one way from history times to local date-times.
#pragma once

#include <QDate>
#include <QDateTime>
#include <QMetaType>
#include <QString>

#ifndef Q_MOC_RUN
#include "EventHistory/EventHistory_Event.h"
#include "EventHistory/EventHistory_EventPointer.h"
#include "core/qor_array_ref.h"
#endif

// The local date-time of a history time (seconds since 2001-01-01 00:00:00 UTC), to the whole second. A time that
// the calendar cannot show (NaN, before 1601, beyond the file-time range), as a peer or a service may have dated a
// message, is logged once with its owner ("event 12", "stream single:...") and gives the history's origin,
// 2001-01-01 00:00:00 UTC; the stored value is left as it is. Any thread.
QDateTime localDateTimeOfHistoryTime(double seconds, qor::array_const_ref<char> owner);

// One row of a conversation: an event with the local date-time that sorts and groups it, a date alone (a date
// separator, no event), or neither (the unread divider: null date-time, no event). A value; copies share the event,
// and the last one to go stores a modified event. GUI thread.
class StreamEvent
{
public:
    using EventPointer = Softphone::EventHistory::EventPointer<Softphone::EventHistory::Event>;

    StreamEvent() = default;
    // The event at its timestamp in local time; a null pointer gives the unread divider's record.
    explicit StreamEvent(EventPointer shown);
    // Local midnight of the date, no event.
    explicit StreamEvent(QDate date);

    // The event's "body"; empty without an event.
    QString messageText() const;
    // The separator's text: "Unread messages" for a null date-time, "Today", "Yesterday", else the locale's long
    // date.
    QString dateLabel() const;
    // A call whose "recording" names a file path.
    bool hasCallRecording() const;
    // The live value "URL_PROCESSED_MESSAGE" of the event, kept by the message rows.
    bool hasUrlProcessedMessage() const;
    // Its text; empty when absent or not a text.
    QString urlProcessedMessage() const;
    // Replaces the value; nothing without an event.
    void setUrlProcessedMessage(const QString& text);

    QDateTime dateTime;
    EventPointer event;
};
Q_DECLARE_METATYPE(StreamEvent)

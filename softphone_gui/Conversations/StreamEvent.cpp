/*
 * Converts history times to local date-times and supplies the texts a conversation row shows. A
 * row made from an event fixes its date-time once, at construction, while the body and the
 * processed text are read from the shared event on each call. Rows without an event give empty
 * texts and false answers.
 */
#include "EventHistory/EventHistory_Event.h"
#include "Logging/Logging_Facility.h"
#include "core/qor_exception.h"
#include "core/qor_format.h"
#include "core/qor_time.h"

#include "Conversations/StreamEvent.h"
#include "Utils/GuiTranslate.h"
#include "Utils/QtText.h"

#include <QLocale>
#include <QTime>
#include <QTimeZone>

namespace
{
namespace EventHistory = Softphone::EventHistory;

// The history's times count from here.
QDateTime historyOrigin()
{
    // The origin is midnight UTC, so its local form depends on the time zone: at UTC-5 it reads
    // 19:00 on 31 December 2000.
    return QDateTime(QDate(2001, 1, 1), QTime(0, 0), QTimeZone::utc()).toLocalTime();
}
} // namespace

QDateTime localDateTimeOfHistoryTime(double seconds, qor::array_const_ref<char> owner)
{
    try {
        // For example, 86400 seconds gives 2 January 2001, 00:00:00 UTC. A thrown exception and an
        // invalid date both end at the log line below.
        const qor::time::parts parts = qor::time::absolute_time::to_parts(seconds);
        const QDateTime utc(QDate(parts.year, parts.month, parts.day), QTime(parts.hour, parts.minute, parts.second),
                            QTimeZone::utc());
        // A time the calendar cannot show comes back as all parts 0.
        if (utc.isValid())
            return utc.toLocalTime();
    } catch (const qor::exception&) {
    }
    Logging::log(
        qor::formatted("Timestamp %{} of %{} cannot be shown; the history's origin is shown instead", seconds, owner));
    return historyOrigin();
}

StreamEvent::StreamEvent(EventPointer shown) : event(std::move(shown))
{
    // A null pointer leaves dateTime null, which dateLabel() reads as the unread divider.
    if (event)
        dateTime = localDateTimeOfHistoryTime(event->timestamp, qor::formatted("event %{}", event->eventId()));
}

StreamEvent::StreamEvent(QDate date) : dateTime(date.startOfDay()) {}

QString StreamEvent::messageText() const
{
    return event ? QtText::fromUtf8(event->attributes.text("body")) : QString();
}

QString StreamEvent::dateLabel() const
{
    if (dateTime.isNull() || !dateTime.isValid())
        return GuiTranslate::translate("unread_messages");
    const QDate date = dateTime.date();
    // Today is read once per call, so both comparisons use the same day even around midnight.
    const QDate today = QDate::currentDate();
    if (date == today)
        return GuiTranslate::translate("today");
    if (date == today.addDays(-1))
        return GuiTranslate::translate("yesterday");
    return QLocale().toString(date, QLocale::LongFormat);
}

bool StreamEvent::hasCallRecording() const
{
    if (!event || event->eventType() != EventHistory::EventType::call)
        return false;
    return !EventHistory::Event::Attachment::pathFromValue(event->attributes.get("recording")).empty();
}

bool StreamEvent::hasUrlProcessedMessage() const
{
    // Presence is what counts: a stored but empty text still gives true.
    return event && event->properties.find("URL_PROCESSED_MESSAGE") != nullptr;
}

QString StreamEvent::urlProcessedMessage() const
{
    return event ? QtText::fromUtf8(event->properties.get("URL_PROCESSED_MESSAGE").get_string()) : QString();
}

void StreamEvent::setUrlProcessedMessage(const QString& text)
{
    if (event)
        event->properties["URL_PROCESSED_MESSAGE"] = QtText::toUtf8(text);
}

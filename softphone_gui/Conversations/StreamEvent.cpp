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

#include <ctime>

namespace
{
namespace EventHistory = Softphone::EventHistory;

// The history's times count from here.
QDateTime historyOrigin()
{
    return QDateTime(QDate(2001, 1, 1), QTime(0, 0), QTimeZone::utc()).toLocalTime();
}

// The whole second of a history time as the local wall clock shows it, with the local offset from UTC at that
// moment; false for a time the calendar cannot show. The C library's zone serves, which Qt's own local conversions
// read anew each time (a changed zone shows from the next of them): Qt's local time would read the zone's file for
// every event of a long conversation.
bool toLocalDateTime(double seconds, QDateTime& out)
{
    try {
        const qor::time::parts utc = qor::time::absolute_time::to_parts(seconds);
        const QDateTime moment(QDate(utc.year, utc.month, utc.day), QTime(utc.hour, utc.minute, utc.second),
                               QTimeZone::utc());
        // A time the calendar cannot show comes back as all parts 0.
        if (!moment.isValid())
            return false;
        const std::time_t since1970 = std::time_t(moment.toSecsSinceEpoch());
        std::tm local{};
        if (!localtime_r(&since1970, &local))
            return false;
        out = QDateTime(QDate(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday),
                        QTime(local.tm_hour, local.tm_min, local.tm_sec), Qt::OffsetFromUTC, int(local.tm_gmtoff));
        return out.isValid();
    } catch (const qor::exception&) {
        return false;
    }
}
} // namespace

QDateTime localDateTimeOfHistoryTime(double seconds, qor::array_const_ref<char> owner)
{
    QDateTime local;
    if (toLocalDateTime(seconds, local))
        return local;
    Logging::log(
        qor::formatted("Timestamp %{} of %{} cannot be shown; the history's origin is shown instead", seconds, owner));
    return historyOrigin();
}

StreamEvent::StreamEvent(EventPointer shown) : event(std::move(shown))
{
    // The owner's name is written only for the log line of a time that cannot be shown.
    if (event && !toLocalDateTime(event->timestamp, dateTime))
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

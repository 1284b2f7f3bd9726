/*
 * Turns a date text with an English month name into a QDate and from there into a localized long
 * date. The text is split into parts, the month name becomes a number, and the numbers are parsed
 * with a fixed pattern.
 */
#include "Utils/QDateTimeUtils.h"

#include "Utils/QtText.h"
#include "core/qor_incident.h"
#include "core/qor_location.h"

#include <QRegularExpression>
#include <QStringList>

namespace QDateTimeUtils
{
int monthFromShortName(const QString& name)
{
    static const char* const months[] = {"january", "february", "march",     "april",   "may",      "june",
                                         "july",    "august",   "september", "october", "november", "december"};
    const QString lower = name.toLower();
    // The first match in calendar order wins: "ma" gives 3 for March, not 5 for May.
    for (int i = 0; i < 12; ++i)
        if (QString::fromLatin1(months[i]).startsWith(lower))
            return i + 1;
    if (qor::incident::hidden::log log = qor::incident::log_info(QOR_LOCATION); log.entry) {
        log.message(qor::array_const_ref<char>("Invalid month short name"));
        log.attribute("Name", QtText::toUtf8(name));
    }
    return 0;
}

DateTextParts splitDateText(const QString& text)
{
    // A run counts as one separator, so the two blanks in "Nov  8 2023" leave no empty part.
    static const QRegularExpression separators(QStringLiteral("\\W+"));
    const QStringList parts = text.split(separators, Qt::SkipEmptyParts);
    DateTextParts out;
    if (parts.size() > 0)
        out.month = parts[0];
    if (parts.size() > 1)
        out.day = parts[1];
    if (parts.size() > 2)
        out.year = parts[2];
    return out;
}

QDate dateFromDateText(const QString& text)
{
    const DateTextParts parts = splitDateText(text);
    // The year is filled last, so this one test covers a missing month or day too.
    if (parts.year.isEmpty())
        return {};
    const int month = monthFromShortName(parts.month);
    // "Nov  8 2023" is parsed as "8 11 2023", free of any locale's month names. An unknown month
    // gives 0, which no date has.
    return QDate::fromString(parts.day + QLatin1Char(' ') + QString::number(month) + QLatin1Char(' ') + parts.year,
                             QStringLiteral("d M yyyy"));
}

QString longDateFromDateText(const QString& text, const QLocale& locale)
{
    const QDate date = dateFromDateText(text);
    return date.isValid() ? locale.toString(date, QLocale::LongFormat) : QString();
}
} // namespace QDateTimeUtils

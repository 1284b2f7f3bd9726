// Reading month names and the build date text into dates.
#pragma once

#include <QDate>
#include <QLocale>
#include <QString>

// Pure functions of the main thread or any other; they keep no state.
namespace QDateTimeUtils
{
// The month, 1 to 12, of the first English month name ("january" to "december", in calendar order) that begins with
// the name in lower case; 0, with an Info entry "Invalid month short name" naming it, when none does.
int monthFromShortName(const QString& name);

// The parts of a date text in the preprocessor's form ("Nov  8 2023": month name, day, year) split on runs of other
// characters than letters, digits and "_".
struct DateTextParts
{
    QString month;
    QString day;
    QString year;
};
DateTextParts splitDateText(const QString& text);

// The date of such a text; invalid when its month is unknown or it has fewer than three parts.
QDate dateFromDateText(const QString& text);
// That date in the locale's long form; empty for an invalid one.
QString longDateFromDateText(const QString& text, const QLocale& locale);
} // namespace QDateTimeUtils

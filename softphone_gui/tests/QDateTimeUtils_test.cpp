// Month names and build date texts read into dates in the user's long date form.
#include "Utils/QDateTimeUtils.h"

#include "qor_test_incidents.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
// Checks the reading of month names and of date texts such as "Nov  8 2023", from the single month
// up to the long date in a given locale. Unreadable input is expected to come back as month 0, an
// invalid date or an empty text, and an unknown month also leaves a log entry.
TEST(QDateTimeUtils, MonthNamesInAnyCaseAndTheirBeginnings)
{
    // "Ju" begins both June and July and gives 6, so the earlier month wins.
    const std::vector<std::pair<const char*, int>> cases = {{"nov", 11}, {"NOV", 11}, {"Nov", 11}, {"January", 1},
                                                            {"Ja", 1},   {"Ju", 6},   {"dec", 12}, {"Sept", 9}};
    for (const auto& [name, month] : cases)
        EXPECT_EQ(QDateTimeUtils::monthFromShortName(QString::fromLatin1(name)), month) << name;
}

TEST(QDateTimeUtils, AnUnknownMonthIsZeroWithOneInfoEntry)
{
    qor_test::incident_recorder incidents;
    EXPECT_EQ(QDateTimeUtils::monthFromShortName(QStringLiteral("Xyz")), 0);
    std::vector<std::string> names;
    // Other messages are passed over; comparing the whole list of names afterwards proves exactly
    // one entry for the unknown month. It is gathered before the date calls below, so nothing they
    // log can count.
    for (const qor_test::logged_entry& entry : incidents.entries())
        if (entry.message == "Invalid month short name") {
            EXPECT_EQ(entry.level, qor::incident::level::info);
            names.push_back(entry.attribute("Name"));
        }
    EXPECT_EQ(names, std::vector<std::string>{"Xyz"});
    EXPECT_FALSE(QDateTimeUtils::dateFromDateText(QStringLiteral("Xyz  8 2023")).isValid());
    EXPECT_EQ(QDateTimeUtils::longDateFromDateText(QStringLiteral("Xyz  8 2023"), QLocale(QLocale::English)), "");
}

TEST(QDateTimeUtils, BuildDateTextsInTheLocalesLongForm)
{
    // The year is expected apart from the date, because splitting does not validate: "Feb 30 2024"
    // has no valid date but still yields "2024".
    struct Case
    {
        const char* text;
        const char* locale;
        QDate date;
        const char* year;
    };
    const std::vector<Case> cases = {
        {"Nov  8 2023", "en_US", QDate(2023, 11, 8), "2023"},
        {"Nov  8 2023", "cs_CZ", QDate(2023, 11, 8), "2023"},
        {"Feb 29 2024", "en_US", QDate(2024, 2, 29), "2024"},
        {"", "en_US", QDate(), ""},
        {"Feb 30 2024", "en_US", QDate(), "2024"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " " + c.locale);
        const QLocale locale{QString::fromLatin1(c.locale)};
        EXPECT_EQ(QDateTimeUtils::dateFromDateText(QString::fromLatin1(c.text)), c.date);
        EXPECT_EQ(QDateTimeUtils::longDateFromDateText(QString::fromLatin1(c.text), locale),
                  c.date.isValid() ? locale.toString(c.date, QLocale::LongFormat) : QString());
        EXPECT_EQ(QDateTimeUtils::splitDateText(QString::fromLatin1(c.text)).year, QString::fromLatin1(c.year));
    }
    // What the long forms read, so that the rows above compare with more than the library's own call.
    EXPECT_EQ(QDateTimeUtils::longDateFromDateText(QStringLiteral("Nov  8 2023"), QLocale(QStringLiteral("en_US"))),
              "Wednesday, November 8, 2023");
    // Only month and year are compared here, which leaves the weekday and the day's punctuation
    // open.
    EXPECT_TRUE(QDateTimeUtils::longDateFromDateText(QStringLiteral("Nov  8 2023"), QLocale(QStringLiteral("cs_CZ")))
                    .contains(QStringLiteral("listopadu 2023")));
}
} // namespace

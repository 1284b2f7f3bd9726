// The build identity: the settings' defaults, their way into the header, and the numbers read from texts.
#include "BuildIdentity.h"
#include "SoftphoneGuiTestSupport.h"
#include "TestPaths.h"
#include "Utils/QDateTimeUtils.h"
#include "Utils/QtText.h"

#include <gtest/gtest.h>

#include <QRegularExpression>

#include <cctype>
#include <cstdlib>
#include <string>

namespace
{
// Accepts exactly seven lower-case hexadecimal digits, so "12ab3cd" passes while "12AB3CD" or a
// longer hash does not.
bool isRevision(const std::string& text)
{
    if (text.size() != 7)
        return false;
    // The cast matters because isdigit is undefined for negative values, which a plain char may
    // hold.
    for (const char c : text)
        if (!std::isdigit(static_cast<unsigned char>(c)) && !(c >= 'a' && c <= 'f'))
            return false;
    return true;
}

TEST(BuildIdentity, TheDefaultSettingsGiveThisBuildsIdentity)
{
    EXPECT_EQ(BuildIdentity::applicationId(), "zorpa.morvik.winx");
    EXPECT_EQ(BuildIdentity::applicationName(), "zorpa morvik");
    EXPECT_EQ(BuildIdentity::version(), "2.5.0.0");
    EXPECT_EQ(BuildIdentity::buildNumber(), "2025704");
    EXPECT_EQ(BuildIdentity::buildNumber().size(), 7u);
    EXPECT_EQ(BuildIdentity::buildNumberValue(), 2025704u);
    EXPECT_TRUE(isRevision(std::string(BuildIdentity::revision()))) << BuildIdentity::revision();
    // Lowering the id and comparing it with itself makes any capital letter in it fail the test.
    std::string lowered(BuildIdentity::applicationId());
    for (char& c : lowered)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_EQ(lowered, BuildIdentity::applicationId());
    EXPECT_EQ(BuildIdentity::text(), "softphone 2.5.0.0 (git " + std::string(BuildIdentity::revision()) + ")");
    // The day of the build, not of the last compile of one file: within a day of now, in the preprocessor's form.
    const QString built = QtText::fromView(BuildIdentity::buildDate());
    // A one-digit day is padded with a space, as in "Jul  4 2025", hence the space among the
    // allowed first characters.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[A-Z][a-z]{2} [ 123][0-9] [0-9]{4}$")).match(built).hasMatch())
        << built.toStdString();
    const QDate day = QDateTimeUtils::dateFromDateText(built);
    // One day of difference is accepted in both directions, so a midnight between the build and
    // the run doesn't fail the test.
    EXPECT_LE(std::abs(day.daysTo(QDate::currentDate())), 1) << built.toStdString();
}

TEST(BuildIdentity, OtherBuildSettingsReachTheHeader)
{
    qor::test::temp_folder folder;
    const qor::test::child_result run = qor::test::run_child({softphone_test::buildIdentityProbePath()}, folder);
    ASSERT_EQ(run.exit_code, 0) << run.errors;
    const std::vector<std::string> values = softphone_test::lines(run.output);
    // The values are checked by position, so the count must be right before any is indexed.
    ASSERT_EQ(values.size(), 6u) << run.output;
    EXPECT_EQ(values[0], "probe.brand.linux");
    EXPECT_EQ(values[1], "Probe Brand");
    EXPECT_EQ(values[2], "9.8.7.6");
    EXPECT_EQ(values[3], "31");
    EXPECT_EQ(values[4], "31");
    EXPECT_EQ(values[5], BuildIdentity::revision());
}

TEST(BuildIdentity, NumbersAreReadAsCDecimalIntegers)
{
    // Signs and leading blanks are read, and reading stops at the first other character. The
    // result keeps the low 32 bits: "-1" gives 4294967295 and "4294967296", which is 2^32, gives
    // 0. The twenty nines are first clamped to the largest 64-bit signed value, whose low 32 bits
    // are all ones.
    const struct
    {
        const char* text;
        uint32_t value;
    } cases[] = {
        {"2025704", 2025704u}, {"  42", 42u},      {"+7", 7u},
        {"12abc", 12u},        {"x", 0u},          {"", 0u},
        {"-1", 4294967295u},   {"4294967296", 0u}, {"99999999999999999999", 4294967295u},
    };
    for (const auto& c : cases)
        EXPECT_EQ(decimalValue(c.text), c.value) << c.text;
}
} // namespace

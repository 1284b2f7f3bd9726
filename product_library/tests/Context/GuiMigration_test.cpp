// The GUI layers' settings migration: the old office-hours do-not-disturb schedule converted once per settings
// document.
#include "PreferenceKeys_TestContainer.h"
#include "Product_TestContext.h"

#include "Context/GuiMigration.h"
#include "PreferenceKeys/PreferenceKeys_KeyAccess.h"
#include "text/qor_xml_tree.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
using PreferenceKeys::test::text;

// Wraps the text unchanged, so the order of the children in a case is the order compared.
std::string entry(const std::string& inner)
{
    return "<dndEntry>" + inner + "</dndEntry>";
}

// Old weekdays are digits, new ones a sum of bits. Digits 2 to 7 give 1, 2, 4, 8, 16 and 32, and
// digit 1 gives 64. So 23456 becomes 1+2+4+8+16 = 31, 17 becomes 64+32 = 96, and 1x3 becomes 64+2
// = 66 with the x skipped.
TEST(GuiMigration, AnOfficeHoursScheduleBecomesADoNotDisturbScheduleOfWeekdayBits)
{
    struct Case
    {
        const char* name;
        std::string schedule;
        // Empty: no conversion.
        std::string converted;
    };
    // Whole strings are compared, so the order counts: existing children keep their place and
    // missing ones are appended. With both times missing or empty the entry covers 00:00 to 23:59.
    // With one time given, the other stays empty. Weekdays without a usable digit, such as x9,
    // keep their text.
    const Case cases[] = {
        {"neither time", "<officeHours>" + entry("<weekdays>23456</weekdays>") + "</officeHours>",
         "<doNotDisturb>" + entry("<weekdays>31</weekdays><from>00:00</from><to>23:59</to>") + "</doNotDisturb>"},
        {"both times empty", "<officeHours>" + entry("<from/><to/>") + "</officeHours>",
         "<doNotDisturb>" + entry("<from>00:00</from><to>23:59</to><weekdays/>") + "</doNotDisturb>"},
        {"a from time only",
         "<officeHours>" + entry("<from>08:00</from><to/><weekdays>17</weekdays>") + "</officeHours>",
         "<doNotDisturb>" + entry("<from>08:00</from><to/><weekdays>96</weekdays>") + "</doNotDisturb>"},
        {"Saturday twice",
         "<officeHours>" + entry("<from>08:00</from><to>17:00</to><weekdays>70</weekdays>") + "</officeHours>",
         "<doNotDisturb>" + entry("<from>08:00</from><to>17:00</to><weekdays>32</weekdays>") + "</doNotDisturb>"},
        {"other characters skipped",
         "<officeHours>" + entry("<from>1</from><weekdays>1x3</weekdays>") + "</officeHours>",
         "<doNotDisturb>" + entry("<from>1</from><weekdays>66</weekdays><to/>") + "</doNotDisturb>"},
        {"no digit left", "<officeHours>" + entry("<from>1</from><to>2</to><weekdays>x9</weekdays>") + "</officeHours>",
         "<doNotDisturb>" + entry("<from>1</from><to>2</to><weekdays>x9</weekdays>") + "</doNotDisturb>"},
        {"every entry, other children kept",
         "<officeHours enabled=\"1\"><note>n</note>" + entry("<weekdays>2</weekdays>") +
             entry("<from>09:00</from><to>10:00</to><weekdays>1</weekdays>") + "</officeHours>",
         "<doNotDisturb enabled=\"1\"><note>n</note>" +
             entry("<weekdays>1</weekdays><from>00:00</from><to>23:59</to>") +
             entry("<from>09:00</from><to>10:00</to><weekdays>64</weekdays>") + "</doNotDisturb>"},
        {"already the new form", "<doNotDisturb>" + entry("<weekdays>23456</weekdays>") + "</doNotDisturb>", ""},
        {"not XML", "<officeHours><dndEntry>", ""},
        {"empty", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // An empty optional means that nothing was converted, as for text that is already in the
        // new form, is not XML or is empty.
        const qor::optional<qor::string> converted = Softphone::Gui::convertOfficeHours(
            qor::array_const_ref<char>(c.schedule.data(), int32_t(c.schedule.size())));
        // No conversion and an empty result look the same here, which is enough because every
        // converted case expects some text.
        EXPECT_EQ(converted ? text(*converted) : std::string(), c.converted);
    }
}

TEST(GuiMigration, TheContextConvertsTheScheduleOnceAndRecordsItAlsoWhenThereWasNothingToConvert)
{
    Product::test::Ground ground;
    Product::test::TestContext context(ground);
    ASSERT_TRUE(context.init());
    PreferenceKeys::Settings& settings = *context.getSettings();
    // The reference is kept for the whole test, as only the children of this node are erased
    // below.
    qor::xml::tree& migration = settings.getOrCreateSpecific("migration");
    // Finds the record anew at each call, because erasing "gui" would leave a kept pointer
    // dangling. It checks both the context's own answer and the stored text "1".
    const auto recorded = [&migration] {
        const qor::xml::tree* record = migration.children.find_path("gui", "softphone");
        return record && Softphone::Context::isMigrationDone(*record, "m20181015") &&
               record->children.get("m20181015").text == "1";
    };
    // init has already run the migration on a settings document without a schedule.
    ASSERT_TRUE(recorded()) << "the start ran it";

    struct Case
    {
        const char* name;
        const char* schedule;
        const char* after;
    };
    const Case cases[] = {
        {"an office-hours schedule", "<officeHours><dndEntry><weekdays>23456</weekdays></dndEntry></officeHours>",
         "<doNotDisturb><dndEntry><weekdays>31</weekdays><from>00:00</from><to>23:59</to></dndEntry></doNotDisturb>"},
        {"the new form", "<doNotDisturb><dndEntry><weekdays>2</weekdays></dndEntry></doNotDisturb>",
         "<doNotDisturb><dndEntry><weekdays>2</weekdays></dndEntry></doNotDisturb>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Erasing the record makes the migration due again; otherwise the schedule set next would
        // be left alone.
        migration.children.erase_by_name("gui");
        PreferenceKeys::setKeyValue(settings, "doNotDisturb", c.schedule);
        context.runMigrations();
        EXPECT_EQ(text(PreferenceKeys::keyValue(settings, "doNotDisturb")), c.after);
        // Holds for the second case too, where the schedule stays as it was: the record says that
        // the step ran, not that it changed something.
        EXPECT_TRUE(recorded());

        // A second run leaves even an office-hours schedule alone.
        const char* old = "<officeHours><dndEntry><weekdays>7</weekdays></dndEntry></officeHours>";
        // Converted, the 7 would read 32, so an unchanged text shows that the record stopped the
        // second run.
        PreferenceKeys::setKeyValue(settings, "doNotDisturb", old);
        context.runMigrations();
        EXPECT_EQ(text(PreferenceKeys::keyValue(settings, "doNotDisturb")), old);
    }
}
} // namespace

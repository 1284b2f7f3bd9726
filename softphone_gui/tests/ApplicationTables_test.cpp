// The application's process-wide tables as the screens read them, and the headset vendors' routines that the
// headset manager runs.
#include "ApplicationTables.h"

#include "Headsets/HeadsetManager.h"
#include "core/qor_message_loop.h"
#include "qor_test_incidents.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
// The names are compared as literal text, so changing one in the table fails here even where the
// code that uses the constant still compiles.
TEST(ApplicationTables, TheTerminationFlowsAndTheirTypeName)
{
    EXPECT_EQ(TerminationFlowNames::reset, "Reset");
    EXPECT_EQ(TerminationFlowNames::resetAndReprovision, "ResetAndReprovision");
    EXPECT_EQ(TerminationFlowNames::restart, "Restart");
    EXPECT_EQ(TerminationFlowNames::softQuit, "SoftQuit");
    EXPECT_EQ(TerminationFlowNames::softQuitAndInstallUpdate, "SoftQuitAndInstallUpdate");
    EXPECT_EQ(TerminationFlowType, "TerminationFlowType");
}

TEST(ApplicationTables, TheSharedGuiConstants)
{
    EXPECT_EQ(GuiConstants::pluralCategoryNames,
              (QMap<int, QString>{
                  {0, "zero"}, {1, "one"}, {2, "two"}, {3, "few"}, {4, "many"}, {5, "other"}, {6, "singular"}}));
    EXPECT_EQ(GuiConstants::stringTableDefaultKey, "_default");
    EXPECT_EQ(GuiConstants::stringTableOverrideKey, "_default_override");
    EXPECT_EQ(GuiConstants::defaultLanguage, "en");
    EXPECT_EQ(GuiConstants::contactFieldKeys,
              (QStringList{"phone_contact", "email_contact", "url_contact", "address_contact", "notes_contact",
                           "company_contact", "nickname_contact", "job_title_contact", "department_contact"}));
    // If the map were built before the key strings, its values would be empty and this comparison
    // would fail.
    EXPECT_EQ(GuiConstants::contactFieldMap,
              (QMap<QString, QString>{{"tel", "phone_contact"}, {"email", "email_contact"}, {"url", "url_contact"}}))
        << "the map is made after the keys it points to";
    EXPECT_EQ(GuiConstants::quickDialSourceId, "qd");
    EXPECT_EQ(GuiConstants::initialScreenKeys,
              (QStringList{"initial_screen_cloud_id", "initial_screen_password", "initial_screen_scan_qr",
                           "initial_screen_sign_in", "initial_screen_phone_number", "initial_screen_verify",
                           "initial_screen_country", "initial_screen_retry", "initial_screen_cloud_link0",
                           "initial_screen_cloud_link1"}));
}

// Counts its deletions; a process-wide count, since the routine lists outlive the test.
class CountedHandle final : public qor::handle
{
public:
    ~CountedHandle() override { ++deleted; }
    static inline int deleted = 0;
};

// Two routines are appended to the process-wide startup list: the first returns a counted token,
// the second records how many tokens were deleted by the time it runs. The manager lives in an
// inner scope, so its end can be observed before the test returns.
TEST(ApplicationTables, TheManagerRunsTheVendorsRoutinesInOrderAndKeepsWhatTheyReturnUntilItEnds)
{
    qor::message_loop loop;
    qor_test::incident_recorder incidents;
    // No deletion count can be -1, so the later comparison also fails if the second routine never
    // ran.
    int deletedWhenTheNextRan = -1;
    Softphone::Headset::headsetStartupRoutines().push_back(
        [] { return qor::auto_ptr<qor::handle>(new CountedHandle); });
    Softphone::Headset::headsetStartupRoutines().push_back([&deletedWhenTheNextRan] {
        deletedWhenTheNextRan = CountedHandle::deleted;
        // An empty pointer stands for a routine with nothing to keep, which is why only one
        // deletion is expected at the end.
        return qor::auto_ptr<qor::handle>();
    });
    // The count is never reset, so the checks are relative to this value; when the test is
    // repeated in one process it starts at 1 instead of 0.
    const int before = CountedHandle::deleted;
    const auto routines = [&incidents] {
        std::vector<std::string> ran;
        for (const qor_test::logged_entry& entry : incidents.entries())
            if (entry.attribute("Routine") != "<none>")
                ran.push_back(entry.attribute("Routine"));
        // Clearing here makes each call report only what was logged since the call before, so the
        // stop routines are listed without the start routines.
        incidents.clear();
        return ran;
    };
    {
        Softphone::Headset::Manager manager;
        EXPECT_EQ(routines(), (std::vector<std::string>{"EPOS handler registration", "Jabra start", "Yealink start"}));
        EXPECT_EQ(deletedWhenTheNextRan, before) << "the token is kept while the manager lives";
        EXPECT_EQ(CountedHandle::deleted, before);
    }
    EXPECT_EQ(routines(), (std::vector<std::string>{"Jabra stop", "Yealink stop"}));
    EXPECT_EQ(CountedHandle::deleted, before + 1) << "the token went with the manager";
    // Later managers of this process must not reach this test's variable.
    deletedWhenTheNextRan = -1;
    // Two removals match the two additions above. The earlier checks are EXPECT and not ASSERT, so
    // a failed one still reaches this cleanup.
    Softphone::Headset::headsetStartupRoutines().pop_back();
    Softphone::Headset::headsetStartupRoutines().pop_back();
}
} // namespace

// The do-not-disturb verdict over a real engine's keys, stored accounts and global schedule: the order of the
// rules, the account's "1"-only switch, the business profile, the schedules across midnight and the caller they see.
#include "DoNotDisturb/DoNotDisturb_Decision.h"
#include "Registrator_TestEngine.h"

#include "Context/Softphone_Context.h"
#include "EventHistory/EventHistory_Event.h"
#include "EventHistory/EventHistory_StreamParty.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
using Registrator::test::Engine;
using Registrator::test::Values;
using Softphone::DoNotDisturb::Moment;
using Softphone::DoNotDisturb::Verdict;

// Every day from the hour to the other, the end included; an empty text is no schedule.
std::string window(const char* from, const char* to, const std::string& contacts = "")
{
    // 127 sets the seven lowest bits, one for each weekday, and the offset of zero keeps the
    // schedule's own zone out of the cases. The contacts go inside the entry, since they limit
    // that entry and not the whole schedule.
    return std::string("<doNotDisturb gmtOffsetInMinutes=\"0\"><dndEntry><from>") + from + "</from><to>" + to +
           "</to><weekdays>127</weekdays>" + contacts + "</dndEntry></doNotDisturb>";
}

// The contact has no phone, so a caller can match it only by identifier and source.
const std::string onlyTheBoss = "<contacts><contactInfo name=\"Boss\" identifier=\"boss\" source=\"book\"/></contacts>";

// The last two members have defaults, so a row names the account or the caller's contact only when
// it departs from "a" and "boss". The caller's contact comes last, and a row that sets it has to
// repeat the account.
struct Case
{
    const char* name;
    Values preferences;
    Values account;
    std::string accountSchedule;
    std::string globalSchedule;
    Moment moment;
    Verdict verdict;
    const char* eventAccount = "a";
    const char* callerContact = "boss";
};

TEST(DndDecision, TheRulesInTheirOrder)
{
    // The end minute is included, so this window covers the whole day.
    const std::string always = window("00:00", "23:59");
    const std::string night = window("22:00", "06:00");
    // Hour, minute and weekday, where Monday is 0 and 2 is therefore a Wednesday.
    const Moment noon{12, 0, 2};
    // ChecksSkipped means that the schedules were not consulted, for want of "isBusiness";
    // ChecksPassed means that they were and none applied. Immediate do-not-disturb needs no
    // business profile, and "on" switches it in the preferences but not in an account. Where both
    // schedules cover noon, the account's gives the verdict. With the account on the night window,
    // 22:00 to 06:00, noon falls through to the global one. The end belongs to the night, so 06:01
    // is the first minute outside it.
    const std::vector<Case> cases = {
        {"global immediate without business", {{"immediateDnd", "on"}}, {}, "", "", noon, Verdict::ImmediateDnd},
        {"the account's 1", {}, {{"immediateDnd", "1"}}, "", "", noon, Verdict::ImmediateDnd},
        {"the account's on is not immediate", {}, {{"immediateDnd", "on"}}, "", "", noon, Verdict::ChecksSkipped},
        {"the account's true is not immediate",
         {{"isBusiness", "on"}},
         {{"immediateDnd", "true"}},
         "",
         "",
         noon,
         Verdict::ChecksPassed},
        {"no business skips the schedules", {}, {}, always, always, noon, Verdict::ChecksSkipped},
        {"business, nothing applies", {{"isBusiness", "on"}}, {}, "", "", noon, Verdict::ChecksPassed},
        {"the account's schedule first", {{"isBusiness", "on"}}, {}, always, always, noon, Verdict::DndRules},
        {"only the global one", {{"isBusiness", "on"}}, {}, night, always, noon, Verdict::GlobalDndRule},
        {"no account schedule, the global one decides",
         {{"isBusiness", "on"}},
         {},
         "",
         always,
         noon,
         Verdict::GlobalDndRule},
        {"an unknown account meets the global one",
         {{"isBusiness", "on"}},
         {},
         always,
         always,
         noon,
         Verdict::GlobalDndRule,
         "nobody"},
        {"across midnight before it", {{"isBusiness", "on"}}, {}, night, "", {23, 59, 2}, Verdict::DndRules},
        {"across midnight after it", {{"isBusiness", "on"}}, {}, night, "", {0, 1, 3}, Verdict::DndRules},
        {"outside the night", {{"isBusiness", "on"}}, {}, night, "", {6, 1, 3}, Verdict::ChecksPassed},
        {"the schedule sees the caller",
         {{"isBusiness", "on"}},
         {},
         window("00:00", "23:59", onlyTheBoss),
         "",
         noon,
         Verdict::DndRules},
        {"another caller passes",
         {{"isBusiness", "on"}},
         {},
         window("00:00", "23:59", onlyTheBoss),
         "",
         noon,
         Verdict::ChecksPassed,
         "a",
         "friend"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new engine for each case keeps preferences, accounts and the global schedule of one
        // row from reaching the next.
        Engine engine;
        engine.setPreferences(c.preferences);
        // The account is stored as "a" in each case, also in the one whose event names "nobody",
        // so there the account's schedule exists but must not be used. An empty text stores no
        // schedule at all rather than an empty one.
        engine.storeAccount("a", c.account,
                            c.accountSchedule.empty() ? std::vector<std::string>{}
                                                      : std::vector<std::string>{c.accountSchedule});
        // The global schedule belongs to the engine's context and is loaded from a parsed
        // document, while the account's is stored as text.
        if (!c.globalSchedule.empty()) {
            qor::xml::tree global;
            ASSERT_TRUE(global.parse(Registrator::test::ref(c.globalSchedule)));
            engine.context.globalDndSchedule().load(global);
        }
        Softphone::EventHistory::StreamParty caller;
        // The address is the same in each case, so only the contact's identifier can make a
        // difference to a schedule limited to the boss.
        caller.genericUri = "sip:caller@example.com";
        caller.currentTransportUri = "sip:caller@example.com";
        caller.contactId = Registrator::test::ref(c.callerContact);
        caller.contactSource = "book";
        // The event carries both inputs of the decision besides the moment: the account whose
        // settings count and the caller whom the schedules compare.
        const auto event = Softphone::EventHistory::CallEvent::create(Registrator::test::ref(c.eventAccount), caller);
        EXPECT_EQ(Softphone::DoNotDisturb::decide(c.moment, *event), c.verdict);
    }
}

TEST(DndDecision, WithoutAnEngineNoCheckRuns)
{
    // The precondition of this test: the engines of the cases above lived only inside their loop,
    // so none may be current here.
    ASSERT_EQ(Softphone::Engine::current(), nullptr);
    const auto event = Softphone::EventHistory::CallEvent::create("a", Softphone::EventHistory::StreamParty());
    EXPECT_EQ(Softphone::DoNotDisturb::decide(Moment{12, 0, 0}, *event), Verdict::ChecksSkipped);
}
} // namespace

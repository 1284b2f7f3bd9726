/*
 * Exercises the free functions that read and write preference keys, either through a key object or
 * through a container and a name, and the monthly roll of the talk-time counters. The container
 * records writes and changes and calls a commit callback, so each test can tell a stored value, a
 * change mark and a requested commit apart. Much turns on the change marks: they stay set until
 * resetChanged(), and a write to a marked key asks for a commit even if its text is the same. The
 * talk-time tests set a manual clock first and then roll keys that were filled with known numbers.
 */
#include "PreferenceKeys/PreferenceKeys_Key.h"
#include "PreferenceKeys/PreferenceKeys_KeyAccess.h"
#include "PreferenceKeys/PreferenceKeys_KeysBase.h"
#include "PreferenceKeys_TestContainer.h"
#include "qor_test_dispatcher.h"
#include "qor_test_locale.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
using PreferenceKeys::Key;
using PreferenceKeys::test::TestContainer;
using PreferenceKeys::test::text;
using Softphone::IncomingCallsMode;

// The engine's catalogue over a container that counts the commits it is asked for.
struct Catalogue
{
    // The callback holds this object's address, so a Catalogue must stay where it was built. It is
    // installed after the keys have been registered, and counts requests only.
    Catalogue()
    {
        container.setSettingsCommit([this] { ++commits; });
    }

    // The keys are built over the container, so it has to be declared before them and outlives
    // them.
    TestContainer container;
    PreferenceKeys::Keys keys{container};
    int commits = 0;
};

TEST(PrefKeyAccess, AKeyIsOnForOnInAnyCaseOrForOne)
{
    // Letter case is ignored for "on", but nothing is trimmed or read as a number: " on" and "01"
    // are off, and so are "true" and "yes".
    const struct
    {
        const char* value;
        bool on;
    } cases[] = {{"on", true},   {"ON", true},   {"On", true},  {"1", true},    {"true", false},
                 {"yes", false}, {" on", false}, {"01", false}, {"off", false}, {"", false}};
    Catalogue catalogue;
    for (const auto& c : cases) {
        PreferenceKeys::setKeyValue(catalogue.keys.userAgentOverride, c.value);
        // The key's object and its name must give the same answer for the same stored text.
        EXPECT_EQ(PreferenceKeys::isKeyOn(catalogue.keys.userAgentOverride), c.on) << '"' << c.value << '"';
        EXPECT_EQ(PreferenceKeys::isKeyOn(catalogue.container, "userAgentOverride"), c.on) << '"' << c.value << '"';
    }
}

TEST(PrefKeyAccess, AHandleFoundByItsExactNameCommitsWhileItIsMarkedChanged)
{
    Catalogue catalogue;
    PreferenceKeys::Keys& keys = catalogue.keys;
    EXPECT_EQ(PreferenceKeys::findKeyByName(catalogue.container, "sipTrafficLogging"), &keys.sipTrafficLogging);
    // One letter differs in case, and that is enough for the lookup to find nothing.
    EXPECT_EQ(PreferenceKeys::findKeyByName(catalogue.container, "sipTrafficlogging"), nullptr);
    EXPECT_EQ(PreferenceKeys::findKeyByName("sipTrafficLogging"), nullptr) << "no engine runs";

    PreferenceKeys::BasicKey& logging = *PreferenceKeys::findKeyByName(catalogue.container, "sipTrafficLogging");
    PreferenceKeys::setKeyOn(logging, true);
    EXPECT_EQ(text(PreferenceKeys::keyValue(logging)), "on");
    EXPECT_TRUE(PreferenceKeys::isKeyChanged(logging));
    EXPECT_EQ(catalogue.commits, 1);
    // Unchanged, but still marked since the last commit: it joins the pending one.
    PreferenceKeys::setKeyOn(keys.sipTrafficLogging, true);
    EXPECT_EQ(catalogue.commits, 2);
    // With the mark cleared, writing the same "on" once more neither marks the key nor asks for a
    // commit, so the count stays at 2.
    catalogue.container.resetChanged();
    PreferenceKeys::setKeyOn(keys.sipTrafficLogging, true);
    EXPECT_FALSE(PreferenceKeys::isKeyChanged(logging));
    EXPECT_EQ(catalogue.commits, 2);

    // Refused texts write nothing: "wo" knows three values, and the catalogue's "icm" takes no "auto".
    const int32_t writes = catalogue.container.writes;
    PreferenceKeys::setKeyValue(keys.wo, "on");
    PreferenceKeys::setKeyValue(keys.icm, IncomingCallsMode::off);
    catalogue.container.resetChanged();
    const int32_t commits = catalogue.commits;
    PreferenceKeys::setKeyValue(keys.wo, "sometimes");
    PreferenceKeys::setKeyValue(keys.icm, IncomingCallsMode::automatic);
    EXPECT_EQ(text(PreferenceKeys::keyValue(keys.wo)), "on");
    EXPECT_EQ(text(PreferenceKeys::keyValue(keys.icm)), "off");
    EXPECT_EQ(catalogue.container.writes, writes + 2);
    EXPECT_EQ(catalogue.commits, commits);
    // The same key still takes a value from its list after a refusal, and asks for one commit.
    PreferenceKeys::setKeyValue(keys.icm, IncomingCallsMode::localPush);
    EXPECT_EQ(text(PreferenceKeys::keyValue(keys.icm)), "localPush");
    EXPECT_EQ(catalogue.commits, commits + 1);
}

TEST(PrefKeyAccess, DefaultsChangeWithoutACommit)
{
    Catalogue catalogue;
    PreferenceKeys::Keys& keys = catalogue.keys;
    // Building the catalogue may already have moved these counts, so the test compares with where
    // they stand now.
    const int32_t writes = catalogue.container.writes;
    const int32_t changes = catalogue.container.changeCount;
    // What the desktop application's preferences callback does.
    PreferenceKeys::setKeyDefaultOn(keys.nuvelDisabled, true);
    PreferenceKeys::setKeyDefaultOn(keys.useLegacyStream, false);
    PreferenceKeys::setKeyDefaultValue(keys.icm, IncomingCallsMode::keepAwake);
    PreferenceKeys::setKeyDefaultOn(keys.echoSuppressionEnabled, true);
    EXPECT_EQ(catalogue.commits, 0);
    EXPECT_EQ(catalogue.container.writes, writes);

    // A read-only key's default is its value, and its change is told to the observer.
    EXPECT_EQ(text(PreferenceKeys::keyDefaultValue(keys.nuvelDisabled)), "on");
    EXPECT_EQ(text(PreferenceKeys::keyValue(keys.nuvelDisabled)), "on");
    EXPECT_TRUE(PreferenceKeys::isKeyChanged(keys.nuvelDisabled));
    EXPECT_EQ(text(PreferenceKeys::keyDefaultValue(keys.useLegacyStream)), "off");
    // Four defaults were set, but only two changes were announced, those of the read-only keys.
    EXPECT_EQ(catalogue.container.changeCount, changes + 2);
    // A writable key's default changes alone.
    EXPECT_EQ(text(PreferenceKeys::keyDefaultValue(keys.icm)), "keepAwake");
    EXPECT_FALSE(PreferenceKeys::isKeyChanged(keys.icm));
    EXPECT_EQ(text(PreferenceKeys::keyDefaultValue(keys.echoSuppressionEnabled)), "on");
    // A default the validator refuses is not taken.
    PreferenceKeys::setKeyDefaultValue(keys.icm, IncomingCallsMode::automatic);
    EXPECT_EQ(text(PreferenceKeys::keyDefaultValue(keys.icm)), "keepAwake");
}

TEST(PrefKeyAccess, WritesByNameAskForOneCommitPerChange)
{
    TestContainer container;
    int commits = 0;
    container.setSettingsCommit([&commits] { ++commits; });
    // A key enters the container as it is constructed, which is why the calls below can find it by
    // name alone.
    Key<bool> video(container, "videoEnabled", false);
    Key<qor::string> ring(container, "ringTone", qor::string(), PreferenceKeys::makeSetValidator({"a", "b"}));

    EXPECT_TRUE(PreferenceKeys::setKeyValue(container, "ringTone", "a"));
    EXPECT_EQ(commits, 1);
    container.resetChanged();
    EXPECT_TRUE(PreferenceKeys::setKeyValue(container, "ringTone", "a"));
    // The result tells whether the name is known, not whether the text was taken: "refused" is
    // outside the set {"a", "b"}, yet the call returns true, keeps "a" and asks for no commit.
    EXPECT_TRUE(PreferenceKeys::setKeyValue(container, "ringTone", "refused"));
    EXPECT_EQ(commits, 1);
    EXPECT_EQ(text(PreferenceKeys::keyValue(container, "ringTone")), "a");

    EXPECT_TRUE(PreferenceKeys::setKeyOn(container, "videoEnabled", true));
    EXPECT_EQ(text(container.getValue("videoEnabled")), "on");
    EXPECT_TRUE(PreferenceKeys::isKeyOn(container, "videoEnabled"));
    EXPECT_TRUE(PreferenceKeys::setKeyOn(container, "videoEnabled", false));
    EXPECT_EQ(text(container.getValue("videoEnabled")), "off");
    EXPECT_FALSE(PreferenceKeys::isKeyOn(container, "videoEnabled"));
    // One commit for "a", one for "on" and one for "off".
    EXPECT_EQ(commits, 3);

    EXPECT_EQ(PreferenceKeys::findKeyByName(container, "videoEnabled"), &video);
    EXPECT_EQ(PreferenceKeys::findKeyByName(container, "unknown"), nullptr);
    EXPECT_FALSE(PreferenceKeys::isKeyOn(container, "unknown"));
    EXPECT_EQ(text(PreferenceKeys::keyValue(container, "unknown")), "");
    // An unknown name is reported by false and reaches no commit, while the reading calls above
    // answer it with off and an empty text.
    EXPECT_FALSE(PreferenceKeys::setKeyValue(container, "unknown", "on"));
    EXPECT_FALSE(PreferenceKeys::setKeyOn(container, "unknown", true));
    EXPECT_EQ(commits, 3);
}

// The five keys of the monthly talk-time bookkeeping.
struct TalkTimeKeys
{
    // The roll is given only this container, so it has to reach the five keys by their names. A
    // name changed here would no longer be the one it looks up.
    TestContainer container;
    Key<int32_t> month{container, "talkTimeMonth", -1};
    Key<int32_t> thisTalk{container, "thisMonthTalkTimeInSeconds", 0};
    Key<int32_t> prevTalk{container, "prevMonthTalkTimeInSeconds", 0};
    Key<int32_t> thisCalls{container, "thisMonthCallCount", 0};
    Key<int32_t> prevCalls{container, "prevMonthCallCount", 0};

    // Puts the counters at known, distinct values: 600 seconds and 7 calls this month, 60 and 2 in
    // the previous one.
    void fill(int32_t storedMonth)
    {
        month.set(storedMonth);
        thisTalk.set(600);
        prevTalk.set(60);
        thisCalls.set(7);
        prevCalls.set(2);
        // Filling marks and records all five keys. Both traces are wiped so that what is recorded
        // afterwards comes from the roll.
        container.resetChanged();
        container.changes.clear();
    }
};

TEST(PrefKeyAccess, TalkTimeMonthRollsInUtcMonths)
{
    // Seconds since the epoch, two hours apart, on either side of the month's end in UTC.
    constexpr int64_t jan31At2300Utc = 1'769'900'400;
    constexpr int64_t feb1At0100Utc = 1'769'907'600;
    const struct
    {
        // POSIX zone texts count westward, so "EAST-14" is 14 hours ahead of UTC and "WEST12" is
        // 12 hours behind. At 23:00 UTC on 31 January it is 13:00 on 1 February in the first.
        const char* zone;
        int64_t now;
        // Months run from 1 to 12. The roll asks only whether the stored month differs from the
        // current one, so December (12) to January (1) rolls, and so does the initial -1.
        int32_t storedMonth;
        int32_t month;
        bool rolls;
    } cases[] = {
        // East of UTC it is already February locally, west of it still January: the UTC month counts.
        {"EAST-14", jan31At2300Utc, 1, 1, false}, {"WEST12", feb1At0100Utc, 2, 2, false},
        {"WEST12", feb1At0100Utc, 1, 2, true},    {"EAST-14", jan31At2300Utc, 12, 1, true},
        {"UTC0", jan31At2300Utc, -1, 1, true},
    };
    for (const auto& c : cases) {
        const qor::test::scoped_time_zone zone(c.zone);
        qor::test::manual_clock clock;
        // The clock takes microseconds, hence the factor of a million.
        clock.set_wall_time(c.now * 1'000'000);
        TalkTimeKeys keys;
        keys.fill(c.storedMonth);
        PreferenceKeys::rollTalkTimeMonth(keys.container);
        EXPECT_EQ(keys.month.get(), c.month) << c.zone << " " << c.now;
        EXPECT_EQ(keys.thisTalk.get(), c.rolls ? 0 : 600);
        // A roll moves this month's 600 over the old 60 and starts again at 0. The 60 is gone
        // then, as one previous month is kept.
        EXPECT_EQ(keys.prevTalk.get(), c.rolls ? 600 : 60);
        EXPECT_EQ(keys.thisCalls.get(), c.rolls ? 0 : 7);
        EXPECT_EQ(keys.prevCalls.get(), c.rolls ? 7 : 2);
        // In a roll each of the five keys gets a value it didn't have, so five changes are
        // recorded. Without one nothing may be written at all.
        EXPECT_EQ(keys.container.changes.size(), c.rolls ? 5u : 0u);
    }
}

TEST(PrefKeyAccess, TalkTimeMonthFollowsTheManualClock)
{
    qor::test::manual_clock clock;
    clock.set_wall_time(1'769'900'400LL * 1'000'000);
    TalkTimeKeys keys;
    keys.fill(1);
    PreferenceKeys::rollTalkTimeMonth(keys.container);
    EXPECT_EQ(keys.prevTalk.get(), 60);
    // Moves the time from 23:00 UTC on 31 January to 01:00 on 1 February, so the same call that
    // did nothing before now rolls.
    clock.pass(std::chrono::hours(2));
    PreferenceKeys::rollTalkTimeMonth(keys.container);
    EXPECT_EQ(keys.month.get(), 2);
    EXPECT_EQ(keys.prevTalk.get(), 600);
    EXPECT_EQ(keys.thisTalk.get(), 0);
}
} // namespace

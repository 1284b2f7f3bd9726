/*
 * Checks when a do-not-disturb entry covers a moment, which callers it applies to, and how a
 * Schedule loads, saves and combines its entries. A moment is an hour, a minute and a weekday; an
 * entry answers for the time and for the caller separately, and the schedule joins the two
 * answers. The matcher handed to these calls tells known callers from unknown ones. The last test
 * compares local moments and the zone's offset with what Python computes for the same instants.
 */
#include "DoNotDisturb/DoNotDisturb_Schedule.h"

#include "core/qor_time_platform.h"
#include "qor_test_child.h"
#include "qor_test_dispatcher.h"
#include "qor_test_locale.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
using namespace Softphone::DoNotDisturb;
using Softphone::EventHistory::StreamParty;

// The values are the weekday numbers of a Moment, from 0 for Monday to 6 for Sunday, and also the
// bit positions in an entry's weekday mask: 1u << fri is 16. The enum is unscoped so that its
// names convert to integers in both uses.
enum Day
{
    mon,
    tue,
    wed,
    thu,
    fri,
    sat,
    sun
};

qor::xml::tree parsed(const char* text)
{
    qor::xml::tree tree;
    // A text that does not parse is reported with its content, and the tree is still returned,
    // because a fatal assertion cannot be used in a function with a result.
    EXPECT_TRUE(tree.parse(text)) << text;
    return tree;
}

std::string compact(const qor::xml::tree& tree)
{
    const qor::string text = tree.to_string(true);
    return std::string(text.data(), size_t(text.size()));
}

Entry window(const char* from, const char* to, uint32_t weekdays)
{
    Entry entry;
    entry.from = from;
    entry.to = to;
    entry.weekdays = weekdays;
    return entry;
}

// Both address fields get the same text, so that any difference between them later is the
// matcher's work.
StreamParty caller(const char* address, const char* contactId = "", const char* contactSource = "")
{
    StreamParty party;
    party.genericUri = address;
    party.contactId = contactId;
    party.contactSource = contactSource;
    party.currentTransportUri = address;
    return party;
}

// Callers whose address starts with "known" are contacts; the others get the matcher's "nx:" mark.
bool testMatcher(StreamParty& party, qor::array_const_ref<char>)
{
    const std::string address(party.currentTransportUri.data(), size_t(party.currentTransportUri.size()));
    if (address.starts_with("known"))
        return true;
    // The party is changed in place. Only genericUri gets the mark; currentTransportUri keeps the
    // address as it came.
    party.genericUri = qor::string("nx:").append(party.currentTransportUri);
    return false;
}

// A window whose start is later than its end runs across midnight and belongs to the day on which
// it starts. With only Friday set, 22:00 to 06:00 covers Friday 23:30 and Saturday 05:59, but not
// Saturday 23:30. The day before Monday is Sunday, so the count has to wrap from 0 to 6.
TEST(DndSchedule, TimeWindows)
{
    // Both ends belong to a window, 17:00 but not 17:01, yet equal ends cover nothing, not even
    // their own minute. An hour may have one digit and is compared as a number, so 9:00 lies
    // before 17:00. A minute of one digit, the hour 24, a trailing space or an empty text makes
    // the entry cover nothing.
    const struct
    {
        const char* from;
        const char* to;
        uint32_t weekdays;
        // A weekday out of range, such as 40, has to be refused before it is used as a shift
        // count, because shifting a 32-bit mask that far is undefined in C++.
        Moment moment;
        bool covered;
    } cases[] = {
        {"22:00", "06:00", 1u << fri, {23, 30, fri}, true},
        {"22:00", "06:00", 1u << fri, {5, 59, sat}, true},
        {"22:00", "06:00", 1u << fri, {23, 30, sat}, false},
        // The morning part counts for the day itself as well as for the day before.
        {"22:00", "06:00", 1u << fri, {5, 0, fri}, true},
        {"22:00", "06:00", 1u << fri, {5, 0, thu}, false},
        {"22:00", "06:00", 1u << fri, {6, 1, sat}, false},
        {"22:00", "06:00", 1u << fri, {12, 0, fri}, false},
        {"22:00", "06:00", 1u << sat, {3, 0, sat}, true},
        {"22:00", "06:00", 1u << sun, {3, 0, mon}, true},
        {"09:00", "17:00", 0x7f, {9, 0, wed}, true},
        {"09:00", "17:00", 0x7f, {17, 0, wed}, true},
        {"09:00", "17:00", 0x7f, {17, 1, wed}, false},
        {"09:00", "17:00", 0x7f & ~(1u << wed), {12, 0, wed}, false},
        {"09:00", "09:00", 0x7f, {9, 0, wed}, false},
        {"", "", 0x7f, {0, 0, wed}, false},
        {"9:00", "17:00", 0x7f, {12, 0, wed}, true},
        {"9:00", "17:00", 0x7f, {23, 0, wed}, false},
        {"9:7", "17:00", 0x7f, {12, 0, wed}, false},
        {"09:00", "24:00", 0x7f, {12, 0, wed}, false},
        {"09:00", "17:00 ", 0x7f, {12, 0, wed}, false},
        {"09:00", "17:00", 0xffffffff, {12, 0, 40}, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(window(c.from, c.to, c.weekdays).covers(c.moment), c.covered)
            << c.from << "-" << c.to << " at " << c.moment.hour << ":" << c.moment.minute << " day "
            << c.moment.weekday;
}

TEST(DndSchedule, Callers)
{
    Entry everyone = window("00:00", "23:59", 0x7f);
    Entry unknown = everyone;
    // Limits the entry to callers whom the matcher does not know, so "known1" passes and "555" is
    // held.
    unknown.unknownContact = true;
    EXPECT_TRUE(everyone.matchesCaller(caller("known1"), testMatcher));
    EXPECT_TRUE(everyone.matchesCaller(caller("555"), testMatcher));
    EXPECT_FALSE(unknown.matchesCaller(caller("known1"), testMatcher));
    EXPECT_TRUE(unknown.matchesCaller(caller("555"), testMatcher));
    Entry disabled = everyone;
    // A disabled entry matches no caller, whatever its other fields say.
    disabled.enabled = false;
    EXPECT_FALSE(disabled.matchesCaller(caller("555"), testMatcher));

    // Once contacts are listed, the entry holds only for them. Each contact gives its name, phone,
    // identifier and source, in that order, and one match is enough.
    Entry listed = everyone;
    listed.contacts.push_back({qor::string("Long"), qor::dialable_address::parse("+420 99 345678"), {}, {}});
    listed.contacts.push_back({qor::string("Short"), qor::dialable_address::parse("45678"), {}, {}});
    listed.contacts.push_back({qor::string("Id"), {}, qor::string("c7"), qor::string("book")});
    // Phones are compared by their ends: 0012345678 and 1111345678 share 345678 with the long
    // number. The comparison is not symmetric. 5678 matches, being the end of both listed numbers,
    // but 145678 does not, although it ends in the listed 45678. An identifier counts only
    // together with its source, so c7 from "other" is a different contact.
    const struct
    {
        StreamParty party;
        bool matches;
    } cases[] = {
        {caller("0012345678"), true},      {caller("1111345678"), true},        {caller("0012345670"), false},
        {caller("45678"), true},           {caller("145678"), false},           {caller("5678"), true},
        {caller("x", "c7", "book"), true}, {caller("x", "c7", "other"), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(listed.matchesCaller(c.party, testMatcher), c.matches)
            << std::string(c.party.currentTransportUri.data(), size_t(c.party.currentTransportUri.size()));

    // When both sides have an identifier, it decides over the phone: c2 is refused although
    // 0012345678 ends in the listed 345678. A caller without an identifier is still compared by
    // phone.
    Entry withId = everyone;
    withId.contacts.push_back({qor::string("A"), qor::dialable_address::parse("345678"), qor::string("c1"), {}});
    EXPECT_TRUE(withId.matchesCaller(caller("0012345678", "c1"), testMatcher));
    EXPECT_FALSE(withId.matchesCaller(caller("0012345678", "c2"), testMatcher));
    EXPECT_TRUE(withId.matchesCaller(caller("0012345678"), testMatcher));
}

TEST(DndSchedule, LoadSaveAndDecisions)
{
    // POSIX counts zone offsets westwards, so "IST-5:30" lies 330 minutes east of Greenwich.
    // Fixing the zone makes the offset that an empty schedule falls back to predictable.
    const qor::test::scoped_time_zone zone("IST-5:30");
    Schedule schedule(testMatcher);
    schedule.load(parsed(R"(<doNotDisturb gmtOffsetInMinutes="-120">)"
                         R"(<dndEntry><from>08:00</from><to>18:00</to><weekdays>127</weekdays>)"
                         R"(<contacts><contactInfo name="A" phone="sip:a@example.com" identifier="i" source="s"/>)"
                         R"(</contacts><comment>work</comment></dndEntry>)"
                         R"(<other/>)"
                         R"(<dndEntry><from>00:00</from><to>23:59</to><weekdays>127</weekdays></dndEntry>)"
                         R"(<dndEntry><enabled>0</enabled><from>00:00</from><to>23:59</to><weekdays>x</weekdays>)"
                         R"(</dndEntry><dndEntry><from>00:00</from><to>23:59</to></dndEntry></doNotDisturb>)"));
    EXPECT_EQ(schedule.gmtOffsetInMinutes(), -120);
    // The unknown element between the entries is skipped and does not end the loading. The entry
    // with an unreadable weekday text is kept as well.
    ASSERT_EQ(schedule.entries().size(), 4);
    EXPECT_TRUE(schedule.entries()[0].enabled) << "no \"enabled\" is enabled";
    EXPECT_FALSE(schedule.entries()[2].enabled);
    EXPECT_EQ(schedule.entries()[3].weekdays, 0u) << "no \"weekdays\" is never";
    // The contact's phone attribute may hold a SIP address, which is then kept as an address and
    // not reduced to digits.
    EXPECT_EQ(schedule.entries()[0].contacts[0].phone.kind(), qor::dialable_address::address);

    // The first entry in force is limited to a contact: not for everyone, though the second is.
    EXPECT_FALSE(schedule.isInForceForEveryone({12, 0, mon}));
    // At 20:00 the first entry, 08:00 to 18:00, is no longer in force, so the second, which has no
    // contacts, decides.
    EXPECT_TRUE(schedule.isInForceForEveryone({20, 0, mon}));
    // At noon the caller is not the listed contact, but the search goes on to the second entry,
    // which takes anyone. This is where it differs from the check for everyone at the same moment.
    EXPECT_TRUE(schedule.isInForce({12, 0, mon}, caller("555")));

    // The tree brings its own root name; saving fills in the offset and the entries.
    qor::xml::tree saved(qor::stable_string::intern("doNotDisturb"));
    schedule.save(saved);
    // The result must be found at position 0, so this compares the beginning of the document.
    // Saving writes out the defaults too: "enabled" and "unknownContact" appear although the
    // loaded text left them out.
    EXPECT_EQ(compact(saved).find(
                  R"(<doNotDisturb gmtOffsetInMinutes="-120"><dndEntry><enabled>1</enabled>)"
                  R"(<unknownContact>0</unknownContact><from>08:00</from><to>18:00</to><weekdays>127</weekdays>)"
                  R"(<contacts><contactInfo name="A" phone="sip:a@example.com" identifier="i" source="s"/></contacts>)"
                  R"(<comment>work</comment></dndEntry>)"),
              0u);
    // The second saving is compared with the first and not with the loaded text, which lacked the
    // defaults and had an element that was skipped.
    Schedule again;
    again.load(saved);
    qor::xml::tree resaved(qor::stable_string::intern("doNotDisturb"));
    again.save(resaved);
    EXPECT_EQ(compact(resaved), compact(saved));

    again.append(schedule);
    // Appending adds the other schedule's entries without looking for duplicates, so the same four
    // stand there twice.
    EXPECT_EQ(again.entries().size(), 8);
    EXPECT_EQ(again.gmtOffsetInMinutes(), -120);

    schedule.load(parsed(R"(<doNotDisturb gmtOffsetInMinutes="-120"/>)"));
    // Loading replaces the four earlier entries. Without any entry the -120 of the document does
    // not count, and the offset is that of the local zone.
    EXPECT_EQ(schedule.gmtOffsetInMinutes(), 330);
    EXPECT_TRUE(schedule.entries().empty());
    EXPECT_FALSE(schedule.isInForce({12, 0, mon}, caller("555")));
}

TEST(DndSchedule, LocalMomentsAgreeWithPythonZoneinfo)
{
    // Around a change to or from summer time in each zone (Sao Paulo still kept one in 2018).
    const struct
    {
        const char* zone;
        // On Linux the leading colon marks a TZ value as the name of a zone file, so the full
        // rules of the zone are used.
        const char* posix;
        int64_t around;
    } zones[] = {
        {"Europe/Prague", ":Europe/Prague", 1'711'846'800},
        {"America/Sao_Paulo", ":America/Sao_Paulo", 1'541'300'400},
        {"Asia/Kolkata", ":Asia/Kolkata", 1'711'846'800},
    };
    // Nine instants an hour apart for each zone, four before the change and four after the middle
    // one. The 17 minutes keep them off the change itself and make the minute visible: it stays 17
    // in Prague and becomes 47 in Kolkata.
    std::vector<std::string> inputs;
    for (const auto& z : zones)
        for (int64_t step = -4; step <= 4; ++step)
            inputs.push_back(std::string(z.zone) + " " + std::to_string(z.around + step * 3600 + 17 * 60));
    // The script gets its lines hex-encoded and decodes them first. The offset it prints has
    // summer time subtracted, so for Prague it is 60 on both sides of the change. Python's
    // weekday() starts with 0 for Monday, as Moment does.
    const auto expected =
        qor::test::run_python_over("import sys, datetime, zoneinfo\n"
                                   "for line in open(sys.argv[1]):\n"
                                   "    zone, when = bytes.fromhex(line.strip()).decode().split()\n"
                                   "    t = datetime.datetime.fromtimestamp(int(when), zoneinfo.ZoneInfo(zone))\n"
                                   "    standard = (t.utcoffset() - t.dst()) // datetime.timedelta(minutes=1)\n"
                                   "    print(t.hour, t.minute, t.weekday(), standard)\n",
                                   inputs);
    // The rows are indexed by position below, so a script that printed too few must stop the test
    // here.
    ASSERT_EQ(expected.size(), inputs.size());
    qor::test::manual_clock clock;
    // Runs on across the zones, so this loop has to visit zones and steps in the same order as the
    // one that filled the inputs.
    size_t row = 0;
    for (const auto& z : zones) {
        const qor::test::scoped_time_zone zone(z.posix);
        for (int64_t step = -4; step <= 4; ++step, ++row) {
            // The clock takes microseconds, hence the factor. At step 0 Prague has just skipped an
            // hour: 01:17 UTC is 03:17 on Sunday, weekday 6, while the step before it gives 01:17.
            clock.set_wall_time((z.around + step * 3600 + 17 * 60) * 1'000'000);
            const Moment moment = Moment::fromTimestamp(qor::time::unix_timestamp::now_local());
            // The values stand as text in the order the script prints them: hour, minute, weekday,
            // standard offset.
            const std::vector<std::string> got = {std::to_string(moment.hour), std::to_string(moment.minute),
                                                  std::to_string(moment.weekday),
                                                  std::to_string(qor::time::local_zone_offset_minutes())};
            EXPECT_EQ(got, expected[row]) << inputs[row];
        }
    }
}
} // namespace

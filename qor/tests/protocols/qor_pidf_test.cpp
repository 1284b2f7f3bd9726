/*
 * Checks the presence document model, its XML reader and its XML writer, mostly by comparing exact
 * output text. XML goes through read() into a document, the tests inspect the typed fields and the
 * retained extras, and written() turns the document back into text under a set of permissions.
 * Small builders supply the expected root, so a test spells out only the children it cares about.
 * Two documents are shared: a small one built through the model functions and a full one parsed
 * from text. The last groups of tests cover hostile sizes, failed reads, device grouping and a
 * comparison with xmllint and lxml.
 */
#include "protocols/qor_pidf.h"

#include "core/qor_array_set.h"
#include "core/qor_time.h"
#include "qor_test_child.h"
#include "qor_test_pidf_flood.h"
#include "qor_test_support.h"
#include "qor_test_tool.h"
#include "text/qor_xml_tree.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace
{
using qor::array_const_ref;
using qor::auto_ptr;
using qor::xml::tree;
namespace pidf = qor::pidf;
using pidf::sub_handling;

std::string str(array_const_ref<char> text)
{
    return std::string(text.data(), size_t(text.size()));
}

array_const_ref<char> view(const std::string& text)
{
    // The length is narrowed to int32_t, so texts must stay below 2 GiB; the largest one here is a
    // few megabytes.
    return array_const_ref<char>(text.data(), int32_t(text.size()));
}

// Parses the text and hands the tree to the reader, which must consume it.
bool read(pidf::presence& document, const std::string& xml)
{
    // A failed parse is recorded with EXPECT, as ASSERT cannot be used in a function that returns
    // a value.
    auto_ptr<tree> source(new tree());
    EXPECT_TRUE(source->parse(view(xml))) << xml;
    const bool result = document.read(source);
    // The pointer must be empty after a refused document too: the failure test goes through this
    // helper as well, so ownership passes to the reader whatever the result.
    EXPECT_EQ(source.get(), nullptr);
    return result;
}

pidf::permissions allow_all()
{
    // After the handling, the flags stand for activities, device ids, mood, status icons and
    // notes, in that order. They are positional, so a changed order in the struct would silently
    // switch the meaning of every row in the permission tests.
    return {sub_handling::allow, true, true, true, true, true};
}

pidf::permissions none(sub_handling handling)
{
    return {handling, false, false, false, false, false};
}

std::string written(const pidf::presence& document, const pidf::permissions& allowed,
                    const std::string& entity = "sip:alice@example.com")
{
    tree out;
    document.write(out, view(entity), allowed);
    // The tree is fresh on each call, so nothing from an earlier write can leak into the compared
    // text. The entity is the one passed in, not the one stored in the document.
    return str(out.to_string(true));
}

// The root's seven attributes as the writer sets them on a root that had none.
std::string root_attributes(const std::string& entity)
{
    // The order matters, since whole documents are compared as strings. A root that was read from
    // XML may order them differently, and tests on such documents spell the attributes out
    // instead.
    return "xmlns:pidf=\"urn:ietf:params:xml:ns:pidf\" xmlns:dm=\"urn:ietf:params:xml:ns:pidf:data-model\" "
           "xmlns:rpid=\"urn:ietf:params:xml:ns:pidf:rpid\" xmlns:cipid=\"urn:ietf:params:xml:ns:pidf:cipid\" "
           "xmlns:caps=\"urn:ietf:params:xml:ns:pidf:caps\" xmlns:op=\"urn:oma:xml:prs:pidf:oma-pres\" entity=\"" +
           entity + "\"";
}

std::string root(const std::string& children, const std::string& entity = "sip:alice@example.com")
{
    return "<pidf:presence " + root_attributes(entity) + ">" + children + "</pidf:presence>";
}

// The writer puts this in front of a person's own content. It stays "open" even under
// polite_block, where the tuple's basic status turns to "closed".
const std::string willingness = "<op:overriding-willingness><op:basic>open</op:basic></op:overriding-willingness>";

// The example document: one tuple with status, contact and timestamp, one person who is busy.
pidf::presence example()
{
    pidf::presence document;
    // t and p refer to records held by the document, so they are filled in place and need no
    // separate step to store them.
    pidf::tuple& t = pidf::find_or_add_tuple(document.tuples, "t1");
    t.status.basic = "open";
    t.contact.uri = "sip:alice@192.0.2.10";
    pidf::set_timestamp(t.timestamp, qor::time::unix_timestamp(1'700'000'000));
    pidf::person& p = pidf::add_person(document.persons, "p1");
    pidf::find_or_add_rpid_values(p.activities, "").add_activity(pidf::activity::busy);
    return document;
}

// The number of elements of each name in a tree.
void count_names(const tree& element, std::map<std::string, int>& counts)
{
    // The element itself is counted before its children, so the root's name is in the map too.
    ++counts[str(element.name)];
    for (const tree& child : element.children)
        count_names(child, counts);
}

int32_t seconds_of(const char* rfc3339)
{
    qor::time::parts parts;
    int32_t offset = 0;
    EXPECT_TRUE(qor::time::parts::try_parse_rfc3339(rfc3339, parts, offset)) << rfc3339;
    // The parsed parts are local time and the offset is in minutes, so 10:00 at +02:00 loses 120 *
    // 60 seconds and gives 08:00 UTC.
    return parts.to_unix_timestamp().value() - offset * 60;
}

TEST(PidfModel, NameTables)
{
    // Values are the positions in byte-wise order of the names.
    for (int32_t v = 1; v < 26; ++v)
        EXPECT_LT(
            array_const_ref<char>::compare(pidf::name_of(pidf::activity(v - 1)), pidf::name_of(pidf::activity(v))), 0);
    // Strictly rising names also rule out duplicates, and they pin the table sizes used below: 26
    // activities with 25 as the last value, and 61 moods with 60 as the last.
    for (int32_t v = 1; v < 61; ++v)
        EXPECT_LT(array_const_ref<char>::compare(pidf::name_of(pidf::mood(v - 1)), pidf::name_of(pidf::mood(v))), 0)
            << v;
    struct row
    {
        const char* name;
        int32_t activity;
        int32_t mood;
    };
    // -1: no row.
    const row rows[] = {
        {"rpid:appointment", 0, -1}, {"rpid:busy", 3, -1},        {"rpid:in-transit", 6, -1}, {"rpid:unknown", 22, -1},
        {"rpid:worship", 25, -1},    {"rpid:afraid", -1, 0},      {"rpid:in_awe", -1, 31},    {"rpid:in_love", -1, 32},
        {"rpid:other", -1, 43},      {"rpid:worried", -1, 60},    {"rpid:Busy", -1, -1},      {"busy", -1, -1},
        {"rpid:busy ", -1, -1},      {"rpid:in_transit", -1, -1},
    };
    for (const row& r : rows) {
        // -7 is no table value. Finding it again after a failed lookup proves that the output
        // argument is left untouched.
        pidf::activity a = pidf::activity(-7);
        pidf::mood m = pidf::mood(-7);
        EXPECT_EQ(pidf::try_get_activity(r.name, a), r.activity >= 0) << r.name;
        EXPECT_EQ(int32_t(a), r.activity >= 0 ? r.activity : -7) << r.name;
        EXPECT_EQ(pidf::try_get_mood(r.name, m), r.mood >= 0) << r.name;
        EXPECT_EQ(int32_t(m), r.mood >= 0 ? r.mood : -7) << r.name;
        if (r.activity >= 0) {
            // The way back from value to name must give the same text, so both directions agree
            // for every listed row.
            EXPECT_EQ(str(pidf::name_of(pidf::activity(r.activity))), r.name);
        }
        if (r.mood >= 0) {
            EXPECT_EQ(str(pidf::name_of(pidf::mood(r.mood))), r.name);
        }
    }
    // Values without a row.
    EXPECT_EQ(str(pidf::name_of(pidf::mood::unknown)), "rpid:unknown");
    // 61 and 26 lie one past the end of their tables and -1 one before the start. Such values must
    // get the fallback name instead of reading outside the table.
    EXPECT_EQ(str(pidf::name_of(pidf::mood(61))), "rpid:unknown");
    EXPECT_EQ(str(pidf::name_of(pidf::activity(26))), "rpid:unknown");
    EXPECT_EQ(str(pidf::name_of(pidf::activity(-1))), "rpid:unknown");
}

TEST(PidfModel, AddAndFindActivities)
{
    pidf::rpid_values values;
    values.add_activity(pidf::activity::busy);
    // Adding a value that is already there changes nothing, so the list holds one element.
    values.add_activity(pidf::activity::busy);
    ASSERT_EQ(values.values.size(), 1);
    EXPECT_EQ(str(values.values[0].name), "rpid:busy");

    // 99 has no name of its own and is stored as "rpid:unknown". Adding activity::unknown
    // afterwards finds that name already present, which is why the size stays at 2.
    values.add_activity(pidf::activity(99));
    ASSERT_EQ(values.values.size(), 2);
    EXPECT_EQ(str(values.values[1].name), "rpid:unknown");
    values.add_activity(pidf::activity::unknown);
    EXPECT_EQ(values.values.size(), 2);

    // The last of several elements of the name; the size when there is none.
    values.values.add(qor::stable_string::intern("rpid:busy"));
    // The list is now busy, unknown, busy, so the search gives index 2, not 0. "away" is absent
    // and gives the size, 3, which is also the index it gets once it is added.
    EXPECT_EQ(values.find_activity(pidf::activity::busy), 2);
    EXPECT_EQ(values.find_activity(pidf::activity::away), 3);
    values.add_activity(pidf::activity::away);
    EXPECT_EQ(str(values.values[3].name), "rpid:away");
    EXPECT_EQ(values.find_activity(pidf::activity::away), 3);
}

TEST(PidfModel, CollectActivitiesAndOtherTexts)
{
    pidf::presence document;
    // The first record repeats "gym" and holds a foreign element and a note, neither of which is
    // an activity. The second ended in 2000. The third repeats busy and adds a second free text.
    ASSERT_TRUE(read(document, "<presence xmlns='urn:ietf:params:xml:ns:pidf' "
                               "xmlns:r='urn:ietf:params:xml:ns:pidf:rpid' entity='e'>"
                               "<person xmlns='urn:ietf:params:xml:ns:pidf:data-model' id='p'>"
                               "<r:activities><r:busy/><r:other>gym</r:other><f:run xmlns:f='urn:example:f'/>"
                               "<r:other>gym</r:other><r:note>not a value</r:note></r:activities>"
                               "<r:activities until='2000-01-01T00:00:00Z'><r:lunch/><r:other>old</r:other>"
                               "</r:activities>"
                               "<r:activities><r:travel/><r:busy/><r:other>bus</r:other><r:sleepy/></r:activities>"
                               "</person></presence>"));
    ASSERT_EQ(document.persons.size(), 1);
    const pidf::person& p = *document.persons[0];
    ASSERT_EQ(p.activities.size(), 3);

    qor::array_set<int32_t> activities;
    qor::array_set<qor::string> others;
    // From the first record alone, busy gives 3 and the two equal "gym" texts collapse into one
    // entry of the set.
    p.activities[0]->collect(activities, others);
    EXPECT_EQ(activities.size(), 1);
    EXPECT_TRUE(activities.contains(3));
    ASSERT_EQ(others.size(), 1);
    EXPECT_EQ(str(others[0]), "gym");

    // The expired record adds nothing; a mood name in activities is not an activity.
    qor::array_set<int32_t> now_activities;
    qor::array_set<qor::string> now_others;
    // The time is in 2023, past the second record's until, so lunch and "old" are missing. busy
    // occurs in two records but counts once, leaving 3 and 20.
    pidf::collect_activities(p.activities, qor::time::unix_timestamp(1'700'000'000), now_activities, now_others);
    ASSERT_EQ(now_activities.size(), 2);
    EXPECT_EQ(now_activities[0], 3);
    EXPECT_EQ(now_activities[1], 20);
    ASSERT_EQ(now_others.size(), 2);
    // "bus" comes before "gym" although its record is read later: the set orders its texts by
    // value, not by arrival.
    EXPECT_EQ(str(now_others[0]), "bus");
    EXPECT_EQ(str(now_others[1]), "gym");
}

TEST(PidfModel, EffectiveTime)
{
    struct row
    {
        const char* from;
        const char* until;
        // The moment asked about has to fit 32-bit Unix time, unlike the bounds, which may lie far
        // outside it.
        const char* at;
        bool effective;
    };
    // An offset is subtracted to reach UTC. For example, 06:30 at -01:30 is 08:00Z, so a from of
    // that value is met exactly at 08:00:00Z. Near the upper limit, 05:14:08 at +02:00 is
    // 03:14:08Z, one second beyond the largest 32-bit time; if it wrapped around, it would look
    // like 1901 and wrongly count as reached.
    const row rows[] = {
        {"", "", "2024-05-01T08:00:00Z", true},
        // The offset moves the bound to UTC; both bounds are inclusive.
        {"2024-05-01T10:00:00+02:00", "", "2024-05-01T08:00:00Z", true},
        {"2024-05-01T10:00:00+02:00", "", "2024-05-01T07:59:59Z", false},
        {"2024-05-01t06:30:00-01:30", "", "2024-05-01T08:00:00Z", true},
        {"", "2024-05-01T08:00:00z", "2024-05-01T08:00:00Z", true},
        {"", "2024-05-01T08:00:00Z", "2024-05-01T08:00:01Z", false},
        {"", "2024-05-01T08:00:00.999Z", "2024-05-01T08:00:01Z", false},
        {"2024-05-01T08:00:00Z", "2024-05-01T09:00:00Z", "2024-05-01T08:30:00Z", true},
        // An until before the from: never.
        {"2024-05-01T09:00:00Z", "2024-05-01T08:00:00Z", "2024-05-01T08:30:00Z", false},
        {"2024-05-01T09:00:00Z", "2024-05-01T08:00:00Z", "2024-05-01T09:00:00Z", false},
        {"2024-05-01T09:00:00Z", "2024-05-01T08:00:00Z", "2024-05-01T07:00:00Z", false},
        // A bound that does not parse is no bound.
        {"tomorrow", "", "1970-01-01T00:00:00Z", true},
        {"2024-05-01T10:00:00", "", "2024-05-01T08:00:00Z", true},
        {"2024-13-01T10:00:00Z", "", "2024-05-01T08:00:00Z", true},
        {"", "2024-05-01T24:00:00Z", "2030-05-01T08:00:00Z", true},
        // Bounds beyond 32-bit Unix time keep their meaning.
        {"2040-01-01T00:00:00Z", "", "2038-01-19T03:14:07Z", false},
        {"", "2040-01-01T00:00:00Z", "2038-01-19T03:14:07Z", true},
        {"1800-01-01T00:00:00Z", "", "1901-12-13T20:45:52Z", true},
        {"", "1800-01-01T00:00:00Z", "1901-12-13T20:45:52Z", false},
        {"9999-12-31T23:59:59-23:59", "", "2000-01-01T00:00:00Z", false},
        {"", "0000-01-01T00:00:00+23:59", "2000-01-01T00:00:00Z", false},
        {"2038-01-19T03:14:08Z", "", "2038-01-19T03:14:07Z", false},
        {"2038-01-19T05:14:08+02:00", "", "2038-01-19T03:14:07Z", false},
        {"2038-01-19T05:14:07+02:00", "", "2038-01-19T03:14:07Z", true},
    };
    for (const row& r : rows) {
        pidf::rpid_values values;
        // The bounds are stored as plain text, valid or not. Their meaning is settled when
        // is_effective_at() is asked, which is how a malformed bound can end up as no bound at
        // all.
        values.from = r.from;
        values.until = r.until;
        EXPECT_EQ(values.is_effective_at(qor::time::unix_timestamp(seconds_of(r.at))), r.effective)
            << r.from << " " << r.until << " at " << r.at;
    }
}

TEST(PidfModel, NotesIdsAndTimestamps)
{
    pidf::owned_list<pidf::note> notes;
    // A missing note reads as empty text, so a caller of get_note() cannot tell it from a note
    // that is empty.
    EXPECT_EQ(str(pidf::get_note(notes, "")), "");
    pidf::set_note(notes, "en", "Back soon");
    // An empty language is a key of its own: this adds a second note rather than replacing the
    // English one.
    pidf::set_note(notes, "", "Zurück");
    ASSERT_EQ(notes.size(), 2);
    EXPECT_EQ(str(notes[1]->lang), "");
    // The same language replaces the text in place, so the count stays at 2. The comparison is
    // case-sensitive, as the lookup of "EN" shows.
    pidf::set_note(notes, "en", "In a meeting");
    EXPECT_EQ(notes.size(), 2);
    EXPECT_EQ(str(pidf::get_note(notes, "en")), "In a meeting");
    EXPECT_EQ(str(pidf::get_note(notes, "")), "Zurück");
    EXPECT_EQ(str(pidf::get_note(notes, "EN")), "");

    pidf::owned_list<pidf::tuple> tuples;
    pidf::tuple& first = pidf::find_or_add_tuple(tuples, "a");
    // The second call must return the very same record, not an equal copy; callers fill tuples
    // through this reference.
    EXPECT_EQ(&pidf::find_or_add_tuple(tuples, "a"), &first);
    // An empty id is looked up like any other id and does not mean "no tuple".
    pidf::find_or_add_tuple(tuples, "");
    pidf::find_or_add_tuple(tuples, "b");
    ASSERT_EQ(tuples.size(), 3);
    EXPECT_EQ(pidf::find_by_id(tuples, ""), tuples[1].get());
    EXPECT_EQ(pidf::find_by_id(tuples, "A"), nullptr);

    pidf::owned_list<pidf::person> persons;
    pidf::person& p = pidf::add_person(persons, "p");
    // Unlike tuples, persons are added without a search, so two may share an id. A lookup by id
    // then returns the first.
    EXPECT_NE(&pidf::add_person(persons, "p"), &p);
    EXPECT_EQ(persons.size(), 2);
    EXPECT_EQ(pidf::find_by_id(persons, "p"), &p);

    pidf::owned_list<pidf::rpid_values> moods;
    // The two calls may run in either order. Whichever comes first creates the record and the
    // other finds it.
    EXPECT_EQ(&pidf::find_or_add_rpid_values(moods, "m"), &pidf::find_or_add_rpid_values(moods, "m"));
    EXPECT_EQ(moods.size(), 1);

    // The two extremes of 32-bit time check that large and negative values are converted without
    // overflow. The milliseconds are zero, since the source counts whole seconds.
    const std::pair<int32_t, const char*> times[] = {
        {0, "1970-01-01T00:00:00.000Z"},
        {1'700'000'000, "2023-11-14T22:13:20.000Z"},
        {INT32_MAX, "2038-01-19T03:14:07.000Z"},
        {INT32_MIN, "1901-12-13T20:45:52.000Z"},
    };
    for (const auto& [seconds, text] : times) {
        // The old text shows that the timestamp replaces the string rather than being appended to
        // it.
        qor::string out("old");
        pidf::set_timestamp(out, qor::time::unix_timestamp(seconds));
        EXPECT_EQ(str(out), text);
    }
}

TEST(PidfWriter, ExampleUnderEachHandling)
{
    const pidf::presence document = example();
    // The text is split around the basic status, the one part of the tuple that differs between
    // allow and polite_block.
    const std::string tuple_open = "<pidf:tuple id=\"t1\"><pidf:status><pidf:basic>";
    const std::string tuple_close = "</pidf:basic></pidf:status><pidf:contact>sip:alice@192.0.2.10</pidf:contact>"
                                    "<pidf:timestamp>2023-11-14T22:13:20.000Z</pidf:timestamp></pidf:tuple>";
    EXPECT_EQ(written(document, allow_all()),
              root(tuple_open + "open" + tuple_close + "<dm:person id=\"p1\">" + willingness +
                   "<rpid:activities><rpid:busy/></rpid:activities></dm:person>"));
    // The tuple survives with its contact and timestamp but reports "closed". The activities are
    // gone because their flag is off in none(), not because of the handling.
    EXPECT_EQ(written(document, none(sub_handling::polite_block)),
              root(tuple_open + "closed" + tuple_close + "<dm:person id=\"p1\">" + willingness + "</dm:person>"));
    const std::string bare = "<pidf:presence " + root_attributes("sip:alice@example.com") + "/>";
    // The handling outranks the flags: with every flag on, block, confirm and a value outside the
    // enumeration all give a root without children. An empty document under allow looks the same.
    EXPECT_EQ(written(document, {sub_handling::block, true, true, true, true, true}), bare);
    EXPECT_EQ(written(document, {sub_handling::confirm, true, true, true, true, true}), bare);
    EXPECT_EQ(written(document, {sub_handling(25), true, true, true, true, true}), bare);
    EXPECT_EQ(written(pidf::presence(), allow_all()), bare);
}

TEST(PidfWriter, WritesThePassedEntityAndReplacesTheOutput)
{
    pidf::presence document = example();
    document.entity = "sip:stored@example.com";
    tree out;
    // The output tree starts with a name, an attribute, a child and text of its own. All of them
    // must be gone after the write, or the caller's old content would be sent along.
    ASSERT_TRUE(out.parse("<old a='1'><child/>text</old>"));
    document.write(out, "sip:passed@example.com", none(sub_handling::block));
    EXPECT_EQ(str(out.to_string(true)), "<pidf:presence " + root_attributes("sip:passed@example.com") + "/>");
    // Writing changes nothing in the document.
    const std::string once = written(document, allow_all());
    // A second write giving the same text shows that lists are not emptied, and extras not moved
    // out, by the first one.
    EXPECT_EQ(written(document, allow_all()), once);
    EXPECT_EQ(str(document.entity), "sip:stored@example.com");
}

TEST(PidfWriter, EmptyFieldsWriteNothing)
{
    pidf::presence document;
    pidf::tuple& t = pidf::find_or_add_tuple(document.tuples, "t");
    // A priority without a URI, like an icon that has only an id, yields no element. The status is
    // different: it is written even when it is empty.
    t.contact.priority = "0.5";
    auto_ptr<pidf::status_icon> icon(new pidf::status_icon());
    icon->id = "i";
    // The icon is moved into the list, which then owns it; the local pointer must not be used
    // after this.
    t.status_icons.push_back(std::move(icon));
    pidf::tuple& u = pidf::find_or_add_tuple(document.tuples, "u");
    u.status.basic = "open";
    u.contact.uri = "sip:u@example.com";
    EXPECT_EQ(written(document, allow_all()),
              root("<pidf:tuple id=\"t\"><pidf:status/></pidf:tuple><pidf:tuple id=\"u\"><pidf:status>"
                   "<pidf:basic>open</pidf:basic></pidf:status><pidf:contact>sip:u@example.com</pidf:contact>"
                   "</pidf:tuple>"));
}

// A document that uses every typed field, only in the six namespaces, with retained extras beside them.
const std::string full_document =
    "<presence xmlns='urn:ietf:params:xml:ns:pidf' xmlns:dm='urn:ietf:params:xml:ns:pidf:data-model' "
    "xmlns:rpid='urn:ietf:params:xml:ns:pidf:rpid' xmlns:c='urn:ietf:params:xml:ns:pidf:cipid' "
    "xmlns:caps='urn:ietf:params:xml:ns:pidf:caps' entity='sip:bob@example.com' version='2'>"
    "<tuple id='t1' kind='phone'>"
    "<status mark='s'><basic>open</basic><basic>closed</basic></status>"
    "<dm:deviceID>urn:uuid:dev-2</dm:deviceID>"
    "<caps:servcaps><caps:audio>true</caps:audio></caps:servcaps>"
    "<rpid:status-icon id='i1' from='2024-01-01T00:00:00Z' size='16'>http://example.com/i.png<x/></rpid:status-icon>"
    "<contact priority='0.8'>sip:bob@192.0.2.2</contact>"
    "<note xml:lang='en'>Tom &amp; &quot;Jerry&quot; &lt;3</note>"
    "<timestamp>2024-05-01T10:00:00Z</timestamp>"
    "<dm:deviceID>urn:uuid:dev-1</dm:deviceID>"
    "<rpid:class>work</rpid:class>"
    "</tuple>"
    "<note>doc note</note>"
    "<dm:person id='p1'>"
    "<c:display-name xml:lang='de'>Bob</c:display-name>"
    "<rpid:activities id='a1' until='2030-01-01T00:00:00Z' extra='x'><rpid:note>cycling</rpid:note>"
    "<rpid:busy/><rpid:other>gym</rpid:other></rpid:activities>"
    "<rpid:mood><rpid:happy/></rpid:mood>"
    "<rpid:status-icon>http://example.com/p.png</rpid:status-icon>"
    "<rpid:place-type><rpid:office/></rpid:place-type>"
    "<dm:note>person note</dm:note>"
    "<dm:timestamp>2024-05-01T10:00:01Z</dm:timestamp>"
    "</dm:person>"
    "<dm:device id='d1'><dm:deviceID>urn:uuid:dev-1</dm:deviceID><dm:note>laptop</dm:note>"
    "<caps:extra/><dm:timestamp>2024-05-01T10:00:02Z</dm:timestamp></dm:device>"
    "<rpid:trailer/>"
    "</presence>";

TEST(PidfReader, TakesEveryTypedField)
{
    pidf::presence document;
    ASSERT_TRUE(read(document, full_document));
    EXPECT_EQ(str(document.entity), "sip:bob@example.com");
    ASSERT_EQ(document.tuples.size(), 1);
    const pidf::tuple& t = *document.tuples[0];
    EXPECT_EQ(str(t.id), "t1");
    // The source holds two basic elements. The first fills the typed field and the second is kept
    // among the other children, so no content is lost.
    EXPECT_EQ(str(t.status.basic), "open");
    EXPECT_EQ(str(t.status.other_attributes.get("mark").value), "s");
    ASSERT_EQ(t.status.other_children.size(), 1);
    EXPECT_EQ(str(t.status.other_children[0].text), "closed");
    ASSERT_EQ(t.device_ids.size(), 2);
    // Device ids keep document order, even though other elements stand between the two in the
    // source.
    EXPECT_EQ(str(t.device_ids[0]), "urn:uuid:dev-2");
    EXPECT_EQ(str(t.device_ids[1]), "urn:uuid:dev-1");
    ASSERT_EQ(t.servcaps_children.size(), 1);
    EXPECT_EQ(str(t.servcaps_children[0].name), "caps:audio");
    ASSERT_EQ(t.status_icons.size(), 1);
    EXPECT_EQ(str(t.status_icons[0]->id), "i1");
    EXPECT_EQ(str(t.status_icons[0]->from), "2024-01-01T00:00:00Z");
    EXPECT_EQ(str(t.status_icons[0]->uri), "http://example.com/i.png");
    // Only "size" is left over, as id and from have fields of their own.
    EXPECT_EQ(t.status_icons[0]->other_attributes.size(), 1);
    EXPECT_EQ(str(t.contact.priority), "0.8");
    EXPECT_EQ(str(t.contact.uri), "sip:bob@192.0.2.2");
    ASSERT_EQ(t.notes.size(), 1);
    EXPECT_EQ(str(t.notes[0]->lang), "en");
    EXPECT_EQ(str(t.notes[0]->text), "Tom & \"Jerry\" <3");
    EXPECT_EQ(str(t.timestamp), "2024-05-01T10:00:00Z");
    ASSERT_EQ(t.other_attributes.size(), 1);
    EXPECT_EQ(str(t.other_attributes.at(0).key), "kind");
    ASSERT_EQ(t.other_children.size(), 1);
    // rpid:class has no typed field in a tuple, so the reader keeps it as a raw element.
    EXPECT_EQ(str(t.other_children[0].name), "rpid:class");

    ASSERT_EQ(document.notes.size(), 1);
    EXPECT_EQ(str(document.notes[0]->text), "doc note");
    ASSERT_EQ(document.persons.size(), 1);
    const pidf::person& p = *document.persons[0];
    ASSERT_EQ(p.display_names.size(), 1);
    EXPECT_EQ(str(p.display_names[0]->lang), "de");
    ASSERT_EQ(p.activities.size(), 1);
    const pidf::rpid_values& a = *p.activities[0];
    EXPECT_EQ(str(a.id), "a1");
    EXPECT_EQ(str(a.until), "2030-01-01T00:00:00Z");
    EXPECT_EQ(str(a.other_attributes.get("extra").value), "x");
    ASSERT_EQ(a.notes.size(), 1);
    EXPECT_EQ(str(a.notes[0]->text), "cycling");
    // The note inside the activities goes to notes, which leaves busy and other as the two values.
    // The text "gym" stays with its element.
    ASSERT_EQ(a.values.size(), 2);
    EXPECT_EQ(str(a.values[1].text), "gym");
    ASSERT_EQ(p.moods.size(), 1);
    EXPECT_EQ(str(p.moods[0]->values[0].name), "rpid:happy");
    EXPECT_EQ(p.status_icons.size(), 1);
    EXPECT_EQ(str(pidf::get_note(p.notes, "")), "person note");
    EXPECT_EQ(str(p.timestamp), "2024-05-01T10:00:01Z");
    ASSERT_EQ(p.other_children.size(), 1);
    EXPECT_EQ(str(p.other_children[0].name), "rpid:place-type");

    // Devices are held in groups that share a deviceID, so one device means one group with one
    // member.
    ASSERT_EQ(document.device_groups.size(), 1);
    ASSERT_EQ(document.device_groups[0]->size(), 1);
    const pidf::device& d = *(*document.device_groups[0])[0];
    EXPECT_EQ(str(d.id), "d1");
    EXPECT_EQ(str(d.device_id), "urn:uuid:dev-1");
    EXPECT_EQ(str(pidf::get_note(d.notes, "")), "laptop");
    EXPECT_EQ(str(d.timestamp), "2024-05-01T10:00:02Z");
    ASSERT_EQ(d.other_children.size(), 1);

    // The root's declarations and its other attribute stay; its unread child too.
    EXPECT_EQ(str(document.other_attributes.get("version").value), "2");
    // The source declares this namespace with the prefix "c". The reader renames the declaration
    // along with the elements, so the retained names match what the writer emits.
    EXPECT_EQ(str(document.other_attributes.get("xmlns:cipid").value), "urn:ietf:params:xml:ns:pidf:cipid");
    ASSERT_EQ(document.other_children.size(), 1);
    EXPECT_EQ(str(document.other_children[0].name), "rpid:trailer");
}

TEST(PidfWriter, FullDocumentUnderAllowAndPoliteBlock)
{
    pidf::presence document;
    ASSERT_TRUE(read(document, full_document));
    // The root kept its own declarations from reading. They follow the other attribute, "version",
    // in source order; the missing "op" is appended after them and the entity comes last.
    const std::string attributes =
        "version=\"2\" xmlns:pidf=\"urn:ietf:params:xml:ns:pidf\" xmlns:dm=\"urn:ietf:params:xml:ns:pidf:data-model\" "
        "xmlns:rpid=\"urn:ietf:params:xml:ns:pidf:rpid\" xmlns:cipid=\"urn:ietf:params:xml:ns:pidf:cipid\" "
        "xmlns:caps=\"urn:ietf:params:xml:ns:pidf:caps\" xmlns:op=\"urn:oma:xml:prs:pidf:oma-pres\" "
        "entity=\"sip:bob@example.com\"";
    // Elements come out in the writer's fixed order, not in that of the source: the second
    // deviceID, which followed the timestamp, now stands beside the first. In each element,
    // retained attributes precede the typed ones. The stray <x/> inside the icon is dropped.
    EXPECT_EQ(written(document, allow_all(), "sip:bob@example.com"),
              "<pidf:presence " + attributes +
                  "><pidf:tuple kind=\"phone\" id=\"t1\"><pidf:status mark=\"s\"><pidf:basic>open</pidf:basic>"
                  "<pidf:basic>closed</pidf:basic></pidf:status><dm:deviceID>urn:uuid:dev-2</dm:deviceID>"
                  "<dm:deviceID>urn:uuid:dev-1</dm:deviceID><caps:servcaps><caps:audio>true</caps:audio>"
                  "</caps:servcaps><rpid:status-icon size=\"16\" id=\"i1\" from=\"2024-01-01T00:00:00Z\">"
                  "http://example.com/i.png</rpid:status-icon><rpid:class>work</rpid:class>"
                  "<pidf:contact priority=\"0.8\">sip:bob@192.0.2.2</pidf:contact>"
                  "<pidf:note xml:lang=\"en\">Tom &amp; &quot;Jerry&quot; &lt;3</pidf:note>"
                  "<pidf:timestamp>2024-05-01T10:00:00Z</pidf:timestamp></pidf:tuple>"
                  "<pidf:note>doc note</pidf:note>"
                  "<dm:person id=\"p1\">" +
                  willingness +
                  "<cipid:display-name xml:lang=\"de\">Bob</cipid:display-name>"
                  "<rpid:activities extra=\"x\" id=\"a1\" until=\"2030-01-01T00:00:00Z\">"
                  "<rpid:note>cycling</rpid:note><rpid:busy/><rpid:other>gym</rpid:other></rpid:activities>"
                  "<rpid:mood><rpid:happy/></rpid:mood><rpid:status-icon>http://example.com/p.png</rpid:status-icon>"
                  "<rpid:place-type><rpid:office/></rpid:place-type><dm:note>person note</dm:note>"
                  "<dm:timestamp>2024-05-01T10:00:01Z</dm:timestamp></dm:person>"
                  "<dm:device id=\"d1\"><caps:extra/><dm:deviceID>urn:uuid:dev-1</dm:deviceID>"
                  "<dm:note>laptop</dm:note><dm:timestamp>2024-05-01T10:00:02Z</dm:timestamp></dm:device>"
                  "<rpid:trailer/></pidf:presence>");

    // Outside allow the values give way to "rpid:unknown" and the basic status reads closed.
    tree out;
    // All flags are on here, so whatever differs from the text above is due to the handling alone.
    document.write(out, "sip:bob@example.com", {sub_handling::polite_block, true, true, true, true, true});
    const tree& t = out.children[0];
    EXPECT_EQ(str(t.children[0].children[0].text), "closed");
    EXPECT_EQ(str(t.children[0].children[1].text), "closed");
    const tree& person = *out.children.find_with_attribute("dm:person", "id", "p1");
    // The record keeps its attributes and its note; only the values are replaced. Two of them,
    // busy and other, become a single unknown, so a watcher cannot even tell how many there were.
    EXPECT_EQ(str(person.children.get("rpid:activities").to_string(true)),
              "<rpid:activities extra=\"x\" id=\"a1\" until=\"2030-01-01T00:00:00Z\"><rpid:note>cycling</rpid:note>"
              "<rpid:unknown/></rpid:activities>");
    EXPECT_EQ(str(person.children.get("rpid:mood").to_string(true)), "<rpid:mood><rpid:unknown/></rpid:mood>");
}

TEST(PidfWriter, EachFlagGovernsItsElements)
{
    pidf::presence document;
    ASSERT_TRUE(read(document, full_document));
    struct row
    {
        pidf::permissions allowed;
        std::map<std::string, int> counts;
    };
    // These are the counts with everything allowed. The three deviceID elements are two in the
    // tuple and one in the device; the two icons belong to the tuple and the person.
    const std::map<std::string, int> all = {
        {"dm:deviceID", 3},    {"rpid:status-icon", 2}, {"rpid:activities", 1}, {"rpid:mood", 1},
        {"pidf:note", 2},      {"dm:note", 2},          {"rpid:note", 1},       {"cipid:display-name", 1},
        {"pidf:timestamp", 1}, {"dm:timestamp", 2},     {"pidf:contact", 1},    {"caps:servcaps", 1},
    };
    // Works on a copy of the full counts, so a row states only what its flag removes and every
    // other name is still checked for being unaffected.
    auto without = [&all](std::map<std::string, int> changes) {
        std::map<std::string, int> counts = all;
        for (const auto& [name, count] : changes)
            counts[name] = count;
        return counts;
    };
    // Without the device id flag one deviceID is left: the flag governs those in tuples, while a
    // device keeps its own. Switching activities off takes rpid:note along, because that note
    // lives inside the activities.
    const row rows[] = {
        {allow_all(), all},
        {{sub_handling::allow, false, true, true, true, true}, without({{"rpid:activities", 0}, {"rpid:note", 0}})},
        {{sub_handling::allow, true, false, true, true, true}, without({{"dm:deviceID", 1}})},
        {{sub_handling::allow, true, true, false, true, true}, without({{"rpid:mood", 0}})},
        {{sub_handling::allow, true, true, true, false, true}, without({{"rpid:status-icon", 0}})},
        {{sub_handling::allow, true, true, true, true, false},
         without({{"pidf:note", 0}, {"dm:note", 0}, {"rpid:note", 0}})},
        {none(sub_handling::allow), without({{"rpid:activities", 0},
                                             {"rpid:mood", 0},
                                             {"dm:deviceID", 1},
                                             {"rpid:status-icon", 0},
                                             {"pidf:note", 0},
                                             {"dm:note", 0},
                                             {"rpid:note", 0}})},
    };
    for (const row& r : rows) {
        tree out;
        document.write(out, "e", r.allowed);
        std::map<std::string, int> counts;
        count_names(out, counts);
        // Indexing the map gives 0 for a name that was never counted, which is what makes the rows
        // expecting 0 work.
        for (const auto& [name, count] : r.counts)
            EXPECT_EQ(counts[name], count)
                << name << " with flags " << r.allowed.provide_activities << r.allowed.provide_device_id
                << r.allowed.provide_mood << r.allowed.provide_status_icon << r.allowed.provide_note;
    }
}

TEST(PidfReader, NamespaceFormsReadAlike)
{
    const std::string body_children =
        "<tuple id='t1'><status><basic>open</basic></status><contact priority='1'>sip:a@192.0.2.1</contact>"
        "<note xml:lang='en'>Ready</note><timestamp>2024-05-01T10:00:00Z</timestamp></tuple>";
    struct row
    {
        const char* label;
        std::string xml;
    };
    const std::string dm = "urn:ietf:params:xml:ns:pidf:data-model";
    const std::string rp = "urn:ietf:params:xml:ns:pidf:rpid";
    // Builds the same tuple as the one without prefixes, so that the rows differ in nothing but
    // their namespace form.
    auto prefixed = [](const std::string& prefix) {
        return "<" + prefix + "tuple id='t1'><" + prefix + "status><" + prefix + "basic>open</" + prefix + "basic></" +
               prefix + "status><" + prefix + "contact priority='1'>sip:a@192.0.2.1</" + prefix + "contact><" + prefix +
               "note xml:lang='en'>Ready</" + prefix + "note><" + prefix + "timestamp>2024-05-01T10:00:00Z</" + prefix +
               "timestamp></" + prefix + "tuple>";
    };
    const std::string person_dm = "<dm:person id='p1'><rpid:activities><rpid:busy/></rpid:activities></dm:person>";
    // The third form declares nothing at all: a canonical prefix without a declaration is taken at
    // its usual meaning. The failure test below shows the limit, a canonical prefix bound to a
    // different URI.
    const row rows[] = {
        {"default namespace", "<presence xmlns='urn:ietf:params:xml:ns:pidf' xmlns:dm='" + dm + "' xmlns:rpid='" + rp +
                                  "' entity='sip:a@example.com'>" + body_children + person_dm + "</presence>"},
        {"other prefixes", "<p:presence xmlns:p='urn:ietf:params:xml:ns:pidf' xmlns:d='" + dm + "' xmlns:r='" + rp +
                               "' entity='sip:a@example.com'>" + prefixed("p:") +
                               "<d:person id='p1'><r:activities><r:busy/></r:activities></d:person></p:presence>"},
        {"canonical prefixes undeclared",
         "<pidf:presence entity='sip:a@example.com'>" + prefixed("pidf:") + person_dm + "</pidf:presence>"},
    };
    // One expected text serves all rows, as the writer uses the canonical prefixes whatever the
    // source used.
    const std::string expected =
        "<pidf:tuple id=\"t1\"><pidf:status><pidf:basic>open</pidf:basic></pidf:status>"
        "<pidf:contact priority=\"1\">sip:a@192.0.2.1</pidf:contact><pidf:note xml:lang=\"en\">Ready</pidf:note>"
        "<pidf:timestamp>2024-05-01T10:00:00Z</pidf:timestamp></pidf:tuple><dm:person id=\"p1\">" +
        willingness + "<rpid:activities><rpid:busy/></rpid:activities></dm:person>";
    for (const row& r : rows) {
        pidf::presence document;
        ASSERT_TRUE(read(document, r.xml)) << r.label;
        EXPECT_EQ(str(document.entity), "sip:a@example.com") << r.label;
        tree out;
        document.write(out, "sip:a@example.com", allow_all());
        // The declarations each form carried on its root are the writer's to set.
        std::string children;
        for (const tree& child : out.children)
            children += str(child.to_string(true));
        EXPECT_EQ(children, expected) << r.label;
    }
}

// Megabytes of declarations, across one root and down a chain of nested elements, keep their meaning: each
// name resolves through the innermost binding, and a binding ends with its element.
TEST(PidfReader, FloodsOfDeclarationsResolveLikeAnyDocument)
{
    constexpr int depth = 200;
    pidf::presence document;
    // 3 << 20 is 3,145,728, about three megabytes, enough for a lookup that slows down with each
    // declaration to become noticeable.
    ASSERT_TRUE(read(document, qor_test::pidf_declaration_flood(3 << 20, depth)));
    EXPECT_EQ(str(document.entity), "sip:flood@example.com");
    ASSERT_EQ(document.tuples.size(), 1);
    const pidf::tuple& t = *document.tuples[0];
    EXPECT_EQ(str(t.id), "t1");
    EXPECT_EQ(str(t.status.basic), "open");
    ASSERT_EQ(t.other_attributes.size(), 1);
    // A name outside the known namespaces is stored as its full URI, a colon and the local name,
    // here "urn:flood:7" and "mark". The source prefix is no longer needed after that.
    EXPECT_EQ(str(t.other_attributes.at(0).key), "urn:flood:7:mark");
    // Only the declaration of the reader's own namespace stays; the others go with the rewrite.
    ASSERT_EQ(document.other_attributes.size(), 1);
    EXPECT_EQ(str(document.other_attributes.at(0).key), "xmlns:pidf");

    ASSERT_EQ(document.other_children.size(), 2);
    // Follows the chain from the outside in. Each level must have exactly one child, which is
    // asserted before the step down so that children[0] exists.
    const tree* level = &document.other_children[0];
    for (int i = 0; i < depth; ++i) {
        EXPECT_EQ(str(level->name), "urn:flood:0:level") << i;
        // The declarations on the nested elements are not kept as attributes; they have already
        // been used to resolve the names.
        EXPECT_TRUE(level->attributes.empty()) << i;
        ASSERT_EQ(level->children.size(), 1) << i;
        level = &level->children[0];
    }
    // The leaf takes its name from the innermost level: with a depth of 200 that is
    // "urn:level:199:leaf". An outer binding winning would show up as a smaller number.
    EXPECT_EQ(str(level->name), "urn:level:" + std::to_string(depth - 1) + ":leaf");
    ASSERT_EQ(level->attributes.size(), 2);
    EXPECT_EQ(str(level->attributes.at(0).key), "urn:level:" + std::to_string(depth - 1) + ":k");
    EXPECT_EQ(str(level->attributes.at(1).key), "urn:flood:1:k");
    // This element follows the chain, so its prefix must mean what the root declared again.
    // Bindings that outlived their element would give one of the level numbers here.
    EXPECT_EQ(str(document.other_children[1].name), "urn:level:root:after");
}

TEST(PidfReader, FailuresLeaveTheDocumentAsItWas)
{
    // The rows cover a foreign namespace, no namespace, a canonical prefix bound elsewhere, a
    // missing entity, a person without an id and a root that is not a presence. In the person row
    // everything before the bad element is valid, so the reader must not have stored any of it.
    const char* const rows[] = {
        "<presence xmlns='urn:example:other' entity='sip:a@example.com'/>",
        "<presence entity='sip:a@example.com'/>",
        "<pidf:presence xmlns:pidf='urn:example:other' entity='sip:a@example.com'><pidf:tuple id='t'>"
        "<pidf:status/></pidf:tuple></pidf:presence>",
        "<presence xmlns='urn:ietf:params:xml:ns:pidf'><tuple id='t'><status/></tuple></presence>",
        "<presence xmlns='urn:ietf:params:xml:ns:pidf' entity='e'><tuple id='t'><status/></tuple>"
        "<dm:person id='p'/><dm:person><dm:note>no id</dm:note></dm:person></presence>",
        "<pidf:tuple id='t'><pidf:status/></pidf:tuple>",
    };
    pidf::presence document = example();
    // The document starts out filled, and its printed form is the yardstick: a partly applied read
    // would change the text.
    const std::string before = written(document, allow_all());
    for (const char* xml : rows) {
        EXPECT_FALSE(read(document, xml)) << xml;
        EXPECT_EQ(written(document, allow_all()), before) << xml;
    }
    // An empty pointer is refused like a bad document, without being dereferenced.
    auto_ptr<tree> nothing;
    EXPECT_FALSE(document.read(nothing));
    EXPECT_EQ(written(document, allow_all()), before);

    // An empty entity is an entity.
    EXPECT_TRUE(read(document, "<presence xmlns='urn:ietf:params:xml:ns:pidf' entity=''/>"));
    EXPECT_TRUE(document.tuples.empty());
}

TEST(PidfReader, BrokenTuplesAndDevices)
{
    pidf::presence document;
    // Tuple "a" lacks a status and the third tuple lacks an id, so both are broken, but unlike a
    // person without an id they do not fail the whole read. Of the devices, the middle one has no
    // deviceID.
    ASSERT_TRUE(read(document, "<presence xmlns='urn:ietf:params:xml:ns:pidf' entity='e'>"
                               "<tuple id='a'><contact>sip:a@example.com</contact><x/></tuple>"
                               "<tuple id='b'><status><basic>open</basic></status></tuple>"
                               "<tuple><status><basic>open</basic></status></tuple>"
                               "<dm:device id='d1'><dm:deviceID>x</dm:deviceID></dm:device>"
                               "<dm:device id='d2'><dm:note>no deviceID</dm:note></dm:device>"
                               "<dm:device id='d3'><dm:deviceID>y</dm:deviceID></dm:device>"
                               "</presence>"));
    // Broken tuples are empty records in their places.
    ASSERT_EQ(document.tuples.size(), 3);
    for (int32_t i : {0, 2}) {
        const pidf::tuple& t = *document.tuples[i];
        // Nothing of a broken tuple is kept, not even the valid contact and id of the first one.
        EXPECT_TRUE(t.id.empty() && t.contact.uri.empty() && t.status.basic.empty() && t.other_children.empty());
    }
    EXPECT_EQ(str(document.tuples[1]->id), "b");
    // Both broken tuples have an empty id, and the lookup returns the first of them.
    EXPECT_EQ(pidf::find_by_id(document.tuples, ""), document.tuples[0].get());
    // A broken device costs all devices; the walk from the last one stopped at it.
    EXPECT_TRUE(document.device_groups.empty());
    // The walk took d3, then failed on d2 and never reached d1. Only d1 is still an unread
    // element, so it alone remains among the other children.
    ASSERT_EQ(document.other_children.size(), 1);
    EXPECT_EQ(str(document.other_children[0].attributes.get("id").value), "d1");

    // The empty records are written as tuples with an empty id and an empty status, so their
    // positions survive. d1 comes back as a retained element rather than as a device.
    EXPECT_EQ(written(document, allow_all(), "e"),
              root("<pidf:tuple id=\"\"><pidf:status/></pidf:tuple><pidf:tuple id=\"b\"><pidf:status>"
                   "<pidf:basic>open</pidf:basic></pidf:status></pidf:tuple><pidf:tuple id=\"\"><pidf:status/>"
                   "</pidf:tuple><dm:device id=\"d1\"><dm:deviceID>x</dm:deviceID></dm:device>",
                   "e"));
}

TEST(PidfReader, RetainedContentComesBackInPlace)
{
    pidf::presence document;
    ASSERT_TRUE(read(document, "<p:presence xmlns:r='urn:ietf:params:xml:ns:pidf:rpid' entity='e' "
                               "xmlns:p='urn:ietf:params:xml:ns:pidf' xmlns:x='urn:example:x' foo='bar'>"
                               "<p:tuple id='t' x:flag='1'><p:status/><p:contact>sip:first@example.com</p:contact>"
                               "<p:contact priority='0.1'>sip:second@example.com</p:contact>"
                               "<x:extra a='b'>v</x:extra></p:tuple>"
                               "<dm:person id='p'><op:overriding-willingness><op:basic>closed</op:basic>"
                               "</op:overriding-willingness></dm:person></p:presence>"));
    // With two contacts the first fills the typed field. The second stays a raw element and is
    // therefore written ahead of it, together with the other extras.
    EXPECT_EQ(str(document.tuples[0]->contact.uri), "sip:first@example.com");
    // The declaration of "x" is not kept, and its names appear with the full URI in place of the
    // prefix. The source's own willingness is retained as well, so the person carries the writer's
    // "open" element followed by the original "closed" one.
    EXPECT_EQ(written(document, allow_all(), "e"),
              "<pidf:presence foo=\"bar\" xmlns:rpid=\"urn:ietf:params:xml:ns:pidf:rpid\" "
              "xmlns:pidf=\"urn:ietf:params:xml:ns:pidf\" xmlns:dm=\"urn:ietf:params:xml:ns:pidf:data-model\" "
              "xmlns:cipid=\"urn:ietf:params:xml:ns:pidf:cipid\" xmlns:caps=\"urn:ietf:params:xml:ns:pidf:caps\" "
              "xmlns:op=\"urn:oma:xml:prs:pidf:oma-pres\" entity=\"e\">"
              "<pidf:tuple urn:example:x:flag=\"1\" id=\"t\"><pidf:status/>"
              "<pidf:contact priority=\"0.1\">sip:second@example.com</pidf:contact>"
              "<urn:example:x:extra a=\"b\">v</urn:example:x:extra>"
              "<pidf:contact>sip:first@example.com</pidf:contact></pidf:tuple>"
              "<dm:person id=\"p\">" +
                  willingness +
                  "<op:overriding-willingness><op:basic>closed</op:basic></op:overriding-willingness></dm:person>"
                  "</pidf:presence>");
}

TEST(PidfReader, DeviceGroups)
{
    struct row
    {
        std::vector<std::string> device_ids;
        // Per group in order, the ids of its devices; the last one is written.
        std::vector<std::vector<std::string>> groups;
    };
    // Groups are ordered by descending deviceID, compared byte by byte: c, b, ab, a in the first
    // row. In the fifth, the accented letter starts with byte 0xC3 and so precedes "z", while the
    // empty id comes last. Order within a group is not simply document order: two equal ids give
    // d2, d1, but three with another device beside them give d1, d2, d3.
    const row rows[] = {
        {{"b", "a", "ab", "c"}, {{"d4"}, {"d1"}, {"d3"}, {"d2"}}},
        {{"x", "x"}, {{"d2", "d1"}}},
        {{"x", "y", "x"}, {{"d2"}, {"d1", "d3"}}},
        {{"a", "b", "b"}, {{"d2", "d3"}, {"d1"}}},
        {{"z", "\xC3\xA9", ""}, {{"d2"}, {"d1"}, {"d3"}}},
        {{"k", "k", "k", "a"}, {{"d1", "d2", "d3"}, {"d4"}}},
    };
    for (const row& r : rows) {
        std::string xml = "<presence xmlns='urn:ietf:params:xml:ns:pidf' xmlns:dm='"
                          "urn:ietf:params:xml:ns:pidf:data-model' entity='e'>";
        for (size_t i = 0; i < r.device_ids.size(); ++i)
            xml += "<dm:device id='d" + std::to_string(i + 1) + "'><dm:deviceID>" + r.device_ids[i] +
                   "</dm:deviceID></dm:device>";
        pidf::presence document;
        ASSERT_TRUE(read(document, xml + "</presence>"));
        std::vector<std::vector<std::string>> groups;
        std::string expected_written;
        for (const auto_ptr<pidf::owned_list<pidf::device>>& group : document.device_groups) {
            groups.emplace_back();
            for (const auto_ptr<pidf::device>& d : *group) {
                groups.back().push_back(str(d->id));
                // Each member is compared with the first of its group, which proves that the group
                // shares one deviceID.
                EXPECT_EQ(str(d->device_id), str((*group)[0]->device_id));
            }
            // Only the last member of a group reaches the output, so the order inside a group
            // decides which device a watcher sees.
            const std::string device_id = str(group->back()->device_id);
            expected_written +=
                "<dm:device id=\"" + groups.back().back() + "\">" +
                (device_id.empty() ? "<dm:deviceID/>" : "<dm:deviceID>" + device_id + "</dm:deviceID>") +
                "</dm:device>";
        }
        EXPECT_EQ(groups, r.groups) << r.device_ids.size();
        // The groups are written in the order they are held, and an empty deviceID still gets its
        // element.
        EXPECT_EQ(written(document, allow_all(), "e"), root(expected_written, "e"));
    }
}

// lxml's view of a printed document: the root's namespace map, then per element its resolved name, its text
// and its attributes.
const char* const lxml_script = R"(
import sys
from lxml import etree

def h(text):
    return ':' + text.encode('utf-8').hex()

root = etree.parse(sys.argv[1]).getroot()
print(' '.join(h(p + '=' + u) for p, u in sorted(root.nsmap.items())))
for e in root.iter():
    print(h(e.tag), h((e.text or '').strip()), h('\x01'.join(k + '=' + v for k, v in e.attrib.items())))
)";

std::string clark(const std::string& name)
{
    // A prefix not in this table makes at() throw. The documents described here must therefore
    // stay within these namespaces; a retained foreign name such as "urn:example:x:extra" would be
    // split at its first colon and fail.
    static const std::map<std::string, std::string> uris = {
        {"pidf", "urn:ietf:params:xml:ns:pidf"},         {"dm", "urn:ietf:params:xml:ns:pidf:data-model"},
        {"rpid", "urn:ietf:params:xml:ns:pidf:rpid"},    {"cipid", "urn:ietf:params:xml:ns:pidf:cipid"},
        {"caps", "urn:ietf:params:xml:ns:pidf:caps"},    {"op", "urn:oma:xml:prs:pidf:oma-pres"},
        {"xml", "http://www.w3.org/XML/1998/namespace"},
    };
    const size_t colon = name.find(':');
    if (colon == std::string::npos)
        return name;
    // lxml reports a qualified name as the URI in braces followed by the local name, so "dm:note"
    // turns into "{urn:ietf:params:xml:ns:pidf:data-model}note".
    return "{" + uris.at(name.substr(0, colon)) + "}" + name.substr(colon + 1);
}

void describe(const tree& element, std::string& out)
{
    std::string attributes;
    for (const auto& entry : element.attributes) {
        const std::string key = str(entry.key);
        // lxml reports declarations in its namespace map and not among the attributes, so they are
        // left out here and compared separately.
        if (key.starts_with("xmlns"))
            continue;
        attributes += (attributes.empty() ? "" : "\x01") + clark(key) + "=" + str(entry.value);
    }
    // Must match the script's line format exactly: three fields, each a colon and hex digits. The
    // colon keeps an empty field visible, and the hex keeps spaces and line breaks in the text
    // from breaking up the line.
    out += ":" + qor::test::to_hex(clark(str(element.name))) + " :" + qor::test::to_hex(str(element.text)) + " :" +
           qor::test::to_hex(attributes) + "\n";
    // Parents come before their children, the same document order in which the script's iter()
    // visits the elements.
    for (const tree& child : element.children)
        describe(child, out);
}

TEST(PidfWriter, PrintedDocumentsPassXmllintAndLxml)
{
    qor::test::temp_folder folder;
    ASSERT_TRUE(folder.valid());
    pidf::presence document;
    ASSERT_TRUE(read(document, full_document));
    // The three cases print a full document, a reduced one and a bare root.
    const pidf::permissions cases[] = {allow_all(), none(sub_handling::polite_block), none(sub_handling::block)};
    for (const pidf::permissions& allowed : cases) {
        tree out;
        // The entity contains an ampersand, angle brackets and quotes. It must be escaped on
        // output and come back unchanged from a parser that is not ours.
        document.write(out, "sip:bob@example.com;transport=tls?a=<b>&c=\"d\"", allowed);
        const std::string file = folder.path("presence.xml");
        // The pretty form adds whitespace between elements. The script strips each text, so that
        // indentation does not count as a difference.
        qor::test::write_file(file, str(out.to_pretty_string(2, 0, true)));

        QOR_RUN_TOOL(lint, (std::vector<std::string>{"xmllint", "--noout", file}), folder);
        EXPECT_EQ(lint.exit_code, 0);
        EXPECT_EQ(lint.errors, "");

        std::string seen;
        ASSERT_TRUE(qor::test::run_python(seen, lxml_script, {file}, folder));
        std::string namespaces;
        // The pairs are listed by prefix in alphabetical order, since the script sorts the map
        // before printing it.
        for (const char* pair : {"caps=urn:ietf:params:xml:ns:pidf:caps", "cipid=urn:ietf:params:xml:ns:pidf:cipid",
                                 "dm=urn:ietf:params:xml:ns:pidf:data-model", "op=urn:oma:xml:prs:pidf:oma-pres",
                                 "pidf=urn:ietf:params:xml:ns:pidf", "rpid=urn:ietf:params:xml:ns:pidf:rpid"})
            namespaces += (namespaces.empty() ? ":" : " :") + qor::test::to_hex(pair);
        std::string expected = namespaces + "\n";
        describe(out, expected);
        EXPECT_EQ(seen, expected) << str(out.to_pretty_string(2, 0, true));
    }
}

TEST(PidfModel, SwapExchangesWholeDocuments)
{
    pidf::presence a = example();
    pidf::presence b;
    ASSERT_TRUE(read(b, full_document));
    // Both texts are taken before the swap, as there would be nothing independent to compare with
    // afterwards.
    const std::string a_text = written(a, allow_all());
    const std::string b_text = written(b, allow_all());
    a.swap(b);
    EXPECT_EQ(written(a, allow_all()), b_text);
    EXPECT_EQ(written(b, allow_all()), a_text);
    // Checked on its own because written() prints the entity it is given, so the two texts cannot
    // show whether the stored one was exchanged.
    EXPECT_EQ(str(a.entity), "sip:bob@example.com");
}
} // namespace

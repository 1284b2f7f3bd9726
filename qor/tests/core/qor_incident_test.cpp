/*
 * Follows an incident entry from the log statement to its consumers. A statement asks the
 * registered filters and returns a log object whose entry is null when none wants it. Otherwise
 * builder calls fill the entry, and the end of the log object's life commits it. Queued entries
 * are delivered later by the message loop, so tests let the log object go out of scope, pump the
 * loop and then look at what a collector received. The remaining tests cover the text format, the
 * summary of skipped entries and the log on standard error.
 */
#include "core/qor_incident.h"

#include "core/qor_incident_standard_error.h"
#include "core/qor_message_loop.h"
#include "core/qor_time_platform.h"
#include "qor_test_incidents.h"
#include "qor_test_support.h"
#include "text/qor_xml_tree.h"
#include "text/qor_xml_writer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace
{
using qor::array_const_ref;
using qor::location;
using qor::shared_ptr;
using qor::string;
using qor::incident::entry;
using qor::incident::filter_input;
using qor::incident::filter_result;
using qor::incident::level;
using qor::incident::make_filter;
using qor_test::std_text;

// Counts the path length with char_traits, which unlike std::strlen may be used in a constant
// expression.
constexpr location here(const char* path, int32_t line)
{
    return location(path, int32_t(std::char_traits<char>::length(path)), line);
}

std::string formatted(const entry& e, bool no_time = false)
{
    string out;
    e.format(out, no_time);
    return std_text(out);
}

entry make_entry(level value, const char* origin, const char* message)
{
    entry e;
    e.level = value;
    e.origin = origin;
    e.message = message;
    // Microseconds since the epoch, the same instant as in time_text; the last three digits, 456,
    // do not show in its calendar part.
    e.time = 1'714'979'289'123'456;
    return e;
}

// Uses a plain debug entry because its text has neither level nor origin, which leaves the time as
// the part that varies.
entry timed(int64_t microseconds)
{
    entry e = make_entry(level::debug, "", "m");
    e.time = microseconds;
    return e;
}

constexpr const char* time_text = "2024-05-06T07:08:09.123Z (1714979289123456)";

TEST(IncidentLevel, Names)
{
    const struct
    {
        int32_t value;
        const char* name;
    } cases[] = {{0, "Request Only"}, {1, "Debug"}, {2, "Info"}, {3, "Warning"},
                 {4, "Error"},        {5, "Bug"},   {9, "???"},  {-1, "???"}};
    for (const auto& c : cases)
        EXPECT_EQ(qor::incident::level_name(level(c.value)), array_const_ref<char>(c.name)) << c.value;
}

TEST(IncidentDomain, GeneralDescribesItsCodes)
{
    const qor::incident::domain& general = qor::incident::general::domain();
    EXPECT_EQ(general.name(), array_const_ref<char>("GENERAL"));
    const struct
    {
        int32_t value;
        const char* text;
    } cases[] = {{0, "Message"}, {1, "Busy Code"}, {7, "???"}};
    for (const auto& c : cases) {
        // The "x" shows that describe appends and keeps what is there.
        string out("x");
        general.describe(out, c.value);
        EXPECT_EQ(out, (std::string("x") + c.text).c_str());
    }
    EXPECT_TRUE(qor::incident::code().is_plain_message());
    // Compares addresses: a default code must refer to the very object that domain() returns.
    EXPECT_EQ(&qor::incident::general::domain(), qor::incident::code().domain);
}

TEST(IncidentFormat, EntriesAsBlocksOfLines)
{
    // The message cases fix what counts as one line break: \r\n and \n\r are one, \r\r and \n\n
    // are two. So "a\r\r\nb" has an empty line between a and b, while a break at the very end adds
    // no further line.
    const struct
    {
        const char* name;
        entry value;
        // Empties the time line but does not drop it: a warning then reads "Warning", an empty
        // line, and the message.
        bool no_time;
        std::string expected;
    } cases[] = {
        {"error without message", make_entry(level::error, "a.cpp:4", ""), false,
         std::string("Error\n") + time_text + "\nOrigin: a.cpp:4\n\n"},
        {"plain debug without time", make_entry(level::debug, "a.cpp:4", "f\nText."), true, "\nf\nText.\n\n"},
        {"plain debug with time", make_entry(level::debug, "a.cpp:4", "f"), false, std::string(time_text) + "\nf\n\n"},
        {"warning without time keeps its line", make_entry(level::warning, "", "m"), true, "Warning\n\nm\n\n"},
        {"line breaks of every kind", make_entry(level::debug, "", "one\r\ntwo\rthree\n\rfour\n"), true,
         "\none\ntwo\nthree\nfour\n\n"},
        {"a lone break is one empty line", make_entry(level::debug, "", "\n"), true, "\n\n\n"},
        {"two breaks of one kind are two lines", make_entry(level::debug, "", "a\r\r\nb\n\nc"), true,
         "\na\n\nb\n\nc\n\n"},
        {"an unknown level", make_entry(level(9), "b.cpp:1", "m"), true, "???\n\nOrigin: b.cpp:1\nm\n\n"},
        {"the epoch", timed(0), false, "1970-01-01T00:00:00.000Z (0)\nm\n\n"},
        {"milliseconds of one second", timed(1714979289123456), false,
         "2024-05-06T07:08:09.123Z (1714979289123456)\nm\n\n"},
        {"the same second later", timed(1714979289999999), false, "2024-05-06T07:08:09.999Z (1714979289999999)\nm\n\n"},
        {"the next second", timed(1714979290000001), false, "2024-05-06T07:08:10.000Z (1714979290000001)\nm\n\n"},
        {"before the calendar keeps the number", timed(INT64_MIN), false, "(-9223372036854775808)\nm\n\n"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(formatted(c.value, c.no_time), c.expected) << c.name;
}

TEST(IncidentFormat, LabelsAlignOnTheLongestKey)
{
    // "Fourteen chars" sets the key width to 14, so "Path" gets 10 spaces in front. The second
    // line of a value is indented by 16, the width plus the colon and space. Details follow
    // without indentation.
    entry e = make_entry(level::warning, "c.cpp:9", "q::f\nSomething failed.");
    e.attributes["Path"] = array_const_ref<char>("/tmp/x");
    e.attributes["Fourteen chars"] = array_const_ref<char>("first\nsecond");
    e.details = "GET / HTTP/1.1\r\nHost: h\r\n";
    EXPECT_EQ(formatted(e, true), "Warning\n"
                                  "\n"
                                  "Origin: c.cpp:9\n"
                                  "q::f\n"
                                  "Something failed.\n"
                                  "          Path: /tmp/x\n"
                                  "Fourteen chars: first\n"
                                  "                second\n"
                                  "GET / HTTP/1.1\n"
                                  "Host: h\n"
                                  "\n");

    // The correlation id is lined up with the attributes and comes first: 20 characters is the
    // longest key, so its 14 get 6 spaces. It does not bring back the level and origin lines that
    // plain debug leaves out, and an empty value still gets its line.
    entry correlated = make_entry(level::debug, "c.cpp:9", "m");
    correlated.correlation_id = "call-1";
    correlated.attributes["Twenty characters ok"] = array_const_ref<char>("1");
    correlated.attributes["Another twenty chars"] = array_const_ref<char>("");
    EXPECT_EQ(formatted(correlated, true), "\n"
                                           "m\n"
                                           "      Correlation Id: call-1\n"
                                           "Twenty characters ok: 1\n"
                                           "Another twenty chars: \n"
                                           "\n");

    entry busy = make_entry(level::debug, "d.cpp:1", "m");
    // A code other than a plain message ends the short debug form: level, code text and origin all
    // appear.
    busy.code.value = 1;
    busy.correlation_id = "id";
    EXPECT_EQ(formatted(busy, true), "Debug\nBusy Code\n\nOrigin: d.cpp:1\nm\nCorrelation Id: id\n\n");
}

// Every test makes its own loop on the test thread, where consumers live.
class Incident : public ::testing::Test
{
protected:
    // Dispatches until dispatch_one(0) reports that nothing was handled. Consumers therefore run
    // on the test thread, inside this call.
    static void pump()
    {
        while (qor::message_loop::dispatch_one(0)) {
        }
    }

    qor::message_loop m_loop;
};

// Makes a new filter per call, so collectors built with separate calls do not share one; the test
// of shared filters needs a single object and builds it itself.
qor::incident::filter wanting(filter_result result)
{
    return make_filter([result](const filter_input&) { return result; });
}

// Keeps the entries it is given, in order of delivery, and can run a hook for each.
class collector final : public qor::incident::consumer
{
public:
    explicit collector(qor::incident::filter wanted) : consumer(std::move(wanted)) {}
    void consume(const shared_ptr<const entry>& e) override
    {
        // Stored before the hook runs, so a hook can tell from the size which entry it is
        // handling.
        received.push_back(e);
        // Must stay the last use of this object: a hook may delete the collector, as one test
        // does.
        if (on_consume)
            on_consume(*e);
    }

    std::vector<shared_ptr<const entry>> received;
    std::function<void(const entry&)> on_consume;
};

TEST_F(Incident, WithoutConsumersNothingIsMade)
{
    // With no filter to ask, the statement is refused at once. Other tests read the null entry in
    // the same way, to learn whether a statement was let in.
    qor::incident::hidden::log log = qor::incident::log_error(QOR_LOCATION);
    EXPECT_FALSE(log.entry);
    EXPECT_EQ(log.queue, nullptr);
}

TEST_F(Incident, TheBuilderFillsTheEntry)
{
    collector c(wanting(qor::incident::wanted_queued));
    const qor::stable_string interned = qor::stable_string::intern("interned");
    // A lower bound for the entry's time, which is set by the statement itself; the upper bound is
    // read after delivery.
    const int64_t before = qor::time::unix_microseconds_now();
    {
        qor::incident::hidden::log log = qor::incident::log_at_level(level::info, here("/src/deep/f.cpp", 42), "call-9",
                                                                     {7, &qor::incident::general::domain()});
        ASSERT_TRUE(log.entry);
        // Message calls append, and their text is not treated as a format, so "%{}" comes out as
        // written. The calls are chained on one log object, and the block closes before the loop
        // is pumped, so that the entry is committed by then.
        log.message("q::f\n")
            .message("100%{} done")
            .attribute("Count", int32_t(-3))
            .attribute("Short", int16_t(-7))
            .attribute("Big", int64_t(-9'000'000'000))
            .attribute("Unsigned", uint32_t(4'000'000'000u))
            .attribute("Huge", uint64_t(18'446'744'073'709'551'615u))
            .attribute("Text", string("a %%{ b"))
            .attribute("Literal", "a %%{ b")
            .attribute("Interned", interned)
            .attribute("Count", int32_t(5))
            .details(string("payload"));
    }
    pump();
    ASSERT_EQ(c.received.size(), 1u);
    const entry& e = *c.received[0];
    // The directories of the path are cut off, leaving file name and line.
    EXPECT_EQ(e.origin, "f.cpp:42");
    EXPECT_EQ(e.correlation_id, "call-9");
    EXPECT_EQ(e.level, level::info);
    EXPECT_EQ(e.code.value, 7);
    EXPECT_GE(e.time, before);
    EXPECT_LE(e.time, qor::time::unix_microseconds_now());
    EXPECT_EQ(e.message, "q::f\n100%{} done");
    EXPECT_EQ(e.details, "payload");
    // Setting "Count" again replaces -3 with 5 but keeps its place at the front. A literal goes
    // through the formatter, which turns "%%{" into "%{", while the same characters in a qor
    // string stay as they are.
    const std::vector<std::pair<std::string, std::string>> expected = {{"Count", "5"},
                                                                       {"Short", "-7"},
                                                                       {"Big", "-9000000000"},
                                                                       {"Unsigned", "4000000000"},
                                                                       {"Huge", "18446744073709551615"},
                                                                       {"Text", "a %%{ b"},
                                                                       {"Literal", "a %{ b"},
                                                                       {"Interned", "interned"}};
    std::vector<std::pair<std::string, std::string>> attributes;
    for (const qor::small_string_map_entry& a : e.attributes)
        attributes.emplace_back(std_text(a.key), std_text(a.value));
    EXPECT_EQ(attributes, expected);
}

TEST_F(Incident, AttributesTakeEveryKindTheFormatterWrites)
{
    collector c(wanting(qor::incident::wanted_queued));
    qor::time::parts when;
    // No weekday is set here, yet the rfc1123 text must show Thu for this date.
    when.year = 2024;
    when.month = 2;
    when.day = 29;
    when.hour = 13;
    when.minute = 5;
    when.second = 9;
    when.millisecond = 7;
    qor::xml::tree document(qor::stable_string::intern("a"));
    document.children.add(qor::stable_string::intern("b"));
    const unsigned char raw[] = {0xAB, 0x01};
    const qor::array_const_ref<unsigned char> bytes(raw, 2);
    {
        qor::incident::hidden::log log = qor::incident::log_debug(QOR_LOCATION);
        ASSERT_TRUE(log.entry);
        // Plain attributes use the default form of their type; attribute_formatted takes a pattern
        // with arguments. The mask makes int32_t(-1) into 65535, which "%{08X}" pads to 0000FFFF.
        log.attribute("Double", 1500.0)
            .attribute("Float", 0.1f)
            .attribute("Wide", u"\u00E9t\u00E9")
            .attribute("Bytes", bytes)
            .attribute("Time", when)
            .attribute("Tree", document)
            .attribute_formatted("Hex", "0x%{08X}", int32_t(-1) & 0xFFFF)
            .attribute_formatted("Negative hex", "%{x}", int32_t(-255))
            .attribute_formatted("Unsigned", "%{05u} ms", uint32_t(42))
            .attribute_formatted("Two", "%{} failed: %{}", "connect()", int64_t(-1))
            .attribute_formatted("Unfilled", "%{}/%{} and 100%%{}", 1)
            .attribute_formatted("Extra", "count ", 3, 4)
            .attribute_formatted("Stamp", "%{rfc1123}", when)
            .attribute_formatted("Pretty", "%{pretty}", document)
            .attribute_formatted("Fixed", "%{.2f}", 0.006);
    }
    pump();
    ASSERT_EQ(c.received.size(), 1u);
    // A missing argument leaves its placeholder in the text, as in "1/%{}", and surplus arguments
    // are added at the end, so "count " with 3 and 4 gives "count 34". A negative number in hex is
    // a sign and its magnitude: -255 gives -ff. Rounding to two decimals turns 0.006 into 0.01.
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"Double", "1.5e3"},
        {"Float", "1.0e-1"},
        {"Wide", "\xC3\xA9t\xC3\xA9"},
        {"Bytes", "AB01"},
        {"Time", "2024-02-29T13:05:09.007Z"},
        {"Tree", "<a><b/></a>"},
        {"Hex", "0x0000FFFF"},
        {"Negative hex", "-ff"},
        {"Unsigned", "00042 ms"},
        {"Two", "connect() failed: -1"},
        {"Unfilled", "1/%{} and 100%{}"},
        {"Extra", "count 34"},
        {"Stamp", "Thu, 29 Feb 2024 13:05:09 GMT"},
        {"Pretty", "<a>\n  <b/>\n</a>\n"},
        {"Fixed", "0.01"},
    };
    std::vector<std::pair<std::string, std::string>> attributes;
    for (const qor::small_string_map_entry& a : c.received[0]->attributes)
        attributes.emplace_back(std_text(a.key), std_text(a.value));
    EXPECT_EQ(attributes, expected);
}

TEST_F(Incident, ADismissedEntryIsNeverCommitted)
{
    // Checked beside the consumer because an entry can reach the recorder without being queued for
    // consumers.
    const qor_test::incident_recorder hook;
    collector c(wanting(qor::incident::wanted_queued));
    {
        qor::incident::hidden::log log = qor::incident::log_error(QOR_LOCATION);
        ASSERT_TRUE(log.entry);
        log.message("q::f\nCannot create socket.").attribute("Reason", "none after all");
        // Lets go of both the entry and the queue, so the end of the block has nothing to commit.
        // A second call must do no harm.
        log.dismiss();
        EXPECT_FALSE(log.entry);
        EXPECT_EQ(log.queue, nullptr);
        log.dismiss();
    }
    {
        qor::incident::hidden::log log = qor::incident::log_error(QOR_LOCATION);
        ASSERT_TRUE(log.entry);
        log.message("kept");
    }
    pump();
    ASSERT_EQ(c.received.size(), 1u);
    EXPECT_EQ(c.received[0]->message, "kept");
    ASSERT_EQ(hook.entries().size(), 1u);
    EXPECT_EQ(hook.entries()[0].message, "kept");
}

TEST_F(Incident, FiltersSeeTheStatementAndAgainTheEntryAtDelivery)
{
    std::vector<std::string> seen;
    // Notes what it is shown in one line per call, which lets the test compare the input at the
    // statement with that at delivery.
    collector c(make_filter([&seen](const filter_input& input) {
        seen.push_back(std_text(input.origin) + "|" + std_text(input.correlation_id) + "|" +
                       std::to_string(int32_t(input.level)) + "|" + std::to_string(input.code.value) +
                       (input.code.domain == &qor::incident::general::domain() ? "|general" : "|other"));
        return qor::incident::wanted_queued;
    }));
    {
        // A backslash ends a directory too, so the origin is "y.cpp:12". It is already in this
        // short form when the filter is first asked.
        qor::incident::hidden::log log =
            qor::incident::log_warning(here("x\\y.cpp", 12), "id-1", {1, &qor::incident::general::domain()});
        EXPECT_TRUE(log.entry);
    }
    pump();
    const std::vector<std::string> expected = {"y.cpp:12|id-1|3|1|general", "y.cpp:12|id-1|3|1|general"};
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(c.received.size(), 1u);
}

TEST_F(Incident, AnEntryForTheLogOnlyReachesConsumersOnlyWhenAnotherFilterQueuesIt)
{
    qor_test::incident_recorder recorder;
    collector log_only(make_filter([](const filter_input& input) {
        return input.level == level::bug ? qor::incident::not_wanted : qor::incident::wanted_for_log;
    }));
    {
        // The log object is a temporary, so the entry is committed at the end of this statement.
        qor::incident::log_debug(QOR_LOCATION).message("logged");
    }
    pump();
    EXPECT_EQ(recorder.count("logged"), 1);
    EXPECT_TRUE(log_only.received.empty());

    collector queued(make_filter([](const filter_input& input) {
        return input.level >= level::error ? qor::incident::wanted_queued : qor::incident::not_wanted;
    }));
    // Debug is wanted for the log alone. Error and bug are queued because of the second filter; at
    // delivery the first filter accepts error and refuses bug. That makes 3 recorded, 2 for the
    // queued collector and 1 for the log-only one.
    for (level value : {level::debug, level::error, level::bug})
        if (qor::incident::hidden::log log = qor::incident::log_at_level(value, QOR_LOCATION); log.entry)
            log.message("second");
    pump();
    EXPECT_EQ(recorder.count("second"), 3);
    ASSERT_EQ(queued.received.size(), 2u);
    // The log-only consumer is asked again at delivery: any non-zero answer hands it the entry.
    ASSERT_EQ(log_only.received.size(), 1u);
    EXPECT_EQ(log_only.received[0]->level, level::error);
}

TEST_F(Incident, ConsumersSharingAFilterLeaveOneInTheGate)
{
    std::atomic<int> calls{0};
    const qor::incident::filter shared = make_filter([&calls](const filter_input&) {
        ++calls;
        return qor::incident::wanted_queued;
    });
    auto first = std::make_unique<collector>(shared);
    collector second(shared);
    {
        qor::incident::log_debug(QOR_LOCATION);
    }
    // Two consumers, one filter object: the statement asks it once.
    EXPECT_EQ(calls, 1);
    pump();
    // One call from the statement and one for each of the two consumers at delivery.
    EXPECT_EQ(calls, 3);
    EXPECT_EQ(first->received.size(), 1u);
    EXPECT_EQ(second.received.size(), 1u);

    // Removing one user of the shared filter must not take it away from the other, so the next
    // statement has to ask it once again.
    first.reset();
    calls = 0;
    {
        qor::incident::log_debug(QOR_LOCATION);
    }
    EXPECT_EQ(calls, 1);
    pump();
    EXPECT_EQ(second.received.size(), 2u);
}

TEST_F(Incident, ChangingTheFilterTakesEffectAtTheNextStatement)
{
    collector c(wanting(qor::incident::not_wanted));
    EXPECT_FALSE(qor::incident::log_error(QOR_LOCATION).entry);
    c.set_filter(wanting(qor::incident::wanted_queued));
    // The log object lives to the end of the full expression, so this line also commits the entry
    // that is counted after the pump.
    EXPECT_TRUE(qor::incident::log_error(QOR_LOCATION).entry);
    pump();
    EXPECT_EQ(c.received.size(), 1u);
    // A null filter is refused and the previous one stays in force, as the next statement shows.
    EXPECT_THROW(c.set_filter(nullptr), qor::general_exception);
    EXPECT_TRUE(qor::incident::log_error(QOR_LOCATION).entry);
}

TEST_F(Incident, EntriesMadeInsideAConsumerAreDropped)
{
    qor_test::incident_recorder recorder;
    collector c(wanting(qor::incident::wanted_queued));
    int inner_made = 0;
    int32_t inner_depth = 0;
    c.on_consume = [&](const entry&) {
        // Read while the consumer runs, where it must be 1. Once delivery is over it must be 0
        // again and statements must be let in as before.
        inner_depth = qor::incident::hidden::depth();
        qor::incident::hidden::log inner = qor::incident::log_error(QOR_LOCATION);
        inner_made += inner.entry ? 1 : 0;
        if (inner.entry)
            inner.message("inner");
    };
    {
        qor::incident::log_debug(QOR_LOCATION).message("outer");
    }
    pump();
    // Pumped a second time because an entry queued by the consumer could otherwise still be
    // waiting unseen.
    pump();
    EXPECT_EQ(c.received.size(), 1u);
    EXPECT_EQ(inner_made, 0);
    EXPECT_EQ(inner_depth, 1);
    EXPECT_EQ(recorder.count("inner"), 0);
    EXPECT_EQ(qor::incident::hidden::depth(), 0);
    EXPECT_TRUE(qor::incident::log_debug(QOR_LOCATION).entry);
}

TEST_F(Incident, TheLastConsumerTakesUndeliveredEntriesAlong)
{
    auto first = std::make_unique<collector>(wanting(qor::incident::wanted_queued));
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(qor::incident::log_debug(QOR_LOCATION).entry);
    // Three entries are waiting when the last consumer goes. They are given up with it, so a
    // consumer registered before the next pump must not get them.
    first.reset();
    collector next(wanting(qor::incident::wanted_queued));
    pump();
    EXPECT_TRUE(next.received.empty());
}

TEST_F(Incident, ConsumersMayRemoveThemselvesAndOthersWhileConsuming)
{
    auto first = std::make_unique<collector>(wanting(qor::incident::wanted_queued));
    auto second = std::make_unique<collector>(wanting(qor::incident::wanted_queued));
    // Delivery goes from the last registered to the first: the second removes the first, then itself.
    second->on_consume = [&](const entry&) {
        first.reset();
        second.reset();
    };
    EXPECT_TRUE(qor::incident::log_debug(QOR_LOCATION).entry);
    // Two entries are queued, but both consumers are gone after the first delivery. The second
    // entry must then be dropped without touching the deleted objects.
    EXPECT_TRUE(qor::incident::log_debug(QOR_LOCATION).entry);
    pump();
    EXPECT_FALSE(first);
    EXPECT_FALSE(second);
    EXPECT_FALSE(qor::incident::log_debug(QOR_LOCATION).entry);
}

TEST_F(Incident, ASliceOfFiftyMillisecondsPausesBeforeTheRest)
{
    collector c(wanting(qor::incident::wanted_queued));
    c.on_consume = [&](const entry&) {
        // 60 milliseconds on the first entry use up the 50 of the slice, so the second must wait
        // for another turn.
        if (c.received.size() == 1)
            std::this_thread::sleep_for(std::chrono::milliseconds(60));
    };
    EXPECT_TRUE(qor::incident::log_debug(QOR_LOCATION).entry);
    EXPECT_TRUE(qor::incident::log_debug(QOR_LOCATION).entry);
    // Returns as soon as the first entry is in, which lets the test look at the state between the
    // two slices.
    ASSERT_TRUE(qor::message_loop::run_until([&] { return !c.received.empty(); }, 10000));
    EXPECT_EQ(c.received.size(), 1u);
    // The pending continuation shows up as one timed message; it delivers the second entry without
    // a further log statement.
    EXPECT_EQ(qor::hidden::inspect_message_loop().timed, 1);
    ASSERT_TRUE(qor::message_loop::run_until([&] { return c.received.size() == 2; }, 10000));
}

TEST_F(Incident, FlushPostsTheStoredNotification)
{
    collector c(wanting(qor::incident::wanted_queued));
    int notified = 0;
    // No notification is stored yet, so this call must have no effect.
    c.flush();
    c.flushed.set(qor::make_fun_message(QOR_LOCATION, qor::callback<void()>([&notified] { ++notified; })));
    // Two flushes after a single set must notify once.
    c.flush();
    c.flush();
    pump();
    EXPECT_EQ(notified, 1);
    EXPECT_THROW(collector(nullptr), qor::general_exception);
}

// One statement per origin, so that the summary counts them apart.
bool log_at_first_origin(int32_t index)
{
    // QOR_LOCATION stands for this line on each call, so all calls through this function count for
    // one origin.
    qor::incident::hidden::log log = qor::incident::log_debug(QOR_LOCATION);
    if (log.entry)
        log.attribute("Index", index);
    // Evaluated before the local log object is destroyed, hence before the entry is committed.
    return bool(log.entry);
}
bool log_at_second_origin()
{
    return bool(qor::incident::log_debug(QOR_LOCATION).entry);
}

TEST_F(Incident, ExcessiveReportingIsSkippedAndCountedPerOrigin)
{
    collector c(wanting(qor::incident::wanted_queued));
    for (int32_t i = 0; i < 1000; ++i)
        ASSERT_TRUE(log_at_first_origin(i)) << i;
    // The statement that finds 1000 waiting makes the summary and is skipped itself, like every
    // later one while the backlog stays.
    for (int32_t i = 0; i < 3; ++i)
        EXPECT_FALSE(log_at_first_origin(1000 + i));
    // A second origin skipped twice, so that the summary has to keep two separate counts.
    EXPECT_FALSE(log_at_second_origin());
    EXPECT_FALSE(log_at_second_origin());
    pump();
    // Just the 1000 entries let in. The summary is held back until another entry is queued, even
    // though the backlog is now empty.
    ASSERT_EQ(c.received.size(), 1000u);
    for (int32_t i = 0; i < 1000; ++i)
        ASSERT_EQ(c.received[size_t(i)]->attributes.get("Index").value, std::to_string(i).c_str());

    EXPECT_TRUE(log_at_second_origin());
    pump();
    // 1000 from before, then the summary at index 1000 and the new entry at 1001.
    ASSERT_EQ(c.received.size(), 1002u);
    const entry& summary = *c.received[1000];
    EXPECT_EQ(summary.level, level::warning);
    EXPECT_TRUE(summary.code.is_plain_message());
    EXPECT_EQ(summary.message, "qor::incident::hidden::log::retain_if_exists\n"
                               "Skipping incident entries due to excessive reporting activity");
    // A search for the text at position 0 only, which tests the beginning; the line number behind
    // the colon is left open.
    EXPECT_EQ(std_text(summary.origin).rfind("qor_incident_dispatch.cpp:", 0), 0u) << std_text(summary.origin);
    EXPECT_GT(summary.time, 0);
    const std::string first_origin = std_text(c.received[0]->origin);
    const std::string second_origin = std_text(c.received[1001]->origin);
    ASSERT_EQ(summary.attributes.size(), 2);
    // Attribute keys are origins and values the number of skipped statements: three calls from the
    // first function, two from the second. The origin skipped first is listed first.
    EXPECT_EQ(summary.attributes.get(first_origin.c_str()).value, "3");
    EXPECT_EQ(summary.attributes.get(second_origin.c_str()).value, "2");
    EXPECT_EQ(summary.attributes.at(0).key, first_origin.c_str());
}

TEST_F(Incident, TheSummaryGoesAheadOfTheNextEntryQueued)
{
    collector c(wanting(qor::incident::wanted_queued));
    for (int32_t i = 0; i < 999; ++i)
        ASSERT_TRUE(log_at_first_origin(i));
    {
        // Let in at 999 waiting, committed after the backlog has reached 1000.
        qor::incident::hidden::log late = qor::incident::log_info(QOR_LOCATION);
        ASSERT_TRUE(late.entry);
        late.message("late");
        // The 1000th entry. It is committed inside the block, before the late one.
        ASSERT_TRUE(log_at_first_origin(999));
        // Finds 1000 waiting and starts a summary with a count of 1 for this origin.
        EXPECT_FALSE(log_at_second_origin());
    }
    // The summary has left with the late entry, so the next statement at 1002 waiting starts another.
    EXPECT_FALSE(log_at_second_origin());
    pump();
    // 999 entries, the one with index 999, the first summary and the late entry.
    ASSERT_EQ(c.received.size(), 1002u);
    EXPECT_EQ(c.received[1000]->level, level::warning);
    EXPECT_EQ(c.received[1000]->attributes.size(), 1);
    EXPECT_EQ(c.received[1000]->attributes.at(0).value, "1");
    EXPECT_EQ(c.received[1001]->message, "late");
    // The backlog is gone, so this one is let in and takes the second summary along ahead of it,
    // at index 1002.
    EXPECT_TRUE(log_at_second_origin());
    pump();
    ASSERT_EQ(c.received.size(), 1004u);
    EXPECT_EQ(c.received[1002]->attributes.at(0).value, "1");
}

TEST_F(Incident, TheStandardErrorLogWritesFromItsLevelOn)
{
    // Created before the log so that it catches all the log writes.
    qor_test::captured_standard_error captured;
    {
        qor::incident::standard_error_log log(level::warning);
        // Refused because the first log still exists. The level is not the reason, since the
        // environment test obtains a log at debug.
        EXPECT_THROW(qor::incident::standard_error_log(level::debug), qor::general_exception);
        EXPECT_FALSE(qor::incident::log_info(QOR_LOCATION).entry);
        if (qor::incident::hidden::log warning = qor::incident::log_warning(here("w.cpp", 3)); warning.entry)
            warning.message("q::g\nDisk full.").attribute("Path", "/data");
        qor::incident::log_request_only(QOR_LOCATION);
    }
    // The log was the last consumer, so after its block nothing wants an entry, whatever the
    // level.
    EXPECT_FALSE(qor::incident::log_error(QOR_LOCATION).entry);
    // The loop has not been run in this test, so the text must have been written without delivery
    // through the queue.
    const std::string text = captured.text();
    EXPECT_EQ(text.rfind("Warning\n", 0), 0u) << text;
    // Starts at the origin line because the time above it differs from run to run.
    EXPECT_NE(text.find("\nOrigin: w.cpp:3\nq::g\nDisk full.\nPath: /data\n\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("Request Only"), std::string::npos) << text;
}

TEST_F(Incident, TheStandardErrorLogReadsItsLevelFromTheEnvironment)
{
    const struct
    {
        // Names are taken in either case and numbers by value; null means that the variable is
        // unset. An unset or empty variable, 0 and OFF give no log, while an unknown word such as
        // "verbose" gives one that starts at debug.
        const char* value;
        int32_t minimum; // 0: no log
    } cases[] = {{nullptr, 0}, {"", 0},        {"0", 0}, {"OFF", 0},   {"debug", 1}, {"1", 1},
                 {"Info", 2},  {"warning", 3}, {"4", 4}, {"ERROR", 4}, {"bug", 5},   {"verbose", 1}};
    const char* variable = "QOR_INCIDENT_TEST_LOG";
    for (const auto& c : cases) {
        if (c.value)
            ::setenv(variable, c.value, 1);
        else
            ::unsetenv(variable);
        // Destroyed at the end of each round, which makes room for the log of the next value.
        const qor::auto_ptr<qor::incident::standard_error_log> log =
            qor::incident::standard_error_log::from_environment(variable);
        ASSERT_EQ(bool(log), c.minimum != 0) << (c.value ? c.value : "unset");
        if (!log)
            continue;
        for (int32_t value = 0; value <= 5; ++value) {
            filter_input input;
            input.level = level(value);
            // Asks the filter directly, so no entry is made and nothing goes to standard error.
            // Accepted levels are wanted for the log and not queued.
            const filter_result wanted = (*log->current_filter())(input);
            EXPECT_EQ(wanted,
                      value != 0 && value >= c.minimum ? qor::incident::wanted_for_log : qor::incident::not_wanted)
                << c.value << " " << value;
        }
    }
    ::unsetenv(variable);
}
} // namespace

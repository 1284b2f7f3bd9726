// The log sub-interface over the test engine: the application's lines, the in-memory text with the context's device
// report in front, taking and clearing it, the application's sink, and the registry's missing or empty entry.
#include "Interface_TestEngine.h"

#include "Interface/Softphone_Implementation.h"
#include "Logging/Logging_Facility.h"
#include "qor_test_incidents.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
using Softphone::test::SdkEngine;
using Softphone::test::text;

// Two line breaks, sixty dashes and two line breaks, 64 characters, which stand between the device
// report and the logged lines.
const std::string separator = "\n\n" + std::string(60, '-') + "\n\n";

qor::incident::entry entryOf(const char* message)
{
    qor::incident::entry e;
    e.time = 1'800'000'000'000'000;
    e.level = qor::incident::level::info;
    e.message.assign(qor::array_const_ref<char>(message));
    return e;
}

class CollectingSink final : public Logging::Sink
{
public:
    // The text is copied into a string of the sink's own, so it can be read after the logging call
    // has returned.
    void log(qor::array_const_ref<char> t) override { texts.push_back(text(t)); }

    std::vector<std::string> texts;
};

// Logging on, the in-memory log empty and no sink, for each test and after it.
class SoftphoneImplementationLog : public ::testing::Test
{
protected:
    // The body runs after sdk and log are constructed, so lines logged while the engine was made
    // are cleared too. The destructor's body runs before they are destroyed, so logging is already
    // off while the engine goes down.
    SoftphoneImplementationLog() { reset(true); }
    ~SoftphoneImplementationLog() override { reset(false); }

    static void reset(bool enabled)
    {
        Logging::setCustomSink({});
        Logging::inMemoryHandler()->clear();
        Logging::setEnabled(enabled);
    }

    // The handler under "in_memory" comes back whatever the test did to the entry.
    struct KeepInMemory
    {
        ~KeepInMemory() { Logging::setHandler("in_memory", handler); }
        // The shared pointer keeps the handler alive while the registry holds an empty entry or
        // none. As a local of the test, the guard ends before the fixture's destructor, so the
        // handler is back when reset clears it.
        const qor::shared_ptr<Logging::LogHandler> handler = Logging::findHandler("in_memory");
    };

    SdkEngine sdk;
    // Refers to the object that sdk.root holds, so it must not be used once a test has emptied
    // sdk.root->log.
    Softphone::Instance::Log& log = *sdk.root->log;
};

TEST_F(SoftphoneImplementationLog, ALineWrittenGetsOneLineBreak)
{
    qor_test::incident_recorder incidents;
    log.write(qor::string("abc"));
    const std::vector<qor_test::logged_entry> entries = incidents.entries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].message, "abc\n");
}

TEST_F(SoftphoneImplementationLog, TheTextHasTheDeviceReportInFrontAndTakingEmptiesIt)
{
    // Info entries wanted, so that there is a report.
    const qor_test::incident_recorder incidents;
    const std::string report = text(log.deviceInfo());
    EXPECT_NE(report.find("Device info"), std::string::npos) << report;

    Logging::dispatch(entryOf("a line of the log"));
    const std::string withLine = text(log.logText());
    EXPECT_NE(withLine.find("Device info"), std::string::npos) << withLine;
    EXPECT_NE(withLine.find(separator + "~> "), std::string::npos) << withLine;
    // The message has 17 characters, so a first match at size minus 19 means that it occurs once
    // and that exactly two characters follow it.
    EXPECT_EQ(withLine.find("a line of the log"), withLine.size() - 19) << withLine;

    log.clearLog();
    const std::string cleared = text(log.logText());
    // Guards the subtraction below, which is unsigned and would wrap if the text were shorter than
    // the separator.
    ASSERT_GT(cleared.size(), separator.size());
    EXPECT_EQ(cleared.substr(cleared.size() - separator.size()), separator) << "nothing after the separator";
    EXPECT_NE(cleared.find("Device info"), std::string::npos) << cleared;

    Logging::dispatch(entryOf("taken"));
    EXPECT_NE(text(log.takeLog()).find("taken"), std::string::npos);
    // A second take gives an empty text without report or separator, unlike logText after
    // clearLog, which still has both.
    EXPECT_EQ(text(log.takeLog()), "");
}

TEST_F(SoftphoneImplementationLog, OnlyTheLastSinkHearsAndItOutlivesTheInterface)
{
    const qor::shared_ptr<CollectingSink> first = qor::make_shared<CollectingSink>();
    const qor::shared_ptr<CollectingSink> second = qor::make_shared<CollectingSink>();
    // Looking up a key that is not registered fails, and the failure's text names the lookup;
    // finding that text means no sink is registered.
    const auto noSink = [] {
        return PreferenceKeys::test::failureOf([] { Logging::findHandler("custom_sink"); }).find("this->find(key)") !=
               std::string::npos;
    };
    log.setCustomSink({});
    EXPECT_TRUE(noSink()) << "an empty sink with none set changes nothing";
    log.setCustomSink(qor::shared_ptr<Logging::Sink>(first));
    Logging::dispatch(entryOf("to the first"));
    log.setCustomSink(qor::shared_ptr<Logging::Sink>(second));
    Logging::dispatch(entryOf("to the second"));
    ASSERT_EQ(first->texts.size(), 1u);
    EXPECT_NE(first->texts[0].find("to the first"), std::string::npos);
    ASSERT_EQ(second->texts.size(), 1u);
    EXPECT_NE(second->texts[0].find("to the second"), std::string::npos);

    log.setCustomSink({});
    EXPECT_TRUE(noSink());
    log.setCustomSink(qor::shared_ptr<Logging::Sink>(second));
    // From here the fixture's log reference dangles, so the test goes on through Logging alone.
    // The sink still hears because the registry holds it, not the interface.
    sdk.root->log = {};
    Logging::dispatch(entryOf("after the interface"));
    ASSERT_EQ(second->texts.size(), 2u);
    EXPECT_NE(second->texts[1].find("after the interface"), std::string::npos);
    EXPECT_EQ(first->texts.size(), 1u);
}

TEST_F(SoftphoneImplementationLog, AMissingInMemoryEntryRaisesAndAnEmptyOneAnswersEmpty)
{
    const KeepInMemory keep;
    Logging::setHandler("in_memory", {});
    EXPECT_EQ(text(log.logText()), "");
    EXPECT_EQ(text(log.takeLog()), "");
    log.clearLog();
    Logging::dispatch(entryOf("no handler takes it"));

    Logging::removeHandler("in_memory");
    // The unary plus turns the lambdas, which have three distinct types, into function pointers of
    // one type, so that the braced list can be iterated.
    for (const auto& call :
         {+[](Softphone::Instance::Log& l) { l.logText(); }, +[](Softphone::Instance::Log& l) { l.takeLog(); },
          +[](Softphone::Instance::Log& l) { l.clearLog(); }}) {
        const std::string failure = PreferenceKeys::test::failureOf([&] { call(log); });
        EXPECT_NE(failure.find("this->find(key)"), std::string::npos) << failure;
    }
}
} // namespace

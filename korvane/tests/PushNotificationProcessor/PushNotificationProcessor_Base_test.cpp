// The processor core over a scripted processor: the payload kinds, the dispatch to the handlers, the one completion
// that the handlers' partial results merge into, the custom-message path, the summaries reported to the account,
// and the command and reprovisioning pushes.
#include "EventHistory_TestStorage.h"
#include "PushNotificationProcessor_TestProcessor.h"
#include "Registrator_TestEngine.h"

#include "PushNotificationProcessor/PushNotificationReporter_Agent.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace
{
using namespace Softphone::PushNotificationProcessor;
using Softphone::PushNotificationProcessor::test::Journal;
using Softphone::PushNotificationProcessor::test::payload;
using Softphone::PushNotificationProcessor::test::TestProcessor;
using Handle = qor::auto_ptr<CancelableHandle>;

// The summaries that reached the accounts' reporters, as "<account> <compact JSON>".
Journal* reported = nullptr;

class SummaryReporter final : public Softphone::PushNotificationReporter::Agent
{
public:
    explicit SummaryReporter(qor::array_const_ref<char> id) : Agent(id, {}) {}

private:
    void doResume() override {}
    void doReport(const qor::json::dict& notification) override
    {
        reported->push_back(test::text(accountId()) + " " + test::text(qor::json::writer(notification, "").text()));
    }
    bool sendHead(SendCompletion) override { return false; }
};

qor::auto_ptr<Softphone::PushNotificationReporter::Agent> makeSummaryReporter(Softphone::Engine&,
                                                                              const Registrator::Account& account)
{
    return qor::auto_ptr<Softphone::PushNotificationReporter::Agent>(new SummaryReporter(account.id));
}

struct ProcessorBase : ::testing::Test
{
    ProcessorBase()
    {
        reported = &summaries;
        engine.context.createAgents();
        engine.storeAccount("a1", {{"selector", "sel1"}});
        engine.context.getAgents()->updateAgent(qor::string("a1"));
    }
    // The account's agent goes while the context still has all its parts.
    ~ProcessorBase() override
    {
        engine.context.getAgents()->removeAccount(qor::string("a1"));
        engine.context.getAgents()->sweepDeadAgents();
        reported = nullptr;
    }

    // The push's completion journals "done <result>".
    Handle push(const qor::xml::tree& tree)
    {
        return processor.handlePushNotification(
            tree, Softphone::PushToken::Usage::Other,
            [this](Base&, const PushNotificationCompletionInfo& info) { done.push_back(info.result); });
    }

    Registrator::test::Engine engine;
    Journal summaries;
    Registrator::test::RegisteredEntry<Softphone::PushNotificationReporter::Factories> reporterEntry{
        Softphone::PushNotificationReporter::registrations(), {200, nullptr, &makeSummaryReporter}};
    TestProcessor processor{engine.context};
    std::vector<int32_t> done;
};

TEST(PushEvent, PayloadsAreClassifiedByTheFirstRuleThatHolds)
{
    using Event::Type;
    struct Case
    {
        std::initializer_list<std::pair<const char*, const char*>> keys;
        Type type;
        const char* selector;
    };
    const Case cases[] = {
        {{{"json", "{}"}, {"cb", "x"}, {"s", "a"}, {"c", "1"}}, Type::Json, "a"},
        {{{"json", ""}, {"cb", "x"}}, Type::NewSmartContact, ""},
        {{{"pushId", "p"}, {"s", "a"}, {"c", "1"}}, Type::PushTest, "a"},
        {{{"s", "a"}, {"c", "1"}, {"sm", "b"}}, Type::Call, "a"},
        {{{"s", "a"}, {"sm", "b"}}, Type::Other, "a"},
        {{{"s", "a"}, {"c", ""}}, Type::Other, "a"},
        {{{"s", ""}, {"sm", "b"}}, Type::Message, "b"},
        {{{"sm", "b"}, {"svm", "c"}}, Type::Message, "b"},
        {{{"svm", "c"}, {"s_missed", "d"}}, Type::VoiceMail, "c"},
        {{{"s_missed", "d"}, {"s_elsewhere", "e"}}, Type::MissedCall, "d"},
        {{{"s_elsewhere", "e"}, {"type", "command"}}, Type::AnsweredElsewhere, "e"},
        {{{"type", "about-to-expire"}, {"sn", "f"}}, Type::AboutToExpire, ""},
        {{{"type", "reprovision"}}, Type::Reprovisioning, ""},
        {{{"type", "command"}}, Type::Command, ""},
        {{{"type", "Command"}}, Type::Other, ""},
        {{{"type", "Reprovision"}}, Type::Other, ""},
        {{{"id", "1"}, {"t", "2"}}, Type::Other, ""},
    };
    for (const Case& c : cases) {
        const qor::xml::tree tree = payload(c.keys);
        SCOPED_TRACE(tree.to_string(true).data());
        EXPECT_EQ(Event::getType(tree), c.type);
        EXPECT_EQ(test::text(Event::getSelector(tree).view()), c.selector);
    }
}

TEST_F(ProcessorBase, ASynchronousAnswerCompletesWithNewDataOnALaterTurn)
{
    processor.voiceMailAnswer = true;
    Handle handle = push(payload({{"svm", "sel1"}}));
    EXPECT_TRUE(handle) << "a completion will come";
    EXPECT_TRUE(done.empty()) << "never inside the call";
    engine.run();
    EXPECT_EQ(done, std::vector<int32_t>{PushNotificationCompletionInfo::NewData});
    EXPECT_EQ(processor.journal, Journal{"voiceMail sel1"});
    EXPECT_EQ(processor.pushRequests().size(), 0);
}

TEST_F(ProcessorBase, ACallReachesItsHandlerWithTheParsedRemoteAndTheExtraValue)
{
    processor.callAnswer = true;
    Handle handle = push(payload({{"s", "sel1"}, {"c", "sip:bob@example.com"}, {"m", "video"}}));
    engine.run();
    EXPECT_EQ(processor.journal, Journal{"call sel1 sip:bob@example.com video"});
    EXPECT_EQ(done, std::vector<int32_t>{PushNotificationCompletionInfo::NewData});
}

TEST_F(ProcessorBase, PushesThatNothingHandledCompleteSilently)
{
    EXPECT_FALSE(push(payload({{"s", "sel1"}}))) << "the handler of other pushes declined";
    processor.startsAsync = false;
    EXPECT_FALSE(push(payload({{"sm", "sel1"}})));
    EXPECT_FALSE(push(payload({{"pushId", "p1"}, {"s", "sel1"}})));
    engine.run();
    EXPECT_TRUE(done.empty());
    EXPECT_EQ(processor.pushRequests().size(), 0);
    EXPECT_EQ(processor.journal, (Journal{"other", "message sel1", "pushTest sel1 p1"}));
}

TEST_F(ProcessorBase, TheLastAsynchronousHandlerCompletesThePushWithTheBestResult)
{
    Handle message = push(payload({{"sm", "sel1"}}));
    Handle test = push(payload({{"pushId", "p1"}, {"s", "sel1"}}));
    ASSERT_TRUE(message);
    ASSERT_TRUE(test);
    processor.finish("message", PushNotificationCompletionInfo::NoData);
    EXPECT_EQ(done, std::vector<int32_t>{PushNotificationCompletionInfo::NoData}) << "its only handler answered";
    processor.finish("pushTest", PushNotificationCompletionInfo::NewData);
    EXPECT_EQ(done,
              (std::vector<int32_t>{PushNotificationCompletionInfo::NoData, PushNotificationCompletionInfo::NewData}));
    engine.run();
    EXPECT_EQ(processor.pushRequests().size(), 0);
    EXPECT_EQ(processor.journal, (Journal{"message sel1", "pushTest sel1 p1", "message dropped", "pushTest dropped"}));
}

TEST_F(ProcessorBase, TwoPartialResultsOfOnePushMergeIntoOneCompletion)
{
    // A reprovisioning push whose provisioning is the context's: the handler's own record completes later.
    engine.context.startsReprovisioning = true;
    Handle handle = push(payload({{"type", "reprovision"}, {"s_ex", "sel1"}}));
    ASSERT_TRUE(handle);
    engine.context.reprovisioned();
    EXPECT_TRUE(done.empty()) << "the account's step comes on a later turn";
    engine.run();
    EXPECT_EQ(done, std::vector<int32_t>{PushNotificationCompletionInfo::NoData})
        << "no account provisioning started: NoData once";
    engine.run();
    EXPECT_EQ(done.size(), 1u);
    EXPECT_EQ(processor.pushRequests().size(), 0);
    EXPECT_EQ(processor.reprovisioningRequests().size(), 0);
}

TEST_F(ProcessorBase, AReprovisioningPushThatStartsNothingCompletesSilently)
{
    EXPECT_FALSE(push(payload({{"type", "reprovision"}, {"s_ex", "sel1"}})));
    engine.run();
    EXPECT_TRUE(done.empty());
    EXPECT_EQ(processor.reprovisioningRequests().size(), 0);
}

TEST_F(ProcessorBase, DroppingTheHandleSilencesThePushWhileItsHandlersGoOn)
{
    Handle handle = push(payload({{"sm", "sel1"}}));
    handle.reset();
    EXPECT_TRUE(processor.journal.size() == 1) << "the handler's own handle stays";
    processor.finish("message", PushNotificationCompletionInfo::NewData);
    engine.run();
    EXPECT_TRUE(done.empty());
    EXPECT_EQ(processor.pushRequests().size(), 0) << "the record completed as before";
}

TEST_F(ProcessorBase, DestroyingACancellingHandleCancelsThePendingHandlersWithoutACompletion)
{
    Handle handle = push(payload({{"sm", "sel1"}}));
    handle->markForCancel();
    handle.reset();
    EXPECT_EQ(processor.journal, (Journal{"message sel1", "message cancelled"}));
    engine.run();
    EXPECT_EQ(processor.pushRequests().size(), 0);
    processor.finish("message", PushNotificationCompletionInfo::NewData);
    EXPECT_TRUE(done.empty()) << "a late answer finds no record";
}

TEST_F(ProcessorBase, AHandlersOwnRecordMayReportWhileThePushDropsItsHandle)
{
    processor.nested = true;
    Handle handle = push(payload({{"sm", "sel1"}}));
    ASSERT_TRUE(handle);
    processor.finishNested(PushNotificationCompletionInfo::NewData);
    EXPECT_EQ(done, std::vector<int32_t>{PushNotificationCompletionInfo::NewData});
    EXPECT_EQ(processor.journal.back(), "nested completion cleared");
    engine.run();
    EXPECT_EQ(processor.pushRequests().size(), 0);
}

// The engine's history while it lives, counting how often it was emptied.
class EmptiedHistory final : public Softphone::EventHistory::test::TestStorage
{
public:
    bool deleteAllEvents() override
    {
        ++emptied;
        return true;
    }

    int emptied = 0;
};

TEST_F(ProcessorBase, CommandPushesActOnlyWhenAllowed)
{
    EmptiedHistory history;
    EXPECT_FALSE(push(payload({{"type", "command"}, {"command", "clearEventHistory"}})));
    engine.run();
    EXPECT_TRUE(done.empty());
    EXPECT_EQ(history.emptied, 0);

    engine.setPreferences({{"allowCommandPushes", "1"}});
    Handle handle = push(payload({{"type", "command"}, {"command", "clearEventHistory"}}));
    Handle other = push(payload({{"type", "command"}, {"command", "reboot"}}));
    EXPECT_TRUE(handle);
    EXPECT_TRUE(other);
    engine.run();
    EXPECT_EQ(done,
              (std::vector<int32_t>{PushNotificationCompletionInfo::NewData, PushNotificationCompletionInfo::NewData}));
    EXPECT_EQ(history.emptied, 1);
}

TEST_F(ProcessorBase, CustomMessagesCompleteBeforeTheCallReturns)
{
    std::vector<std::string> heard;
    qor::handle2 token = processor.addMessageObserver([&](const PushMessageVariantParseResult& result) {
        heard.push_back(test::text(std::get<Softphone::PushNotification::CustomTextMessage>(result.message).from) +
                        " " + test::text(Event::value(result.payload, "s").view()));
    });
    qor::handle2 dropped = processor.addMessageObserver(
        [&](const PushMessageVariantParseResult&) { heard.push_back("dropped listener"); });
    dropped.reset();
    int observed = 0;
    processor.addPushObserver(this, [&](const qor::xml::tree&, const qor::stable_string&) { ++observed; });

    qor_test::incident_recorder recorder;
    const char* good = R"({"type":"CustomTextMessage","version":1,"notification":{"from":"alice"}})";
    EXPECT_FALSE(push(payload({{"json", good}, {"s", "sel1"}})));
    EXPECT_FALSE(push(payload({{"json", "{not json"}})));
    EXPECT_FALSE(push(payload({{"json", R"({"type":"CustomTextMessage","version":2})"}})));
    EXPECT_FALSE(push(payload({{"json", R"({"type":"CustomTextMessage"})"}})));
    EXPECT_EQ(done,
              (std::vector<int32_t>{PushNotificationCompletionInfo::NewData, PushNotificationCompletionInfo::Failed,
                                    PushNotificationCompletionInfo::Failed, PushNotificationCompletionInfo::NoData}));
    EXPECT_EQ(heard, std::vector<std::string>{"alice sel1"});
    EXPECT_EQ(observed, 0) << "custom messages are neither observed nor reported";
    EXPECT_TRUE(summaries.empty());
    EXPECT_TRUE(test::logged(recorder, "Push data couldn't be parsed to json"));
    EXPECT_TRUE(test::logged(recorder, "No parser found for message type CustomTextMessage and version 2.0.0"));
    processor.removePushObserver(this);
}

TEST_F(ProcessorBase, EveryKindWithASelectorIsSummarisedForItsAccount)
{
    int observed = 0;
    std::string selectors;
    processor.addPushObserver(this, [&](const qor::xml::tree&, const qor::stable_string& selector) {
        ++observed;
        selectors += test::text(selector.view()) + ";";
    });
    processor.startsAsync = false;
    push(payload({{"s", "SEL1"}, {"c", "+123"}, {"id", "c1"}, {"t", "1700000000"}}));
    push(payload({{"sm", "sel1"}, {"id", "m1"}, {"t", "5"}}));
    push(payload({{"svm", "sel1"}}));
    push(payload({{"pushId", "p1"}, {"s", "sel1"}}));
    push(payload({{"cb", "new"}, {"s", "sel1"}}));
    push(payload({{"type", "about-to-expire"}, {"sn", "sel1"}}));
    push(payload({{"type", "reprovision"}, {"s_ex", "sel1"}}));
    push(payload({{"s_elsewhere", "sel1"}, {"id", "c1"}}));
    push(payload({{"svm", "nobody"}}));
    engine.run();
    EXPECT_EQ(summaries,
              (Journal{"a1 {\"call_id\":\"c1\",\"callee\":\"+123\",\"selector\":\"SEL1\",\"timestamp\":\"1700000000\","
                       "\"type\":\"call\"}",
                       "a1 {\"msg_id\":\"m1\",\"selector\":\"\",\"timestamp\":\"5\",\"type\":\"message\"}",
                       "a1 {\"selector\":\"sel1\",\"type\":\"voiceMail\"}",
                       "a1 {\"push_id\":\"p1\",\"selector\":\"sel1\",\"type\":\"pushTest\"}",
                       "a1 {\"selector\":\"sel1\",\"type\":\"newSmartContact\"}",
                       "a1 {\"selector\":\"sel1\",\"type\":\"aboutToExpire\"}",
                       "a1 {\"selector\":\"sel1\",\"type\":\"reprovisioning\"}"}));
    EXPECT_EQ(observed, 9);
    EXPECT_EQ(selectors, "SEL1;sel1;sel1;sel1;sel1;;;sel1;nobody;");
    processor.removePushObserver(this);
}
} // namespace

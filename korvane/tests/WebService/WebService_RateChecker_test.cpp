#include "WebService/WebService_RateChecker.h"

#include "WebService/WebService_Response.h"
#include "core/qor_message_loop.h"
#include "qor_test_dispatcher.h"

#include "Contacts_TestScriptedAgent.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace
{
using Softphone::Contacts::test::answer;
using namespace std::chrono_literals;
using Rate::Record;

std::string text(qor::array_const_ref<char> value)
{
    return std::string(value.data(), size_t(value.size()));
}

// A checker whose requests the test answers; each start is noted and succeeds unless the test refuses it.
struct ScriptedChecker : Rate::Checker
{
    static inline std::vector<std::string> started;
    bool refuse = false;

    ScriptedChecker() : Checker(2) {}
    bool start(qor::array_const_ref<char> destination) override
    {
        started.push_back(text(destination));
        return !refuse;
    }
    void answer(const char* formatted)
    {
        Record record;
        record.callRate.emplace();
        record.callRate->texts[1] = qor::string(formatted);
        answered(record);
    }
    void fail() { failed(); }
};

// What each callback heard: the call rate's formatted text.
struct Heard
{
    std::vector<std::string> texts;
    Rate::Checker::Callback callback()
    {
        return Rate::Checker::Callback(
            [this](const Record& record) { texts.push_back(record.callRate ? text(record.callRate->texts[1]) : "-"); });
    }
};

// Every test looks up destinations of its own: the cache and the lookups under way are the process's.
struct RateChecker : ::testing::Test
{
    RateChecker() { ScriptedChecker::started.clear(); }

    qor::test::manual_clock clock;
    qor::message_loop loop;

    bool check(Rate::Checker& checker, const char* destination, Heard& heard)
    {
        Rate::Checker::Callback callback = heard.callback();
        return checker.checkRate(destination, callback);
    }
};

TEST_F(RateChecker, AnAnswerServesTwoMinutesFromTheCacheThroughThePostedMessage)
{
    ScriptedChecker checker;
    Heard heard;
    EXPECT_FALSE(check(checker, "12", heard)) << "not longer than the minimum length";
    ASSERT_TRUE(check(checker, "1201", heard));
    EXPECT_EQ(ScriptedChecker::started, std::vector<std::string>{"1201"});
    checker.answer("5 ct");
    EXPECT_EQ(heard.texts, std::vector<std::string>{"5 ct"});

    clock.advance(119900ms);
    ASSERT_TRUE(check(checker, "1201", heard));
    EXPECT_EQ(heard.texts.size(), 1u) << "never called before checkRate returns";
    clock.run_ready();
    EXPECT_EQ(heard.texts, (std::vector<std::string>{"5 ct", "5 ct"}));
    EXPECT_EQ(ScriptedChecker::started.size(), 1u) << "the cache answered";

    clock.advance(100ms);
    ASSERT_TRUE(check(checker, "1201", heard));
    EXPECT_EQ(ScriptedChecker::started.size(), 2u) << "120 s old: asked again";
    EXPECT_EQ(Rate::Checker::cache().find("1201"), nullptr) << "the stale answer went";
    checker.fail();
    clock.run_ready();
    EXPECT_EQ(heard.texts.size(), 2u) << "a failure calls nobody";
}

TEST_F(RateChecker, AFailedUnstartedOrAbandonedLookupLetsTheNextOneAsk)
{
    Heard heard;
    {
        ScriptedChecker checker;
        ASSERT_TRUE(check(checker, "1202", heard));
        checker.fail();
        EXPECT_EQ(Rate::Checker::cache().find("1202"), nullptr) << "the cache stays as it was";
        checker.refuse = true;
        EXPECT_FALSE(check(checker, "1202", heard));
        checker.refuse = false;
        ASSERT_TRUE(check(checker, "1202", heard)) << "the refused start left nothing pending";
    }
    // The checker went with its request in flight.
    ScriptedChecker next;
    ASSERT_TRUE(check(next, "1202", heard));
    EXPECT_EQ(ScriptedChecker::started, (std::vector<std::string>{"1202", "1202", "1202", "1202"}));
    next.answer("7 ct");
    clock.run_ready();
    EXPECT_EQ(heard.texts, std::vector<std::string>{"7 ct"});
}

TEST_F(RateChecker, ALookupOfANumberInFlightJoinsItAndHearsTheSameAnswer)
{
    ScriptedChecker call, application;
    Heard callHeard, applicationHeard;
    ASSERT_TRUE(check(call, "1203", callHeard));
    ASSERT_TRUE(check(application, "1203", applicationHeard));
    EXPECT_EQ(ScriptedChecker::started, std::vector<std::string>{"1203"}) << "one request";
    call.answer("9 ct");
    EXPECT_TRUE(applicationHeard.texts.empty()) << "through a posted message";
    clock.run_ready();
    EXPECT_EQ(callHeard.texts, std::vector<std::string>{"9 ct"});
    EXPECT_EQ(applicationHeard.texts, std::vector<std::string>{"9 ct"});

    // A failed answer calls none of them; a joined checker that went is not called.
    ScriptedChecker first, second, third;
    Heard firstHeard, secondHeard, thirdHeard;
    ASSERT_TRUE(check(first, "1204", firstHeard));
    ASSERT_TRUE(check(second, "1204", secondHeard));
    first.fail();
    clock.run_ready();
    EXPECT_TRUE(firstHeard.texts.empty() && secondHeard.texts.empty());
    ASSERT_TRUE(check(first, "1205", firstHeard));
    {
        ScriptedChecker leaving;
        Heard leavingHeard;
        ASSERT_TRUE(check(leaving, "1205", leavingHeard));
    }
    ASSERT_TRUE(check(third, "1205", thirdHeard));
    first.answer("1 ct");
    clock.run_ready();
    EXPECT_EQ(thirdHeard.texts, std::vector<std::string>{"1 ct"});
}

TEST_F(RateChecker, TheAskerThatGoesHandsItsLookupToTheFirstThatJoined)
{
    ScriptedChecker joined;
    Heard heard;
    {
        ScriptedChecker asker;
        Heard askerHeard;
        ASSERT_TRUE(check(asker, "1206", askerHeard));
        ASSERT_TRUE(check(joined, "1206", heard));
    }
    EXPECT_EQ(ScriptedChecker::started, (std::vector<std::string>{"1206", "1206"}));
    joined.answer("3 ct");
    EXPECT_EQ(heard.texts, std::vector<std::string>{"3 ct"});
}

TEST(RateGenericChecker, TheAnswerGivesFourFormattedRatesUnlessItsErrorIsANonZeroNumber)
{
    const struct
    {
        const char* status;
        std::string body;
        bool reported;
    } cases[] = {
        {"200", R"({"error":"0","callRateString":"a"})", true},
        {"200", R"({"error":"abc","callRateString":"a"})", true},
        {"200", R"({"error":"1x","callRateString":"a"})", true},
        {"200", R"({"error":"1","callRateString":"a"})", false},
        {"200", R"({"error":"-5","callRateString":"a"})", false},
        {"304", R"({"callRateString":"a"})", true},
        {"500", R"({"callRateString":"a"})", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        Softphone::WebService::Response response = answer(c.status, c.body);
        Record record;
        ASSERT_EQ(Rate::Checkers::GenericChecker::readAnswer(response, record), c.reported);
        if (c.reported) {
            EXPECT_EQ(text(record.callRate->texts[1]), "a");
        }
    }

    Softphone::WebService::Response full =
        answer("200", R"({"callRateString":"c","messageRateString":"m","smartCallRateString":"sc",)"
                      R"("smartMessageRateString":"sm"})");
    Record record;
    ASSERT_TRUE(Rate::Checkers::GenericChecker::readAnswer(full, record));
    ASSERT_TRUE(record.callRate && record.messageRate && record.smartCallRate && record.smartMessageRate);
    EXPECT_EQ(text(record.messageRate->texts[1]), "m");
    EXPECT_EQ(text(record.smartCallRate->texts[1]), "sc");
    EXPECT_EQ(text(record.smartMessageRate->texts[1]), "sm");

    Softphone::WebService::Response empty = answer("200", "");
    ASSERT_TRUE(Rate::Checkers::GenericChecker::readAnswer(empty, record)) << "an empty body counts as read";
    ASSERT_TRUE(record.callRate && record.messageRate && record.smartCallRate && record.smartMessageRate);
    EXPECT_EQ(text(record.callRate->texts[1]) + text(record.messageRate->texts[1]) +
                  text(record.smartCallRate->texts[1]) + text(record.smartMessageRate->texts[1]),
              "");
}

TEST(RateCallRate, TheDictionaryHoldsThreeRealsAndTwoTexts)
{
    Record::CallRate rate;
    rate.words[0] = 1;
    rate.words[1] = 2;
    rate.words[2] = 3;
    rate.texts[0] = qor::string("EUR");
    rate.texts[1] = qor::string("2 ct/min");
    const qor::json::dict dictionary = rate.toDictionary();
    std::vector<std::string> keys;
    for (const qor::json::dict::entry& entry : dictionary)
        keys.push_back(text(entry.key) + (entry.value.kind() == qor::json::value_kind::real ? "=real" : "=text"));
    // A dictionary keeps its keys in byte order.
    EXPECT_EQ(keys, (std::vector<std::string>{"currency=text", "fixed=real", "formatted=text", "perMinute=real",
                                              "perSecond=real"}));
    EXPECT_EQ(dictionary.find("perSecond")->get_real(), 3.0);
    EXPECT_EQ(text(dictionary.find("formatted")->get_string()), "2 ct/min");
}
} // namespace

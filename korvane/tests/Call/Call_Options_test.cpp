#include "Call_TestHandler.h"

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

namespace
{
using namespace Call::test;

// "id" for a built-in entry, "id=label" for a provisioned one.
std::vector<std::string> offered(const CallOptions& record)
{
    std::vector<std::string> out;
    for (const auto& [id, label] : record.options)
        out.push_back(label.empty() ? text(id) : text(id) + "=" + text(label));
    return out;
}

Softphone::DialAction::Storage::Entry action(const char* id, const char* label, const char* condition = "")
{
    return {qor::string(id), qor::string(label), qor::string(condition)};
}

TEST(CallOptions, AnAccountWithoutAgentGetsAnEmptyRecord)
{
    HandlerEngine ground;
    const CallOptions record = ground.handler->getCallOptions("nobody", {}, false, true);
    EXPECT_TRUE(record.options.empty());
    EXPECT_TRUE(record.defaultAction.empty());
    EXPECT_TRUE(ground.handler->messageOptions("nobody", false).options.empty());
}

TEST(CallOptions, TheBuiltInActionsFollowTheNetworkTheGsmFlagAndTheFreeNumber)
{
    struct Case
    {
        const char* name;
        int32_t network;
        bool gsm;
        bool freeNumber;
        std::vector<std::string> options;
    };
    const std::vector<Case> cases = {
        {"online", 2, false, false, {"autoCall", "voiceCall", "text", "copyNumber"}},
        {"online, free number",
         2,
         false,
         true,
         {"autoCall", "voiceCall", "forceOffnet", "text", "shareImage", "copyNumber"}},
        {"gsm options", 2, true, false, {"autoCall", "copyNumber"}},
        {"offline", 0, false, false, {"autoCall", "copyNumber"}},
        {"offline, free number", 0, false, true, {"autoCall", "forceOffnet", "copyNumber"}},
    };
    for (const Case& c : cases) {
        HandlerEngine ground;
        CallingAgent& agent = ground.addAgent("a");
        agent.messaging = true;
        agent.msrp = true;
        ground.engine.context.reachability = c.network;
        const CallOptions record = ground.handler->getCallOptions("a", {}, c.gsm, c.freeNumber);
        EXPECT_EQ(offered(record), c.options) << c.name;
        EXPECT_EQ(text(record.accountId), "a") << c.name;
        EXPECT_EQ(text(record.defaultAction), "voiceCall") << c.name;
        EXPECT_FALSE(record.hasCustomOptions) << c.name;
    }
}

TEST(CallOptions, ProvisionedActionsFollowTheBuiltInOnesAndRulesTakeTheirNames)
{
    HandlerEngine ground;
    ground.addAgent("a", {{"autoSendVideo", "1"}});
    ground.handler->actions.named = {"copyNumber"};
    ground.handler->actions.listed.push_back(action("videoCall", "Video"));
    ground.handler->actions.listed.push_back(action("copyNumber", "Copy it"));
    ground.handler->actions.listed.push_back(action("pbx", "Via the PBX", "net,!gsm"));
    ground.handler->actions.listed.push_back(action("cheap", "Cheap", "smart"));
    const CallOptions record = ground.handler->getCallOptions("a", {}, false, false);
    EXPECT_EQ(offered(record),
              (std::vector<std::string>{"autoCall", "voiceCall", "copyNumber=Copy it", "pbx=Via the PBX"}));
    EXPECT_EQ(text(record.defaultAction), "videoCall");
    EXPECT_FALSE(record.hasCustomOptions) << "provisioned entries are not counted";
}

TEST(CallOptions, AnOptionsListOfTheRulesNamesItsEntries)
{
    HandlerEngine ground;
    ground.handler->actions.listed.push_back(action("pbx", "Via the PBX"));
    CallOptions record;
    const DefaultCallHandler::CustomOptionsData extra{qor::string("videoCall,off,,unknown"), qor::string("Choose")};
    EXPECT_EQ(ground.handler->customOptions(record, "call", extra, false), 1);
    EXPECT_EQ(offered(record), std::vector<std::string>{"unknown"});
    EXPECT_EQ(text(record.message), "Choose");
}

TEST(CallOptions, MessageOptionsOfferTextThenTheMessageKindsCustomOptions)
{
    HandlerEngine ground;
    ground.addAgent("a");
    ground.handler->actions.listed.push_back(action("sms", "SMS", "msg"));
    ground.handler->actions.listed.push_back(action("pbx", "Via the PBX", "call"));
    const CallOptions record = ground.handler->messageOptions("a", false);
    EXPECT_EQ(offered(record), (std::vector<std::string>{"text", "sms=SMS"}));
}

TEST(CallOptions, Conditions)
{
    HandlerEngine ground;
    const std::vector<std::tuple<const char*, const char*, int32_t, bool, bool>> cases = {
        // condition, kind, network, free number, holds
        {"", "call", 0, false, true},       {"net,!gsm", "call", 2, false, true}, {"net,!gsm", "call", 0, false, false},
        {"gsm", "call", 2, false, false},   {"!call", "call", 2, false, false},   {"!call", "msg", 2, false, true},
        {"msg", "msg", 2, false, true},     {"msg", "call", 2, false, false},     {"smart", "call", 2, true, true},
        {"smart", "call", 2, false, false}, {"other", "call", 2, false, true},    {"!other", "call", 2, false, false},
        {"!", "call", 2, false, false},     {",,net,", "call", 2, false, true},
    };
    for (const auto& [condition, kind, network, freeNumber, holds] : cases)
        EXPECT_EQ(ground.handler->customOptionConditionHolds(condition, kind, network, freeNumber), holds)
            << condition << " " << kind << " " << network;
}
} // namespace

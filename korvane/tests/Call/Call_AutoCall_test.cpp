/*
 * Checks how a dial with the action "autoCall" is resolved by the provider's Lua script, which may
 * name another dial action, decline the call or fail. AutoCallGround puts the script on disk
 * before the dial and sends the event through the handler; the tests then read the handler's
 * answer, the agent's record of calls made, the event's dialAction attribute and the lines the
 * script logged. When a TestMeter is installed and accepts, the call waits until the test
 * completes the request, and only then does the script run with the measured conditions. The
 * remaining tests cover the sandbox's limits, a meter that refuses, and the handler's end while a
 * call still waits.
 */
#include "Call_TestHandler.h"

#include "Softphone/Softphone_Folders.h"
#include "Softphone/Softphone_NetworkMeter.h"
#include "qor_test_incidents.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

namespace
{
using namespace Call::test;

// Takes every request and keeps it until the test completes it; refuses on request.
class TestMeter : public Softphone::NetworkMeter::Base
{
public:
    // A refusal drops the completion uncalled, and the caller learns of it only from the false. An
    // accepted completion is owned by the pending list, with the key kept beside it as a plain
    // pointer to be handed back later.
    bool measure(const void* key, Completion completion) override
    {
        if (!accepts)
            return false;
        pending.emplace_back(key, std::move(completion));
        return true;
    }
    // Offers no standing figures, so conditions can reach the handler only through a completion.
    qor::optional<Softphone::NetworkConditions> networkConditions() const override { return {}; }
    void setLocalAddress(const qor::network::address&) override {}
    // Completes the request at that position with the round-trip mean.
    void complete(size_t index, double roundtripMean)
    {
        // The pair is moved out but its slot stays, so the positions of the other requests do not
        // shift and they can be completed in any order. Each position may be completed once.
        // Holding the completion in a local also keeps it valid if running it adds a request and
        // the vector grows.
        auto [key, completion] = std::move(pending[index]);
        completion(key, Softphone::NetworkConditions{roundtripMean, 2, 0.5});
    }

    bool accepts = true;
    std::vector<std::pair<const void*, Completion>> pending;
};

// The handler's engine with one calling account "a" and, when given, the provider's script in place.
struct AutoCallGround
{
    // The agent is a reference into the engine, which is why ground has to be declared before it.
    explicit AutoCallGround(const std::string& script = {}) : agent(ground.addAgent("a"))
    {
        // An empty script means no file at all, which is different from a file whose function
        // returns nothing.
        if (script.empty())
            return;
        const std::filesystem::path folder =
            std::filesystem::path(
                text(Softphone::Folders::data(ground.engine.context.getApplicationId()).to_native())) /
            "provisioned" / "scripts";
        // Writing the file does not create missing folders, so they are made first.
        std::filesystem::create_directories(folder);
        // Binary mode keeps bytes such as NUL and line ends exactly as given, which the binary
        // chunk case relies on. The temporary stream closes at the end of the statement, so the
        // file is complete before any dial.
        std::ofstream(folder / "autoCall.lua", std::ios::binary) << script;
    }
    TestMeter& useMeter()
    {
        // The context becomes the owner; the returned reference serves the test for as long as the
        // context keeps this meter.
        TestMeter* made = new TestMeter;
        ground.engine.context.setNetworkMeter(qor::auto_ptr<Softphone::NetworkMeter::Base>(made));
        return *made;
    }
    // The result is the handler's answer and does not tell that a call was placed: a script
    // answering 'off' and a call waiting for the meter both give true with no call made.
    bool autoCall(const Call::CallEventPointer& event)
    {
        return ground.handler->call(event, "a", Softphone::DialAction::Id{qor::stable_string::intern("autoCall")});
    }
    // The lines the script host logged, without their prefix and line feed.
    static std::vector<std::string> scriptLines(const qor_test::incident_recorder& incidents)
    {
        std::vector<std::string> out;
        // Matches the prefix at position 0 only. The length drops five characters of prefix and
        // one line feed: "LUA: hi\n" has 8 characters, so 2 are taken from position 5, giving
        // "hi".
        for (const qor_test::logged_entry& entry : incidents.entries())
            if (entry.message.rfind("LUA: ", 0) == 0)
                out.push_back(entry.message.substr(5, entry.message.size() - 6));
        return out;
    }

    HandlerEngine ground;
    CallingAgent& agent;
};

TEST(CallAutoCall, TheScriptsAnswerChoosesTheDialAction)
{
    struct Case
    {
        const char* name;
        std::string script;
        bool result;
        bool placed;
        const char* dialAction;
    };
    // Without a usable answer, be it a missing script, nil, an empty text or a table, the call
    // goes out as "autoMediaCall". Answering 'autoCall' would resolve to itself and is a failure,
    // while 'off' is a success that places nothing; both leave the dialAction as it was.
    const std::vector<Case> cases = {
        {"no script", "", true, true, "autoMediaCall"},
        {"nothing", "function autoCall() end", true, true, "autoMediaCall"},
        {"empty", "function autoCall() return '' end", true, true, "autoMediaCall"},
        {"no text", "function autoCall() return {} end", true, true, "autoMediaCall"},
        {"voice", "function autoCall() return 'voiceCall' end", true, true, "voiceCall"},
        {"itself", "function autoCall() return 'autoCall' end", false, false, "autoCall"},
        {"off", "function autoCall() return 'off' end", true, false, "autoCall"},
    };
    for (const Case& c : cases) {
        // A new ground for each case, so callsMade counts from zero.
        AutoCallGround ground(c.script);
        const Call::CallEventPointer event = eventTo("a", "123");
        EXPECT_EQ(ground.autoCall(event), c.result) << c.name;
        EXPECT_EQ(ground.agent.callsMade, c.placed ? 1 : 0) << c.name;
        EXPECT_EQ(text(event->attributes.text("dialAction")), c.dialAction) << c.name;
    }
}

TEST(CallAutoCall, TheScriptSeesTheCallTheInterfacesAndNoConditionsWithoutAMeasurement)
{
    // Each print becomes one logged line with its arguments joined by tabs. The first line proves
    // that methods work on strings: ("ab"):rep(2) is "abab", and utf8.char(72) is one byte long.
    AutoCallGround ground(R"(
function autoCall()
  print("method", ("ab"):rep(2), #utf8.char(72))
  local seen = {}
  for _, entry in ipairs(networkInterfaces) do
    seen[#seen + 1] = entry.name .. "/" .. entry.transport .. "/" .. entry.address
  end
  print("interfaces", table.concat(seen, ","))
  print("user", remoteUser.displayName, remoteUser.smart)
  print("filter", prefKeys.getStringValue("smartContactsVideoFilter"))
  print("build", appInfo.buildNumber, appInfo.appId)
  print("conditions", networkConditions)
  print("os", type(os.time()), type(os.clock()), os.date("!%Y", 0), os.execute, os.getenv, io, type(require), type(load))
  print("libraries", utf8.char(72, 105), string.upper("x"), math.max(1, 2), #table.pack(1, 2))
  return "voiceCall"
end
)");
    ground.ground.engine.setPreferences({{"smartContactsVideoFilter", "allowAll"}});
    Registrator::test::TestContext& context = ground.ground.engine.context;
    // Of these four interfaces the script is to see the Wi-Fi one alone. The loopback address, the
    // link-local 169.254 address and the last one, whose flags are cleared below, have to be left
    // out.
    context.addInterface(qor::network::interface_kind::wifi, "198.51.100.7");
    context.addInterface(qor::network::interface_kind::loopback, "127.0.0.1");
    context.addInterface(qor::network::interface_kind::cable, "169.254.3.4");
    context.addInterface(qor::network::interface_kind::cable, "203.0.113.9");
    context.interfaces[3].flags = 0;
    const Call::CallEventPointer event = eventTo("a", "123");
    event->remoteUsers[0].displayName = qor::string("Bob");
    // This attribute is what the script sees as remoteUser.smart being true.
    event->remoteUsers[0].attributes.setText("smartUri", "sip:bob@free.example.com");

    qor_test::incident_recorder incidents;
    EXPECT_TRUE(ground.autoCall(event));
    EXPECT_EQ(ground.agent.callsMade, 1);
    // In the order of the prints. The year of second 0 in UTC is 1970; os.execute, os.getenv and
    // io are nil, while require and load exist as functions, whose limits the sandbox test below
    // checks. No meter was installed here, so the conditions are nil.
    const std::vector<std::string> expected = {
        "method\tabab\t1",
        "interfaces\tifwifi/Wi-Fi/198.51.100.7",
        "user\tBob\ttrue",
        "filter\tallowAll",
        "build\t0\t" + text(context.getAppId()),
        "conditions\tnil",
        "os\tnumber\tnumber\t1970\tnil\tnil\tnil\tfunction\tfunction",
        "libraries\tHi\tX\t2\t2",
    };
    EXPECT_EQ(AutoCallGround::scriptLines(incidents), expected);
}

// Provisioned code may not reach the machine, read files, load binary chunks or hold the main thread or the
// memory: each attempt ends the run as a script that does not run.
TEST(CallAutoCall, TheSandboxStopsWhatTheScriptMayNotDo)
{
    // Besides the forbidden calls, the list holds a precompiled chunk's header, given with its
    // length of 12 because it contains a NUL, and two endless loops. The second loop wraps its
    // work in pcall, so the stop must not be something the script can catch and carry on from. One
    // script asks for 100 MiB in one string, another grows a table step by step; the last two are
    // a syntax error and a script that never defines autoCall.
    const std::vector<std::string> scripts = {
        "function autoCall() os.execute('true') return 'voiceCall' end",
        "function autoCall() io.open('/etc/passwd') return 'voiceCall' end",
        "function autoCall() require('io') return 'voiceCall' end",
        "function autoCall() load(string.dump(function() end))() return 'voiceCall' end",
        "dofile('/etc/passwd')",
        "loadfile('/etc/passwd')",
        std::string("\x1bLuaS\x00\x19\x93\r\n\x1a\n", 12),
        "function autoCall() while true do end end",
        "function autoCall() while true do pcall(function() while true do end end) end end",
        "function autoCall() local s = string.rep('x', 100 * 1024 * 1024) return 'voiceCall' end",
        "function autoCall() local t = {} for i = 1, 100000000 do t[i] = i end return 'voiceCall' end",
        "function autoCall( return end",
        "answer = 'voiceCall'",
    };
    for (const std::string& script : scripts) {
        AutoCallGround ground(script);
        qor_test::incident_recorder incidents;
        EXPECT_FALSE(ground.autoCall(eventTo("a", "123"))) << script;
        EXPECT_EQ(ground.agent.callsMade, 0) << script;
        // Exactly one line: the failure is reported, and nothing is reported twice.
        EXPECT_EQ(AutoCallGround::scriptLines(incidents).size(), 1u) << script;
    }
}

TEST(CallAutoCall, CallsWaitingForTheMeterArePlacedOnceEachInTheOrderOfTheirResults)
{
    AutoCallGround ground(R"(
function autoCall()
  if networkConditions.roundtripMean > 100 then return "voiceCall" end
  return "videoCall"
end
)");
    // Both calls stay live: no limit holds.
    ground.ground.engine.setPreferences({{"isBusiness", "on"}});
    // Installed before the first dial, so that both calls ask this meter.
    TestMeter& meter = ground.useMeter();
    const Call::CallEventPointer first = eventTo("a", "1");
    const Call::CallEventPointer second = eventTo("a", "2");
    // True here means accepted, not placed: both calls wait, as the zero calls made and the count
    // of 2 below show.
    EXPECT_TRUE(ground.autoCall(first));
    EXPECT_TRUE(ground.autoCall(second));
    EXPECT_EQ(ground.agent.callsMade, 0);
    EXPECT_EQ(ground.ground.handler->pendingAutoCallCount(), 2);

    // Completed in reverse: position 1 is the second call, whose 150 exceeds the script's 100 and
    // gives "voiceCall"; position 0 is the first call, whose 20 gives "videoCall".
    meter.complete(1, 150);
    meter.complete(0, 20);
    EXPECT_EQ(ground.ground.handler->pendingAutoCallCount(), 0);
    // Stops the test on a wrong size, because the next lines index both entries.
    ASSERT_EQ(ground.agent.madeFor.size(), 2u);
    EXPECT_EQ(ground.agent.madeFor[0], second);
    EXPECT_EQ(ground.agent.madeFor[1], first);
    EXPECT_EQ(text(second->attributes.text("dialAction")), "voiceCall");
    EXPECT_EQ(text(first->attributes.text("dialAction")), "videoCall");

    // A result nobody waits for only ends the progress.
    qor_test::incident_recorder incidents;
    ground.ground.handler->onAutoCallNetworkConditions(&meter, {});
    EXPECT_EQ(ground.agent.callsMade, 2);
    EXPECT_EQ(incidents.count("DefaultCallHandler: onAutoCallNetworkConditions\n"), 1);
    // One "autoCallProgress 1" for each dial, then a 0 followed by "callPlaced" for each completed
    // request, and a last 0 from the result that no call was waiting for.
    const std::vector<std::string> progress = {"autoCallProgress 1", "autoCallProgress 1", "autoCallProgress 0",
                                               "callPlaced",         "autoCallProgress 0", "callPlaced",
                                               "autoCallProgress 0"};
    EXPECT_EQ(ground.ground.app.journal, progress);
}

TEST(CallAutoCall, AMeterThatRefusesLetsTheScriptRunAtOnce)
{
    // With no figures networkConditions is nil, tostring turns it into 'nil', and the expression
    // yields 'voiceCall'.
    AutoCallGround ground("function autoCall() return tostring(networkConditions) == 'nil' and 'voiceCall' end");
    ground.useMeter().accepts = false;
    qor_test::incident_recorder incidents;
    EXPECT_TRUE(ground.autoCall(eventTo("a", "1")));
    EXPECT_EQ(ground.agent.callsMade, 1);
    // The refusal is logged but does not fail the call, which is placed within the same autoCall()
    // and leaves nothing pending.
    EXPECT_EQ(incidents.count("DefaultCallHandler: autoCall - check network conditions FAILED\n"), 1);
    EXPECT_EQ(ground.ground.handler->pendingAutoCallCount(), 0);
}

TEST(CallAutoCall, DestroyingTheHandlerFreesTheWaitingRequestsUnrun)
{
    AutoCallGround ground("function autoCall() return 'voiceCall' end");
    // Accepts the request and is never completed, so the call is still waiting when the handler
    // goes.
    ground.useMeter();
    const Call::CallEventPointer event = eventTo("a", "1");
    EXPECT_TRUE(ground.autoCall(event));
    EXPECT_GT(event->referenceCount(), 1);
    ground.ground.handler.reset();
    // The test's own pointer is the only one left, so nothing that outlives the handler, a stored
    // completion included, may keep the event alive.
    EXPECT_EQ(event->referenceCount(), 1);
    EXPECT_EQ(ground.agent.callsMade, 0);
}
} // namespace

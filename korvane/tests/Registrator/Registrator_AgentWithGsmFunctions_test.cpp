// The GSM functions of an agent: web callback and call-through through providers' agents chosen from the
// registries, the plain phone call, and the call results they record.
#include "Registrator_TestEngine.h"

#include "Registrator/Registrator_AgentForGsm.h"
#include "Registrator/Registrator_AgentWithGsmFunctions.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace
{
using namespace Registrator;
using namespace Registrator::test;
using Softphone::EventHistory::Attribute;
using Softphone::EventHistory::CallEvent;
using CallEventRef = AgentWithGsmFunctions::CallEventRef;

// What the providers' agents of a test do and did; the factories reach it through this pointer.
struct GsmProviderScript
{
    // The factories that make an agent, by name; the others make none.
    std::vector<std::string> making{"first"};
    bool accepts = true;
    bool needsDataNetwork = false;
    // What the factories were asked and what the agents did, in order.
    std::vector<std::string> journal;
    Softphone::WebCallback::Agent::Completion webCallbackDone;
    Softphone::CallThrough::Agent::Completion callThroughDone;
};
GsmProviderScript* gsmScript = nullptr;

bool gsmMakes(const char* name)
{
    for (const std::string& making : gsmScript->making)
        if (making == name)
            return true;
    return false;
}

class GsmTestWebCallback : public Softphone::WebCallback::Agent
{
public:
    explicit GsmTestWebCallback(std::string name) : mName(std::move(name)) {}
    ~GsmTestWebCallback() override { gsmScript->journal.push_back(mName + " callback deleted"); }

    bool start(qor::array_const_ref<char> number, Completion completion, const qor::xml::tree& parameters) override
    {
        gsmScript->journal.push_back(mName + " callback " + text(number) +
                                     (parameters.children.empty() ? "" : " with parameters"));
        if (!gsmScript->accepts)
            return false;
        gsmScript->webCallbackDone = std::move(completion);
        return true;
    }
    // Keeps the completion, so that a test can deliver it late.
    void cancel() override { gsmScript->journal.push_back(mName + " callback cancelled"); }

private:
    std::string mName;
};

class GsmTestCallThrough : public Softphone::CallThrough::Agent
{
public:
    explicit GsmTestCallThrough(std::string name) : mName(std::move(name)) {}
    ~GsmTestCallThrough() override { gsmScript->journal.push_back(mName + " call-through deleted"); }

private:
    void doUpdateAccount(const Registrator::Account& account) override
    {
        gsmScript->journal.push_back(mName + " call-through updated " + text(account.title));
    }
    bool doNeedsDataNetwork() const override { return gsmScript->needsDataNetwork; }
    bool doCallThrough(qor::array_const_ref<char> number, Completion completion, const qor::xml::tree&) override
    {
        gsmScript->journal.push_back(mName + " call-through " + text(number));
        if (!gsmScript->accepts)
            return false;
        gsmScript->callThroughDone = std::move(completion);
        return true;
    }
    void doCancel() override { gsmScript->journal.push_back(mName + " call-through cancelled"); }

    std::string mName;
};

template <const char* Name>
qor::auto_ptr<Softphone::WebCallback::Agent> makeGsmTestWebCallback(Softphone::Engine&, const Registrator::Account&)
{
    gsmScript->journal.push_back(std::string("asked ") + Name + " for a callback");
    if (!gsmMakes(Name))
        return {};
    return qor::auto_ptr<Softphone::WebCallback::Agent>(new GsmTestWebCallback(Name));
}

template <const char* Name>
qor::auto_ptr<Softphone::CallThrough::Agent> makeGsmTestCallThrough(Softphone::Engine&, const Registrator::Account&)
{
    gsmScript->journal.push_back(std::string("asked ") + Name + " for a call-through");
    if (!gsmMakes(Name))
        return {};
    return qor::auto_ptr<Softphone::CallThrough::Agent>(new GsmTestCallThrough(Name));
}

constexpr char firstName[] = "first";
constexpr char secondName[] = "second";

struct GsmFunctions : ::testing::Test
{
    GsmFunctions() { gsmScript = &script; }
    ~GsmFunctions() override
    {
        agent.reset();
        gsmScript = nullptr;
    }

    // The GSM agent of the account, its providers chosen by a first refresh.
    AgentForGsm& makeAgent(const Values& values = {})
    {
        agent = std::make_unique<AgentForGsm>(engine.context, qor::array_const_ref<char>("g1"), &engine.controller,
                                              engine.account("g1", withTitle(values)));
        agent->refresh();
        script.journal.clear();
        return *agent;
    }
    static Values withTitle(Values values)
    {
        values.emplace_back("title", "Mobile");
        return values;
    }
    void changeAccount(const Values& values) { agent->updateAccount(engine.account("g1", withTitle(values))); }

    // A call event of a remote party, with the attributes given as key/value pairs ("" values set empty ones).
    static CallEventRef event(const std::string& remote, const Values& attributes = {},
                              const Values& remoteAttributes = {})
    {
        CallEventRef made(Softphone::EventHistory::Event::create(Softphone::EventHistory::EventType::call));
        made->addRemoteUser(Softphone::EventHistory::test::userAt(ref(remote)));
        for (const auto& [key, value] : attributes)
            made->attributes[ref(key)] = Attribute{0, qor::string(ref(value))};
        for (const auto& [key, value] : remoteAttributes)
            made->remoteUsers[0].attributes[ref(key)] = Attribute{0, qor::string(ref(value))};
        return made;
    }
    static std::string attribute(const CallEvent& e, const char* key)
    {
        const auto* found = e.attributes.find_entry(qor::array_const_ref<char>(key));
        return found ? text(found->value.value) : "<none>";
    }
    AgentWithGsmFunctions::WebCallbackDone webCallbackDone()
    {
        return [this](const qor::string& id, bool ok, const qor::string& words) {
            done.push_back(text(id) + (ok ? " ok " : " failed ") + text(words));
        };
    }
    AgentWithGsmFunctions::CallThroughDone callThroughDone(bool answer)
    {
        return [this, answer](CallEventRef e, bool ok, const qor::string& words) {
            done.push_back(std::string(e ? "event " : "no event ") + (ok ? "ok " : "failed ") + text(words));
            return answer;
        };
    }
    const NumberRewriting::Rewriter& rewriter() { return engine.context.getNumberRewriter(); }
    size_t stored() const { return engine.context.history->stored.size(); }

    Engine engine;
    GsmProviderScript script;
    RegisteredEntry<Softphone::WebCallback::Factories> firstCallback{
        Softphone::WebCallback::registrations(), {200, nullptr, &makeGsmTestWebCallback<firstName>}};
    RegisteredEntry<Softphone::WebCallback::Factories> secondCallback{
        Softphone::WebCallback::registrations(), {200, nullptr, &makeGsmTestWebCallback<secondName>}};
    RegisteredEntry<Softphone::CallThrough::Factories> firstCallThrough{
        Softphone::CallThrough::registrations(), {200, nullptr, &makeGsmTestCallThrough<firstName>}};
    std::unique_ptr<AgentForGsm> agent;
    std::vector<std::string> done;
};

TEST_F(GsmFunctions, TheNumbersThatTheWebCallbackAndTheCallThroughDial)
{
    struct Case
    {
        const char* remote;
        Values attributes;
        Values remoteAttributes;
        const char* webCallbackNumber;
        const char* callThroughNumber;
    };
    const Case cases[] = {
        {"+1 (555) 123-4567", {}, {}, "+15551234567", "+15551234567"},
        {"+1 (555) 123-4567",
         {},
         {{"fullTransportUri", "sip:full@example.com"}},
         "sip:full@example.com",
         "+15551234567"},
        // Present but empty: the remote party, not its full transport address.
        {"555-0100",
         {{"dialActionRewrittenTransportUri", ""}},
         {{"fullTransportUri", "sip:full@example.com"}},
         "5550100",
         "5550100"},
        {"555-0100",
         {{"dialActionRewrittenTransportUri", "sip:rewritten@example.com"}},
         {{"fullTransportUri", "sip:full@example.com"}},
         "sip:rewritten@example.com",
         "sip:rewritten@example.com"},
        {"sip:bob@example.com", {}, {}, "sip:bob@example.com", "sip:bob@example.com"},
    };
    AgentForGsm& gsm = makeAgent();
    for (const Case& c : cases) {
        script.journal.clear();
        ASSERT_TRUE(
            gsm.startWebCallback(event(c.remote, c.attributes, c.remoteAttributes), rewriter(), webCallbackDone()));
        ASSERT_TRUE(
            gsm.startCallThrough(event(c.remote, c.attributes, c.remoteAttributes), rewriter(), callThroughDone(true)));
        EXPECT_EQ(script.journal, std::vector<std::string>({std::string("first callback ") + c.webCallbackNumber,
                                                            std::string("first call-through ") + c.callThroughNumber}))
            << c.remote;
        gsm.cancelWebCallback();
        gsm.cancelCallThrough();
    }
}

TEST_F(GsmFunctions, EachPathRecordsItsResultAndStoresTheEvent)
{
    AgentForGsm& gsm = makeAgent();
    struct Case
    {
        bool ok;
        bool listenerAnswer;
        const char* result;
    };
    // The call-through's result also needs the listeners' consent.
    for (const Case& c : {Case{true, true, "512"}, Case{true, false, "128"}, Case{false, true, "128"}}) {
        done.clear();
        CallEventRef web = event("5550100");
        CallEventRef through = event("5550101");
        ASSERT_TRUE(gsm.startWebCallback(web, rewriter(), webCallbackDone()));
        ASSERT_TRUE(gsm.startCallThrough(through, rewriter(), callThroughDone(c.listenerAnswer)));
        EXPECT_TRUE(gsm.isWebCallbackRunning());
        EXPECT_EQ(attribute(*through, "accountName"), "Mobile");
        const size_t before = stored();
        Softphone::WebCallback::Agent::Completion(script.webCallbackDone)(c.ok, qor::string("w"));
        Softphone::CallThrough::Agent::Completion(script.callThroughDone)(c.ok, qor::string("t"));
        EXPECT_EQ(done, std::vector<std::string>({std::string("g1 ") + (c.ok ? "ok" : "failed") + " w",
                                                  std::string("event ") + (c.ok ? "ok" : "failed") + " t"}));
        EXPECT_EQ(attribute(*web, "callResult"), c.ok ? "512" : "128");
        EXPECT_EQ(attribute(*through, "callResult"), c.result);
        EXPECT_EQ(stored(), before + 2);
        EXPECT_FALSE(gsm.isWebCallbackRunning());
        EXPECT_FALSE(gsm.isCallThroughRunning());
    }

    // Cancelling records 64 and calls no completion.
    done.clear();
    CallEventRef cancelled = event("5550102");
    ASSERT_TRUE(gsm.startWebCallback(cancelled, rewriter(), webCallbackDone()));
    gsm.cancelWebCallback();
    EXPECT_EQ(attribute(*cancelled, "callResult"), "64");
    EXPECT_TRUE(done.empty());

    // The phone call: the dialer's answer decides, without any provider agent.
    for (bool dialled : {true, false}) {
        std::vector<std::string> dials;
        CallEventRef plain = event("+44 20 7946 0000");
        EXPECT_EQ(gsm.callViaGsm(plain, rewriter(),
                                 [&](CallEventRef e, const qor::string& number) {
                                     dials.push_back(text(number) + (e ? " with event" : ""));
                                     return dialled;
                                 }),
                  dialled);
        EXPECT_EQ(dials, std::vector<std::string>({"+442079460000 with event"}));
        EXPECT_EQ(attribute(*plain, "callResult"), dialled ? "512" : "128");
        EXPECT_EQ(attribute(*plain, "accountName"), "Mobile");
    }
}

// A cancel with nothing pending does nothing, a provider agent is tested before use, and what a provider
// delivers after a cancel is dropped.
TEST_F(GsmFunctions, CancelsAndCompletionsThatFindNothingRunning)
{
    AgentForGsm& gsm = makeAgent();
    CallEventRef first = event("5550100");
    ASSERT_TRUE(gsm.startWebCallback(first, rewriter(), webCallbackDone()));
    EXPECT_FALSE(gsm.startWebCallback(event("5550199"), rewriter(), webCallbackDone())) << "one at a time";
    gsm.cancelWebCallback();
    const size_t afterCancel = stored();
    gsm.cancelWebCallback();
    EXPECT_EQ(stored(), afterCancel) << "the second cancel finds nothing";
    Softphone::WebCallback::Agent::Completion(script.webCallbackDone)(true, qor::string("late"));
    EXPECT_EQ(attribute(*first, "callResult"), "64");
    EXPECT_TRUE(done.empty());
    EXPECT_EQ(std::count(script.journal.begin(), script.journal.end(), "first callback cancelled"), 1);

    // A late completion of a cancelled run does not close the run that followed it.
    Softphone::WebCallback::Agent::Completion late;
    CallEventRef second = event("5550101");
    ASSERT_TRUE(gsm.startWebCallback(second, rewriter(), webCallbackDone()));
    late = script.webCallbackDone;
    gsm.cancelWebCallback();
    CallEventRef third = event("5550102");
    ASSERT_TRUE(gsm.startWebCallback(third, rewriter(), webCallbackDone()));
    late(true, qor::string("late"));
    EXPECT_TRUE(gsm.isWebCallbackRunning());
    EXPECT_EQ(attribute(*third, "callResult"), "<none>");
    Softphone::WebCallback::Agent::Completion(script.webCallbackDone)(true, qor::string("own"));
    EXPECT_EQ(done, std::vector<std::string>({"g1 ok own"}));

    // A refused start keeps no result of ours, and a cancel after it reaches nothing.
    script.accepts = false;
    script.journal.clear();
    CallEventRef refused = event("5550103");
    EXPECT_FALSE(gsm.startWebCallback(refused, rewriter(), webCallbackDone()));
    EXPECT_FALSE(gsm.startCallThrough(event("5550104"), rewriter(), callThroughDone(true)));
    gsm.cancelWebCallback();
    gsm.cancelCallThrough();
    EXPECT_EQ(attribute(*refused, "callResult"), "<none>");
    EXPECT_EQ(script.journal, std::vector<std::string>({"first callback 5550103", "first call-through 5550104"}));

    // Without provider agents nothing starts and nothing is cancelled; a new callback number has the kinds asked
    // again, and none of the built-in ones serves the account's host.
    script.making.clear();
    changeAccount({{"callbackNumber", "+4930"}, {"cth_enabled", "1"}});
    agent->refresh();
    EXPECT_FALSE(gsm.hasWebCallback());
    EXPECT_FALSE(gsm.canCallThrough(true));
    CallEventRef none = event("5550105");
    EXPECT_FALSE(gsm.startWebCallback(none, rewriter(), webCallbackDone()));
    EXPECT_FALSE(gsm.startCallThrough(none, rewriter(), callThroughDone(true)));
    gsm.cancelWebCallback();
    gsm.cancelCallThrough();
    EXPECT_EQ(attribute(*none, "callResult"), "<none>");
}

TEST_F(GsmFunctions, ProviderAgentsFollowTheAccount)
{
    // The second of two equal orders wins once and is asked first from then on.
    script.making = {"second"};
    AgentForGsm& gsm = makeAgent({{"wcb_enabled", "1"}, {"wcb_Url", "http://cb.example.com/"}});
    ASSERT_TRUE(gsm.hasWebCallback());
    changeAccount({{"wcb_enabled", "1"}, {"wcb_Url", "http://cb.example.com/other"}});
    agent->refresh();
    EXPECT_EQ(script.journal, std::vector<std::string>({"second callback deleted", "asked second for a callback"}));

    // Only "cth_dialString": the call-through is made again, the web callback stays. A content type alone
    // leaves both.
    script.making = {"first", "second"};
    script.journal.clear();
    changeAccount({{"wcb_enabled", "1"},
                   {"wcb_Url", "http://cb.example.com/other"},
                   {"wcb_ContentType", "application/json"},
                   {"cth_dialString", "+15550000"}});
    agent->refresh();
    EXPECT_EQ(script.journal, std::vector<std::string>({"asked first for a call-through"}));

    // Any other change hands the account to the call-through agent in place.
    script.journal.clear();
    agent->updateAccount(engine.account("g1", {{"title", "Renamed"},
                                               {"wcb_enabled", "1"},
                                               {"wcb_Url", "http://cb.example.com/other"},
                                               {"wcb_ContentType", "application/json"},
                                               {"cth_dialString", "+15550000"}}));
    EXPECT_EQ(script.journal, std::vector<std::string>({"first call-through updated Renamed"}));

    // Whether the call-through needs the data network.
    script.needsDataNetwork = true;
    EXPECT_FALSE(gsm.canCallThrough(false));
    EXPECT_TRUE(gsm.canCallThrough(true));
    script.needsDataNetwork = false;
    EXPECT_TRUE(gsm.canCallThrough(false));

    // A change while a web callback runs waits for its end: its completion still arrives.
    CallEventRef running = event("5550100");
    ASSERT_TRUE(gsm.startWebCallback(running, rewriter(), webCallbackDone()));
    script.journal.clear();
    changeAccount({{"wcb_enabled", "1"}, {"wcb_Url", "http://cb.example.com/third"}});
    agent->refresh();
    EXPECT_EQ(std::count(script.journal.begin(), script.journal.end(), "second callback deleted"), 0);
    Softphone::WebCallback::Agent::Completion(script.webCallbackDone)(true, qor::string("done"));
    EXPECT_EQ(attribute(*running, "callResult"), "512");
    engine.run();
    EXPECT_EQ(std::count(script.journal.begin(), script.journal.end(), "second callback deleted"), 1);
    EXPECT_TRUE(gsm.hasWebCallback());
}
} // namespace

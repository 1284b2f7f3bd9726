// The registration sub-interface over the test engine: the empty answers for an unknown account, the active
// account as accounts are saved, the settings' order and activation, the subscriptions' content type, and the
// account events reaching the observer with their notes.
#include "Interface_TestEngine.h"

#include "Interface/Softphone_Implementation.h"
#include "Registrator/Registrator_Agents.h"
#include "core/qor_exception.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace
{
using Softphone::test::Journal;
using Softphone::test::SdkEngine;
using Softphone::test::text;

// A stored account that answers a voicemail summary when one is set.
class VoicemailAgent final : public Call::test::CallingAgent
{
public:
    using CallingAgent::CallingAgent;
    // Hands out the agent's own record, so a test fills `record` first and then fires the
    // voicemail event; the pointer is good only while the agent lives.
    Voicemail::Record* getVoicemailRecord() override { return &record; }
    Voicemail::Record record;
};

// The reference points into the root's sub-interface, so it must not be used after `sdk` has gone
// or its root has dropped `registration`.
Softphone::Instance::Registration& registration(SdkEngine& sdk)
{
    return *sdk.root->registration;
}

// An account document of the id (none when empty) and type, disabled when said.
qor::xml::tree document(const std::string& id, const char* type = "", bool disabled = false)
{
    // An attribute is written only when its argument asks for it, so document("a1") has an id but
    // neither a type nor a disabled attribute, and document("") has no attributes.
    qor::xml::tree out(qor::stable_string::intern("account"));
    if (!id.empty())
        out.attributes["id"] = qor::stable_string::intern(Registrator::test::ref(id));
    // Tests the first character, not the pointer: "" leaves the attribute out, and a null pointer
    // is not allowed here.
    if (*type)
        out.attributes["type"] = qor::stable_string::intern(type);
    if (disabled)
        out.attributes["disabled"] = qor::stable_string::intern("1");
    out.children.add(qor::stable_string::intern("username"), qor::stable_string::intern("alice"));
    out.children.add(qor::stable_string::intern("host"), qor::stable_string::intern("example.com"));
    return out;
}

// Walks the indexes from 0 up, so the result also shows the list's order, which the tests compare
// along with its content.
std::vector<std::string> ids(Softphone::Instance::Registration& accounts)
{
    std::vector<std::string> out;
    for (int32_t i = 0; i < accounts.accountCount(); ++i)
        out.push_back(text(accounts.accountIdAt(i)));
    return out;
}

// "-" stands for no active account, which keeps that case apart from an active account whose id is
// an empty string.
std::string active(Softphone::Instance::Registration& accounts)
{
    const qor::optional<qor::string> id = accounts.activeAccountId();
    return id ? text(*id) : "-";
}

// One account is stored, so the empty answers come from an id that does not match and not from an
// empty list. The two changing calls at the end must leave a1 both listed and active.
TEST(SoftphoneImplementationRegistration, AnIdThatNamesNoAccountGetsEachEmptyAnswer)
{
    SdkEngine sdk;
    sdk.addAccount("a1");
    Softphone::Instance::Registration& r = registration(sdk);
    const char* none = "zz";
    EXPECT_EQ(r.indexOfAccount(none), -1);
    EXPECT_EQ(r.registrationState(none), 0);
    EXPECT_TRUE(r.balance(none).text.empty());
    EXPECT_FALSE(r.isDndActive(none));
    EXPECT_FALSE(r.voicemail(none).isSet);
    EXPECT_TRUE(r.monitoredUris(none).empty());
    EXPECT_TRUE(r.subscriptions(none).empty());
    EXPECT_FALSE(r.addSubscription(none, Softphone::Subscription::Request()).has_value());
    EXPECT_EQ(r.dialogInfo(none, "sip:bob@example.com").state, Registrator::BlfState::Unknown);
    EXPECT_FALSE(r.hasUsableCodecs(none));
    EXPECT_FALSE(r.checkGsmFunctions(none));
    EXPECT_FALSE(r.gsmFunctionsState(none));
    EXPECT_FALSE(r.isMessagingAvailable(none));
    EXPECT_EQ(r.checkRate(none, "5550100", [](const Rate::Record&) {}), nullptr);
    // With one account the only valid index is 0, so 7 lies past the end: the accessors by index
    // answer with an empty id, false and an empty document.
    EXPECT_TRUE(r.accountIdAt(7).empty());
    EXPECT_FALSE(r.isAccountEnabled(7));
    EXPECT_TRUE(r.accountAt(7).name.empty());
    r.deleteAccount(none);
    r.setActiveAccountId(qor::string(none));
    EXPECT_EQ(ids(r), (std::vector<std::string>{"a1"}));
    EXPECT_EQ(active(r), "a1") << "an unknown id changes nothing";
}

// Each row replays its saves in order on a new engine, then compares the list and the active
// account. A new account goes to the front, while saving a known id again keeps its place: a1, a2,
// then a1 disabled gives a2, a1, with a2 now active.
TEST(SoftphoneImplementationRegistration, SavingAnAccountKeepsAnEnabledActiveOne)
{
    struct Save
    {
        std::string id;
        const char* type;
        bool disabled;
        // Chooses saveSoleAccount, which leaves just the saved account in the list: after a1 and
        // a2, a sole a3 gives the list a3 and makes it active.
        bool sole;
    };
    const struct
    {
        const char* name;
        std::vector<Save> saves;
        std::vector<std::string> ids;
        const char* active;
    } rows[] = {
        {"the first becomes active", {{"a1", "", false, false}}, {"a1"}, "a1"},
        {"a second keeps the first", {{"a1", "", false, false}, {"a2", "", false, false}}, {"a2", "a1"}, "a1"},
        {"a gsm account never", {{"g1", "gsm", false, false}}, {"g1"}, "-"},
        {"the active one disabled hands over",
         {{"a1", "", false, false}, {"a2", "", false, false}, {"a1", "", true, false}},
         {"a2", "a1"},
         "a2"},
        {"a disabled first takes nothing", {{"a1", "", true, false}}, {"a1"}, "-"},
        {"the sole one", {{"a1", "", false, false}, {"a2", "", false, false}, {"a3", "", false, true}}, {"a3"}, "a3"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        SdkEngine sdk;
        Softphone::Instance::Registration& r = registration(sdk);
        // Read before the saves, so that the difference below counts only what they cause.
        const int updates = sdk.agents.updates;
        for (const Save& save : row.saves) {
            const qor::xml::tree account = document(save.id, save.type, save.disabled);
            const qor::optional<qor::string> stored = save.sole ? r.saveSoleAccount(account) : r.saveAccount(account);
            ASSERT_TRUE(stored.has_value());
            EXPECT_EQ(text(*stored), save.id);
        }
        EXPECT_EQ(ids(r), row.ids);
        EXPECT_EQ(active(r), row.active);
        // A lower bound, since one save may update the agents more than once; three saves need a
        // difference of at least 3.
        EXPECT_GE(sdk.agents.updates - updates, int(row.saves.size())) << "the agents follow every save";
    }
    SdkEngine sdk;
    // With no id in the document the sub-interface has to make one; the id it returns must then
    // find the account at index 0.
    const qor::optional<qor::string> made = registration(sdk).saveAccount(document(""));
    ASSERT_TRUE(made.has_value());
    EXPECT_FALSE(made->empty()) << "an account without id gets one";
    EXPECT_EQ(registration(sdk).indexOfAccount(*made), 0);
}

// Saving a3, a2, a1 puts each new one in front, which gives a1, a2, a3 with the disabled a2 at
// index 1. The later steps build on one another, so their order matters.
TEST(SoftphoneImplementationRegistration, TheListIsOrderedActivatedAndDeleted)
{
    SdkEngine sdk;
    Softphone::Instance::Registration& r = registration(sdk);
    for (const char* id : {"a3", "a2", "a1"})
        r.saveAccount(document(id, "", std::string(id) == "a2"));
    EXPECT_EQ(ids(r), (std::vector<std::string>{"a1", "a2", "a3"}));
    // Copies the indexes into a standard vector, which the expectations can compare and print.
    const auto list = [](const qor::array<int32_t>& indexes) {
        return std::vector<int32_t>(indexes.begin(), indexes.end());
    };
    EXPECT_EQ(list(r.enabledAccountIndexes()), (std::vector<int32_t>{0, 2}));
    EXPECT_EQ(list(r.disabledAccountIndexes()), (std::vector<int32_t>{1}));
    EXPECT_FALSE(r.isAccountEnabled(1));
    EXPECT_EQ(text(r.accountAt(2).attributes.get("id").value), "a3");
    // The account leaves its place before it lands at the target: a1 goes from 0 to 2, and a2 and
    // a3 each move up by one.
    r.moveAccount(0, 2);
    EXPECT_EQ(ids(r), (std::vector<std::string>{"a2", "a3", "a1"}));
    r.setActiveAccountId(qor::string("a1"));
    EXPECT_EQ(active(r), "a1");
    // An empty optional clears the active account, unlike an unknown id, which changes nothing.
    r.setActiveAccountId({});
    EXPECT_EQ(active(r), "-");
    r.deleteAccount("a3");
    EXPECT_EQ(ids(r), (std::vector<std::string>{"a2", "a1"}));
    // Deleting a3 at index 1 closes the gap, so a1 moves from index 2 to 1.
    EXPECT_EQ(r.indexOfAccount("a1"), 1);
}

// In the second row the element is written Params and its attribute CHARSET, yet both are taken:
// utf-8 replaces the ascii given in the type itself, and level is added behind it.
TEST(SoftphoneImplementationRegistration, ANotifyTakesItsParametersWhateverTheirCase)
{
    const struct
    {
        const char* information;
        const char* type;
    } rows[] = {
        {R"(<info type="application/dialog-info+xml"/>)", "application/dialog-info+xml"},
        {R"(<info type="text/plain; charset=ascii"><Params CHARSET="utf-8" level="2"/></info>)",
         "text/plain;charset=utf-8;level=2"},
        {R"(<info type="application/simple-message-summary"><params level="2"/></info>)",
         "application/simple-message-summary"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.information);
        qor::xml::tree information;
        ASSERT_TRUE(information.parse(row.information));
        qor::string formatted;
        Softphone::Implementation::Registration::notifyContentType(information).format(formatted);
        EXPECT_EQ(text(formatted), row.type);
    }
}

// Each event is fired twice: once with a quiet observer, to compare the journal line, and once
// with an observer that throws, to check what the failure's text says.
TEST(SoftphoneImplementationRegistration, AccountEventsReachTheObserverWithTheirNotes)
{
    SdkEngine sdk;
    auto& agent = *new VoicemailAgent(sdk.engine, sdk.engine.account("a1"));
    const std::unique_ptr<VoicemailAgent> owned(&agent);
    // The list holds a plain pointer; `owned` is what deletes the agent.
    sdk.agents.found.push_back(&agent);
    sdk.engine.setPreferences({{"vmcheck", "1"}});
    // The event passes only the account id, so the 5 in the expected line is this state, read back
    // from the agent.
    agent.state = Registrator::AgentState::Registered;
    Registrator::Agents& agents = sdk.agents;
    // Domain, code and message end up in the observer's line as sip:403, a line break and
    // Forbidden.
    qor::error refused;
    refused.domain = "sip";
    refused.code = 403;
    refused.message = "Forbidden";
    const struct
    {
        const char* operation;
        std::function<void()> fire;
        const char* heard;
        const char* note;
    } rows[] = {
        {"onRegistrationStateChanged", [&] { agents.agentRegStateChanged(qor::string("a1")); },
         "observer onRegistrationStateChanged a1 5", "handling registration state change of account a1"},
        {"onRegistrationErrorMessage", [&] { agents.registrationError(qor::string("a1"), refused); },
         "observer onRegistrationErrorMessage a1 sip:403\nForbidden", "handling registration error on account a1"},
        {"onDndActiveChanged", [&] { agents.doNotDisturbChanged(qor::string("a1")); },
         "observer onDndActiveChanged a1 0", "reporting DND active changed on account a1"},
        {"onDialogEvent", [&] { agents.dialogInfoChanged(qor::string("a1")); }, "observer onDialogEvent a1",
         "handling dialogInfo on account a1"},
        {"onVoicemail",
         [&] {
             // The record is filled inside the firing function, before the event, because the
             // handler reads it from the agent; the 2 then shows up in the journal line.
             agent.record.isSet = true;
             agent.record.newMessages = 2;
             agents.voicemailChanged(qor::string("a1"));
         },
         "observer onVoicemail a1 2", "handling incoming voicemail of account a1"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.operation);
        sdk.journal.clear();
        // The previous row's throwing hook is still set and refers to that row, so it must go
        // before this row fires.
        sdk.observer->during = {};
        row.fire();
        EXPECT_EQ(sdk.journal, (Journal{row.heard}));
        // Throws only in the operation under test, so the failure cannot come from another
        // observer call.
        sdk.observer->during = [&](const std::string& operation) {
            if (operation == row.operation)
                qor::throw_general_exception("the screen is gone", qor::location("Screens.cpp", 11, 7));
        };
        // The text must keep the observer's own message and add both the note naming the account
        // and the source name of the sub-interface.
        const std::string failure = PreferenceKeys::test::failureOf(row.fire);
        EXPECT_NE(failure.find("the screen is gone"), std::string::npos) << failure;
        EXPECT_NE(failure.find(row.note), std::string::npos) << failure;
        EXPECT_NE(failure.find("Softphone_Implementation_Registration"), std::string::npos) << failure;
    }
    // A record that no summary filled reaches nobody.
    sdk.observer->during = {};
    sdk.journal.clear();
    // The last row left the record set with 2 new messages; a fresh one has isSet false, and the
    // event then stops before the observer.
    agent.record = {};
    agents.voicemailChanged(qor::string("a1"));
    EXPECT_EQ(sdk.journal, Journal{});
}

// Neither the test engine's a1 nor an agent of the XMPP kind takes the request: no id comes back
// and nothing is listed.
TEST(SoftphoneImplementationRegistration, OnlyARegularSipAgentTakesASubscription)
{
    SdkEngine sdk;
    sdk.addAccount("a1");
    Call::test::CallingAgent xmpp(sdk.engine, sdk.engine.account("x1"), Registrator::AgentBase::kindXmpp);
    sdk.agents.found.push_back(&xmpp);
    Softphone::Subscription::Request request;
    request.event = "dialog";
    request.uri = "sip:bob@example.com";
    for (const char* id : {"a1", "x1"}) {
        SCOPED_TRACE(id);
        EXPECT_FALSE(registration(sdk).addSubscription(id, request).has_value());
        EXPECT_TRUE(registration(sdk).subscriptions(id).empty());
    }
    // The XMPP agent lives on the stack and ends before `sdk`, so its pointer is taken out of the
    // list first. It was added last, which is why pop_back removes the right one.
    sdk.agents.found.pop_back();
}
} // namespace

// The agents collection over the test engine with scripted agents in place of the SIP and push agents: their
// states and the features' answers are set by the test, and every call the collection makes of them is
// journalled as "<agent id> <call>".
#pragma once

#include "Registrator_TestEngine.h"

#include "FileTransfer/FileTransfer_Base.h"
#include "Registrator/Registrator_AgentForPush.h"
#include "Registrator/Registrator_AgentWithBalance.h"
#include "Registrator/Registrator_AgentWithExternalProvisioning.h"
#include "Registrator/Registrator_AgentWithNuvel.h"
#include "Registrator/Registrator_AgentWithPresence.h"
#include "Registrator/Registrator_AgentWithPush.h"
#include "Registrator/Registrator_AgentWithPushTokenReporter.h"
#include "Registrator/Registrator_AgentWithRemovalReporter.h"
#include "Registrator/Registrator_AgentWithSmartContacts.h"
#include "Registrator/Registrator_Agents.h"

#include "qor_test_incidents.h"

#include <map>
#include <string>
#include <type_traits>
#include <vector>

namespace Registrator::test
{
// "incoming/other" of a token set, each as token:appId.
inline std::string collectionTokensText(const Softphone::PushToken::TokenSet& tokens)
{
    // The incoming-call half comes first. Token "t1" with app "x" and token "t2" with app "y" read
    // "t1:x/t2:y", and a set whose four texts are empty reads ":/:", so an emptied set still
    // leaves a visible mark in the journal.
    return text(tokens.incomingCall.token) + ":" + text(tokens.incomingCall.appId) + "/" + text(tokens.other.token) +
           ":" + text(tokens.other.appId);
}

// The feature parts of a scripted agent, each journalling what the collection asks of it.
struct CollectionNuvelPart : AgentWithNuvel
{
    CollectionNuvelPart(AgentBase& agent, Journal& log) : AgentWithNuvel(agent), journal(log) {}
    void setPushTokens(const Softphone::PushToken::TokenSet& tokens) override
    {
        journal.push_back(text(mAgent.getId()) + " relay tokens " + collectionTokensText(tokens));
    }
    // This answer and the next come straight from the flags below. Tokens handed over do not
    // change them, so a test has to set and clear them itself.
    bool isRegistrarRequestOutstanding() const override { return registrarOutstanding; }
    bool isRegisteredReportOutstanding() const override { return reportOutstanding; }
    // Writes the inherited flag directly. Nothing is journalled or notified, and the two
    // outstanding answers stay as they are.
    void setReportedRegistered(bool on) { mReportedRegistered = on; }

    Journal& journal;
    bool registrarOutstanding = false;
    bool reportOutstanding = false;
};

struct CollectionRemovalPart : AgentWithRemovalReporter
{
    CollectionRemovalPart(AgentBase& agent, Journal& log) : AgentWithRemovalReporter(agent), journal(log) {}
    void setPushTokens(const Softphone::PushToken::TokenSet& tokens) override
    {
        journal.push_back(text(mAgent.getId()) + " removal tokens " + collectionTokensText(tokens));
    }
    // Independent of setPushTokens: receiving tokens neither starts nor ends a report here, only
    // the test's flag does.
    bool isReporting() const override { return reporting; }

    Journal& journal;
    bool reporting = false;
};

struct CollectionTokenReporterPart : AgentWithPushTokenReporter
{
    CollectionTokenReporterPart(AgentBase& agent, Journal& log) : AgentWithPushTokenReporter(agent), journal(log) {}
    bool reportPushTokenSet(const Softphone::PushToken::TokenSet& tokens, bool force) override
    {
        // The force flag shows only as a suffix, as in "a1 report t1:x/t2:y forced". Without it
        // the line ends at the tokens, so an exact comparison also checks that the report was not
        // forced.
        journal.push_back(text(mAgent.getId()) + " report " + collectionTokensText(tokens) + (force ? " forced" : ""));
        return true;
    }

    Journal& journal;
};

struct CollectionSmartContactsPart : AgentWithSmartContacts
{
    CollectionSmartContactsPart(AgentBase& agent, Journal& log) : AgentWithSmartContacts(agent), journal(log) {}
    void forceUpdate() override { journal.push_back(text(mAgent.getId()) + " smart contacts"); }

    Journal& journal;
};

struct CollectionBalancePart : AgentWithBalance
{
    CollectionBalancePart(AgentBase& agent, Journal& log) : AgentWithBalance(agent), journal(log) {}
    // No checker is picked: the collection's tests see only what they ask.
    void refreshFeature() override {}
    void refreshBalance(bool reschedule) override
    {
        journal.push_back(text(mAgent.getId()) + " balance");
        // The flag is kept out of the journal line, which reads the same for both values. Entry i
        // here belongs to this agent's i-th "balance" line.
        reschedules.push_back(reschedule);
    }

    Journal& journal;
    std::vector<bool> reschedules;
};

struct CollectionPushPart : AgentWithPush
{
    // Asks the agent for its context during construction, so the AgentBase part must already be
    // built when this constructor runs.
    CollectionPushPart(AgentBase& agent, Journal& log) : AgentWithPush(agent, agent.getContext()), journal(log) {}
    bool collectPendingCall(const CallPush& payload, qor::array_const_ref<char> media,
                            qor::array_const_ref<char> displayName, qor::array_const_ref<char> pushId) override
    {
        // The word "direct" tells this path from a push agent's "collect" line. The fields are
        // separated by single spaces, so an empty media or display name shows as two spaces in a
        // row.
        journal.push_back(text(mAgent.getId()) + " direct " + text(payload.callerAddress) + " " + text(media) + " " +
                          text(displayName) + " " + text(pushId));
        return true;
    }
    void failReportedCalls() override { journal.push_back(text(mAgent.getId()) + " fail reported calls"); }
    bool cancelCallAsAnsweredElsewhere(qor::array_const_ref<char> pushId) override
    {
        // Neither cancel operation checks that a call with this push id was ever reported. Both
        // return true for whatever id they get, and the line is the only trace.
        journal.push_back(text(mAgent.getId()) + " answered elsewhere " + text(pushId));
        return true;
    }
    bool cancelCallAsMissed(qor::array_const_ref<char> pushId) override
    {
        journal.push_back(text(mAgent.getId()) + " missed " + text(pushId));
        return true;
    }

    Journal& journal;
};

// A push agent is its own push part.
struct NoPushPart
{
    // Takes the same arguments as CollectionPushPart and drops them, so the one initialiser list
    // in CollectionScripted compiles with either part.
    NoPushPart(AgentBase&, Journal&) {}
};
// A Base that already derives from AgentWithPush gets the empty part. A second AgentWithPush in
// the same object would make the conversion in getAgentWithPush ambiguous.
template <typename Base>
using CollectionPushPartOf = std::conditional_t<std::is_base_of_v<AgentWithPush, Base>, NoPushPart, CollectionPushPart>;

// What every scripted agent holds: a state, the feature parts, the journal.
template <typename Base>
class CollectionScripted : public Base,
                           public CollectionNuvelPart,
                           public CollectionRemovalPart,
                           public CollectionTokenReporterPart,
                           public CollectionSmartContactsPart,
                           public CollectionBalancePart,
                           public CollectionPushPartOf<Base>,
                           public AgentWithPresence,
                           public AgentWithExternalProvisioning
{
public:
    // The journal comes first and the remaining arguments go to Base unchanged. Base must stay
    // first in the list of bases: bases are built in that order, and the parts receive a reference
    // to its AgentBase, which the push part uses at once.
    template <typename... A>
    CollectionScripted(Journal& log, A&&... arguments)
        : Base(std::forward<A>(arguments)...),
          CollectionNuvelPart(static_cast<AgentBase&>(*this), log),
          CollectionRemovalPart(static_cast<AgentBase&>(*this), log),
          CollectionTokenReporterPart(static_cast<AgentBase&>(*this), log),
          CollectionSmartContactsPart(static_cast<AgentBase&>(*this), log),
          CollectionBalancePart(static_cast<AgentBase&>(*this), log),
          CollectionPushPartOf<Base>(static_cast<AgentBase&>(*this), log),
          AgentWithPresence(static_cast<AgentBase&>(*this)),
          AgentWithExternalProvisioning(static_cast<AgentBase&>(*this)),
          mJournal(log)
    {
    }
    ~CollectionScripted() override
    {
        // Written at the start of destruction, while the id can still be read and before the parts
        // and Base are torn down. The journal must therefore outlive the agent.
        mJournal.push_back(text(AgentBase::getId()) + " deleted");
        AgentBase::cancelPosted();
    }

    qor::auto_ptr<Call::Base> makeCall(AgentBase::CallEventPointer, const Call::DesiredMedia&) override
    {
        // No call is made: the caller gets an empty pointer, and the event and the desired media
        // are ignored.
        mJournal.push_back(text(AgentBase::getId()) + " makeCall");
        return {};
    }
    qor::auto_ptr<Call::Base> readIncomingCall() override { return std::move(waitingCall); }
    qor::auto_ptr<FileTransfer::Base> readIncomingFileTransfer() override { return std::move(waitingTransfer); }
    AgentState getCurrentState() const override { return state; }
    // Incoming readiness follows the scripted state, while outgoing readiness does not: an agent
    // in NotRegistered is not ready for incoming calls but still accepts outgoing ones.
    bool isReadyForIncomingCalls() const override { return state == AgentState::Registered; }
    bool isReadyForOutgoingCalls() const override { return true; }
    void refresh() override
    {
        mJournal.push_back(text(AgentBase::getId()) + " refresh");
        // The qualified name runs AgentBase's own version after journalling. For a push agent this
        // means that an override in AgentForPush would be bypassed; onAccountRemoved below works
        // the same way.
        AgentBase::refresh();
    }
    // Journals only. Unlike refresh, it does not go on to the base's work.
    void periodicCheck() override { mJournal.push_back(text(AgentBase::getId()) + " periodic"); }
    void onAccountRemoved() override
    {
        mJournal.push_back(text(AgentBase::getId()) + " account removed");
        AgentBase::onAccountRemoved();
    }

    // The getters from here on return the agent itself, converted to the matching feature base. A
    // scripted agent thus has all these features whatever its account's values say, and the const
    // and non-const forms give the same object.
    AgentWithNuvel* getAgentWithNuvel() override { return this; }
    const AgentWithNuvel* getAgentWithNuvel() const override { return this; }
    AgentWithRemovalReporter* getAgentWithRemovalReporter() override { return this; }
    const AgentWithRemovalReporter* getAgentWithRemovalReporter() const override { return this; }
    AgentWithPushTokenReporter* getAgentWithPushTokenReporter() override { return this; }
    const AgentWithPushTokenReporter* getAgentWithPushTokenReporter() const override { return this; }
    AgentWithSmartContacts* getAgentWithSmartContacts() override { return this; }
    const AgentWithSmartContacts* getAgentWithSmartContacts() const override { return this; }
    AgentWithBalance* getAgentWithBalance() override { return this; }
    const AgentWithBalance* getAgentWithBalance() const override { return this; }
    AgentWithPush* getAgentWithPush() override { return this; }
    const AgentWithPush* getAgentWithPush() const override { return this; }
    AgentWithPresence* getAgentWithPresence() override { return this; }
    const AgentWithPresence* getAgentWithPresence() const override { return this; }
    AgentWithExternalProvisioning* getAgentWithExternalProvisioning() override { return this; }
    const AgentWithExternalProvisioning* getAgentWithExternalProvisioning() const override { return this; }

    // Sets the state and reports it, as the agent's registration does.
    void report(AgentState next)
    {
        // The state is set before the notification, so a listener that asks getCurrentState sees
        // the new one. Reporting the same state twice raises twice, and assigning `state` directly
        // changes the answers without raising.
        state = next;
        AgentBase::raise(AgentBase::notifications().onRegistrationStateChanged, AgentBase::getId());
    }

    AgentState state = AgentState::NotRegistered;
    // What `readIncomingCall` hands out once.
    qor::auto_ptr<Call::Base> waitingCall;
    // What `readIncomingFileTransfer` hands out once.
    qor::auto_ptr<FileTransfer::Base> waitingTransfer;

protected:
    // A reference of its own under another name: several parts have a member called `journal`, so
    // that name alone would be ambiguous in this class.
    Journal& mJournal;
};

class CollectionRegularAgent : public CollectionScripted<AgentBase>
{
public:
    // The agent is constructed under the account's id, the same text that keys `made` in the
    // collection.
    CollectionRegularAgent(Journal& log, Softphone::Context& context, const Account& account,
                           AgentController* controller)
        : CollectionScripted<AgentBase>(log, AgentBase::kindRegular, account.id, context, controller, account)
    {
    }
};

class CollectionPushAgent : public CollectionScripted<AgentForPush>
{
public:
    // The id is derived from the account's selector by pushAgentId, so look for that id, not the
    // account's, at the start of this agent's journal lines.
    CollectionPushAgent(Journal& log, Softphone::Context& context, const Account& account, AgentController* controller)
        : CollectionScripted<AgentForPush>(log, AgentForPush::pushAgentId(account.getSelector()), context, controller,
                                           account)
    {
    }
    bool collectPendingCall(const CallPush& payload, qor::array_const_ref<char> media,
                            qor::array_const_ref<char> displayName, qor::array_const_ref<char> pushId) override
    {
        // The line is written before the answer is given, so a refused call (`collects` false) is
        // journalled just like an accepted one.
        mJournal.push_back(text(getId()) + " collect " + text(payload.callerAddress) + " " + text(media) + " " +
                           text(displayName) + " " + text(pushId));
        return collects;
    }
    bool hasActiveCall() const override { return activeCall; }
    bool isReadyToDie() override { return readyToDie; }
    void addExtraHeader(qor::array_const_ref<char> method, qor::array_const_ref<char> responseClass,
                        qor::array_const_ref<char> name, qor::array_const_ref<char> value) override
    {
        // Method "INVITE", class "200", name "X-A" and value "1" end as "extra header INVITE/200
        // X-A: 1". The removal below writes "no extra header INVITE/200 X-A", with no value.
        mJournal.push_back(text(getId()) + " extra header " + text(method) + "/" + text(responseClass) + " " +
                           text(name) + ": " + text(value));
    }
    void removeExtraHeader(qor::array_const_ref<char> method, qor::array_const_ref<char> responseClass,
                           qor::array_const_ref<char> name) override
    {
        mJournal.push_back(text(getId()) + " no extra header " + text(method) + "/" + text(responseClass) + " " +
                           text(name));
    }

    // The three answers are independent of each other: setting an active call does not make
    // readyToDie false, so a test sets each one that matters to it.
    bool activeCall = false;
    bool readyToDie = false;
    bool collects = true;
};

// The journal outlives the collection, whose agents write to it while they go.
struct CollectionJournal
{
    // Held in a base listed before Agents because bases are destroyed in reverse order. As a plain
    // member of CollectionUnderTest it would be gone before the Agents part is destroyed, and the
    // agents' "deleted" lines would go to a dead object.
    Journal journal;
};

// The collection over the test engine; with `scripted` set, SIP accounts get scripted agents.
class CollectionUnderTest : public CollectionJournal, public Agents
{
public:
    explicit CollectionUnderTest(Softphone::Context& engineContext) : Agents(engineContext), context(&engineContext) {}

    Softphone::Context* context;
    // Read each time an agent is constructed, so a change affects later agents and leaves those
    // already made as they are.
    bool scripted = false;
    // Making an agent raises.
    bool failing = false;
    // The scripted agents made, by account id, the last one of each id.
    std::map<std::string, CollectionRegularAgent*> made;

    // The push agents that the collection made, and the accounts they were made over.
    std::vector<CollectionPushAgent*> pushAgentsMade;
    // Copies taken at construction, at the same index as the agent in pushAgentsMade. Agents added
    // by addPushAgentScript appear in neither list.
    std::vector<Account> pushAccounts;
    // Copied into each push agent as the collection constructs it. To change the answer of an
    // existing agent, set its own `collects`.
    bool pushAgentsCollect = true;

    CollectionPushAgent* addPushAgentScript(const Account& account)
    {
        CollectionPushAgent* agent = new CollectionPushAgent(journal, *context, account, this);
        // Ownership passes to the collection here. The pointer returned below is for scripting
        // only and must not be deleted or used once the collection has dropped the agent.
        addPushAgent(qor::auto_ptr<AgentForPush>(agent));
        return agent;
    }

protected:
    qor::auto_ptr<AgentBase> constructAgent(Softphone::Account::Type type, const Account& account) override
    {
        // Checked first, so it raises for accounts of each type, with or without `scripted`. Push
        // agents are constructed below without looking at it.
        if (failing)
            qor::throw_general_exception("no agent today", QOR_LOCATION);
        if (!scripted || type != Softphone::Account::Type::sip)
            return Agents::constructAgent(type, account);
        CollectionRegularAgent* agent = new CollectionRegularAgent(journal, *context, account, this);
        // A second agent for the same account id replaces the entry, so a pointer read from the
        // map earlier may refer to an agent that has since been deleted.
        made[text(account.id)] = agent;
        return qor::auto_ptr<AgentBase>(agent);
    }
    qor::auto_ptr<AgentForPush> constructPushAgent(qor::array_const_ref<char> selector, const AgentId& key,
                                                   const Account& account, AgentWithPush*) override
    {
        // Shows the key and selector that the collection passed in, before the agent exists. The
        // agent works out its own id from the account, and the last argument, the AgentWithPush,
        // is ignored.
        journal.push_back("push agent " + text(key) + " for " + text(selector));
        CollectionPushAgent* agent = new CollectionPushAgent(journal, *context, account, this);
        agent->collects = pushAgentsCollect;
        // A plain pointer beside the owner returned below: the list does not keep the agent alive,
        // so its entries are usable only while the collection holds them.
        pushAgentsMade.push_back(agent);
        pushAccounts.push_back(account);
        return qor::auto_ptr<AgentForPush>(agent);
    }
};

// The texts of the entries that the engine log lines make, in order.
inline std::vector<std::string> collectionLogLines(const qor_test::incident_recorder& recorder)
{
    std::vector<std::string> out;
    // Both conditions must hold: an info entry that carries attributes is left out, and so is an
    // entry of another level without them.
    for (const qor_test::logged_entry& entry : recorder.entries())
        if (entry.level == qor::incident::level::info && entry.attributes.empty())
            out.push_back(entry.message);
    return out;
}

// Those of the lines that begin with the text.
inline std::vector<std::string> collectionLogLinesStartingWith(const qor_test::incident_recorder& recorder,
                                                               const std::string& start)
{
    std::vector<std::string> out;
    // Searching backwards from position 0 can match only at the very beginning, so this is a
    // prefix test: "call" finds "call a1" but not "no call a1". An empty start keeps each line.
    for (const std::string& line : collectionLogLines(recorder))
        if (line.rfind(start, 0) == 0)
            out.push_back(line);
    return out;
}

} // namespace Registrator::test

/*
 * Keeps the live agents in a map keyed by account id and brings them into line with the settings,
 * the licence consent and the push tokens. updateAgent decides for one account whether to create,
 * update, replace or retire its agent, and updateAll applies it to the settings' accounts and to
 * leftover agents. A new agent is built, wired to handlers here and then refreshed; a retired one
 * leaves the map for mDeadAgents, which a posted sweep deals with. Notifications from agents pass
 * through these handlers to the registered listeners. Queries go through findAgent, which checks
 * the thread and finds live agents alone.
 */
#include "Registrator/Registrator_Agents.h"

#include "Account/Account_Xml.h"
#include "Account/Registrator_Account.h"
#include "Blf/Blf_Sources.h"
#include "FileTransfer/FileTransfer_Repository.h"
#include "Logging/Logging_Facility.h"
#include "Messaging/Messaging_ActivationAgent.h"
#include "Messaging/Messaging_FileTransferMsrp.h"
#include "PreferenceKeys/PreferenceKeys_KeysBase.h"
#include "PreferenceKeys/PreferenceKeys_Settings.h"
#include "Registrator/Registrator_Agent.h"
#include "Registrator/Registrator_AgentForGsm.h"
#include "Registrator/Registrator_AgentForPush.h"
#include "Registrator/Registrator_AgentWithDialogInfo.h"
#include "Registrator/Registrator_XmppAgent.h"
#include "Softphone/Softphone_Engine.h"
#include "core/qor_exception.h"
#include "core/qor_format.h"
#include "core/qor_incident.h"
#include "core/qor_message.h"
#include "core/qor_message_loop.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace Registrator
{
namespace
{
// Kinds are C strings compared by content, so equal text from different places matches. Neither
// side may be null.
bool isKind(const AgentBase& agent, const char* kind) noexcept
{
    return std::strcmp(agent.getKind(), kind) == 0;
}

// The feature parts that the wiring reaches directly, also where the agent's accessor answers null.
AgentWithNuvel* nuvelPartOf(AgentBase& agent)
{
    // The cast asks for the type itself and gives null for an agent that lacks this part.
    return dynamic_cast<AgentWithNuvel*>(&agent);
}

AgentWithBalance* balancePartOf(AgentBase& agent)
{
    return dynamic_cast<AgentWithBalance*>(&agent);
}

// Runs inside updateAgent's catch block. Formatting the text can itself throw, and an exception
// leaving a noexcept function would end the program, so it is swallowed here.
void noteUpdating(qor::exception& e, qor::array_const_ref<char> id) noexcept
{
    try {
        qor::exception::context_chain::add(e.context, QOR_LOCATION, qor::formatted("updating account %{}", id));
    } catch (...) {
        // Without memory for the note the exception travels on without it.
    }
}
} // namespace

// Only the address of the engine is kept, so the engine must outlive this object. The first sweep
// is posted at once.
Agents::Agents(Softphone::Engine& context) : mContext(&context)
{
    postSweep();
}

Agents::~Agents()
{
    // Posted messages call back into this object, so they are cancelled before its members are
    // taken apart. This works because each post here passes this as the message's target; a new
    // post must do the same.
    qor::message_loop::cancel_all_for(this);
    unsubscribeFromHistory();
    releaseFetches();
    mBackgroundRegistrations.clear();
    mDeadAgents.clear();
    mAgents.clear();
}

// The message is posted for a single run, so another sweep needs another call of this method. The
// returned handle stays in mSweepTimer.
void Agents::postSweep()
{
    mSweepTimer = qor::message_loop::post(
        qor::make_fun_message(QOR_LOCATION, qor::callback<void()>(this, &Agents::sweepDeadAgents)),
        sweepPeriodMilliseconds, qor::message::dispatcher::once, this, nullptr);
}

// Builds the agent for one settings element, or gives null if it cannot. A GSM agent skips the
// validity test and the wiring; SIP and XMPP agents need a valid account and get both. The caller
// puts the result into mAgents.
qor::auto_ptr<AgentBase> Agents::newAgentForXml(const Softphone::Account::Xml& element)
{
    const Account account = makeAccount(element, *mContext);
    const Softphone::Account::Type type = element.getType();
    qor::auto_ptr<AgentBase> agent;
    // GSM is tested first so that its account does not have to pass isValid.
    if (type == Softphone::Account::Type::gsm) {
        agent = constructAgent(type, account);
    } else if ((type == Softphone::Account::Type::sip || type == Softphone::Account::Type::xmpp) && account.isValid() &&
               (agent = constructAgent(type, account))) {
        wire(*agent);
        // The closure keeps the account id, whatever the notification passes.
        agent->notifications().onBlfListChanged = [this, id = qor::string(account.id)](const AgentId&) {
            blfListChanged(id);
        };
        // Asked for through the accessor, as an agent need not have dialog info. The closure owns
        // its copy of the id for the same reason as above.
        if (AgentWithDialogInfo* dialogInfo = agent->getAgentWithDialogInfo())
            dialogInfo->setDialogInfoCallback([this, id = qor::string(account.id)] { dialogInfoChanged(id); });
    } else {
        // Reached for an unknown type, an invalid account, or a SIP or XMPP agent that
        // constructAgent did not deliver.
        Logging::log("the following account is not valid and agent has not been created");
        account.dump();
        return {};
    }
    // Covers the GSM branch, whose result has not been tested yet.
    if (!agent)
        return {};
    if (AgentWithPresence* presence = agent->getAgentWithPresence())
        presence->listener = [](qor::array_const_ref<char>) {};
    // Comes last so that whatever the agent raises from here on meets handlers that are already in
    // place.
    agent->refresh();
    return agent;
}

// Maps the account type to its agent class and answers null for other types, which newAgentForXml
// reports as a failure. A new type needs a branch here and one in newAgentForXml.
qor::auto_ptr<AgentBase> Agents::constructAgent(Softphone::Account::Type type, const Account& account)
{
    if (type == Softphone::Account::Type::gsm)
        return qor::auto_ptr<AgentBase>(new AgentForGsm(*mContext, account.id, this, account));
    if (type == Softphone::Account::Type::sip)
        return qor::auto_ptr<AgentBase>(new Agent(*mContext, account.id, this, account, this));
    if (type == Softphone::Account::Type::xmpp)
        return qor::auto_ptr<AgentBase>(new XmppAgent(*mContext, account.id, this, account, this));
    return {};
}

// Connects one agent's notifications to this object. The handlers hold this, so they must not run
// after it is destroyed. The lambdas read mListeners when they are called, so a listener
// registered after the wiring is still reached.
void Agents::wire(AgentBase& agent)
{
    AgentBase::Notifications& n = agent.notifications();
    n.onRegistrationStateChanged = qor::callback<void(const AgentId&)>(this, &Agents::agentRegStateChanged);
    n.onIncomingCall = qor::callback<void(const AgentId&)>(this, &Agents::incomingCall);
    n.onIncomingFileTransfer = qor::callback<void(const AgentId&)>(this, &Agents::incomingFileTransfer);
    n.onIncomingMessage = qor::callback<void(MessageEventPointer)>(this, &Agents::incomingMessage);
    // Looked up once, for the handlers here and for the tokens at the end.
    AgentWithNuvel* nuvel = nuvelPartOf(agent);
    if (nuvel) {
        nuvel->pushedCallsHandler = [this](const qor::string& selector) {
            AgentBase::raise(mListeners.pushedCalls, selector);
        };
        nuvel->pushedMessagesHandler = qor::callback<void(const qor::string&)>(this, &Agents::pushedMessagesArrived);
        nuvel->clockOffsetHandler = [this](const qor::string& selector) {
            AgentBase::raise(mListeners.clockOffset, selector);
        };
        nuvel->missedCallsHandler = [this](const qor::string& selector) {
            AgentBase::raise(mListeners.missedCalls, selector);
        };
    }
    n.onCallEvents =
        qor::callback<void(const AgentId&, const qor::array<CallEventPointer>&)>(this, &Agents::callEvents);
    if (AgentWithBalance* balance = balancePartOf(agent))
        balance->setListener([this](const qor::string& accountId) { AgentBase::raise(mListeners.balance, accountId); });
    n.onVoicemailChanged = qor::callback<void(const AgentId&)>(this, &Agents::voicemailChanged);
    n.onRegistrationError = qor::callback<void(const AgentId&, const qor::error&)>(this, &Agents::registrationError);
    n.onDoNotDisturbChanged = qor::callback<void(const AgentId&)>(this, &Agents::doNotDisturbChanged);
    n.onUploadProgress = qor::callback<void(const AttachmentProgressInfo&)>(this, &Agents::uploadProgress);
    n.onDownloadProgress = qor::callback<void(const AttachmentProgressInfo&)>(this, &Agents::downloadProgress);
    n.onDownloadFinished = [this](const AttachmentInfo& info) { AgentBase::raise(mListeners.downloadFinished, info); };
    n.onComposingInfo = [this](const Softphone::Messaging::InboundComposingInfo& info) {
        AgentBase::raise(mListeners.composing.get(), info);
    };
    // An agent created after the tokens became known would otherwise wait for the next
    // pushTokensChanged. An empty set is not sent to a new agent, which has no earlier tokens to
    // withdraw.
    const Softphone::PushToken::TokenSet tokens = mContext->getPushTokens();
    if (tokens.anySet()) {
        if (nuvel)
            nuvel->setPushTokens(tokens);
        if (AgentWithPushTokenReporter* reporter = agent.getAgentWithPushTokenReporter())
            reporter->reportPushTokenSet(tokens, false);
    }
}

// Compares what exists with what is wanted. Both: update in place or replace. Agent without wish:
// retire. Wish without agent: create. Neither: nothing happens. It may erase and insert map
// entries, so callers must not hold iterators or references into mAgents across the call.
void Agents::updateAgent(const qor::string& accountId)
{
    checkThread("Registrator::Agents::updateAgent");
    try {
        PreferenceKeys::Settings* settings = mContext->getSettings();
        const qor::xml::tree* found = settings ? settings->findAccount(accountId) : nullptr;
        // One copy of the element serves the import test, the account and a new agent.
        const Softphone::Account::Xml element = found ? Softphone::Account::Xml(*found) : Softphone::Account::Xml();
        // Imported accounts are left entirely alone: an agent is neither created, changed nor
        // removed for them here.
        if (found && element.isImported())
            return;
        // find_index gives the map's size for an unknown id, hence the bound test before at().
        const int32_t index = mAgents.find_index(accountId);
        AgentBase* agent = index < mAgents.size() ? mAgents.at(index).value.get() : nullptr;
        // Without settings no account is wanted, so an existing agent is retired.
        bool wanted = settings && settings->isAccountEnabled(accountId);
        if (wanted) {
            const PreferenceKeys::Keys* keys = mContext->getPreferenceKeys();
            // Consent counts only when a licence address is configured. With one set and no
            // agreement yet, even an enabled account gets no agent, and an existing agent is
            // retired.
            if (keys && !keys->eulaUrl.getString().empty())
                wanted = keys->eulaAgreed.get();
        }
        if (agent && wanted) {
            Account account = makeAccount(element, *mContext);
            const Account& current = agent->getAccount();
            // An agent lives as long as its selector and push relay host stay the same; other
            // changes are handed to it in place. If either differs, a new agent takes over under
            // the same account id.
            if (account.getSelector() == current.getSelector() && account.pushRelayHost() == current.pushRelayHost()) {
                agent->updateAccount(std::move(account));
                return;
            }
            // Read before removeAccount takes the agent out of the map. The count moves to the
            // replacement, which would otherwise start with its own initial value.
            const AgentWithExternalProvisioning* provisioning = agent->getAgentWithExternalProvisioning();
            const int32_t successCount = provisioning ? provisioning->successCount() : 0;
            // From here on agent, index and current must not be used for lookups: the entry is
            // erased. If no replacement can be built, the account is left without an agent.
            removeAccount(accountId);
            qor::auto_ptr<AgentBase> replacement = newAgentForXml(element);
            if (replacement) {
                if (AgentWithExternalProvisioning* next = replacement->getAgentWithExternalProvisioning())
                    next->setSuccessCount(successCount);
                mAgents.set(accountId, std::move(replacement));
            }
        } else if (agent) {
            // The account is disabled or gone, consent is missing, or there are no settings.
            removeAccount(accountId);
        } else if (wanted) {
            qor::auto_ptr<AgentBase> created = newAgentForXml(element);
            if (created)
                mAgents.set(accountId, std::move(created));
        }
    } catch (qor::exception& e) {
        // e is caught by reference and rethrown with a bare throw, so the added note travels with
        // the original exception.
        noteUpdating(e, accountId);
        throw;
    }
}

// Settings accounts come first, in settings order, then agents the settings no longer list. With
// agents A, B, C and settings B, D, the calls are B and D, then A and C, and the last two normally
// end in removal.
void Agents::updateAll()
{
    checkThread("Registrator::Agents::updateAll");
    const Softphone::Engine::NetworkLook look(*mContext);
    // Keys are copied because updateAgent may erase the very entries they come from.
    qor::array<qor::string> ids;
    ids.reserve(mAgents.size());
    for (const auto& entry : mAgents)
        if (!isKind(*entry.value, AgentBase::kindForPush))
            ids.push_back(entry.key);
    PreferenceKeys::Settings* settings = mContext->getSettings();
    const int32_t count = settings ? settings->getAccountCount() : 0;
    for (int32_t i = 0; i < count; ++i) {
        const qor::string id(settings->getAccountId(i));
        // Walking backwards keeps the indexes still to be visited valid after an erase.
        for (int32_t j = ids.size() - 1; j >= 0; --j)
            if (ids[j] == id)
                ids.erase(j);
        updateAgent(id);
    }
    for (const qor::string& id : ids)
        updateAgent(id);
}

// Takes the agent out of service without destroying it: it moves to mDeadAgents and can still
// report registration changes. An unknown id does nothing beyond the log line. agentId is read
// again at the end, so it must not refer to the map's own key.
void Agents::removeAccount(const qor::string& agentId)
{
    checkThread("Registrator::Agents::removeAccount");
    Logging::log(qor::formatted("Agents::removeAccount: %{}\n", agentId));
    const int32_t index = mAgents.find_index(agentId);
    if (index == mAgents.size())
        return;
    // Ownership is taken out before the erase, which would otherwise destroy the agent along with
    // its entry.
    qor::auto_ptr<AgentBase> agent = std::move(mAgents.at(index).value);
    mAgents.erase(index);
    AgentBase::Notifications& n = agent->notifications();
    n.onIncomingMessage = {};
    // Registration changes now go to the handler for dead agents, so they are not taken for those
    // of a live account with the same id.
    n.onRegistrationStateChanged = qor::callback<void(const AgentId&)>(this, &Agents::deadAgentRegStateChanged);
    n.onIncomingCall = {};
    n.onVoicemailChanged = {};
    if (AgentWithBalance* balance = agent->getAgentWithBalance())
        balance->setListener({});
    if (AgentWithPresence* presence = agent->getAgentWithPresence())
        presence->listener = {};
    // Called after the handlers are changed, so state changes it causes already take the dead
    // agent's path.
    agent->onAccountRemoved();
    mDeadAgents.push_back(std::move(agent));
    Logging::log(qor::formatted("Agents::removeAgent: %{} removed!\n", agentId));
}

// Files the agent under its own id, which findPushAgent derives from the account's selector. A
// null pointer is ignored.
void Agents::addPushAgent(qor::auto_ptr<AgentForPush> agent)
{
    checkThread("Registrator::Agents::addPushAgent");
    if (!agent)
        return;
    // Copied before the move below, which leaves the pointer empty.
    const qor::string id = agent->getId();
    mAgents.set(id, qor::auto_ptr<AgentBase>(std::move(agent)));
}

// Applies changed preferences step by step: tokens, accounts, messaging activation. The agents are
// notified last, so those just created hear of the change too and those just retired do not.
void Agents::settingsChanged()
{
    checkThread("Registrator::Agents::settingsChanged");
    const PreferenceKeys::Keys* keys = mContext->getPreferenceKeys();
    if (!keys)
        return;
    // Without the relay the agents report and keep no tokens.
    if (keys->nuvelDisabled.isChanged() && keys->nuvelDisabled.get())
        pushTokensChanged({});
    // Fetching follows updateAll because consent may have only now brought the agents into being.
    if (keys->eulaAgreed.isChanged()) {
        updateAll();
        fetchNewMessages({});
    }
    if (keys->icm.isChanged() || keys->regLocationPolicy.isChanged())
        updateAll();
    const Softphone::Messaging::ActivationAgent* activation = mContext->getMessagingActivationAgent();
    // Both are needed: the stored state changed in this round, and the activation agent is in its
    // Active state now. A settings change with unchanged activation posts nothing.
    if (keys->messagingActivation.msgActivationState.isChanged() && activation &&
        activation->state() == Softphone::Messaging::ActivationAgent::Active) {
        // Reporting runs from the message loop, after this method has returned, and the fetch
        // follows after a delay. The destructor cancels both if they are still pending.
        qor::message_loop::post(
            qor::make_fun_message(QOR_LOCATION, qor::callback<void()>(this, &Agents::reportTokensAfterActivation)), 0,
            qor::message::dispatcher::immediate, this, nullptr);
        qor::message_loop::post(
            qor::make_fun_message(QOR_LOCATION, qor::callback<void()>([this] { fetchNewMessages({}); })),
            activationFetchDelayMilliseconds, qor::message::dispatcher::once, this, nullptr);
    }
    // Walks by index and reads the size afresh each turn, so no iterator can go stale if a call
    // changes the map.
    for (int32_t i = 0; i < mAgents.size(); ++i)
        mAgents.at(i).value->notifySettingsChanged();
}

// Reads the tokens when the message runs, not when it was posted. The flag is true here, while
// wire and pushTokensChanged pass false.
void Agents::reportTokensAfterActivation()
{
    const Softphone::PushToken::TokenSet tokens = mContext->getPushTokens();
    if (!tokens.anySet())
        return;
    for (int32_t i = 0; i < mAgents.size(); ++i)
        if (AgentWithPushTokenReporter* reporter = mAgents.at(i).value->getAgentWithPushTokenReporter())
            reporter->reportPushTokenSet(tokens, true);
}

// Hands the set to each part of an agent that takes tokens. Unlike wire it passes an empty set on
// as well, since that is how settingsChanged withdraws the tokens.
void Agents::pushTokensChanged(const Softphone::PushToken::TokenSet& tokens)
{
    checkThread("Registrator::Agents::pushTokensChanged");
    for (int32_t i = 0; i < mAgents.size(); ++i) {
        AgentBase& agent = *mAgents.at(i).value;
        if (AgentWithPushTokenReporter* reporter = agent.getAgentWithPushTokenReporter())
            reporter->reportPushTokenSet(tokens, false);
        if (AgentWithNuvel* nuvel = agent.getAgentWithNuvel())
            nuvel->setPushTokens(tokens);
        // Smart contacts receive no tokens themselves; they are told to update once the reporter
        // and the Nuvel part have the new set.
        if (AgentWithSmartContacts* smart = agent.getAgentWithSmartContacts())
            smart->forceUpdate();
        if (AgentWithRemovalReporter* removal = agent.getAgentWithRemovalReporter())
            removal->setPushTokens(tokens);
    }
}

// Push agents share the map, so they are told as well.
void Agents::networkParametersChanged(Softphone::Network::Type type, const qor::network::interface_snapshot& interfaces)
{
    checkThread("Registrator::Agents::networkParametersChanged");
    for (int32_t i = 0; i < mAgents.size(); ++i)
        mAgents.at(i).value->notifyNetworkChanged(type, interfaces);
}

// The lookup behind nearly all queries here. It gives null for an unknown id and for a retired
// agent. The map keeps ownership, so the pointer should not be kept across updateAgent or
// removeAccount.
AgentBase* Agents::findAgent(qor::array_const_ref<char> id) const
{
    checkThread("Registrator::Agents::findAgent");
    const auto* entry = mAgents.find_entry(id);
    return entry ? entry->value.get() : nullptr;
}

// Narrows findAgent to one kind; an agent of another kind under that id counts as not found.
AgentBase* Agents::findWithKind(qor::array_const_ref<char> id, const char* kind) const
{
    AgentBase* agent = findAgent(id);
    return agent && isKind(*agent, kind) ? agent : nullptr;
}

Agent* Agents::findSipAgent(qor::array_const_ref<char> id) const
{
    // The cast accepts null, so an unknown id simply gives null.
    return dynamic_cast<Agent*>(findWithKind(id, AgentBase::kindRegular));
}

AgentForPush* Agents::findPushAgent(const Account& account) const
{
    // A push agent is filed under an id made from the selector, not under the account id. The
    // static cast does no check of its own and rests on the kind test in findWithKind.
    return static_cast<AgentForPush*>(
        findWithKind(AgentForPush::pushAgentId(account.getSelector()), AgentBase::kindForPush));
}

// The pointer leads into the agent's own account, so it shares the agent's lifetime.
const Account* Agents::findAccount(qor::array_const_ref<char> id) const
{
    const AgentBase* agent = findAgent(id);
    return agent ? &agent->getAccount() : nullptr;
}

// Compares without regard to case and returns the first match in map order. Only regular and XMPP
// agents take part.
AgentBase* Agents::findAgentBySelector(qor::array_const_ref<char> selector) const
{
    // Without this test an empty selector could match an account whose own selector is empty.
    if (selector.empty())
        return nullptr;
    for (const auto& entry : mAgents) {
        const AgentBase& agent = *entry.value;
        if (!isKind(agent, AgentBase::kindRegular) && !isKind(agent, AgentBase::kindXmpp))
            continue;
        if (qor::array_const_ref<char>::equals_nocase(agent.getAccount().getSelector(), selector))
            return entry.value.get();
    }
    return nullptr;
}

qor::string Agents::findAccountIdBySelector(qor::array_const_ref<char> selector) const
{
    const AgentBase* agent = findAgentBySelector(selector);
    // An empty string means that no agent matched.
    return agent ? qor::string(agent->getAccount().id) : qor::string();
}

// Like the queries after it, this treats an unknown id as an ordinary case and answers with false,
// null or an empty value.
bool Agents::isMessagingAvailable(qor::array_const_ref<char> id) const
{
    const AgentBase* agent = findAgent(id);
    return agent && agent->isMessagingConfigured();
}

Softphone::Messaging::IncomingTransport::Base* Agents::getIncomingTransport(qor::array_const_ref<char> id) const
{
    AgentBase* agent = findAgent(id);
    return agent ? agent->getIncomingMessagingTransport() : nullptr;
}

Softphone::Messaging::OutgoingTransport::Base* Agents::getOutgoingTransport(qor::array_const_ref<char> id) const
{
    AgentBase* agent = findAgent(id);
    return agent ? agent->getOutgoingMessagingTransport() : nullptr;
}

Softphone::Messaging::GroupManagementTransport::Interface*
Agents::getGroupManagementTransport(qor::array_const_ref<char> id) const
{
    AgentBase* agent = findAgent(id);
    return agent ? agent->getGroupManagementTransport() : nullptr;
}

Softphone::Messaging::MediaUpload::Agent* Agents::getMediaUploadAgent(qor::array_const_ref<char> id) const
{
    AgentBase* agent = findAgent(id);
    return agent ? agent->getMediaUploadAgent() : nullptr;
}

Softphone::Messaging::MediaDownload::Agent* Agents::getMediaDownloadAgent(qor::array_const_ref<char> id) const
{
    AgentBase* agent = findAgent(id);
    return agent ? agent->getMediaDownloadAgent() : nullptr;
}

bool Agents::isReadyForIncomingCalls(qor::array_const_ref<char> id) const
{
    const AgentBase* agent = findAgent(id);
    return agent && agent->isReadyForIncomingCalls();
}

bool Agents::isReadyForOutgoingCalls(qor::array_const_ref<char> id) const
{
    const AgentBase* agent = findAgent(id);
    return agent && agent->isReadyForOutgoingCalls();
}

bool Agents::hasMsrpHost(qor::array_const_ref<char> id) const
{
    const AgentBase* agent = findAgent(id);
    return agent && agent->hasMsrpHost();
}

bool Agents::isDoNotDisturb(qor::array_const_ref<char> id) const
{
    AgentBase* agent = findAgent(id);
    return agent && agent->isDoNotDisturb();
}

AgentState Agents::getRegistrationState(qor::array_const_ref<char> id) const
{
    const AgentBase* agent = findAgent(id);
    // None also covers an id without an agent, so callers cannot tell that from an agent whose
    // state is None.
    return agent ? agent->getCurrentState() : AgentState::None;
}

// An unknown id and an agent without dialog info both give a default result.
BlfQueryResult Agents::getDialogInfo(qor::array_const_ref<char> id, qor::array_const_ref<char> entity) const
{
    AgentBase* agent = findAgent(id);
    AgentWithDialogInfo* dialogInfo = agent ? agent->getAgentWithDialogInfo() : nullptr;
    return dialogInfo ? dialogInfo->get(entity) : BlfQueryResult{};
}

// Returns a reference to the agent's record, or to a shared empty one that lives until the program
// ends. With vmcheck off the empty record is returned even if the agent holds counts. Copy the
// record if it has to survive a change of agents.
const Voicemail::Record& Agents::getVoicemail(qor::array_const_ref<char> id) const
{
    static const Voicemail::Record empty;
    AgentBase* agent = findAgent(id);
    const PreferenceKeys::Keys* keys = mContext->getPreferenceKeys();
    if (!agent || !keys || !keys->vmcheck.get())
        return empty;
    const Voicemail::Record* record = agent->getVoicemailRecord();
    return record ? *record : empty;
}

void Agents::refreshBalance(qor::array_const_ref<char> id)
{
    AgentBase* agent = findAgent(id);
    // Passes true for this single request, whereas refreshAllBalances passes false.
    if (AgentWithBalance* balance = agent ? agent->getAgentWithBalance() : nullptr)
        balance->refreshBalance(true);
}

bool Agents::mayActiveAccountCommunicate()
{
    const PreferenceKeys::Settings* settings = mContext->getSettings();
    const Account* account =
        settings && settings->hasActiveAccount() ? findAccount(settings->getActiveAccountId()) : nullptr;
    // Without an active account, or without an agent for it, the answer is true; an account that
    // is found is put to isCommunicationAllowed.
    return !account || isCommunicationAllowed(*account);
}

Softphone::Contacts::SmartContactsInterface* Agents::activeSmartContacts()
{
    const PreferenceKeys::Settings* settings = mContext->getSettings();
    // The account id is read only after hasActiveAccount has confirmed there is one.
    AgentBase* agent = settings && settings->hasActiveAccount() ? findAgent(settings->getActiveAccountId()) : nullptr;
    return agent ? agent->getAgentWithSmartContacts() : nullptr;
}

void Agents::refreshAllBalances()
{
    for (int32_t i = 0; i < mAgents.size(); ++i)
        if (AgentWithBalance* balance = mAgents.at(i).value->getAgentWithBalance())
            balance->refreshBalance(false);
}

// Takes the delay from the account as it is now; a later change of the setting does not move a
// timer already posted.
void Agents::scheduleBalanceRefresh(qor::array_const_ref<char> id)
{
    const AgentBase* agent = findAgent(id);
    if (!agent)
        return;
    // A provisioned delay beyond the timer's range waits as long as a timer can; a negative one not at all.
    const int64_t milliseconds = int64_t(agent->getAccount().balanceCheckDelayInSeconds) * 1000;
    const int32_t delay = int32_t(std::clamp<int64_t>(milliseconds, 0, std::numeric_limits<int32_t>::max()));
    // The closure owns a copy of the id, as the caller's text may be gone when the timer fires.
    // refreshBalance looks the agent up again, so an account removed meanwhile is passed over.
    qor::message_loop::post(qor::make_fun_message(QOR_LOCATION, qor::callback<void()>([this, key = qor::string(id)] {
                                                      refreshBalance(key);
                                                  })),
                            delay, qor::message::dispatcher::once, this, nullptr);
}

qor::string Agents::getPagingAudioDevice(qor::array_const_ref<char> id) const
{
    const AgentBase* agent = findAgent(id);
    return agent ? agent->getAccount().pagingAudioDevice : qor::string();
}

// Regular SIP agents alone take these subscriptions. For any other id the request and callbacks
// are dropped, and the empty id returned tells the caller so.
qor::string Agents::addExternalSubscription(qor::array_const_ref<char> id, Softphone::Subscription::Request request,
                                            Softphone::Subscription::DataCallback data,
                                            Softphone::Subscription::StateCallback state)
{
    Agent* agent = findSipAgent(id);
    return agent ? agent->addExternalSubscription(std::move(request), std::move(data), std::move(state))
                 : qor::string();
}

qor::array<qor::string> Agents::getExternalSubscriptions(qor::array_const_ref<char> id) const
{
    const Agent* agent = findSipAgent(id);
    return agent ? agent->getExternalSubscriptionIds() : qor::array<qor::string>();
}

void Agents::removeExternalSubscription(qor::array_const_ref<char> id, qor::array_const_ref<char> subscriptionId)
{
    if (Agent* agent = findSipAgent(id))
        agent->removeExternalSubscription(subscriptionId);
}

// Sets the header on the SIP agent and, if there is one, on the push agent with the same selector,
// so the two stay alike. Without a SIP agent the push agent is not touched either.
void Agents::setNonStandardHeader(qor::array_const_ref<char> id, qor::array_const_ref<char> method,
                                  qor::array_const_ref<char> responseClass, qor::array_const_ref<char> name,
                                  qor::array_const_ref<char> value)
{
    Agent* agent = findSipAgent(id);
    if (!agent)
        return;
    agent->setNonStandardHeader(method, responseClass, name, value);
    if (AgentForPush* push = findPushAgent(agent->getAccount()))
        push->addExtraHeader(method, responseClass, name, value);
}

// Mirrors setNonStandardHeader and must reach the same two agents, or the header would live on in
// the push agent.
void Agents::removeNonStandardHeader(qor::array_const_ref<char> id, qor::array_const_ref<char> method,
                                     qor::array_const_ref<char> responseClass, qor::array_const_ref<char> name)
{
    Agent* agent = findSipAgent(id);
    if (!agent)
        return;
    agent->removeNonStandardHeader(method, responseClass, name);
    if (AgentForPush* push = findPushAgent(agent->getAccount()))
        push->removeExtraHeader(method, responseClass, name);
}

// Gives a null handle when no agent matches, the agent has no provisioning part, no address is
// configured, or a request is still pending. The completion is then discarded without being
// called, so the caller has to test the handle.
qor::auto_ptr<AgentWithExternalProvisioning::RequestHandle>
Agents::requestExternalProvisioning(qor::array_const_ref<char> selector,
                                    AgentWithExternalProvisioning::Completion completion)
{
    AgentBase* agent = findAgentBySelector(selector);
    AgentWithExternalProvisioning* provisioning = agent ? agent->getAgentWithExternalProvisioning() : nullptr;
    if (!provisioning || agent->getAccount().extProv.url.empty() || provisioning->hasPendingRequest())
        return {};
    return provisioning->requestExternalProvisioning(std::move(completion));
}

// Lists pairs of monitored URI and account id, sorted and without repeats. From (b,1), (a,2),
// (a,1), (a,1) it makes (a,1), (a,2), (b,1).
qor::array<std::pair<qor::string, qor::string>> Agents::getBlfEntries() const
{
    qor::array<std::pair<qor::string, qor::string>> out;
    for (const auto& entry : mAgents) {
        const Account& account = entry.value->getAccount();
        for (const qor::string& uri : Softphone::BlfSources::monitoredUris(account))
            out.push_back({uri, qor::string(account.id)});
    }
    auto less = [](const std::pair<qor::string, qor::string>& a, const std::pair<qor::string, qor::string>& b) {
        // The account id decides between equal URIs, so one URI watched by two accounts keeps both
        // pairs.
        const int first = qor::array_const_ref<char>::compare(a.first, b.first);
        return first != 0 ? first < 0 : qor::array_const_ref<char>::compare(a.second, b.second) < 0;
    };
    std::sort(out.begin(), out.end(), less);
    qor::array<std::pair<qor::string, qor::string>> unique;
    // In sorted order a pair that is not greater than the last one kept must equal it, so one
    // comparison is enough to skip repeats.
    for (const auto& pair : out)
        if (unique.empty() || less(unique[unique.size() - 1], pair))
            unique.push_back(pair);
    return unique;
}

bool Agents::anyMessagingConfigured() const
{
    PreferenceKeys::Settings* settings = mContext->getSettings();
    if (!settings)
        return false;
    // Goes by the enabled accounts in the settings, not by the map. An enabled account may have no
    // agent, for instance while consent is missing, hence the null test.
    for (int32_t index : settings->getEnabledAccountIndexes()) {
        const AgentBase* agent = findAgent(settings->getAccountId(index));
        if (agent && agent->isMessagingConfigured())
            return true;
    }
    return false;
}

// False covers both a missing transport and a transport that refuses the update.
bool Agents::updateStream(const Softphone::Messaging::ComposingRequest& request)
{
    Softphone::Messaging::OutgoingTransport::Base* transport = getOutgoingTransport(request.accountId);
    return transport && transport->updateComposingTargets(request);
}

// Joins the entries of the enabled accounts in settings order. Accounts without an incoming
// transport add nothing.
qor::array<Softphone::Messaging::InboundComposingInfo> Agents::collectComposingInfos() const
{
    qor::array<Softphone::Messaging::InboundComposingInfo> out;
    PreferenceKeys::Settings* settings = mContext->getSettings();
    if (!settings)
        return out;
    for (int32_t index : settings->getEnabledAccountIndexes())
        if (const Softphone::Messaging::IncomingTransport::Base* transport =
                getIncomingTransport(settings->getAccountId(index)))
            for (Softphone::Messaging::InboundComposingInfo& info : transport->getActiveComposing())
                out.push_back(std::move(info));
    return out;
}

// The account's media profile decides first and the general preference after it. 1 means yes, 2
// means no, and other values leave the choice to the preference, as does an unknown id. With 0 in
// the profile and the preference on, the result is true.
bool Agents::autoVideo(qor::array_const_ref<char> id, Softphone::Network::Type network, bool send) const
{
    if (const AgentBase* agent = findAgent(id)) {
        const Account& account = agent->getAccount();
        // Every network type other than Cellular uses the wifi profile.
        const Account::MediaProfile& profile =
            network == Softphone::Network::Type::Cellular ? account.cellular : account.wifi;
        const int32_t value = send ? profile.autoSendVideo : profile.autoReceiveVideo;
        if (value == 1)
            return true;
        if (value == 2)
            return false;
    }
    // Without preferences the answer is no.
    const PreferenceKeys::Keys* keys = mContext->getPreferenceKeys();
    if (!keys)
        return false;
    return send ? keys->autoSendVideo.get() : keys->autoReceiveVideo.get();
}

bool Agents::shouldAutoSendVideo(qor::array_const_ref<char> id, Softphone::Network::Type network) const
{
    return autoVideo(id, network, true);
}

bool Agents::shouldAutoReceiveVideo(qor::array_const_ref<char> id, Softphone::Network::Type network) const
{
    return autoVideo(id, network, false);
}

void Agents::incomingFileTransfer(const AgentId& id)
{
    // A notification from an agent no longer in the map is dropped before the repository is asked.
    if (!findAgent(id))
        return;
    FileTransfer::Repository* transfers = mContext->getFileTransferRepository();
    // Taken even without listener: the repository answers the offer either way.
    const FileTransfer::Base* kept = transfers ? transfers->takeIncoming(*mContext, id) : nullptr;
    // The repository may keep nothing, or keep a transfer without an event; the listener hears of
    // neither.
    if (kept && kept->event())
        AgentBase::raise(mListeners.incomingFileTransfer, kept->event());
}

qor::auto_ptr<FileTransfer::Msrp> Agents::createOutgoingFileTransfer(FileTransfer::Base::EventPointer event)
{
    // The account id is read from the event here, before the event is moved into the agent below.
    // A null event gives a null transfer.
    Agent* agent = event ? findSipAgent(event->accountId) : nullptr;
    return agent ? agent->createOutgoingFileTransfer(std::move(event)) : qor::auto_ptr<FileTransfer::Msrp>();
}

void Agents::setIncomingFileTransferListener(qor::callback<void(FileTransfer::Base::EventPointer)> listener)
{
    mListeners.incomingFileTransfer = std::move(listener);
}

qor::auto_ptr<FileTransfer::Base> Agents::readIncomingFileTransfer(qor::array_const_ref<char> agentId)
{
    AgentBase* agent = findAgent(agentId);
    return agent ? agent->readIncomingFileTransfer() : qor::auto_ptr<FileTransfer::Base>();
}

// The listener gets its own copy of the account id, which stays valid even if it removes the agent
// during the call. The handlers below do the same.
void Agents::callEvents(const AgentId& id, const qor::array<CallEventPointer>& events)
{
    if (const AgentBase* agent = findAgent(id))
        AgentBase::raise(mListeners.callEvents, qor::string(agent->getAccount().id), events);
}

// Reached when an agent raises onVoicemailChanged, as Agent::onMessageSummary does after storing a
// new record. Only the account id is passed on; the counts can be read with getVoicemail.
void Agents::voicemailChanged(const AgentId& id)
{
    if (const AgentBase* agent = findAgent(id))
        AgentBase::raise(mListeners.voicemail, qor::string(agent->getAccount().id));
}

void Agents::registrationError(const AgentId& id, const qor::error& error)
{
    if (const AgentBase* agent = findAgent(id))
        AgentBase::raise(mListeners.registrationError, qor::string(agent->getAccount().id), error);
}

void Agents::doNotDisturbChanged(const AgentId& id)
{
    if (const AgentBase* agent = findAgent(id))
        AgentBase::raise(mListeners.doNotDisturb, qor::string(agent->getAccount().id));
}

namespace
{
// Every listener present when the call began and still present at its turn, in key order.
template <typename Signature, typename... A>
void raiseAll(const qor::id_callback_map<Signature>& listeners, const A&... arguments)
{
    // The keys are copied first because a listener may add or remove entries while it is called.
    // With keys 1, 2 and 3, if listener 1 removes 2 and adds 4, then 1 and 3 are called and 4
    // waits for the next event.
    qor::array<unsigned int> keys;
    for (const auto& entry : listeners)
        keys.push_back(entry.key);
    for (unsigned int key : keys)
        if (const qor::callback<Signature>* listener = listeners.find(key))
            AgentBase::raise(*listener, arguments...);
}
} // namespace

void Agents::uploadProgress(const AttachmentProgressInfo& info)
{
    raiseAll(mListeners.uploadProgress, info);
}

void Agents::downloadProgress(const AttachmentProgressInfo& info)
{
    raiseAll(mListeners.downloadProgress, info);
}

// Dialog info has a single listener, while blfListChanged below reaches all that are registered
// under a key. Both get the id captured when the agent was created.
void Agents::dialogInfoChanged(const qor::string& accountId)
{
    AgentBase::raise(mListeners.dialogInfo, accountId);
}

void Agents::blfListChanged(const qor::string& accountId)
{
    raiseAll(mListeners.blfListChanged, accountId);
}

// There is one slot, so a new listener replaces the previous one. The setters below that take
// nothing but a listener work the same way.
void Agents::setRegistrationStateListener(qor::callback<void(const qor::string&)> listener)
{
    mListeners.registrationState = std::move(listener);
}

// The owner is stored along with the listener, as in setComposingListener, instead of the listener
// being kept alone.
void Agents::setIncomingMessageListener(const void* owner, qor::callback<void(MessageEventPointer)> listener)
{
    mListeners.incomingMessage.set(owner, std::move(listener));
}

void Agents::setPushedCallsListener(qor::callback<void(const qor::string&)> listener)
{
    mListeners.pushedCalls = std::move(listener);
}

void Agents::setClockOffsetListener(qor::callback<void(const qor::string&)> listener)
{
    mListeners.clockOffset = std::move(listener);
}

void Agents::setCallEventsListener(
    qor::callback<void(const qor::string&, const qor::array<CallEventPointer>&)> listener)
{
    mListeners.callEvents = std::move(listener);
}

void Agents::setBalanceListener(qor::callback<void(const qor::string&)> listener)
{
    mListeners.balance = std::move(listener);
}

void Agents::setVoicemailListener(qor::callback<void(const qor::string&)> listener)
{
    mListeners.voicemail = std::move(listener);
}

void Agents::setRegistrationErrorListener(qor::callback<void(const qor::string&, const qor::error&)> listener)
{
    mListeners.registrationError = std::move(listener);
}

void Agents::setMissedCallsListener(qor::callback<void(const qor::string&)> listener)
{
    mListeners.missedCalls = std::move(listener);
}

void Agents::setPushedMessagesListener(qor::callback<void(const qor::string&)> listener)
{
    mListeners.pushedMessages = std::move(listener);
}

void Agents::setDoNotDisturbListener(qor::callback<void(const qor::string&)> listener)
{
    mListeners.doNotDisturb = std::move(listener);
}

void Agents::setDownloadFinishedListener(qor::callback<void(const AttachmentInfo&)> listener)
{
    mListeners.downloadFinished = std::move(listener);
}

void Agents::setComposingListener(const void* owner,
                                  qor::callback<void(const Softphone::Messaging::InboundComposingInfo&)> listener)
{
    mListeners.composing.set(owner, std::move(listener));
}

void Agents::setDialogInfoListener(qor::callback<void(const qor::string&)> listener)
{
    mListeners.dialogInfo = std::move(listener);
}

// The caller picks the key and needs it again for removal. Callers must use different keys within
// one kind of event, since a key leads to one listener; the key also sets the order of the calls.
void Agents::addDownloadProgressListener(unsigned int key, qor::callback<void(const AttachmentProgressInfo&)> listener)
{
    mListeners.downloadProgress.set(key, listener);
}

// May be called from within a listener: raiseAll looks each key up again at its turn, so a
// listener removed before its turn is skipped.
void Agents::removeDownloadProgressListener(unsigned int key)
{
    mListeners.downloadProgress.erase(key);
}

void Agents::addUploadProgressListener(unsigned int key, qor::callback<void(const AttachmentProgressInfo&)> listener)
{
    mListeners.uploadProgress.set(key, listener);
}

void Agents::removeUploadProgressListener(unsigned int key)
{
    mListeners.uploadProgress.erase(key);
}

// Keys here are separate from those for upload and download progress, so the same number may be
// used in each.
void Agents::addBlfListChangedListener(unsigned int key, qor::callback<void(const qor::string&)> listener)
{
    mListeners.blfListChanged.set(key, listener);
}

void Agents::removeBlfListChangedListener(unsigned int key)
{
    mListeners.blfListChanged.erase(key);
}
} // namespace Registrator

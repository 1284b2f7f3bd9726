// The root's registration sub-interface: the accounts of the settings, their agents and their events.
#include "Interface/Softphone_Implementation.h"

#include "Account/Account_Factory.h"
#include "Account/Account_Xml.h"
#include "Account/Registrator_Account.h"
#include "Blf/Blf_Sources.h"
#include "Mergeable/Mergeable_Merge.h"
#include "Mergeable/Mergeable_Source.h"
#include "Nuvel/Nuvel_Registrar.h"
#include "PreferenceKeys/PreferenceKeys_Settings.h"
#include "PushNotificationProcessor/PushNotificationProcessor_Base.h"
#include "Registrator/Registrator_AgentWithBalance.h"
#include "Registrator/Registrator_AgentWithGsmFunctions.h"
#include "Registrator/Registrator_Agents.h"
#include "WebService/WebCallback_Agent.h"
#include "core/qor_base64.h"
#include "core/qor_shared_ptr.h"

#include <cstdint>
#include <utility>

namespace Softphone
{
namespace
{
using text = qor::array_const_ref<char>;

// The key under which the agents keep this object's call-through listener.
unsigned int listenerKey(const void* owner) noexcept
{
    // Where pointers have 64 bits only the low 32 remain: 0x7f0012345678 becomes 0x12345678. The
    // constructor and the destructor must pass the same pointer, or the listener would not be
    // found for removal.
    return unsigned(reinterpret_cast<uintptr_t>(owner));
}

// Null both when there are no agents and when none belongs to the account, so callers need a
// single test.
const Registrator::AgentBase* agentOf(Context& context, text accountId)
{
    const Registrator::Agents* agents = context.getAgents();
    return agents ? agents->findAgent(accountId) : nullptr;
}

// One more step than agentOf(): an agent may exist and still offer no GSM functions, which also
// gives null.
const Registrator::AgentWithGsmFunctions* gsmFunctionsOf(Context& context, text accountId)
{
    const Registrator::AgentBase* agent = agentOf(context, accountId);
    return agent ? agent->getAgentWithGsmFunctions() : nullptr;
}

// Only a processor of this class reports missed calls; without one, or with one of another class,
// the cast gives null and the constructor and destructor skip the observer.
PushNotificationProcessor::Base* missedCallsSource(Context& context)
{
    return dynamic_cast<PushNotificationProcessor::Base*>(context.getPushNotificationProcessor().get());
}

// A rate lookup under way as the application holds it: dropping it drops the lookup.
class RateCheckHandle final : public qor::handle
{
public:
    explicit RateCheckHandle(qor::auto_ptr<Context::PendingRateCheck> check) : mCheck(std::move(check)) {}

private:
    qor::auto_ptr<Context::PendingRateCheck> mCheck;
};

// The registration sub-interface of the running root, if any: the subscriptions' callbacks may outlive the root
// that asked for them, since the agents live in the context.
Implementation::Registration* runningRegistration() noexcept
{
    Implementation* root = Implementation::instance();
    // The cast down relies on the root's registration member being an object of this
    // implementation. Null while no root runs or its sub-interface is not set.
    return root && root->registration ? static_cast<Implementation::Registration*>(root->registration.get()) : nullptr;
}
} // namespace

// Binds the listeners to this object by plain pointer, so the destructor has to take back each one
// made here; a listener added here needs its counterpart there.
Implementation::Registration::Registration(Implementation& root) : SubInterface(root, "registration")
{
    // The agents must exist by now: the listeners are set nowhere else in this class, so agents
    // that appeared later would report nothing to it.
    if (Registrator::Agents* agents = context().getAgents()) {
        agents->setRegistrationStateListener(
            qor::callback<void(const qor::string&)>(this, &Registration::onRegistrationState));
        agents->setBalanceListener(qor::callback<void(const qor::string&)>(this, &Registration::onBalance));
        agents->setRegistrationErrorListener(
            qor::callback<void(const qor::string&, const qor::error&)>(this, &Registration::onRegistrationError));
        agents->setDoNotDisturbListener(qor::callback<void(const qor::string&)>(this, &Registration::onDoNotDisturb));
        agents->setDialogInfoListener(qor::callback<void(const qor::string&)>(this, &Registration::onDialogInfo));
        agents->setVoicemailListener(qor::callback<void(const qor::string&)>(this, &Registration::onVoicemail));
        agents->addCallThroughDoneListener(listenerKey(this),
                                           qor::callback<bool(Call::CallEventPointer, bool, const qor::string&)>(
                                               this, &Registration::onCallThroughResult));
    }
    if (PushNotificationProcessor::Base* processor = missedCallsSource(context()))
        processor->addMissedCallsObserver(
            this, PushNotificationProcessor::Base::MissedCallsObserver(this, &Registration::onMissedCalls), false);
}

// Undoes the constructor: an empty callback clears a listener that was set, while the call-through
// listener and the missed calls observer are removed by the key they were added with. Any left
// behind would call into a destroyed object.
Implementation::Registration::~Registration()
{
    if (Registrator::Agents* agents = context().getAgents()) {
        agents->setRegistrationStateListener({});
        agents->setBalanceListener({});
        agents->setRegistrationErrorListener({});
        agents->setDoNotDisturbListener({});
        agents->setDialogInfoListener({});
        agents->setVoicemailListener({});
        agents->removeCallThroughDoneListener(listenerKey(this));
    }
    if (PushNotificationProcessor::Base* processor = missedCallsSource(context()))
        processor->removeMissedCallsObserver(this);
}

// Adds or updates one account and leaves the others in place. The result is the stored account's
// id, or none when there are no settings or the storing fails.
qor::optional<qor::string> Implementation::Registration::saveAccount(const qor::xml::tree& account)
{
    return store(account, false);
}

// As saveAccount(), but the other accounts are removed once this one is stored; if the storing
// fails, they all stay.
qor::optional<qor::string> Implementation::Registration::saveSoleAccount(const qor::xml::tree& account)
{
    return store(account, true);
}

// The steps depend on their order: the account is stored, the others are removed if it is to be
// the only one, then the active account is chosen from what is left, and only then are the agents
// updated and the change announced.
qor::optional<qor::string> Implementation::Registration::store(const qor::xml::tree& document, bool sole)
{
    PreferenceKeys::Settings* settings = context().getSettings();
    if (!settings)
        return {};
    Account::Xml account(document);
    // Works on the local element before it is stored, so the stored account carries the codec
    // order and the caller's document is untouched.
    context().applyCodecOrder(account);
    const bool enabled = account.isEnabled();
    const Account::Type type = account.getType();
    if (!context().storeAccount(account))
        return {};
    // Read after the storing, so it is the id the element carries at that point, and the one used
    // for every comparison below.
    const qor::string id(account.attributes.get("id").value);
    if (sole) {
        // The index moves on only past the account that stays, since a removal brings the next one
        // to the same index. With A, B, C and B saved: A goes at 0, B is then at 0 and is kept, C
        // goes at 1, and the loop ends with a count of 1. Removing while always counting up would
        // skip accounts.
        for (int32_t index = 0; index < settings->getAccountCount();) {
            const qor::stable_string other = settings->getAccountId(index);
            if (other == text(id))
                ++index;
            else
                context().removeAccount(other);
        }
        context().settingsChanged();
    }
    // Read after the removals, so that an active account that was just removed does not count as
    // enabled. An empty id means that none is active.
    const qor::stable_string active = settings->getActiveAccountId();
    const bool activeEnabled = !active.empty() && settings->isAccountEnabled(active);
    // A newly enabled account takes over only where no enabled account is active: with an enabled
    // A active, saving B leaves A in place. An account of the GSM type is not made active by this
    // branch.
    if (enabled) {
        if (!activeEnabled && type != Account::Type::gsm)
            settings->setActiveAccount(id);
    } else if (active == text(id) && !activeEnabled) {
        // The saved account is the active one and is now disabled, so the first enabled account
        // replaces it. When none is enabled, the active id stays as it is.
        const qor::array<int32_t> candidates = settings->getEnabledAccountIndexes();
        if (!candidates.empty())
            settings->setActiveAccount(settings->getAccountId(candidates[0]));
    }
    if (Registrator::Agents* agents = context().getAgents())
        agents->updateAll();
    context().settingsChanged();
    return id;
}

bool Implementation::Registration::validateAccount(const qor::xml::tree& account,
                                                   Mergeable::Validator::Failure* failure)
{
    // Stands in for the caller's failure record, since validate() needs one to write to; the
    // details are then dropped and only the result counts.
    Mergeable::Validator::Failure local;
    // The type is read from the account itself and selects the validators, so an account is
    // checked against the rules registered for its own type.
    const Account::Type type = Account::Xml(account).getType();
    return Mergeable::validate(account, context().getAccountFactory().getValidators(type), failure ? *failure : local);
}

void Implementation::Registration::rebuildAccountValidators()
{
    PreferenceKeys::Settings* settings = context().getSettings();
    if (!settings)
        return;
    // Goes by account, not by type: two accounts of the same type have its validators built twice.
    // An index without an element is skipped.
    for (int32_t index = 0; index < settings->getAccountCount(); ++index)
        if (const qor::xml::tree* account = settings->getAccount(index))
            context().getAccountFactory().buildValidators(Account::Xml(*account).getType());
}

void Implementation::Registration::applyAccountDefaults(qor::xml::tree& account)
{
    // Read before the merge, because it decides which defaults are merged into this same tree.
    const Account::Type type = Account::Xml(account).getType();
    Mergeable::mergeChildren(account, context().getAccountFactory().getDefaults(type), Mergeable::Filter::AllAllowed());
}

void Implementation::Registration::applyCodecOrder(qor::xml::tree& account)
{
    // The tree is moved into the element and back out through its base part, which saves two
    // copies. In between, the caller's tree is in a moved-from state and must not be read.
    Account::Xml element(std::move(account));
    context().applyCodecOrder(element);
    account = std::move(static_cast<qor::xml::tree&>(element));
}

// Gives a tree by value, so the caller may change it without touching the factory's defaults.
qor::xml::tree Implementation::Registration::accountDefaults(Account::Type type)
{
    return context().getAccountFactory().getDefaults(type);
}

// Gives a reference, unlike accountDefaults(): it must not be used beyond the life of the filter
// it refers to.
const Mergeable::Filter::Base& Implementation::Registration::accountFilter(Account::Type type)
{
    return context().getAccountFactory().getFilter(type);
}

// The validators are moved on, so the caller must not count on its list afterwards. The type given
// here is the key by which validateAccount(), accountDefaults() and accountFilter() look things up
// later.
void Implementation::Registration::registerAccountType(Account::Type type, const qor::xml::tree& defaults,
                                                       Mergeable::ValidatorList&& validators,
                                                       const Mergeable::Filter::Base& filter)
{
    context().getAccountFactory().setCustomization(type, Account::Xml(defaults), std::move(validators), filter);
}

void Implementation::Registration::updateAll()
{
    if (Registrator::Agents* agents = context().getAgents())
        agents->updateAll();
}

void Implementation::Registration::assignBlfSource(text uri, text accountId, text type, text id)
{
    if (PreferenceKeys::Settings* settings = context().getSettings())
        BlfSources::assignSource(*settings, uri, type, id, accountId);
}

void Implementation::Registration::removeBlfSource(text uri, text accountId, text type, text id)
{
    if (PreferenceKeys::Settings* settings = context().getSettings())
        BlfSources::removeSourceFromAccount(*settings, uri, type, id, accountId);
}

// Without agents the answer is a default result. onDialogInfo() hands the observer only the
// account, so this is where the details of an entity are fetched.
Registrator::BlfQueryResult Implementation::Registration::dialogInfo(text accountId, text entity)
{
    const Registrator::Agents* agents = context().getAgents();
    return agents ? agents->getDialogInfo(accountId, entity) : Registrator::BlfQueryResult();
}

qor::array<Instance::Registration::BlfUriOwner> Implementation::Registration::blfUriOwners()
{
    const Registrator::Agents* agents = context().getAgents();
    return agents ? agents->getBlfEntries() : qor::array<BlfUriOwner>();
}

qor::array<qor::string> Implementation::Registration::monitoredUris(text accountId)
{
    const Registrator::Agents* agents = context().getAgents();
    // Taken from the agents' view of the account, not from the settings; an account unknown to
    // them has an empty list.
    const Registrator::Account* account = agents ? agents->findAccount(accountId) : nullptr;
    return account ? BlfSources::monitoredUris(*account) : qor::array<qor::string>();
}

qor::optional<qor::string> Implementation::Registration::addSubscription(text accountId,
                                                                         const Subscription::Request& request)
{
    Registrator::Agents* agents = context().getAgents();
    if (!agents)
        return {};
    // The callbacks have to be made before the agents return the subscription's id. They therefore
    // share this record, whose id is filled in afterwards, and read it only when they run.
    const qor::shared_ptr<SubscriptionIds> ids = qor::make_shared<SubscriptionIds>();
    ids->accountId = qor::string(accountId);
    // Captures the ids but not this object, and looks up the running registration at each call.
    // After the root is gone a notify is dropped; if another root runs by then, that one gets it.
    Subscription::DataCallback notify = [ids](qor::auto_ptr<qor::xml::tree> information, const qor::string& body) {
        if (Registration* registration = runningRegistration())
            registration->onSubscriptionNotify(*ids, std::move(information), body);
    };
    Subscription::StateCallback state = [ids](Subscription::State changed) {
        if (Registration* registration = runningRegistration())
            registration->onSubscriptionState(*ids, changed);
    };
    // A callback that ran during this very call would still see an empty subscription id, as the
    // assignment comes after the return.
    ids->subscriptionId = agents->addExternalSubscription(accountId, request, std::move(notify), std::move(state));
    // An empty id is the agents' sign that no subscription was made, and becomes an empty optional
    // for the caller.
    if (ids->subscriptionId.empty())
        return {};
    return ids->subscriptionId;
}

void Implementation::Registration::removeSubscription(text accountId, text subscriptionId)
{
    if (Registrator::Agents* agents = context().getAgents())
        agents->removeExternalSubscription(accountId, subscriptionId);
}

qor::array<qor::string> Implementation::Registration::subscriptions(text accountId)
{
    const Registrator::Agents* agents = context().getAgents();
    return agents ? agents->getExternalSubscriptions(accountId) : qor::array<qor::string>();
}

// Runs the given function for each enabled account that has an agent and takes its calls by local
// push, in the order of the settings' indexes. Accounts left out leave no gap: with 0, 2 and 3
// enabled and 2 in another mode, the result has two entries, for 0 and 3, so a position in it is
// not an account index.
qor::array<qor::string> Implementation::Registration::forLocalPushAccounts(
    qor::callback<qor::string(Engine& engine, const Registrator::Account& account)> make)
{
    qor::array<qor::string> out;
    PreferenceKeys::Settings* settings = context().getSettings();
    const Registrator::Agents* agents = context().getAgents();
    if (!settings || !agents)
        return out;
    for (const int32_t index : settings->getEnabledAccountIndexes()) {
        const Registrator::AgentBase* agent = agents->findAgent(settings->getAccountId(index));
        if (agent && agent->getAccount().incomingCallsMode == IncomingCallsMode::localPush)
            out.push_back(make(context(), agent->getAccount()));
    }
    return out;
}

qor::array<qor::string> Implementation::Registration::localPushRegistrations()
{
    return forLocalPushAccounts([](Engine& engine, const Registrator::Account& account) {
        qor::string encoded;
        // The body is appended to an empty string, so the entry holds the encoded registration and
        // nothing else.
        qor::base64::append_encoded(encoded, Nuvel::Registrar::registrationBody(engine, account),
                                    qor::base64::standard_alphabet);
        return encoded;
    });
}

qor::array<qor::string> Implementation::Registration::localPushChecksums()
{
    // Uses the same selection as localPushRegistrations(), so entries at the same position belong
    // to the same account as long as accounts and agents do not change between the two calls.
    return forLocalPushAccounts(&Nuvel::Registrar::checksum);
}

int32_t Implementation::Registration::indexOfAccount(text accountId)
{
    const PreferenceKeys::Settings* settings = context().getSettings();
    // Without settings the answer is -1; the checks on the active account below likewise take a
    // negative index as unknown.
    return settings ? settings->indexOfAccount(accountId) : -1;
}

int32_t Implementation::Registration::accountCount()
{
    const PreferenceKeys::Settings* settings = context().getSettings();
    return settings ? settings->getAccountCount() : 0;
}

qor::string Implementation::Registration::accountIdAt(int32_t index)
{
    const PreferenceKeys::Settings* settings = context().getSettings();
    // The index goes to the settings unchecked; only missing settings are handled here, with an
    // empty id.
    return settings ? qor::string(settings->getAccountId(index)) : qor::string();
}

qor::array<int32_t> Implementation::Registration::enabledAccountIndexes()
{
    const PreferenceKeys::Settings* settings = context().getSettings();
    return settings ? settings->getEnabledAccountIndexes() : qor::array<int32_t>();
}

qor::array<int32_t> Implementation::Registration::disabledAccountIndexes()
{
    const PreferenceKeys::Settings* settings = context().getSettings();
    return settings ? settings->getDisabledAccountIndexes() : qor::array<int32_t>();
}

bool Implementation::Registration::isAccountEnabled(int32_t index)
{
    const PreferenceKeys::Settings* settings = context().getSettings();
    return settings && settings->isAccountEnabled(index);
}

qor::xml::tree Implementation::Registration::accountAt(int32_t index)
{
    PreferenceKeys::Settings* settings = context().getSettings();
    const qor::xml::tree* account = settings ? settings->getAccount(index) : nullptr;
    // A copy, or an empty tree where there is no such account. Changing it has no effect on the
    // settings until it goes through saveAccount().
    return account ? *account : qor::xml::tree();
}

void Implementation::Registration::deleteAccount(text accountId)
{
    // Removed first, so that the change is announced only when the account has been taken out.
    context().removeAccount(accountId);
    context().settingsChanged();
}

void Implementation::Registration::setNonStandardHeader(text accountId, text firstKey, text secondKey, text name,
                                                        text value)
{
    // The header is handed to the agents alone; nothing is written to the settings here, and
    // without agents the call does nothing.
    if (Registrator::Agents* agents = context().getAgents())
        agents->setNonStandardHeader(accountId, firstKey, secondKey, name, value);
}

void Implementation::Registration::removeNonStandardHeader(text accountId, text firstKey, text secondKey, text name)
{
    if (Registrator::Agents* agents = context().getAgents())
        agents->removeNonStandardHeader(accountId, firstKey, secondKey, name);
}

int32_t Implementation::Registration::registrationState(text accountId)
{
    const Registrator::Agents* agents = context().getAgents();
    // The state as a plain number. Without agents it is 0, which a caller cannot tell from a state
    // whose value is 0.
    return agents ? int32_t(agents->getRegistrationState(accountId)) : 0;
}

Balance::Record Implementation::Registration::balance(text accountId)
{
    const Registrator::AgentBase* agent = agentOf(context(), accountId);
    // Not every agent has a balance: a missing agent and a missing feature both end in a default
    // record.
    const Registrator::AgentWithBalance* feature = agent ? agent->getAgentWithBalance() : nullptr;
    return feature ? feature->getBalance() : Balance::Record();
}

void Implementation::Registration::checkBalance(text accountId)
{
    // Only starts the refresh and returns nothing; balance changes reach the observer through
    // onBalance().
    if (Registrator::Agents* agents = context().getAgents())
        agents->refreshBalance(accountId);
}

// The caller must keep the returned handle for as long as it wants the answer, since destroying it
// destroys the pending lookup. An empty handle means that no lookup was started.
qor::auto_ptr<qor::handle> Implementation::Registration::checkRate(text accountId, text target,
                                                                   qor::callback<void(const Rate::Record&)> result)
{
    qor::auto_ptr<Context::PendingRateCheck> check = context().checkRate(accountId, target, std::move(result));
    if (!check)
        return {};
    return qor::auto_ptr<qor::handle>(new RateCheckHandle(std::move(check)));
}

bool Implementation::Registration::isDndActive(text accountId)
{
    const Registrator::Agents* agents = context().getAgents();
    return agents && agents->isDoNotDisturb(accountId);
}

qor::optional<qor::string> Implementation::Registration::activeAccountId()
{
    const PreferenceKeys::Settings* settings = context().getSettings();
    if (!settings)
        return {};
    const qor::stable_string active = settings->getActiveAccountId();
    // An id that the settings still name as active but no longer list as an account is reported as
    // none, so a caller can rely on the id it gets.
    if (active.empty() || settings->indexOfAccount(active) < 0)
        return {};
    return qor::string(active);
}

void Implementation::Registration::setActiveAccountId(const qor::optional<qor::string>& accountId)
{
    PreferenceKeys::Settings* settings = context().getSettings();
    if (!settings)
        return;
    // An unknown id leaves the active account alone and announces nothing. No id at all passes
    // this check and clears the active account with an empty text.
    if (accountId && settings->indexOfAccount(*accountId) < 0)
        return;
    settings->setActiveAccount(accountId ? text(*accountId) : text());
    context().settingsChanged();
}

void Implementation::Registration::moveAccount(int32_t from, int32_t to)
{
    PreferenceKeys::Settings* settings = context().getSettings();
    if (!settings)
        return;
    // Both indexes go to the settings as given, and the change is announced whatever they are,
    // even if equal.
    settings->moveAccount(from, to);
    context().settingsChanged();
}

Voicemail::Record Implementation::Registration::voicemail(text accountId)
{
    const Registrator::Agents* agents = context().getAgents();
    return agents ? agents->getVoicemail(accountId) : Voicemail::Record();
}

bool Implementation::Registration::isMessagingAvailable(text accountId)
{
    const Registrator::Agents* agents = context().getAgents();
    return agents && agents->isMessagingAvailable(accountId);
}

bool Implementation::Registration::hasUsableCodecs(text accountId)
{
    const Registrator::Agents* agents = context().getAgents();
    const Registrator::Account* account = agents ? agents->findAccount(accountId) : nullptr;
    if (!account)
        return false;
    const Registrator::Account::MediaProfile& profile =
        context().getNetworkType() == Softphone::Network::Type::WiFi ? account->wifi : account->cellular;
    // Only audio codecs count: a codec order that yields no audio entry gives false.
    return !Registrator::Account::audioCodecList(profile.codecOrder).empty();
}

bool Implementation::Registration::checkGsmFunctions(text accountId)
{
    const Registrator::AgentWithGsmFunctions* gsm = gsmFunctionsOf(context(), accountId);
    // Passes on whether there is a network of any kind: Wi-Fi and cellular both give true, None
    // gives false. The agent decides what that means for a call-through.
    return gsm && gsm->canCallThrough(context().getNetworkType() != Softphone::Network::Type::None);
}

bool Implementation::Registration::isWebCallbackAvailable(const qor::xml::tree& account)
{
    // The account need not be stored or have an agent. Its values are copied into a fresh element,
    // tagged with the default source, and a temporary registrator account is made from that for
    // the question.
    Account::Xml tagged;
    Mergeable::assignTagged(tagged, account, Mergeable::Source::byDefault());
    return WebCallback::registrations().supports(Registrator::makeAccount(tagged, context()));
}

bool Implementation::Registration::gsmFunctionsState(text accountId)
{
    const Registrator::AgentWithGsmFunctions* gsm = gsmFunctionsOf(context(), accountId);
    // Answers for the web callback of the account's existing agent, while isWebCallbackAvailable()
    // judges any account document.
    return gsm && gsm->hasWebCallback();
}

qor::mime::content_type Implementation::Registration::notifyContentType(const qor::xml::tree& information)
{
    qor::mime::content_type type;
    type.parse(information.attributes.get("type").value);
    // The parameters come as attributes of the Params child: a type of text/plain with
    // charset="utf-8" there gives text/plain with the parameter charset. One with the same key as
    // a parameter already parsed replaces it.
    for (const qor::xml::attribute& parameter : information.children.get("Params").attributes)
        type.parameters[parameter.key] = parameter.value;
    return type;
}

void Implementation::Registration::onRegistrationState(const qor::string& accountId)
{
    // The event names only the account, so the state is read now: after two quick changes the
    // observer may be told the later state twice. The lambda holds references to locals, here and
    // in the handlers below, so toObserver() must be done with it before it returns.
    const int32_t state = registrationState(accountId);
    root().toObserver(
        QOR_LOCATION, [&](Observer& observer) { observer.onRegistrationStateChanged(accountId, state); }, [] {},
        "handling registration state change of account %{}", accountId);
}

void Implementation::Registration::onRegistrationError(const qor::string& accountId, const qor::error& error)
{
    // The observer gets the formatted text, not the error itself.
    const qor::string message = error.format();
    root().toObserver(
        QOR_LOCATION, [&](Observer& observer) { observer.onRegistrationErrorMessage(accountId, message); }, [] {},
        "handling registration error on account %{}", accountId);
}

void Implementation::Registration::onBalance(const qor::string& accountId)
{
    const Balance::Record record = balance(accountId);
    root().toObserver(
        QOR_LOCATION, [&](Observer& observer) { observer.onBalance(accountId, record); }, [] {},
        "handling balance change of account %{}", accountId);
}

bool Implementation::Registration::onCallThroughResult(Call::CallEventPointer event, bool ok, const qor::string& number)
{
    // Copied out before the observer's lambda moves the event away, as the log text refers to it.
    // A null event gives an empty account.
    const qor::string accountId = event ? event->accountId : qor::string();
    return root().toObserver(
        QOR_LOCATION,
        [&](Observer& observer) {
            // A null target tells the observer that the call-through failed; the number is not
            // parsed then.
            if (!ok)
                return observer.onCallThroughResult(std::move(event), nullptr);
            // Lives only for the duration of the observer's call, so the observer must copy the
            // address if it needs it later.
            const qor::dialable_address target = qor::dialable_address::parse(number);
            return observer.onCallThroughResult(std::move(event), &target);
        },
        [&] {
            // The way out without the observer: the event is let go here and the result is false.
            event = {};
            return false;
        },
        "handling call-through result on account %{}", accountId);
}

void Implementation::Registration::onDialogInfo(const qor::string& accountId)
{
    // Carries no dialog data; the observer asks for it with dialogInfo().
    root().toObserver(
        QOR_LOCATION, [&](Observer& observer) { observer.onDialogEvent(accountId); }, [] {},
        "handling dialogInfo on account %{}", accountId);
}

void Implementation::Registration::onDoNotDisturb(const qor::string& accountId)
{
    // Read back from the agents, because the listener is told the account but not the new value.
    const bool active = isDndActive(accountId);
    root().toObserver(
        QOR_LOCATION, [&](Observer& observer) { observer.onDndActiveChanged(accountId, active); }, [] {},
        "reporting DND active changed on account %{}", accountId);
}

void Implementation::Registration::onMissedCalls(const qor::array<Call::CallEventPointer>& calls)
{
    root().toObserver(
        QOR_LOCATION, [&](Observer& observer) { observer.onMissedCalls(calls); }, [] {}, "handling missed calls");
}

void Implementation::Registration::onVoicemail(const qor::string& accountId)
{
    const Voicemail::Record record = voicemail(accountId);
    // A record that no summary has filled tells nothing yet.
    if (!record.isSet)
        return;
    root().toObserver(
        QOR_LOCATION, [&](Observer& observer) { observer.onVoicemail(accountId, record); }, [] {},
        "handling incoming voicemail of account %{}", accountId);
}

void Implementation::Registration::onSubscriptionNotify(const SubscriptionIds& ids,
                                                        qor::auto_ptr<qor::xml::tree> information,
                                                        const qor::string& body)
{
    // A notify without information still goes out, with an empty content type and the body as
    // received.
    const qor::mime::content_type type = information ? notifyContentType(*information) : qor::mime::content_type();
    root().toObserver(
        QOR_LOCATION,
        [&](Observer& observer) { observer.onSubscriptionNotify(ids.accountId, ids.subscriptionId, type, body); },
        [] {}, "handling notify for subscription %{} of account %{}", ids.subscriptionId, ids.accountId);
}

void Implementation::Registration::onSubscriptionState(const SubscriptionIds& ids, Subscription::State state)
{
    root().toObserver(
        QOR_LOCATION,
        [&](Observer& observer) { observer.onSubscriptionStateChanged(ids.accountId, ids.subscriptionId, state); },
        [] {}, "handling state change for subscription %{} of account %{}", ids.subscriptionId, ids.accountId);
}
} // namespace Softphone

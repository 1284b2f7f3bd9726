/*
 * Keeps the dialogs reported for each monitored entity and turns them into a busy-lamp state on
 * request. A subscription agent, one for a whole list or one for separate entities, reports
 * through the Bridge; updates and errors change the records and the waiting set, then notify the
 * callback. get() only reads that state. Account changes replace the subscription agent or its
 * monitored list, and loss of the network erases the records after a delay. Entities are compared
 * as full URIs built from the account, so each entry point converts its entity first.
 */
#include "Registrator/Registrator_AgentWithDialogInfo.h"

#include "Account/Registrator_Account.h"
#include "Blf/Blf_Sources.h"
#include "PreferenceKeys/PreferenceKeys_KeysBase.h"
#include "Registrator/Registrator_AgentBase.h"
#include "Registrator/Registrator_DialogSubscriptionAgentAggregate.h"
#include "Registrator/Registrator_DialogSubscriptionAgentSeparate.h"
#include "Softphone/Softphone_Engine.h"
#include "core/qor_format.h"
#include "core/qor_incident.h"
#include "sip/qor_net_sip_layer_message.h"
#include "text/qor_dialable_address.h"

#include <algorithm>

namespace Registrator
{
namespace
{
using view = qor::array_const_ref<char>;

// The position of the first ':' of the text, or -1.
int32_t colonAt(view text) noexcept
{
    for (int32_t i = 0; i < text.size(); ++i)
        if (text[i] == ':')
            return i;
    return -1;
}

// Compacts in place and keeps the order, which the insert positions from dialogIndex() rely on.
// With states Confirmed, Terminated, Early the third moves to index 1, kept ends at 2 and one
// element is popped.
void removeTerminated(qor::array<DialogRecord>& dialogs)
{
    int32_t kept = 0;
    for (int32_t i = 0; i < dialogs.size(); ++i)
        if (dialogs[i].state != DialogState::Terminated) {
            if (kept != i)
                dialogs[kept] = std::move(dialogs[i]);
            ++kept;
        }
    dialogs.pop_back(dialogs.size() - kept);
}

// The user part of a sip or sips URI; false when the text is none.
bool sipUser(view text, qor::string& user)
{
    qor::xml::tree uri;
    if (!qor::network::sip::layer::message::parser().parse_sip_uri(uri, text))
        return false;
    user = qor::string(uri.attributes.get("user").value);
    return true;
}
} // namespace

// The feature as its subscription agent sees it.
class AgentWithDialogInfo::Bridge final : public DialogSubscriptionAgent::AgentBridge
{
public:
    explicit Bridge(AgentWithDialogInfo& owner) : mOwner(owner) {}

    const Account* getAccount() override { return &mOwner.mAgent.getAccount(); }
    AgentState getCurrentState() override { return mOwner.mAgent.getCurrentState(); }
    Siphone::UserAgent<Siphone::Sip>* findSiphone() override { return mOwner.findSiphone(); }
    void onEntityError(const qor::stable_string& entity, EntityError error) override
    {
        mOwner.onEntityError(entity, error);
    }
    void onDialogNotify(qor::auto_ptr<qor::xml::tree> contentType, qor::string body) override
    {
        mOwner.onDialogNotify(std::move(contentType), std::move(body));
    }
    void handleIncomingDialogInfo(const DialogInfoUpdate& update) override { mOwner.handleIncomingDialogInfo(update); }

private:
    // Outlives the bridge: the subscription agent is given the bridge, and the feature's
    // destructor resets that agent.
    AgentWithDialogInfo& mOwner;
};

AgentWithDialogInfo::SmarterDialogInfoCallback::SmarterDialogInfoCallback() = default;

AgentWithDialogInfo::SmarterDialogInfoCallback::~SmarterDialogInfoCallback()
{
    // A message still queued holds a pointer to this object.
    mNotifier.cancel();
}

void AgentWithDialogInfo::SmarterDialogInfoCallback::set(qor::callback<void()> callback)
{
    // Replacing one callback by another leaves the prepared message alone, so a notification
    // already under way reaches the new callback. Only the step from empty to set needs a fresh
    // message, and clearing cancels it.
    const bool had = !mCallback.empty();
    mCallback = std::move(callback);
    if (mCallback.empty()) {
        mNotifier.cancel();
        return;
    }
    if (!had)
        prepare();
}

void AgentWithDialogInfo::SmarterDialogInfoCallback::notify()
{
    mNotifier.notify();
}

void AgentWithDialogInfo::SmarterDialogInfoCallback::prepare()
{
    mNotifier.set(qor::make_fun_message(QOR_LOCATION, qor::callback<void()>(this, &SmarterDialogInfoCallback::run)));
}

void AgentWithDialogInfo::SmarterDialogInfoCallback::run()
{
    // Prepared again before the callback runs, so that a notify() made from inside it has a
    // message to send.
    prepare();
    // The callback may call set() and replace mCallback; the copy keeps the running one alive.
    qor::callback<void()> copy(mCallback);
    copy();
}

AgentWithDialogInfo::AgentWithDialogInfo(AgentBase& agent) : mAgent(agent)
{
    prepareEraseMessage();
    mAgent.setAccountChangedListener(this,
                                     AgentBase::AccountChangedListener(this, &AgentWithDialogInfo::accountChanging));
    mAgent.setNetworkChangedListener(this,
                                     AgentBase::NetworkChangedListener(this, &AgentWithDialogInfo::networkChanged));
    const Account& account = mAgent.getAccount();
    // The subscription agent comes first, because updateMonitoredEntities() hands it the list.
    updateSubscriptionAgent(account.blfMonitoredListUri, account);
    if (mSubscriptionAgent)
        updateMonitoredEntities(account);
}

AgentWithDialogInfo::~AgentWithDialogInfo()
{
    mAgent.removeAccountChangedListener(this);
    mAgent.removeNetworkChangedListener(this);
    // Goes while the records, the waiting set and the callback still exist, in case it reports
    // through the bridge as it ends. The listeners are already removed, so no account change can
    // create another one.
    mSubscriptionAgent.reset();
    mEraseRecordsNotifier.cancel();
    mWaitingEntities.clear();
    mRecords.clear();
    mDialogInfoCallback.set({});
}

qor::string AgentWithDialogInfo::fullEntityUri(view entity, const Account& account)
{
    const qor::dialable_address address = qor::dialable_address::parse(entity);
    // With an outbound proxy enabled its transport, not the account's own, decides between sips
    // and sip.
    const qor::string& transport = account.outboundProxyEnabled ? account.outboundProxyTransport : account.transport;
    qor::string host;
    account.host.append_text_with_port(host);
    return address.to_uri(transport == "tls" ? "sips" : "sip", host);
}

qor::string AgentWithDialogInfo::fullEntityUri(view entity) const
{
    return fullEntityUri(entity, mAgent.getAccount());
}

// Ignores the scheme and compares what follows the first colon. The texts match when their common
// start reaches past an '@', so the user is equal and the host may differ, or when the whole
// record entity is the start of the other text. "sip:101@a" matches "sips:101@b" through the
// common "101@"; "sip:10@a" does not match "sip:101@a", as they part after "10". The order of the
// arguments matters, and a text without a colon never matches.
bool AgentWithDialogInfo::matches(view recordEntity, view fullUri) noexcept
{
    const int32_t left = colonAt(recordEntity);
    const int32_t right = colonAt(fullUri);
    if (left < 0 || right < 0)
        return false;
    const view a = recordEntity.slice(left + 1);
    const view b = fullUri.slice(right + 1);
    const int32_t shorter = std::min(a.size(), b.size());
    int32_t common = 0;
    bool at = false;
    while (common < shorter && a[common] == b[common]) {
        at = at || a[common] == '@';
        ++common;
    }
    return at || common == a.size();
}

bool AgentWithDialogInfo::blfLogging() const
{
    const PreferenceKeys::Keys* keys = mAgent.getContext().getPreferenceKeys();
    return keys && keys->blf.enableBlfLogging.get();
}

// Returns the first match, or null. The pointer leads into mRecords and is good only until a
// record is added or erased.
AgentWithDialogInfo::EntityRecord* AgentWithDialogInfo::findRecord(view fullUri)
{
    for (EntityRecord& record : mRecords)
        if (matches(record.entity, fullUri))
            return &record;
    return nullptr;
}

bool AgentWithDialogInfo::mayKeep(const qor::string& fullUri) const
{
    // A list subscription may report entities the account does not name, so records are limited by
    // number instead: with 10 monitored entities, new ones are accepted while there are fewer than
    // 20 plus extraListRecords. Otherwise an entity must match a monitored one, and nothing is
    // kept before mMonitored is filled.
    if (dynamic_cast<const DialogSubscriptionAgentAggregate*>(mSubscriptionAgent.get()))
        return mRecords.size() < 2 * mMonitored.size() + extraListRecords;
    for (const qor::stable_string& monitored : mMonitored)
        if (matches(monitored, fullUri))
            return true;
    return false;
}

// Null when mayKeep() refuses a new entity, so callers have to check.
AgentWithDialogInfo::EntityRecord* AgentWithDialogInfo::findOrCreateRecord(const qor::string& fullUri)
{
    if (EntityRecord* found = findRecord(fullUri))
        return found;
    if (!mayKeep(fullUri))
        return nullptr;
    EntityRecord record;
    record.entity = qor::stable_string::intern(fullUri);
    mRecords.push_back(std::move(record));
    return &mRecords.back();
}

void AgentWithDialogInfo::removeWaitingMatches(const qor::string& fullUri)
{
    // Runs backwards so that erasing does not shift entries still to be visited.
    for (int32_t i = mWaitingEntities.size() - 1; i >= 0; --i)
        if (matches(fullUri, mWaitingEntities[i]))
            mWaitingEntities.erase(i);
}

qor::string AgentWithDialogInfo::dialogBlocks(const qor::array<DialogRecord>& dialogs) const
{
    qor::string out;
    for (int32_t i = 0; i < dialogs.size(); ++i) {
        const DialogRecord& dialog = dialogs[i];
        if (i > 0)
            out.append("\n\n");
        qor::format_append(out,
                           "[%{ 3}]       Dialog Id: %{}\n       Local Identity: %{}\n      Remote Identity: %{}\n"
                           "                State: %{}\n            Direction: %{}\n             Duration: %{} s",
                           i, dialog.id, dialog.localIdentity, dialog.remoteIdentity, dialogStateName(dialog.state),
                           directionName(dialog.direction), dialog.duration);
    }
    return out;
}

// Full replaces a record's dialogs, whatever the version; Partial merges into them and needs a
// newer version. An accepted update of either kind ends the global error and the entity's wait.
// The callback is notified even when an update was refused.
void AgentWithDialogInfo::handleIncomingDialogInfo(const DialogInfoUpdate& update)
{
    const qor::string fullUri = fullEntityUri(update.entity);
    if (blfLogging())
        if (qor::incident::hidden::log log = qor::incident::log_debug(QOR_LOCATION); log.entry)
            log.message("Registration::AgentWithDialogInfo::handleIncomingDialogInfo")
                .attribute("Full Entity Uri", fullUri)
                .attribute("Update Type", updateTypeName(update.type))
                .attribute("Version", update.version)
                .attribute("Account Id", update.accountId)
                .attribute("Entity", update.entity)
                .attribute("Dialog Count", update.dialogs.size())
                .attribute("Dialogs", dialogBlocks(update.dialogs));
    switch (update.type) {
    case DialogInfoUpdateType::Error:
        // Stays set until a Full or Partial update is accepted; meanwhile get() reports an error
        // for every monitored entity.
        mGlobalError = true;
        mRecords.clear();
        mWaitingEntities.clear();
        break;
    case DialogInfoUpdateType::WaitingForFirstStatusUpdate:
        // An existing record is left alone, and get() looks at the waiting set only without one,
        // so the last known state goes on being reported.
        mWaitingEntities.insert(qor::stable_string::intern(fullUri));
        break;
    case DialogInfoUpdateType::Full:
        if (EntityRecord* record = findOrCreateRecord(fullUri)) {
            mGlobalError = false;
            removeWaitingMatches(fullUri);
            record->version = update.version;
            record->dialogs = update.dialogs;
            record->error = EntityError::NoError;
            // Ended dialogs go before the limit is applied, so they do not take the place of live
            // ones.
            removeTerminated(record->dialogs);
            if (record->dialogs.size() > maxDialogsPerRecord)
                record->dialogs.pop_back(record->dialogs.size() - maxDialogsPerRecord);
        }
        break;
    case DialogInfoUpdateType::Partial:
        // With version 5 stored, a partial update numbered 5 or 4 is a repeat or late and is
        // ignored, while 7 is merged even though 6 never came.
        if (EntityRecord* record = findOrCreateRecord(fullUri); record && record->version < update.version) {
            mGlobalError = false;
            removeWaitingMatches(fullUri);
            record->version = update.version;
            for (const DialogRecord& dialog : update.dialogs) {
                // The index is where the id is or would be inserted, so it can equal the size and
                // is checked before the element is read. A full record still updates dialogs it
                // knows but drops new ones.
                const int32_t index = dialogIndex(record->dialogs, dialog.id);
                if (index < record->dialogs.size() && record->dialogs[index].id == dialog.id)
                    record->dialogs[index] = dialog;
                else if (record->dialogs.size() < maxDialogsPerRecord)
                    record->dialogs.insert(index, dialog);
            }
            record->error = EntityError::NoError;
            // Has to follow the merge: a Terminated entry first overwrites the live dialog with
            // its id and is then removed here. Skipping it earlier would leave the live dialog in
            // the record.
            removeTerminated(record->dialogs);
        }
        break;
    }
    mDialogInfoCallback.notify();
}

void AgentWithDialogInfo::onEntityError(const qor::stable_string& entity, EntityError error)
{
    const qor::string fullUri = fullEntityUri(entity);
    // Creates a record if there is none, since the error is stored in it. If that is refused, the
    // entity only stops waiting and no notification is sent.
    EntityRecord* record = findOrCreateRecord(fullUri);
    if (qor::incident::hidden::log log = qor::incident::log_debug(QOR_LOCATION); log.entry) {
        log.message("Registration::AgentWithDialogInfo::onEntityError")
            .attribute("Entity", entity)
            .attribute("New Error Code", entityErrorName(error))
            .attribute("Full Entity Uri", fullUri);
        if (record)
            log.attribute("Record Version", record->version)
                .attribute("Record Error Code", entityErrorName(record->error))
                .attribute("Dialog Count", record->dialogs.size())
                .attribute("Dialogs", dialogBlocks(record->dialogs));
    }
    mWaitingEntities.remove(fullUri);
    if (!record)
        return;
    // Back to 0 so that the next partial update with a positive version is accepted, even if the
    // sender counts from the start again.
    record->version = 0;
    record->error = error;
    record->dialogs.clear();
    mDialogInfoCallback.notify();
}

BlfQueryResult AgentWithDialogInfo::get(view entity)
{
    const Account& account = mAgent.getAccount();
    const qor::string fullUri = fullEntityUri(entity, account);
    const EntityRecord* record = findRecord(fullUri);
    if (blfLogging())
        if (qor::incident::hidden::log log = qor::incident::log_debug(QOR_LOCATION); log.entry) {
            log.message("Registration::AgentWithDialogInfo::get")
                .attribute("Entity", entity)
                .attribute("Full Entity Uri", fullUri)
                .attribute("Global Error", mGlobalError ? "Yes" : "No")
                .attribute("Have Record", record ? "Yes" : "No");
            if (record)
                log.attribute("Record Version", record->version)
                    .attribute("Record Error Code", entityErrorName(record->error))
                    .attribute("Dialog Count", record->dialogs.size())
                    .attribute("Dialogs", dialogBlocks(record->dialogs));
        }
    BlfQueryResult result;
    if (record) {
        const DialogRecord* ringing = nullptr;
        // One ringing dialog is enough: a Confirmed and an Early one together give Ringing.
        // Proceeding counts only when the entity is the one being called.
        for (const DialogRecord& dialog : record->dialogs)
            if (dialog.state == DialogState::Early ||
                (dialog.state == DialogState::Proceeding && dialog.direction == DialogDirection::Recipient)) {
                ringing = &dialog;
                break;
            }
        // Both errors can hold at once: a global error clears the records, but onEntityError() may
        // add one afterwards. The record's NotFound then wins over the general Error.
        if (mGlobalError || record->error != EntityError::NoError)
            result.state = record->error == EntityError::NotFound ? BlfState::NotFound : BlfState::Error;
        else if (record->dialogs.empty())
            result.state = BlfState::Idle;
        else if (ringing)
            result.state = BlfState::Ringing;
        else
            result.state = BlfState::Established;
        // Ringing implies that `ringing` is set, so it is read below without a check. With prefix
        // "*8", "prepend" turns the entity's user "101" into "*8101", or gives the prefix alone if
        // the entity does not parse. "check" takes the remote party's user, and only if it already
        // starts with the prefix. Any other method leaves the pickup URI empty.
        if (result.state == BlfState::Ringing && !account.callPickupPrefix.empty()) {
            qor::string user;
            if (account.callPickupMethod == "prepend") {
                qor::string pickup(account.callPickupPrefix);
                if (sipUser(record->entity, user))
                    pickup.append(user);
                result.callPickupUri = qor::stable_string::intern(pickup);
            } else if (account.callPickupMethod == "check") {
                if (sipUser(ringing->remoteIdentity, user) &&
                    view(user).slice(0, account.callPickupPrefix.size()) == view(account.callPickupPrefix))
                    result.callPickupUri = qor::stable_string::intern(user);
            }
        }
    } else {
        // Without a record the answer depends on the account's current list, compared by exact
        // text rather than by matches(). A monitored entity about which nothing is known counts as
        // Idle.
        bool monitored = false;
        for (const qor::string& uri : Softphone::BlfSources::monitoredUris(account))
            if (fullEntityUri(uri, account) == fullUri) {
                monitored = true;
                break;
            }
        if (!monitored)
            result.state = BlfState::Unknown;
        else if (mGlobalError)
            result.state = BlfState::Error;
        else if (mWaitingEntities.contains(fullUri))
            result.state = BlfState::WaitingForFirstStatusUpdate;
        else
            result.state = BlfState::Idle;
    }
    if (qor::incident::hidden::log log = qor::incident::log_debug(QOR_LOCATION); log.entry)
        log.message("Registration::AgentWithDialogInfo::get\nBlf query outcome:")
            .attribute("Entity", entity)
            .attribute("Full Entity Uri", fullUri)
            .attribute("Blf State", blfStateName(result.state))
            .attribute("Call Pickup Uri", result.callPickupUri);
    return result;
}

void AgentWithDialogInfo::subscribeForDialogEvents()
{
    // There is no subscription agent for an account with a broadsoftUrl and no list URI; this call
    // and the two below then do nothing.
    if (mSubscriptionAgent)
        mSubscriptionAgent->subscribeForDialogEvents();
}

void AgentWithDialogInfo::heartBeatDialogEvents()
{
    if (mSubscriptionAgent)
        mSubscriptionAgent->heartBeatDialogEvents();
}

void AgentWithDialogInfo::resetDialogEvents(ResetType type)
{
    if (mSubscriptionAgent)
        mSubscriptionAgent->resetDialogEvents(type);
}

void AgentWithDialogInfo::eraseEntitiesNotInSet(const Entities& entities, const Account& account)
{
    // Records are kept under full URIs, so the set is converted before comparing. The account is
    // passed in so that a change uses the new host and transport. The comparison is by exact text:
    // after a change of host the old records go.
    Entities full;
    for (const qor::stable_string& entity : entities)
        full.insert(qor::stable_string::intern(fullEntityUri(entity, account)));
    int32_t erased = 0;
    for (int32_t i = mRecords.size() - 1; i >= 0; --i)
        if (!full.contains(mRecords[i].entity)) {
            mRecords.erase(i);
            ++erased;
        }
    for (int32_t i = mWaitingEntities.size() - 1; i >= 0; --i)
        if (!full.contains(mWaitingEntities[i])) {
            mWaitingEntities.erase(i);
            ++erased;
        }
    if (qor::incident::hidden::log log = qor::incident::log_debug(QOR_LOCATION); log.entry)
        log.message("Registration::AgentWithDialogInfo::eraseEntitiesNotInSet").attribute("Erased Entry Count", erased);
    // From here on mayKeep() decides by the new list. Moved only now because both loops above read
    // it.
    mMonitored = std::move(full);
    if (erased > 0)
        mDialogInfoCallback.notify();
}

void AgentWithDialogInfo::prepareEraseMessage()
{
    mEraseRecordsNotifier.set(
        qor::make_fun_message(QOR_LOCATION, qor::callback<void()>(this, &AgentWithDialogInfo::eraseRecords)));
}

void AgentWithDialogInfo::eraseRecords()
{
    if (qor::incident::hidden::log log = qor::incident::log_debug(QOR_LOCATION); log.entry)
        log.message("Registration::AgentWithDialogInfo::eraseRecords");
    // The message that led here is used up; the next loss of the network needs another.
    prepareEraseMessage();
    mRecords.clear();
    mWaitingEntities.clear();
    mDialogInfoCallback.notify();
}

void AgentWithDialogInfo::updateSubscriptionAgent(const qor::string& listUri, const Account& account)
{
    // A list URI takes precedence and gives the aggregate agent, even with a broadsoftUrl. Without
    // a list, a broadsoftUrl means no dialog subscription at all, and neither means one agent for
    // separate entities.
    if (listUri.empty() && !account.broadsoftUrl.empty()) {
        mSubscriptionAgent.reset();
        return;
    }
    qor::auto_ptr<DialogSubscriptionAgent::AgentBridge> bridge(new Bridge(*this));
    // The old agent goes first, with its subscriptions.
    mSubscriptionAgent.reset();
    if (!listUri.empty())
        mSubscriptionAgent =
            qor::auto_ptr<DialogSubscriptionAgent>(new DialogSubscriptionAgentAggregate(listUri, std::move(bridge)));
    else
        mSubscriptionAgent =
            qor::auto_ptr<DialogSubscriptionAgent>(new DialogSubscriptionAgentSeparate(std::move(bridge)));
}

void AgentWithDialogInfo::updateMonitoredEntities(const Account& account)
{
    if (!mSubscriptionAgent)
        return;
    Entities entities;
    for (const qor::string& uri : Softphone::BlfSources::monitoredUris(account))
        entities.insert(qor::stable_string::intern(uri));
    // Before the subscription agent gets the list, so that mMonitored already admits the entities
    // it will report. The agent itself receives the URIs as the account has them, not the full
    // ones.
    eraseEntitiesNotInSet(entities, account);
    mSubscriptionAgent->updateMonitoredList(entities);
}

void AgentWithDialogInfo::accountChanging(const Account* previous, const Account& next, bool)
{
    // A new subscription agent knows no entities, so it gets the list even if the monitored URIs
    // stayed the same.
    if (!previous || !(previous->blfMonitoredListUri == next.blfMonitoredListUri)) {
        updateSubscriptionAgent(next.blfMonitoredListUri, next);
        updateMonitoredEntities(next);
        return;
    }
    if (mSubscriptionAgent && Softphone::BlfSources::urisDiffer(*previous, next))
        updateMonitoredEntities(next);
}

void AgentWithDialogInfo::networkChanged(Softphone::Network::Type type, const qor::network::interface_snapshot&)
{
    if (type == Softphone::Network::Type::None) {
        // The records outlive the loss by this delay, and get() goes on answering from them until
        // eraseRecords() runs.
        mEraseRecordsNotifier.notify_after(eraseDelayMilliseconds);
        return;
    }
    if (!mEraseRecordsNotifier.waiting()) {
        mEraseRecordsNotifier.cancel();
        prepareEraseMessage();
    }
}
} // namespace Registrator

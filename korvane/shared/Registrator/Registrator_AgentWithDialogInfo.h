// The agent's part for the busy-lamp (dialog-info) subscriptions of the account: one record per monitored
// entity with its dialogs, the busy-lamp queries, the change callback posted once per loop turn, and the dialog
// subscription agent chosen from the account.
#pragma once

#include "Registrator/Registrator_DialogInfo.h"
#include "Registrator/Registrator_DialogSubscriptionAgent.h"
#include "Softphone/Softphone_Network.h"
#include "core/qor_array.h"
#include "core/qor_array_ref.h"
#include "core/qor_auto_ptr.h"
#include "core/qor_callback.h"
#include "core/qor_message.h"
#include "core/qor_stable_string.h"
#include "core/qor_string.h"
#include "net/qor_net_interfaces.h"
#include "text/qor_xml_tree.h"

#include <cstdint>

namespace Siphone
{
struct Sip;
template <typename Protocol>
class UserAgent;
} // namespace Siphone
namespace Broadsoft::Xsi
{
class Features;
}

namespace Registrator
{
class AgentBase;
struct Account;

// The agent's part for the account's busy-lamp subscriptions and the records they fill. Runs on the engine's loop
// thread; a part of its agent.
class AgentWithDialogInfo
{
public:
    using ResetType = DialogSubscriptionAgent::ResetType;
    using Entities = DialogSubscriptionAgent::Entities;

    // What a NOTIFY sender can make the records hold: bodies beyond this are dropped.
    static constexpr int32_t maxBodyBytes = 1 << 20;
    static constexpr int32_t maxDialogsPerRecord = 64;
    // A list subscription keeps at most twice the account's list and this many records more.
    static constexpr int32_t extraListRecords = 500;
    // Records outlive a network gap shorter than this.
    static constexpr int32_t eraseDelayMilliseconds = 1000;

    // What the subscriptions say of one monitored entity. A value, kept by the part.
    struct EntityRecord
    {
        qor::stable_string entity;
        int32_t version = 0;
        EntityError error = EntityError::NoError;
        // By id, unique; none terminated once an update is applied.
        qor::array<DialogRecord> dialogs;
    };

    // A callback without arguments that any number of notifications within one loop turn call once. Runs on the
    // engine's loop thread; a member of the part.
    class SmarterDialogInfoCallback
    {
    public:
        SmarterDialogInfoCallback();
        ~SmarterDialogInfoCallback();
        // An empty callback drops the one set and cancels a posted call.
        void set(qor::callback<void()> callback);
        void notify();

    private:
        void prepare();
        void run();

        qor::callback<void()> mCallback;
        qor::message::notifier mNotifier;
    };

    explicit AgentWithDialogInfo(AgentBase& agent);
    AgentWithDialogInfo(const AgentWithDialogInfo&) = delete;
    AgentWithDialogInfo& operator=(const AgentWithDialogInfo&) = delete;
    virtual ~AgentWithDialogInfo();

    // What the agent class has to subscribe with; null while it has none.
    virtual Siphone::UserAgent<Siphone::Sip>* findSiphone() { return nullptr; }
    virtual Broadsoft::Xsi::Features* findXsiUserClient() { return nullptr; }
    // The busy-lamp state of an entity and, while it rings, the address that picks the call up.
    BlfQueryResult get(qor::array_const_ref<char> entity);
    void setDialogInfoCallback(qor::callback<void()> callback) { mDialogInfoCallback.set(std::move(callback)); }

    // Forwarded to the subscription agent when there is one. The BroadSoft part subscribes once the server's
    // busy-lamp list is in.
    virtual void subscribeForDialogEvents();
    void heartBeatDialogEvents();
    void resetDialogEvents(ResetType type);

    void handleIncomingDialogInfo(const DialogInfoUpdate& update);
    void onEntityError(const qor::stable_string& entity, EntityError error);
    // One NOTIFY of a dialog subscription: a single dialog-info document or a multipart body of several.
    void onDialogNotify(qor::auto_ptr<qor::xml::tree> contentType, qor::string body);
    void processDialogInfo(const qor::xml::tree& document);

    // The entity as records key it: its own scheme or the account's ("sips" over TLS), and its own host or the
    // account's.
    static qor::string fullEntityUri(qor::array_const_ref<char> entity, const Account& account);
    qor::string fullEntityUri(qor::array_const_ref<char> entity) const;
    // The same user part whatever the scheme and host, or the record's remainder a prefix of the other's.
    static bool matches(qor::array_const_ref<char> recordEntity, qor::array_const_ref<char> fullUri) noexcept;

    DialogSubscriptionAgent* subscriptionAgent() const noexcept { return mSubscriptionAgent.get(); }
    const qor::array<EntityRecord>& records() const noexcept { return mRecords; }
    const Entities& waitingEntities() const noexcept { return mWaitingEntities; }
    bool globalError() const noexcept { return mGlobalError; }

private:
    class Bridge;

    EntityRecord* findRecord(qor::array_const_ref<char> fullUri);
    // Null when the bounds of the records leave no room for the entity.
    EntityRecord* findOrCreateRecord(const qor::string& fullUri);
    bool mayKeep(const qor::string& fullUri) const;
    void removeWaitingMatches(const qor::string& fullUri);
    qor::string dialogBlocks(const qor::array<DialogRecord>& dialogs) const;
    bool blfLogging() const;
    void eraseEntitiesNotInSet(const Entities& entities, const Account& account);
    void eraseRecords();
    void prepareEraseMessage();
    void updateSubscriptionAgent(const qor::string& listUri, const Account& account);
    void updateMonitoredEntities(const Account& account);
    void accountChanging(const Account* previous, const Account& next, bool unchanged);
    void networkChanged(Softphone::Network::Type type, const qor::network::interface_snapshot& interfaces);

protected:
    AgentBase& mAgent;

private:
    SmarterDialogInfoCallback mDialogInfoCallback;
    bool mGlobalError = false;
    qor::array<EntityRecord> mRecords;
    Entities mWaitingEntities;
    qor::message::notifier mEraseRecordsNotifier;
    // The full URIs of the account's list, for the bounds of the records.
    Entities mMonitored;
    qor::auto_ptr<DialogSubscriptionAgent> mSubscriptionAgent;
};
} // namespace Registrator

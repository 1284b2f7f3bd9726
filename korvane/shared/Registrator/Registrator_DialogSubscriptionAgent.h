// The dialog-event subscriptions of one account's busy-lamp entities: when SUBSCRIBEs go, their growing random
// retries, and where their NOTIFYs and outcomes go. The agents do no timing of their own: everything that waits
// runs on a heartbeat.
#pragma once

#include "Registrator/Registrator_AgentBase.h"
#include "Registrator/Registrator_DialogInfo.h"
#include "Registrator/Softphone_SubscriptionManager.h"
#include "Softphone/Softphone_LoopThread.h"
#include "core/qor_array.h"
#include "core/qor_array_map.h"
#include "core/qor_array_set.h"
#include "core/qor_auto_ptr.h"
#include "core/qor_stable_string.h"
#include "core/qor_string.h"
#include "crypto/qor_random_uniform.h"
#include "sipua/Sip_Subscription.h"
#include "text/qor_xml_tree.h"

#include <cstdint>

namespace Siphone
{
struct Sip;
template <typename Protocol>
class UserAgent;
} // namespace Siphone

namespace Registrator
{
struct Account;

// The dialog-event subscriptions of one account's busy-lamp entities. Runs on the engine's loop thread; the dialog-info
// part of the account's agent owns it.
class DialogSubscriptionAgent
{
public:
    using ResetType = Softphone::Subscription::ResetType;

    // What the owner gives the agent and takes from it. Called on the engine's loop thread; the subscription agent owns
    // it.
    class AgentBridge
    {
    public:
        virtual ~AgentBridge() = default;
        virtual const Account* getAccount() = 0;
        // Only Registered lets the agent work.
        virtual AgentState getCurrentState() = 0;
        virtual Siphone::UserAgent<Siphone::Sip>* findSiphone() = 0;
        virtual void onEntityError(const qor::stable_string& entity, EntityError error) = 0;
        virtual void onDialogNotify(qor::auto_ptr<qor::xml::tree> contentType, qor::string body) = 0;
        virtual void handleIncomingDialogInfo(const DialogInfoUpdate& update) = 0;

        bool hasSiphone() { return findSiphone() != nullptr; }
    };

    using Entities = qor::array_set<qor::stable_string>;

    // The delays after failures: the first 30 to 60 s, each next 30 to 60 s longer, at most 270 to 300 s.
    static constexpr int32_t retryStepMilliseconds = 30000;
    static constexpr int32_t retryCeilingMilliseconds = 270000;
    // Subscription transactions in progress that a separate agent lets a heartbeat reach.
    static constexpr int32_t maxTransactionsInProgress = 25;

    explicit DialogSubscriptionAgent(qor::auto_ptr<AgentBridge> bridge);
    DialogSubscriptionAgent(const DialogSubscriptionAgent&) = delete;
    DialogSubscriptionAgent& operator=(const DialogSubscriptionAgent&) = delete;
    virtual ~DialogSubscriptionAgent();

    virtual void subscribeForDialogEvents() = 0;
    virtual void resetDialogEvents(ResetType type) = 0;
    virtual void heartBeatDialogEvents() = 0;
    virtual void updateMonitoredList(const Entities& entities) = 0;

    // One state change of an entity's subscription; re-arms itself for the next one.
    void onDialogInfoSubscriptionStateChanged(const qor::stable_string& entity);

    // "Soft", "Hard", or "!!!".
    static qor::array_const_ref<char> resetTypeName(ResetType type) noexcept;
    // The performance counter in milliseconds, which the retry deadlines read.
    static int64_t nowMilliseconds() noexcept;

protected:
    struct SubscriptionRecord
    {
        qor::auto_ptr<Sip::Subscription> subscription;
        int32_t retryDelayMs = 0;
        // Before this no recovery is attempted; 0 means at once.
        int64_t retryDeadlineMs = 0;
    };

    // The next delay and deadline after a failure, from two draws over [0, 30000].
    void applyRetrySchedule(int32_t& retryDelayMs, int64_t& retryDeadlineMs);
    // The target as the phone user agent reads it; null without a user agent or when it does not parse.
    qor::auto_ptr<Sip::UriParts> parseTarget(qor::array_const_ref<char> target);
    // A SUBSCRIBE to the "dialog" event of the address, its NOTIFYs handed to the bridge; `accept` names the
    // body types. Null when the user agent makes none.
    qor::auto_ptr<Sip::Subscription> createSubscription(qor::auto_ptr<Sip::UriParts> address,
                                                        qor::array_const_ref<const char*> accept);
    void sendWaitingUpdate(const qor::stable_string& entity);
    // "[  i] state, entity" lines of the records, and "[  i] entity" lines of the pending list.
    qor::string activeLines() const;
    qor::string pendingLines() const;
    // Ends the process in the checked builds when `call` runs off the thread that made the agent.
    void checkThread(const char* call) const noexcept { mThread.check(call); }

    qor::auto_ptr<AgentBridge> mBridge;
    qor::array_map<qor::stable_string, qor::auto_ptr<SubscriptionRecord>> mSubscriptions;
    // Taken from its end.
    qor::array<qor::stable_string> mPending;
    qor::random::uniform::generator_ref mRandom;

private:
    Softphone::LoopThread mThread;
};
} // namespace Registrator

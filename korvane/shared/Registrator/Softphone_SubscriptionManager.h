// The engine's subscriptions on behalf of other parts (external subscriptions of the accounts): started only while
// the account is registered, at most 15 transactions at once, retried after a growing randomised back-off.
#pragma once

#include "core/qor_array.h"
#include "core/qor_array_ref.h"
#include "core/qor_auto_ptr.h"
#include "core/qor_callback.h"
#include "core/qor_message.h"
#include "core/qor_shared_ptr.h"
#include "core/qor_string.h"
#include "crypto/qor_random_uniform.h"
#include "sipua/Sip_Subscription.h"
#include "text/qor_xml_tree.h"

#include <cstdint>

namespace Registrator
{
struct Account;
enum class AgentState : int32_t;
} // namespace Registrator
namespace Siphone
{
struct Sip;
template <typename Protocol>
class UserAgent;
} // namespace Siphone

namespace Softphone::Subscription
{
// The states of the SIP subscription the manager keeps for it.
using State = ::Sip::Subscription::State;

// Soft keeps what the subscription learnt for a later subscribe; hard starts it over.
enum class ResetType : int32_t
{
    Soft = 0,
    Hard = 1,
};

// What to subscribe to: the event package at an address, with the bodies accepted. A value, kept by its entry.
struct Request
{
    qor::string event;
    qor::string uri;
    // The To header text (name-addr or URI); empty: the request URI.
    qor::string to;
    // Media-type texts of the Accept header.
    qor::array<qor::string> accept;
    qor::array<qor::string> supported;
};

using DataCallback = qor::callback<void(qor::auto_ptr<qor::xml::tree> contentType, const qor::string& body)>;
using StateCallback = qor::callback<void(State state)>;

// The engine's subscriptions on behalf of other parts, made through the bridges of the accounts' agents: a scheduler
// run after every change and on the context's heartbeat starts what may start. Runs on the engine's loop thread; the
// engine context owns it.
class Manager
{
public:
    // Transactions (SUBSCRIBEs under way) at most at once.
    static constexpr int32_t maxTransactions = 15;
    // The retry delay after an error grows by 30 to 60 seconds and stays within 270 to 300 seconds.
    static constexpr uint32_t backoffStepMilliseconds = 30'000;
    static constexpr uint32_t backoffJitterMilliseconds = 30'000;
    static constexpr uint32_t backoffCeilingMilliseconds = 270'000;

    // What an agent lends the manager for the subscriptions of its account. Called on the engine's loop thread; shared
    // by the agent and the entries of its account.
    class AgentBridge
    {
    public:
        virtual ~AgentBridge();
        virtual const Registrator::Account* account() const = 0;
        virtual Registrator::AgentState currentState() const = 0;
        virtual Siphone::UserAgent<Siphone::Sip>* userAgent() const = 0;
    };

    // One subscription; it leaves the manager with its last handle. Loop thread only; shared by its handles.
    class Entry
    {
    public:
        Entry(Manager& manager, qor::shared_ptr<AgentBridge> bridge, Request request, DataCallback data,
              StateCallback state);
        Entry(const Entry&) = delete;
        Entry& operator=(const Entry&) = delete;
        ~Entry();

        const qor::shared_ptr<AgentBridge>& bridge() const noexcept { return mBridge; }
        const Request& request() const noexcept { return mRequest; }
        // The resets it received, in order.
        const qor::array<ResetType>& resets() const noexcept { return mResets; }
        // How often it was asked to subscribe again.
        int32_t subscribeCount() const noexcept { return mSubscribes; }
        // Null until a transaction was started, and again after a hard reset.
        const ::Sip::Subscription* subscription() const noexcept { return mSubscription.get(); }
        // The owner wants it active: true when made, false after a reset or a failed start.
        bool isSubscribed() const noexcept { return mSubscribed; }
        // The last retry delay and when a failed subscription may go out again (milliseconds of the runtime's
        // clock); both 0 after a success.
        uint32_t backoff() const noexcept { return mBackoff; }
        int64_t nextRetry() const noexcept { return mNextRetry; }

    private:
        friend class Manager;

        Manager* mManager;
        qor::shared_ptr<AgentBridge> mBridge;
        Request mRequest;
        DataCallback mData;
        StateCallback mState;
        qor::array<ResetType> mResets;
        int32_t mSubscribes = 0;
        qor::auto_ptr<::Sip::Subscription> mSubscription;
        uint32_t mBackoff = 0;
        int64_t mNextRetry = 0;
        bool mSubscribed = true;
        // Posts the state reports.
        qor::message::sender mSender;
    };
    using Handle = qor::shared_ptr<Entry>;

    Manager();
    Manager(const Manager&) = delete;
    Manager& operator=(const Manager&) = delete;
    // Entries still held elsewhere stay readable, outside any manager.
    ~Manager();

    // The bridge of a subscription of the account, or empty.
    qor::shared_ptr<AgentBridge> findBridge(qor::array_const_ref<char> accountId) const;
    // Empty without a bridge, a data callback or an event package. A scheduler run follows.
    Handle addSubscription(qor::shared_ptr<AgentBridge> bridge, Request request, DataCallback data,
                           StateCallback state);
    // Takes a subscribed entry out of scheduling until subscribe; a hard one also discards its SIP subscription.
    void reset(Entry& entry, ResetType type);
    // An entry taken out by reset is scheduled again.
    void subscribe(Entry& entry);
    // The scheduler: starts new subscriptions and due retries of registered accounts while fewer than 15
    // transactions run. A heartbeat always leaves room for one more.
    void subscriptionsChanged(bool heartbeat);
    // In the order of their addresses.
    qor::array_const_ref<Entry*> entries() const noexcept { return mEntries; }

private:
    void remove(Entry& entry) noexcept;
    int32_t indexOf(const Entry& entry) const noexcept;
    void subscriptionStateChanged(Entry& entry);
    void requestRun();
    void postState(Entry& entry, State state);
    // False, with the entry out of scheduling and Error reported, when no SIP subscription could be made.
    bool startNew(Entry& entry, Siphone::UserAgent<Siphone::Sip>& userAgent);

    qor::array<Entry*> mEntries;
    qor::random::uniform::generator mRandom;
    // Runs the scheduler once however often it was asked before it ran.
    qor::message::notifier mRun;
};
} // namespace Softphone::Subscription

// The engine's subscriptions on behalf of other parts (external subscriptions of the accounts): each made
// through the bridge of the account's agent, kept while a handle holds it, and reset on the agent's word.
#pragma once

#include "core/qor_array.h"
#include "core/qor_array_ref.h"
#include "core/qor_auto_ptr.h"
#include "core/qor_callback.h"
#include "core/qor_shared_ptr.h"
#include "core/qor_string.h"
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
    qor::array<qor::string> accept;
};

using DataCallback = qor::callback<void(qor::auto_ptr<qor::xml::tree> contentType, const qor::string& body)>;
using StateCallback = qor::callback<void(State state)>;

// The engine's subscriptions on behalf of other parts, made through the bridges of the accounts' agents. Runs on the
// engine's loop thread; the engine context owns it.
class Manager
{
public:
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

    private:
        friend class Manager;

        Manager* mManager;
        qor::shared_ptr<AgentBridge> mBridge;
        Request mRequest;
        DataCallback mData;
        StateCallback mState;
        qor::array<ResetType> mResets;
        int32_t mSubscribes = 0;
    };
    using Handle = qor::shared_ptr<Entry>;

    Manager() = default;
    Manager(const Manager&) = delete;
    Manager& operator=(const Manager&) = delete;
    // Entries still held elsewhere stay readable, outside any manager.
    ~Manager();

    // The bridge of a subscription of the account, or empty.
    qor::shared_ptr<AgentBridge> findBridge(qor::array_const_ref<char> accountId) const;
    // Empty without a bridge or an event package.
    Handle addSubscription(qor::shared_ptr<AgentBridge> bridge, Request request, DataCallback data,
                           StateCallback state);
    void reset(Entry& entry, ResetType type);
    // Its agent registered: the subscription goes out again.
    void subscribe(Entry& entry);
    // Oldest first.
    qor::array_const_ref<Entry*> entries() const noexcept { return mEntries; }

private:
    void remove(Entry& entry) noexcept;

    qor::array<Entry*> mEntries;
};
} // namespace Softphone::Subscription

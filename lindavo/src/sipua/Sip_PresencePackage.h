// The presence packages of an account: what both share, and the peer-to-peer notifier that serves watchers itself.
#pragma once

#include "sipua/Sip_Dialog.h"
#include "sipua/Sip_Publication.h"
#include "sipua/Sip_Settings.h"
#include "sipua/Sip_Shared.h"
#include "sipua/Sip_Subscription.h"

#include "presence/Presence.h"

#include "core/qor_array.h"
#include "core/qor_array_map.h"
#include "core/qor_auto_ptr.h"
#include "core/qor_block_cache.h"
#include "core/qor_default_comparator.h"
#include "core/qor_handle.h"
#include "core/qor_message.h"
#include "core/qor_string.h"
#include "core/qor_thread_local_registry.h"
#include "core/qor_ticker.h"
#include "core/qor_time_platform.h"
#include "text/qor_xml_tree.h"

#include <cstdint>

namespace Sip
{
// The presence of an account over the presence model. Follows the presence store through its observer record: while the
// account's own presence is open, one presence subscription per contact-list entry of the account, started at most one
// per interval. Runs on the engine's loop thread; the call user agent owns it.
class PresencePackage
{
public:
    // A contact-list entry waiting for its subscription. A value, queued by the package.
    struct PendingEntry
    {
        qor::string uriText;
        UriParts address;
    };
    // One entry's subscription. Part of the package.
    struct SubscriptionInfo
    {
        PresencePackage* package = nullptr;
        qor::auto_ptr<PendingEntry> entry;
        qor::auto_ptr<Subscription> subscription;
    };
    using Subscriptions = qor::array_map<qor::string, qor::auto_ptr<SubscriptionInfo>, qor::nocase_comparator>;

    // The least time between the starts of two subscriptions.
    static constexpr int32_t startIntervalMilliseconds = 333;

    explicit PresencePackage(Shared& agent);
    PresencePackage(const PresencePackage&) = delete;
    PresencePackage& operator=(const PresencePackage&) = delete;
    // Detaches from the store.
    virtual ~PresencePackage();

    // Leaves the current store and joins this one (null: none); the store's attach event follows at once.
    void setPresence(Presence* presence);
    Presence* presence() const noexcept { return mPresenceObserver.presence(); }
    // 0 while the account's own presence was last seen "open", 1 otherwise.
    int32_t closed() const noexcept { return mClosed; }
    const Subscriptions& subscriptions() const noexcept { return mSubscriptions; }
    // Newest first; the next to start is the last.
    const qor::array<qor::auto_ptr<PendingEntry>>& pending() const noexcept { return mPending; }

protected:
    virtual void onPresenceAttached() {}
    virtual void onMyPresenceChanged() {}
    virtual void onWatcherChanged(const qor::string& watcher) { (void)watcher; }

    Shared& agent() const noexcept { return *mShared; }
    const qor::string& accountId() const noexcept { return mShared->settings().accountId; }
    // The account's own address as a URI text; of the account's state only the route's scheme changes it.
    const qor::string& ownEntity() const;
    // The subscription's state changes are heard and let pass.
    static void armStateMessage(Subscription& subscription);

private:
    void presenceAttached();
    void myPresenceChanged();
    void watcherChanged(const qor::string& accountId, const qor::string& watcher);
    void updateOpenState();
    void endSubscriptions();
    void subscribeEntry(const qor::string& accountId, const qor::string& uriText);
    void unsubscribeEntry(const qor::string& accountId, const qor::string& uriText);
    void startNextSubscription();
    void onNotify(qor::auto_ptr<qor::xml::tree> contentType, qor::string body);

    Shared::Reference mShared;
    Presence::Observer mPresenceObserver;
    qor::time::stopwatch mLastStart;
    qor::array<qor::auto_ptr<PendingEntry>> mPending;
    Subscriptions mSubscriptions;
    int32_t mClosed = 1;
    qor::message::sender mTimer;
    mutable qor::string mOwnEntity;
    mutable qor::string mOwnEntityScheme;
};

// With a presence server the account publishes its own presence and follows its watcher information. Owned like every
// presence package.
class PublishPresencePackage final : public PresencePackage
{
public:
    // The watcher-information subscription and what it learnt. Part of the package.
    struct WatchersInfo
    {
        PublishPresencePackage* package = nullptr;
        qor::auto_ptr<Subscription> subscription;
    };

    // Sends nothing yet.
    explicit PublishPresencePackage(Shared& agent);
    // Sends nothing: the server lets the publication expire.
    ~PublishPresencePackage() override;

    const Publication& publication() const noexcept { return mPublication; }
    // The "presence.winfo" subscription, while the own presence is open.
    const WatchersInfo* watchersInfo() const noexcept { return mWatchersInfo.get(); }

private:
    void onMyPresenceChanged() override;
    void onWatcherInfo(qor::string contentType, qor::string body);

    Publication mPublication;
    qor::auto_ptr<WatchersInfo> mWatchersInfo;
    int32_t mLastClosed = 1;
};

// Without a presence server the account notifies its watchers itself. Owned like every presence package.
class P2PPresencePackage final : public PresencePackage
{
public:
    // One watcher's subscription that the package serves. Part of the package.
    struct WatcherSubscription
    {
        enum class State : int32_t
        {
            Pending = 0,
            Active = 1,
            Terminated = 2,
            // The NOTIFY exchange is over; the package removes the watcher.
            Closed = 3,
        };

        P2PPresencePackage* package = nullptr;
        qor::string id;
        State state = State::Pending;
        Presence::Permission permission{qor::pidf::sub_handling::confirm, false, false, false, false, false};
        qor::message::notifier stateChanged;
        qor::auto_ptr<Dialog> dialog;
        UriParts remoteContact;
        qor::string eventId;
        int32_t expires = 0;
        qor::string lastSubscriptionState;
        qor::auto_ptr<Shared::ClientRequestId> notifyId;
        bool notifyPending = false;
        // The order of arrival among the package's watchers.
        uint64_t serial = 0;
        // The store holds the user's rule for the watcher's address. Until then the watcher waits for the user:
        // pending, or active under the store's default permission, which shows nothing.
        bool decided = false;
    };
    using State = WatcherSubscription::State;

    // Watchers' subscriptions count down once a second.
    static constexpr int32_t tickMilliseconds = 1000;
    // SUBSCRIBEs from anyone must not grow the account's state: past this many watchers that wait for the
    // user the oldest of them is dropped, and their subscriptions last at most an hour (the default duration
    // of presence subscriptions).
    static constexpr int32_t maxUndecidedWatchers = 32;
    static constexpr int32_t maxUndecidedExpires = 3600;

    // Takes the account's presence SUBSCRIBEs from now on.
    explicit P2PPresencePackage(Shared& agent);
    // Cancels what is in flight and sends nothing more; presence SUBSCRIBEs then get 489.
    ~P2PPresencePackage() override;

    // "pending", "active", and "terminated" for the last two states.
    static qor::array_const_ref<char> stateText(State state) noexcept;

    const qor::array_map<qor::string, qor::auto_ptr<WatcherSubscription>>& watchers() const noexcept
    {
        return mWatchers;
    }

private:
    void onPresenceAttached() override;
    void onMyPresenceChanged() override;
    void onWatcherChanged(const qor::string& watcher) override;

    void onSubscribe(qor::auto_ptr<Dialog> dialog, int32_t serverId, qor::auto_ptr<qor::xml::tree> request);
    void handleSubscribe(WatcherSubscription& watcher, int32_t serverId, const qor::xml::tree& request);
    void dialogRequestArrived(WatcherSubscription& watcher);
    void armDialogRequest(WatcherSubscription& watcher);
    // A change that notifies every watcher passes one carver for all their NOTIFYs: they are built together
    // and mostly answered and dropped together.
    void sendNotify(WatcherSubscription& watcher, qor::block_carver* round = nullptr);
    void onNotifyResponse(WatcherSubscription& watcher, const qor::xml::tree& response);
    void setState(WatcherSubscription& watcher, State next);
    void watcherStateChanged(const qor::string& id);
    void armStateChanged(WatcherSubscription& watcher);
    void applyPermission(WatcherSubscription& watcher, const Presence::Permission& permission);
    // A rule of the store: block terminates a pending or active watcher, the others make a pending one active.
    void applyRule(WatcherSubscription& watcher, const Presence::Permission& permission);
    // Pending or active without the user's rule.
    static bool waitsForTheUser(const WatcherSubscription& watcher) noexcept;
    void onTick(int32_t periods);
    void publishWatcherInfo();
    qor::string addressText(const WatcherSubscription& watcher) const;
    // The document that a permission lets a watcher see, written once for all watchers with it.
    const qor::stable_string& notifyBody(const Presence::Permission& permission);

    qor::auto_ptr<qor::handle> mSubscribeHandler;
    qor::array_map<qor::string, qor::auto_ptr<WatcherSubscription>> mWatchers;
    qor::thread::local_registry* mTicker;
    qor::auto_ptr<qor::ticker::entry> mTickerEntry;
    int32_t mWatcherInfoVersion = 0;
    uint64_t mWatcherSerial = 0;
    struct NotifyBody
    {
        Presence::Permission permission;
        qor::stable_string text;
    };
    // The bodies written from this store's revision of the own document for this own address.
    const Presence* mBodiesStore = nullptr;
    uint64_t mBodiesRevision = 0;
    qor::string mBodiesEntity;
    qor::array<NotifyBody> mNotifyBodies;
};
} // namespace Sip

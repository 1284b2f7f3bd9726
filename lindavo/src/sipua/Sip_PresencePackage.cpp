/*
 * Connects one SIP account to a presence store. Store events queue contacts; a timer paces the
 * queue into subscriptions, whose NOTIFY bodies go back to the store as documents. The account's
 * own presence goes out in one of two ways: published to a server, along with a subscription to
 * the list of its watchers, or sent as NOTIFYs in dialogs that watchers open. In the second way
 * each watcher moves from pending through active and terminated to closed, driven by SUBSCRIBEs,
 * store rules, NOTIFY responses and a one-second tick. Callbacks hold bare pointers, so their
 * owners must drop them before they go.
 */
#include "sipua/Sip_PresencePackage.h"

#include "core/qor_block_cache.h"
#include "core/qor_integer_text.h"
#include "core/qor_number_text.h"
#include "sip/qor_net_sip_layer_message_names.h"
#include "text/qor_xml_tree_carving.h"

#include <algorithm>
#include <utility>

namespace Sip
{
using qor::array_const_ref;
using qor::string;
using qor::xml::tree;
using Permission = Presence::Permission;
using qor::pidf::sub_handling;
namespace message = qor::network::sip::layer::message;
using message::names::child;

PresencePackage::PresencePackage(Shared& agent) : mShared(&agent), mTimer(agent.dispatcher())
{
    // The stopwatch runs from construction, so the first subscription is paced too: an entry that
    // arrives 100 ms after this waits another 233 ms.
    mLastStart.start();
    mPresenceObserver.presenceObjectChanged = [this] { presenceAttached(); };
    mPresenceObserver.myPresenceChanged = [this] { myPresenceChanged(); };
    mPresenceObserver.subscriptionNeeded = [this](const string& account, const string& uri) {
        subscribeEntry(account, uri);
    };
    mPresenceObserver.subscriptionNotNeeded = [this](const string& account, const string& uri) {
        unsubscribeEntry(account, uri);
    };
    mPresenceObserver.watcherChanged = [this](const string& account, const string& watcher) {
        watcherChanged(account, watcher);
    };
}

PresencePackage::~PresencePackage()
{
    // The posted messages capture this package, so they are cancelled before the queue and the
    // subscriptions they work on are emptied.
    mTimer.cancel_all();
    mSubscriptions.clear();
    mPending.clear();
}

void PresencePackage::setPresence(Presence* presence)
{
    mPresenceObserver.attach(presence);
}

const string& PresencePackage::ownEntity() const
{
    const array_const_ref<char> scheme = mShared->sipScheme();
    // The text is cached per scheme and rebuilt when the route's scheme differs from the one it
    // was made with. The reference returned is to the cache itself, so a later call can change the
    // text behind it.
    if (!mOwnEntity.empty() && scheme == array_const_ref<char>(mOwnEntityScheme))
        return mOwnEntity;
    tree uri(qor::stable_string::intern("Uri"));
    mOwnEntity = mShared->formatUri(UriParts(mShared->settings()).toUri(uri, scheme));
    mOwnEntityScheme = scheme;
    return mOwnEntity;
}

void PresencePackage::presenceAttached()
{
    updateOpenState();
    onPresenceAttached();
}

void PresencePackage::myPresenceChanged()
{
    updateOpenState();
    onMyPresenceChanged();
}

void PresencePackage::watcherChanged(const string& account, const string& watcher)
{
    if (account == accountId())
        onWatcherChanged(watcher);
}

// Acts on changes between open (0) and not open, so repeated reports of the same state neither
// restart nor queue anything. A missing store counts as closed.
void PresencePackage::updateOpenState()
{
    const Presence* store = presence();
    if (!store) {
        // The next store that is open subscribes at once.
        mClosed = 1;
        return endSubscriptions();
    }
    const int32_t state = store->myPresenceState(accountId());
    if (state == mClosed)
        return;
    // Must be stored before the entries are subscribed below, because subscribeEntry refuses while
    // mClosed is not 0.
    mClosed = state;
    if (state != 0)
        return endSubscriptions();
    // Pointers to the store's own keys: nothing called before the last one is used may change the
    // store's entries.
    qor::array<const string*> uris;
    for (const auto& entry : store->entries()) {
        for (const Presence::ListEntry::Path& path : entry.value->paths) {
            // A path belongs to this account when its first component is the account id. The break
            // below lists a contact once even if several of its paths match; a second one would be
            // refused as a duplicate anyway.
            if (!path.components.empty() && path.components[0] == accountId()) {
                uris.push_back(&entry.key);
                break;
            }
        }
    }
    // Runs from the last URI to the first. subscribeEntry inserts at the front and starts are
    // taken from the back, so URIs A, B, C start in the order C, B, A.
    for (int32_t i = uris.size() - 1; i >= 0; --i)
        subscribeEntry(accountId(), *uris[i]);
}

void PresencePackage::endSubscriptions()
{
    mSubscriptions.clear();
    mPending.clear();
    mTimer.cancel_all();
    // Counts as a start, so that closing and reopening quickly still leaves the full interval
    // before the next subscription.
    mLastStart.start();
}

// Queues a contact unless it belongs to another account, the own presence is closed, or the URI is
// already subscribed or waiting. The first entry in an empty queue sets off the pacing; later ones
// are picked up by startNextSubscription.
void PresencePackage::subscribeEntry(const string& account, const string& uriText)
{
    if (account != accountId() || mClosed != 0 || mSubscriptions.contains(uriText))
        return;
    for (const qor::auto_ptr<PendingEntry>& waiting : mPending) {
        // Ignores case, as the comparator of mSubscriptions does, so a URI is treated as the same
        // in the queue and in the map.
        if (array_const_ref<char>::equals_nocase(waiting->uriText, uriText))
            return;
    }
    qor::auto_ptr<PendingEntry> entry(new PendingEntry);
    // A URI that cannot be parsed is dropped without a report and never reaches the queue.
    if (!agent().parseUri(entry->address, uriText))
        return;
    entry->uriText = uriText;
    mPending.insert(0, std::move(entry));
    // With others already waiting, a start is already due, and each start posts the next one while
    // entries remain.
    if (mPending.size() != 1)
        return;
    const int64_t elapsed = mLastStart.elapsed_ms();
    if (elapsed >= startIntervalMilliseconds)
        return startNextSubscription();
    // Less than the interval has passed here, so the delay is between 1 and 333 and fits the
    // narrower type: 100 ms elapsed gives 233.
    mTimer.post_delayed(qor::make_fun_message(QOR_LOCATION, qor::callback<void()>([this] { startNextSubscription(); })),
                        int32_t(startIntervalMilliseconds - elapsed));
}

void PresencePackage::unsubscribeEntry(const string& account, const string& uriText)
{
    if (account != accountId())
        return;
    // Erasing the map entry destroys its Subscription. The queue is searched as well, since the
    // contact may not have been started yet.
    mSubscriptions.remove(uriText);
    for (int32_t i = 0; i < mPending.size(); ++i) {
        if (array_const_ref<char>::equals_nocase(mPending[i]->uriText, uriText)) {
            mPending.erase(i);
            return;
        }
    }
}

void PresencePackage::startNextSubscription()
{
    // The queue may have been emptied by unsubscribeEntry after the timer was posted.
    if (mPending.empty())
        return;
    // New entries go in at the front, so the back holds the one that has waited longest.
    qor::auto_ptr<PendingEntry> entry = std::move(mPending.back());
    mPending.pop_back();

    qor::auto_ptr<SubscriptionRequest> request(new SubscriptionRequest);
    request->To = entry->address;
    request->Uri = request->To;
    request->Package = "presence";
    // The contact may be a resource list. Its NOTIFY is then multipart/related with an RLMI part
    // that describes the list, which is why these types go together with the eventlist option
    // below.
    for (const char* type : {"application/pidf+xml", "multipart/related", "application/rlmi+xml"})
        request->Accept.push_back(string(type));
    request->Supported.push_back(string("eventlist"));

    qor::auto_ptr<SubscriptionInfo> info(new SubscriptionInfo);
    info->package = this;
    // Copied before the entry moves into info, since the map still needs the text as its key.
    const string key = entry->uriText;
    info->entry = std::move(entry);
    info->subscription.reset(
        new Subscription(agent(), std::move(request),
                         Subscription::TreeBodyCallback([this](qor::auto_ptr<tree> contentType, string body) {
                             onNotify(std::move(contentType), std::move(body));
                         })));
    // Takes the address of the Subscription object itself, which stays the same when info moves
    // into the map.
    armStateMessage(*info->subscription);
    mSubscriptions.set(key, std::move(info));
    // The interval is measured from start to start. While entries remain, this start posts the
    // next, so 4 waiting contacts need about a second from the first start to the last.
    mLastStart.start();
    if (!mPending.empty()) {
        mTimer.post_delayed(
            qor::make_fun_message(QOR_LOCATION, qor::callback<void()>([this] { startNextSubscription(); })),
            startIntervalMilliseconds);
    }
}

void PresencePackage::armStateMessage(Subscription& subscription)
{
    // The message arms itself again when it runs, so later state changes also find a receiver. It
    // points at the subscription that holds it and must not outlive it.
    subscription.setStateMessage(
        qor::make_fun_message(QOR_LOCATION, qor::callback<void()>([s = &subscription] { armStateMessage(*s); })));
}

void PresencePackage::onNotify(qor::auto_ptr<tree> contentType, string body)
{
    Presence* store = presence();
    if (!store || !contentType)
        return;
    // The content type arrives as a parsed header and is turned back into a MIME type with its
    // parameters. They matter: a multipart body cannot be split without its boundary.
    qor::mime::content_type type;
    type.parse(contentType->attributes.get("type").value);
    for (const auto& parameter : contentType->children.get("Params").attributes)
        type.parameters[parameter.key].value = parameter.value;
    store->processDocument(accountId(), type, body);
}

namespace
{
// The names of every NOTIFY that the message layer does not name, made once.
struct NotifyNames
{
    qor::stable_string event = qor::stable_string::permanent("Event");
    qor::stable_string presence = qor::stable_string::permanent("presence");
    qor::stable_string id = qor::stable_string::permanent("id");
    qor::stable_string subscriptionState = qor::stable_string::permanent("Subscription-State");
    qor::stable_string expires = qor::stable_string::permanent("expires");
    qor::stable_string contentType = qor::stable_string::permanent("Content-Type");
    qor::stable_string pidf = qor::stable_string::permanent("application/pidf+xml");
    qor::stable_string pending = qor::stable_string::permanent("pending");
    qor::stable_string active = qor::stable_string::permanent("active");
    qor::stable_string terminated = qor::stable_string::permanent("terminated");

    const qor::stable_string& state(array_const_ref<char> text) const noexcept
    {
        // Text that is neither pending nor active yields terminated, which agrees with stateText
        // for the last two states.
        return text == pending.view() ? pending : text == active.view() ? active : terminated;
    }

    static const NotifyNames& get()
    {
        // Built on the first call and shared from then on; the names it returns stay valid for the
        // rest of the run.
        static const NotifyNames names;
        return names;
    }
};

qor::auto_ptr<PublicationRequest> ownPresencePublication(Shared& agent)
{
    qor::auto_ptr<PublicationRequest> request(new PublicationRequest);
    request->address = UriParts(agent.settings());
    request->package = "presence";
    request->seqNo = "1";
    return request;
}
} // namespace

PublishPresencePackage::PublishPresencePackage(Shared& agent)
    : PresencePackage(agent), mPublication(agent, ownPresencePublication(agent))
{
}

PublishPresencePackage::~PublishPresencePackage()
{
    mWatchersInfo.reset();
}

// Has two parts: each change while open publishes the document anew, while the steps after the
// mLastClosed check run only when the state itself changes.
void PublishPresencePackage::onMyPresenceChanged()
{
    const Presence* store = presence();
    if (!store)
        return;
    const int32_t state = store->myPresenceState(accountId());
    if (state == 0) {
        // Leaves the error state first, so that this change can be published instead of being
        // skipped by the check below.
        if (mPublication.state() == Publication::State::Error)
            mPublication.reset();
        const Publication::State now = mPublication.state();
        if (now == Publication::State::NotPublished || now == Publication::State::Publishing ||
            now == Publication::State::Published) {
            // A hidden account still publishes, but its document is written under a permission
            // with all five flags off.
            const Permission permission =
                store->isHidden() ? Permission{sub_handling::polite_block, false, false, false, false, false}
                                  : Permission{sub_handling::allow, true, true, true, true, true};
            tree document;
            store->myPresence().write(document, ownEntity(), permission);
            mPublication.publish("application/pidf+xml", document.to_pretty_string(2, 0, true));
        }
    }
    // mLastClosed starts at 1, so a first report of closed with that value has nothing to take
    // back.
    if (state == mLastClosed)
        return;
    mLastClosed = state;
    if (state != 0) {
        if (mPublication.state() == Publication::State::Publishing ||
            mPublication.state() == Publication::State::Published)
            mPublication.unpublish();
        // Dropping the object also drops the watcher subscription and its callback. Opening again
        // creates a new one.
        mWatchersInfo.reset();
        return;
    }
    if (mWatchersInfo)
        return;
    qor::auto_ptr<SubscriptionRequest> request(new SubscriptionRequest);
    request->To = UriParts(agent().settings());
    // The account subscribes to its own address: the presence.winfo package reports who watches
    // that address.
    request->Uri = request->To;
    request->Package = "presence.winfo";
    request->Accept.push_back(string("application/watcherinfo+xml"));
    mWatchersInfo.reset(new WatchersInfo);
    mWatchersInfo->package = this;
    mWatchersInfo->subscription.reset(new Subscription(
        agent(), std::move(request), Subscription::TextBodyCallback([this](string contentType, string body) {
            onWatcherInfo(std::move(contentType), std::move(body));
        })));
    armStateMessage(*mWatchersInfo->subscription);
}

void PublishPresencePackage::onWatcherInfo(string contentType, string body)
{
    Presence* store = presence();
    if (!store)
        return;
    qor::mime::content_type type;
    // This subscription delivers the content type as text, so it is parsed in one go, unlike in
    // onNotify.
    type.parse(contentType);
    store->processDocument(accountId(), type, body);
}

P2PPresencePackage::P2PPresencePackage(Shared& agent)
    : PresencePackage(agent),
      mSubscribeHandler(agent.registerSubscribeRequestHandler(
          "presence", Shared::DialogRequestHandler(this, &P2PPresencePackage::onSubscribe))),
      mTicker(qor::ticker::instance())
{
    mTickerEntry = qor::ticker::find(mTicker)->create_entry(
        QOR_LOCATION, qor::callback<void(int32_t)>(this, &P2PPresencePackage::onTick), tickMilliseconds);
}

P2PPresencePackage::~P2PPresencePackage()
{
    // The entry goes first, so that no tick reaches a package being destroyed and the entry does
    // not outlast the ticker reference taken in the constructor.
    mTickerEntry.reset();
    qor::ticker::release_instance(mTicker);
}

array_const_ref<char> P2PPresencePackage::stateText(State state) noexcept
{
    switch (state) {
    case State::Pending:
        return "pending";
    case State::Active:
        return "active";
    case State::Terminated:
    case State::Closed:
        break;
    }
    return "terminated";
}

string P2PPresencePackage::addressText(const WatcherSubscription& watcher) const
{
    // This text is how store rules and watcher information identify a watcher. It is made from the
    // contact with the current scheme, not stored, so it follows a change of scheme.
    tree uri(qor::stable_string::intern("Uri"));
    return agent().formatUri(watcher.remoteContact.toUri(uri, agent().sipScheme()));
}

// Answers before applying the store's permission. An allowed watcher first gets 202 and a pending
// NOTIFY; applyPermission then makes it active, and since that NOTIFY is still in flight, the
// active one follows its 2xx response.
void P2PPresencePackage::onSubscribe(qor::auto_ptr<Dialog> dialog, int32_t serverId, qor::auto_ptr<tree> request)
{
    Presence* store = presence();
    if (store && store->isHidden()) {
        dialog->writeServerResponse(serverId, agent().createServerResponse("404", "Not Found", *request));
        return;
    }
    qor::auto_ptr<WatcherSubscription> created(new WatcherSubscription);
    WatcherSubscription& watcher = *created;
    watcher.package = this;
    watcher.dialog = std::move(dialog);
    // Never reused, so the smallest serial marks the longest-known watcher even though the map is
    // ordered by random tags.
    watcher.serial = ++mWatcherSerial;
    agent().getRemoteContactForIncomingCall(watcher.remoteContact, *request);
    handleSubscribe(watcher, serverId, *request);
    if (store) {
        const string address = addressText(watcher);
        watcher.decided = Presence::findWatcher(store->watcherRules(accountId()), address) != nullptr;
        applyPermission(watcher, store->watcherPermission(accountId(), address));
    }
    WatcherSubscription* oldestUndecided = nullptr;
    int32_t undecided = 0;
    // The new watcher is not in the map yet, so the loop sees the others only. With 32 of them
    // undecided, a 33rd undecided one pushes out the oldest.
    for (int32_t i = mWatchers.size() - 1; i >= 0; --i) {
        WatcherSubscription& other = *mWatchers.at(i).value;
        // Other active watchers at the same contact get a fresh NOTIFY as well.
        if (other.state == State::Active && other.remoteContact == watcher.remoteContact)
            sendNotify(other);
        if (waitsForTheUser(other)) {
            ++undecided;
            if (!oldestUndecided || other.serial < oldestUndecided->serial)
                oldestUndecided = &other;
        }
    }
    // Dropped without a last NOTIFY: a flood gets nothing more sent, a real watcher subscribes again.
    if (waitsForTheUser(watcher) && undecided >= maxUndecidedWatchers)
        setState(*oldestUndecided, State::Closed);
    string id = agent().newTag();
    while (mWatchers.contains(id))
        id = agent().newTag();
    // Must be set before watcherStateChanged arms the notifier, which captures this id.
    watcher.id = id;
    mWatchers.set(id, std::move(created));
    // Called directly because a watcher can already be closed here, before it had a message to
    // report that. It is then removed at once; otherwise its notifier is armed.
    watcherStateChanged(id);
    publishWatcherInfo();
}

// Serves both the first SUBSCRIBE and refreshes within the dialog. The response goes out before
// the NOTIFY, and it describes the state before this request changes it.
void P2PPresencePackage::handleSubscribe(WatcherSubscription& watcher, int32_t serverId, const tree& request)
{
    const tree& headers = request.children.get("Headers");
    const tree& event = headers.children.get("Event");
    watcher.eventId = string(event.children.get("Params").attributes.get("id").value);
    const array_const_ref<char> expires = headers.children.get("Expires").text;
    int32_t zero = -1;
    // A literal 0 asks for the end of the subscription and is taken as it is; other text, or a
    // missing header, is left to expiresFromText.
    watcher.expires = qor::parse_int32(zero, expires) && zero == 0 ? 0 : int32_t(expiresFromText(expires, 0));
    // On the first SUBSCRIBE decided is still false, so the cap applies even if the store has a
    // rule: 7200 becomes 3600. Refreshes of a decided watcher are not capped.
    if (!watcher.decided)
        watcher.expires = std::min(watcher.expires, maxUndecidedExpires);

    const bool pending = watcher.state == State::Pending;
    qor::auto_ptr<tree> response =
        agent().createServerResponse(pending ? "202" : "200", pending ? "Accepted" : "OK", request);
    tree& state = (*response)["Headers"]["Subscription-State"];
    state.attributes["state"] = stateText(watcher.state);
    if (pending || watcher.state == State::Active)
        state["Params"].attributes["expires"] = qor::to_string(watcher.expires);
    // A subscriber takes the granted duration from the 2xx's Expires, which every 2xx to SUBSCRIBE carries.
    (*response)["Headers"]["Expires"].text = qor::to_string(watcher.expires);
    watcher.dialog->writeServerResponse(serverId, std::move(response));
    armDialogRequest(watcher);
    // A SUBSCRIBE is followed by a NOTIFY with the current state. With duration 0, the move to
    // Terminated sends the last one.
    if (watcher.expires != 0)
        sendNotify(watcher);
    else
        setState(watcher, State::Terminated);
}

void P2PPresencePackage::armDialogRequest(WatcherSubscription& watcher)
{
    if (!watcher.dialog)
        return;
    // The message holds a bare pointer to the watcher. The watcher owns the dialog that keeps the
    // message, and closing the watcher drops that dialog.
    watcher.dialog->notifyServerRequest(
        qor::make_fun_message(QOR_LOCATION, qor::callback<void()>([this, w = &watcher] { dialogRequestArrived(*w); })));
}

void P2PPresencePackage::dialogRequestArrived(WatcherSubscription& watcher)
{
    if (!watcher.dialog)
        return;
    Dialog::ServerRequest arrived = watcher.dialog->readServerRequest();
    // Armed again before the request is handled, so that the next one is heard whichever way this
    // method returns.
    armDialogRequest(watcher);
    if (!arrived.request)
        return;
    if (arrived.request->attributes.get("method").value == array_const_ref<char>("SUBSCRIBE"))
        return handleSubscribe(watcher, arrived.id, *arrived.request);
    watcher.dialog->writeServerResponse(arrived.id,
                                        agent().createServerResponse("501", "Not Implemented", *arrived.request));
}

// Keeps at most one NOTIFY in flight per watcher. Changes during that time merely set
// notifyPending, so three of them lead to a single further NOTIFY with the latest state and
// document.
void P2PPresencePackage::sendNotify(WatcherSubscription& watcher, qor::block_carver* round)
{
    watcher.notifyPending = true;
    if (watcher.notifyId || !watcher.dialog)
        return;
    watcher.notifyPending = false;
    // Outside the request's carving: the body is kept for the other watchers of this revision.
    const qor::stable_string body = notifyBody(watcher.permission);
    // Built in one go and dropped whole with its transaction: its elements and lists share a few slabs, and
    // the agent adds the dialog's headers to them.
    const qor::xml::tree_carving carving(round);
    const message::names::table& m = message::names::get();
    const NotifyNames& n = NotifyNames::get();
    qor::auto_ptr<tree> request = agent().newDialogRequest("NOTIFY");
    tree& headers = child(*request, m.headers);
    tree& event = child(headers, n.event);
    event.attributes[m.package] = n.presence;
    // The id from the watcher's Event header is sent back, since it tells apart several
    // subscriptions in one dialog.
    if (!watcher.eventId.empty())
        child(event, m.params).attributes[n.id] = watcher.eventId;
    tree& state = child(headers, n.subscriptionState);
    // Records what this NOTIFY says. The state may move on before the response, and
    // onNotifyResponse needs to know which state the watcher was told.
    watcher.lastSubscriptionState = string(stateText(watcher.state));
    state.attributes[m.state] = n.state(watcher.lastSubscriptionState);
    if (watcher.state == State::Pending || watcher.state == State::Active)
        child(state, m.params).attributes[n.expires] = message::names::intern(qor::to_string(watcher.expires));
    child(headers, n.contentType).attributes[m.type] = n.pidf;
    child(*request, m.body).text = body;

    watcher.notifyId = watcher.dialog->writeClientRequest(
        std::move(request),
        Shared::ResponseCallback([this, w = &watcher](qor::auto_ptr<tree>, qor::auto_ptr<tree> response) {
            onNotifyResponse(*w, *response);
        }),
        Shared::ErrorCallback([this, w = &watcher](qor::shared_ptr<const qor::error_stack>) {
            w->notifyId.reset();
            setState(*w, State::Closed);
        }));
}

// Keeps one text per permission for the current store, revision and own address, and clears them
// when one of the three changes. The reference points into an array that the next call may clear
// or grow, so callers copy it.
const qor::stable_string& P2PPresencePackage::notifyBody(const Permission& permission)
{
    const Presence* store = presence();
    const uint64_t revision = store ? store->myPresenceRevision() : 0;
    const string& entity = ownEntity();
    if (store != mBodiesStore || revision != mBodiesRevision || !(entity == mBodiesEntity)) {
        mNotifyBodies.clear();
        mBodiesStore = store;
        mBodiesRevision = revision;
        mBodiesEntity = entity;
    }
    for (const NotifyBody& body : mNotifyBodies) {
        if (body.permission == permission)
            return body.text;
    }
    tree document;
    // Without a store the watcher gets a document written from an empty presence.
    const qor::pidf::presence nobody;
    (store ? store->myPresence() : nobody).write(document, entity, permission);
    mNotifyBodies.push_back(
        NotifyBody{permission, qor::stable_string::unshared(document.to_pretty_string(2, 0, true))});
    return mNotifyBodies.back().text;
}

void P2PPresencePackage::onNotifyResponse(WatcherSubscription& watcher, const tree& response)
{
    const array_const_ref<char> code = response.attributes.get("code").value;
    // A provisional response leaves the request in flight, so notifyId stays set.
    if (!code.empty() && code[0] == '1')
        return;
    // Cleared before the sendNotify below, which would otherwise take the finished request for one
    // in flight.
    watcher.notifyId.reset();
    // Closes once the terminated NOTIFY itself is answered. If the answered one still said active,
    // a 2xx leads to the notifyPending check, which sends the terminated one.
    if (watcher.state == State::Terminated && watcher.lastSubscriptionState == array_const_ref<char>("terminated"))
        return setState(watcher, State::Closed);
    if (code.empty() || code[0] != '2')
        return setState(watcher, State::Closed);
    if (watcher.notifyPending)
        sendNotify(watcher);
}

// Moves that do not close the watcher send a NOTIFY, so permission and expires must be set before
// the call. The direction is not checked: callers must not move a watcher back.
void P2PPresencePackage::setState(WatcherSubscription& watcher, State next)
{
    if (next == watcher.state)
        return;
    watcher.state = next;
    // For a closed watcher the message behind this removes it from the map. The lines below still
    // use the watcher, so that message has to run later and not inside this call.
    watcher.stateChanged.notify();
    if (next != State::Closed)
        return sendNotify(watcher);
    watcher.notifyId.reset();
    watcher.dialog.reset();
}

void P2PPresencePackage::armStateChanged(WatcherSubscription& watcher)
{
    // Captures the id and not the watcher: a message that arrives after the removal finds no entry
    // and does nothing.
    watcher.stateChanged.set(qor::make_fun_message(
        QOR_LOCATION, qor::callback<void()>([this, id = watcher.id] { watcherStateChanged(id); })));
}

void P2PPresencePackage::watcherStateChanged(const string& id)
{
    const int32_t index = mWatchers.find_index(id);
    if (index == mWatchers.size())
        return;
    WatcherSubscription& watcher = *mWatchers.at(index).value;
    if (watcher.state != State::Closed)
        return armStateChanged(watcher);
    mWatchers.erase(index);
}

void P2PPresencePackage::applyPermission(WatcherSubscription& watcher, const Permission& permission)
{
    State target;
    switch (permission.sub_handling) {
    case sub_handling::block:
        target = State::Terminated;
        break;
    case sub_handling::polite_block:
    case sub_handling::allow:
        target = State::Active;
        break;
    default:
        return;
    }
    // Relies on the numeric order of the states. Block (2) ends an active watcher (1), while allow
    // (1) leaves an active or terminated one as it is.
    if (watcher.state >= target)
        return;
    watcher.permission = permission;
    setState(watcher, target);
}

bool P2PPresencePackage::waitsForTheUser(const WatcherSubscription& watcher) noexcept
{
    return !watcher.decided && (watcher.state == State::Pending || watcher.state == State::Active);
}

void P2PPresencePackage::applyRule(WatcherSubscription& watcher, const Permission& permission)
{
    // Set even if the state stays the same: a watcher with a rule no longer counts towards the
    // limit of undecided ones, nor is its duration capped on refresh.
    watcher.decided = true;
    if (permission.sub_handling == sub_handling::block) {
        if (watcher.state == State::Pending || watcher.state == State::Active) {
            watcher.permission = permission;
            setState(watcher, State::Terminated);
        }
        return;
    }
    if ((permission.sub_handling == sub_handling::polite_block || permission.sub_handling == sub_handling::allow) &&
        watcher.state == State::Pending) {
        watcher.permission = permission;
        setState(watcher, State::Active);
    }
}

void P2PPresencePackage::onPresenceAttached()
{
    if (const Presence* store = presence()) {
        const Presence::WatcherMap& rules = store->watcherRules(accountId());
        for (int32_t i = mWatchers.size() - 1; i >= 0; --i) {
            WatcherSubscription& watcher = *mWatchers.at(i).value;
            const string address = addressText(watcher);
            // Watchers without a rule of their own are left as they are; the store's default
            // permission is not applied to them here.
            if (Presence::findWatcher(rules, address))
                applyRule(watcher, store->watcherPermission(accountId(), address));
        }
    }
    publishWatcherInfo();
}

void P2PPresencePackage::onMyPresenceChanged()
{
    const Presence* store = presence();
    const bool hidden = store && store->isHidden();
    // Declared outside the loop because the NOTIFYs of this round share it.
    qor::block_carver round;
    for (int32_t i = mWatchers.size() - 1; i >= 0; --i) {
        WatcherSubscription& watcher = *mWatchers.at(i).value;
        if (hidden && (watcher.state == State::Pending || watcher.state == State::Active)) {
            // Set before the state changes, so the last NOTIFY is written under a permission that
            // has all its flags off.
            watcher.permission = Permission{sub_handling::block, false, false, false, false, false};
            setState(watcher, State::Terminated);
        } else if (!hidden && watcher.state == State::Active) {
            sendNotify(watcher, &round);
        }
    }
}

void P2PPresencePackage::onWatcherChanged(const string& address)
{
    const Presence* store = presence();
    if (!store)
        return;
    // Does not stop at the first match, since one address can hold several subscriptions.
    for (int32_t i = mWatchers.size() - 1; i >= 0; --i) {
        WatcherSubscription& watcher = *mWatchers.at(i).value;
        if (addressText(watcher) == address)
            applyRule(watcher, store->watcherPermission(accountId(), address));
    }
}

void P2PPresencePackage::onTick(int32_t periods)
{
    for (int32_t i = mWatchers.size() - 1; i >= 0; --i) {
        WatcherSubscription& watcher = *mWatchers.at(i).value;
        if (watcher.state != State::Pending && watcher.state != State::Active)
            continue;
        // periods can exceed 1. Comparing before subtracting keeps expires from going below 0:
        // with single periods, 3 becomes 2, then 1, and the third tick terminates the watcher.
        if (periods < watcher.expires) {
            watcher.expires -= periods;
            continue;
        }
        watcher.expires = 0;
        setState(watcher, State::Terminated);
    }
}

// Gives the store the same kind of document that a presence server would send, always as a full
// list of the pending and active watchers.
void P2PPresencePackage::publishWatcherInfo()
{
    Presence* store = presence();
    if (!store)
        return;
    qor::auto_ptr<tree> document;
    tree* list = nullptr;
    for (int32_t i = mWatchers.size() - 1; i >= 0; --i) {
        const WatcherSubscription& watcher = *mWatchers.at(i).value;
        const bool active = watcher.state == State::Active;
        if (!active && watcher.state != State::Pending)
            continue;
        // Made at the first watcher worth listing. Without one, nothing is sent and the version
        // number is not used up, so the versions sent run 0, 1, 2 without gaps.
        if (!document) {
            document.reset(new tree(qor::stable_string::intern("watcherinfo")));
            document->attributes["xmlns"] = array_const_ref<char>("urn:ietf:params:xml:ns:watcherinfo");
            document->attributes["version"] = qor::to_string(mWatcherInfoVersion++);
            document->attributes["state"] = array_const_ref<char>("full");
            list = &(*document)["watcher-list"];
            list->attributes["resource"] = ownEntity();
            list->attributes["package"] = array_const_ref<char>("presence");
        }
        tree& entry = list->children.add(qor::stable_string::intern("watcher"));
        entry.attributes["id"] = watcher.id;
        entry.attributes["status"] = array_const_ref<char>(active ? "active" : "pending");
        entry.attributes["event"] = array_const_ref<char>(active ? "approved" : "subscribe");
        const UriParts& contact = watcher.remoteContact;
        // Falls back to the user name when the contact has no display name.
        entry.attributes["display-name"] = contact.userDisplayName.empty() ? contact.userName : contact.userDisplayName;
        entry.text = addressText(watcher);
    }
    if (document)
        store->processWatcherInfo(accountId(), std::move(document));
}
} // namespace Sip

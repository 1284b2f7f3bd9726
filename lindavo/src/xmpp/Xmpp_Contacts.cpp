/*
 * Keeps an XMPP account's roster, contact presence and subscription requests in step with a
 * Presence model. Stanzas from the server are cached here and translated into documents for the
 * model: resource lists, presentities and watcher info. Edits in the model come back through an
 * observer and leave as roster sets and subscription stanzas. The observer is detached while the
 * resource lists are written, so those writes don't return as edits. Opening the service requests
 * the roster, and closing it clears all cached state.
 */
#include "xmpp/Xmpp_Contacts.h"

#include "xmpp/Xmpp.h"

#include "core/qor_format.h"
#include "core/qor_incident.h"
#include "core/qor_number_text.h"
#include "core/qor_time.h"
#include "text/qor_mime_content_type.h"

#include <algorithm>

namespace Xmpp
{
namespace
{
using view = qor::array_const_ref<char>;
using qor::stable_string;
using qor::xml::tree;
using Path = Presence::ListEntry::Path;

constexpr char resourceListsType[] = "application/resource-lists+xml";
constexpr char watcherInfoType[] = "application/watcherinfo+xml";
constexpr char notSaved[] = "\nWarning: list entry not saved.";

bool named(const tree& element, view name) noexcept
{
    return element.name.view() == name;
}

// find_index gives the size when the key is absent. This tells a missing attribute from an empty
// one, which matters for presence, where having no "type" at all means available.
bool hasAttribute(const tree& element, view key) noexcept
{
    return element.attributes.find_index(key) < element.attributes.size();
}

view attributeOf(const tree& element, view key) noexcept
{
    return element.attributes.get(key).value;
}

qor::mime::content_type contentType(view text)
{
    qor::mime::content_type out;
    out.parse(text);
    return out;
}

// This text is the key of mPresences and mPendingSubscriptions and the value written as a new
// roster item's "jid", so lookups must build their key here too.
qor::string bareOf(const Jid& jid)
{
    return jid.toString({});
}

// The item of the roster for the bare JID, searched from the last; -1 when none.
int32_t findItem(const tree& query, view bareJid) noexcept
{
    for (int32_t i = query.children.size(); i-- > 0;)
        if (named(query.children[i], "roster:item") &&
            view::equals_nocase(attributeOf(query.children[i], "jid"), bareJid))
            return i;
    return -1;
}

// The item's last group with the name (ASCII case ignored); -1 when none.
int32_t findGroup(const tree& item, view name) noexcept
{
    for (int32_t i = item.children.size(); i-- > 0;)
        if (named(item.children[i], "roster:group") && view::equals_nocase(item.children[i].text, name))
            return i;
    return -1;
}

bool containsBytes(view text, view needle) noexcept
{
    // With an empty text, search returns begin, which equals end, even for an empty needle. The
    // second test makes an empty needle match there as well. The comparison is on bytes, with case
    // significant.
    return std::search(text.begin(), text.end(), needle.begin(), needle.end()) != text.end() || needle.empty();
}

// Prepares an item for a roster set. Subscription state is the server's to decide, so "ask",
// "approved" and "subscription" are dropped, except for subscription "remove", which is how a
// deletion is asked for. An item with jid, name, subscription "both" and ask "subscribe" leaves
// with jid and name.
tree stripItem(const tree& item)
{
    tree copy(item);
    // Walking backwards keeps the indexes still to be visited valid after an erase.
    for (int32_t i = copy.attributes.size(); i-- > 0;) {
        const view key = copy.attributes.at(i).key;
        const bool kept = key == view("subscription") ? copy.attributes.at(i).value.view() == view("remove")
                                                      : key != view("ask") && key != view("approved");
        if (!kept)
            copy.attributes.erase(i);
    }
    return copy;
}

tree rosterQuery()
{
    tree query(stable_string::intern("roster:query"));
    query.attributes.set("xmlns:roster", stable_string::intern(Ns::roster));
    return query;
}

// The checks of an entry URI after its scheme; empty when it names a bare JID.
view bareJidProblem(const Jid& jid, view empty, view notBare) noexcept
{
    if (jid.empty())
        return empty;
    if (!jid.resource.empty())
        return notBare;
    return {};
}

// Pairs an activity with the status text to send when the user has written no note. The first
// matching row wins, so Busy together with Meeting gives "Busy".
struct ShowRow
{
    qor::pidf::activity activity;
    const char* label;
};

// The own activities that make "dnd", in the order they are looked for.
constexpr ShowRow dndRows[] = {
    {qor::pidf::activity::appointment, "Appointment"}, {qor::pidf::activity::busy, "Busy"},
    {qor::pidf::activity::meeting, "Meeting"},         {qor::pidf::activity::on_the_phone, "On the phone"},
    {qor::pidf::activity::performance, "Performance"}, {qor::pidf::activity::presentation, "Presentation"},
    {qor::pidf::activity::sleeping, "Sleeping"},       {qor::pidf::activity::spectator, "Spectator"},
    {qor::pidf::activity::steering, "Steering"},       {qor::pidf::activity::worship, "Worship"},
};
} // namespace

// The callbacks capture this but get no events until setPresence attaches the observer. Created
// and changed entries share one handler, because both end in a roster set holding the entry's
// current state.
Contacts::Contacts(Shared& account) : Service(account), mRoster(account.dispatcher())
{
    mPresenceObserver.myPresenceChanged = [this] { presenceMyPresenceChanged(); };
    mPresenceObserver.watcherChanged = [this](const qor::string& accountId, const qor::string& uri) {
        presenceWatcherChanged(accountId, uri);
    };
    mPresenceObserver.listEntryCreated = [this](const Path& path) { presenceListEntryCreatedOrChanged(path); };
    mPresenceObserver.listEntryChanged = [this](const Path& path) { presenceListEntryCreatedOrChanged(path); };
    mPresenceObserver.listEntryDeleted = [this](const Path& path) { presenceListEntryDeleted(path); };
}

Contacts::~Contacts()
{
    // Detaches the observer, whose callbacks point to this object, and takes the resource lists
    // out of the model. The account's settings are read on the way, so they must still be alive
    // here.
    setPresence(nullptr);
}

void Contacts::log(view origin, view text) const
{
    if (qor::incident::hidden::log entry = qor::incident::log_debug(QOR_LOCATION, mAccount->logOrigin()); entry.entry)
        entry.message(origin).message(text).attribute("Account Id", mAccount->settings().accountId);
}

namespace
{
void warn(const Shared& account, view origin, view text, view key, view subject, view reason)
{
    if (qor::incident::hidden::log entry = qor::incident::log_warning(QOR_LOCATION, account.logOrigin()); entry.entry)
        entry.message(origin)
            .message(text)
            .attribute("Account Id", account.settings().accountId)
            .attribute(key, subject)
            .attribute("Reason", reason);
}
} // namespace

// ---- Roster

bool Contacts::handleIq(tree& request)
{
    // The roster:query must be the first child, which rosterPushReceived then relies on. False
    // means the request wasn't handled here and no reply was sent.
    if (attributeOf(request, "type") != view("set") || request.children.empty() ||
        !named(request.children[0], "roster:query"))
        return false;
    // The result goes out before the push is examined, so the request is answered even when the
    // roster stays as it is.
    tree reply;
    fillResultReply(reply, request, *mAccount);
    mAccount->sendStanza(reply);
    rosterPushReceived(request);
    return true;
}

void Contacts::rosterPushReceived(const tree& iq)
{
    // Until the full roster has arrived there is no base to apply a change to.
    if (mRoster.state != Roster::Received)
        return;
    const tree& query = iq.children[0];
    // A push carries exactly one item; with none or several it is ignored as a whole.
    if (query.children.size() != 1 || !named(query.children[0], "roster:item"))
        return;
    if (hasAttribute(iq, "from")) {
        // Only the server speaks for the roster (RFC 6121 2.1.6): without a sender, or as the account's bare
        // JID. A contact may not rewrite it, nor may a resource of the account.
        const Settings& s = mAccount->settings();
        qor::string bare(s.username);
        bare.push_back('@').append(s.domain);
        if (!view::equals_nocase(attributeOf(iq, "from"), bare))
            return;
    }
    const tree& pushed = query.children[0];
    const view subscription = attributeOf(pushed, "subscription");
    Roster::Push& push = mRoster.push;
    // The first push of a batch starts from a copy of the current roster, and later ones build on
    // that copy. Copying again while a batch is pending would lose the earlier changes.
    if (!push.pending)
        push.working = mRoster.query;
    // The search is in the working copy, not in the current roster, so a push sees those before
    // it: a contact added and then removed within one batch leaves no item.
    const int32_t found = findItem(push.working, attributeOf(pushed, "jid"));
    if (subscription != view("remove")) {
        if (found >= 0)
            push.working.children[found] = pushed;
        else
            push.working.children.add(pushed);
    } else if (found >= 0) {
        push.working.children.extract(found);
    }
    // Each push restarts the delay, so a burst ends in a single commit once it has been quiet for
    // pushBatchMilliseconds. Three quick pushes cause one new resource lists document, not three.
    push.timer.cancel_all();
    push.onExpiry = qor::callback<void()>(this, &Contacts::commitRosterPush);
    push.pending = true;
    push.timer.post_delayed(qor::make_fun_message(QOR_LOCATION, qor::callback<void()>([this] {
                                                      // Cleared before the commit, so that the next push
                                                      // starts a new batch from the committed roster.
                                                      mRoster.push.pending = false;
                                                      mRoster.push.onExpiry();
                                                  })),
                            pushBatchMilliseconds);
}

void Contacts::commitRosterPush()
{
    // The swap puts the batch in place without copying; the old roster, now in working, is then
    // released.
    mRoster.query.swap(mRoster.push.working);
    mRoster.push.working = tree();
    rosterChanged();
}

void Contacts::requestRoster()
{
    // rosterResult accepts an answer only in the Requested state, so the state is set before the
    // request is sent.
    mRoster.state = Roster::Requested;
    mAccount->sendIq(qor::auto_ptr<Iq>(new IqGetRoster));
}

void Contacts::rosterResult(tree& answer)
{
    // An answer to a request made before a reset belongs to a roster that is gone.
    if (mRoster.state != Roster::Requested)
        return;
    const int32_t at = answer.children.find_next("roster:query", -1);
    // An error, or a result without a query, ends in Failed. Nothing is published then, and pushes
    // are ignored until a later request succeeds.
    if (attributeOf(answer, "type") != view("result") || at < 0) {
        mRoster.state = Roster::Failed;
        return;
    }
    mRoster.state = Roster::Received;
    // Takes the query out of the answer instead of copying it, so the answer must not be read for
    // its items afterwards.
    mRoster.query = std::move(answer.children[at]);
    rosterChanged();
}

void Contacts::IqGetRoster::fillRequest(tree& iq, Shared&)
{
    iq.children.add(rosterQuery());
}

void Contacts::IqGetRoster::doFinish(tree& answer, Shared& account)
{
    // The answer is routed through the account to its current Contacts, which decides by its own
    // state whether to use it.
    account.mContacts.rosterResult(answer);
}

void Contacts::IqRosterSet::fillRequest(tree& iq, Shared&)
{
    iq.children.add(rosterQuery()).children.add(mItem);
}

// Only the copy that is sent is stripped; the item in the local roster keeps the attributes the
// server gave it.
void Contacts::sendRosterSet(const tree& item)
{
    mAccount->sendIq(qor::auto_ptr<Iq>(new IqRosterSet(stripItem(item))));
}

// Serves both directions: "subscribe" and "unsubscribe" for the account's own wish to see a
// contact, "subscribed" and "unsubscribed" to answer a contact's request.
void Contacts::sendSubscription(view bareJid, view type, view id)
{
    tree presence(stable_string::intern("presence"));
    presence.attributes.set("id", stable_string::intern(id));
    presence.attributes.set("to", stable_string::intern(bareJid));
    presence.attributes.set("type", stable_string::intern(type));
    mAccount->sendStanza(presence);
}

// ---- Subscriptions

void Contacts::subscriptionRequested(qor::auto_ptr<tree> stanza, const Jid& from)
{
    const qor::string key = bareOf(from);
    // A repeated request only replaces the stored stanza, so the later answer uses the newest id.
    // The set of pending watchers is unchanged, so neither the version nor the document is
    // renewed.
    if (auto* stored = mPendingSubscriptions.find_entry(key)) {
        stored->value = std::move(stanza);
        return;
    }
    mPendingSubscriptions.set(key, std::move(stanza));
    ++mWatcherInfoVersion;
    // Without a model the request just waits in the map; setPresence publishes it when a model is
    // attached.
    if (Presence* model = presence())
        model->setDocument(mAccount->settings().accountId, contentType(watcherInfoType),
                           makePendingWatcherInfo(mWatcherInfoVersion));
}

// Builds the complete list of pending requests, not a difference, which is why its state is
// "full". The version comes from mWatcherInfoVersion, which grows whenever a request is added or
// settled.
qor::auto_ptr<tree> Contacts::makePendingWatcherInfo(int32_t version) const
{
    qor::auto_ptr<tree> info(new tree(stable_string::intern("watcherinfo")));
    info->attributes.set("xmlns", stable_string::intern("urn:ietf:params:xml:ns:watcherinfo"));
    qor::string number;
    qor::append_decimal(number, version);
    info->attributes.set("version", stable_string::intern(number));
    info->attributes.set("state", stable_string::intern("full"));
    tree& list = info->children.add(stable_string::intern("watcher-list"));
    qor::string resource("xmpp:");
    resource.append(mAccount->mOwnJid.full());
    list.attributes.set("resource", stable_string::intern(resource));
    list.attributes.set("package", stable_string::intern("presence"));
    for (int32_t i = mPendingSubscriptions.size(); i-- > 0;) {
        const qor::string& bare = mPendingSubscriptions.at(i).key;
        qor::string uri("xmpp:");
        uri.append(bare);
        tree& watcher = list.children.add(stable_string::intern("watcher"), stable_string::intern(uri));
        watcher.attributes.set("status", stable_string::intern("pending"));
        watcher.attributes.set("event", stable_string::intern("subscribe"));
        watcher.attributes.set("id", stable_string::intern(bare));
        watcher.attributes.set("display-name", stable_string::intern(displayNameOf(Jid::parse(bare))));
    }
    // The tree is turned into text only when a log entry was opened, so the cost of printing it is
    // avoided otherwise.
    if (qor::incident::hidden::log entry = qor::incident::log_debug(QOR_LOCATION, mAccount->logOrigin()); entry.entry)
        entry.message("Xmpp::Contacts::makePendingWatcherInfo")
            .message("\nTranslated XMPP pending presence subscriptions:")
            .message(info->to_pretty_string(2, 0, true))
            .attribute("Account Id", mAccount->settings().accountId);
    return info;
}

// Turns the user's decision about a watcher into the answer to the stored subscription request.
// Watchers with no pending request, or with no decision yet, cause no stanza.
void Contacts::presenceWatcherChanged(const qor::string& accountId, const qor::string& uri)
{
    // The observer reports watchers of other accounts too, so those are filtered out first.
    if (view(accountId) != view(mAccount->settings().accountId))
        return;
    if (qor::incident::hidden::log entry = qor::incident::log_debug(QOR_LOCATION, mAccount->logOrigin()); entry.entry)
        entry.message("Xmpp::Contacts::presenceWatcherChanged")
            .attribute("Account Id", accountId)
            .attribute("Entity", uri);
    const Presence::Watcher* watcher =
        presence() ? Presence::findWatcher(presence()->watchers(accountId), uri) : nullptr;
    Jid jid;
    view reason;
    // The checks run from general to specific, and the first failure supplies the reason. The last
    // one also fills jid, from the URI without the five characters of "xmpp:".
    if (!watcher)
        reason = "The watcher was not found in the current presence object.";
    else if (!view::begins_with_nocase(uri, "xmpp:"))
        reason = "The watcher's URI doesn't start with 'xmpp:' scheme.";
    else
        reason = bareJidProblem(jid = Jid::parse(view(uri).slice(5)), "The watcher's URI is empty.",
                                "The watchers's URI is not bare JID.");
    if (!reason.empty())
        return warn(*mAccount, "Xmpp::Contacts::presenceWatcherChanged", "\nWarning: watcher change ignored.", "Entity",
                    uri, reason);
    const qor::string bare = bareOf(jid);
    const int32_t index = mPendingSubscriptions.find_index(bare);
    // An index equal to the size means that nothing is pending for this JID, for example because
    // it was already answered.
    if (index == mPendingSubscriptions.size())
        return;
    // In any other state the request stays pending, so a later decision can still be answered.
    if (watcher->state != Presence::Watcher::Allowed && watcher->state != Presence::Watcher::Blocked)
        return;
    // Copied because the erase below destroys the stanza that holds the id.
    const qor::string id(attributeOf(*mPendingSubscriptions.at(index).value, "id"));
    const bool allowed = watcher->state == Presence::Watcher::Allowed;
    mPendingSubscriptions.erase(index);
    ++mWatcherInfoVersion;
    sendSubscription(bare, allowed ? "subscribed" : "unsubscribed", id);
}

// Returns to the state before the service opened. It runs when the status turns Closed; the
// observer stays attached, so a later opening is still noticed.
void Contacts::doReset()
{
    // setOwnDocument needs a model. The empty document passed to it takes the lists out.
    if (presence()) {
        setOwnDocument(resourceListsType, {});
        log("Xmpp::Contacts::doReset", "\nResource lists removed from current presence object.");
    }
    mServiceStatus = Closed;
    mRoster.state = Roster::None;
    mRoster.query = tree();
    mRoster.push.working = tree();
    mRoster.groupIds.clear();
    // Without the cancel, a batch begun before the reset could still expire and put its working
    // copy in place as the roster.
    mRoster.push.timer.cancel_all();
    mRoster.push.pending = false;
    // Numbering may start again because the ids given out so far were cleared above.
    mGroupIdFloor = 1;
    mPendingSubscriptions.clear();
    mWatcherInfoVersion = 0;
    mPresences.clear();
}

// ---- Presence

void Contacts::presenceReceived(qor::auto_ptr<tree> stanza)
{
    // The time is stored on the stanza itself, since the document is rebuilt from all cached
    // stanzas and each resource must keep its own arrival time.
    qor::string arrival;
    qor::pidf::set_timestamp(arrival, qor::time::unix_timestamp::now());
    stanza->attributes.set("arrival-time", stable_string::intern(arrival));
    if (!hasAttribute(*stanza, "from"))
        return;
    const Jid from = Jid::parse(attributeOf(*stanza, "from"));
    const view type = attributeOf(*stanza, "type");
    // Available and unavailable presence are both cached, so a resource that leaves is shown as
    // closed rather than vanishing.
    if (!hasAttribute(*stanza, "type") || type == view("unavailable")) {
        const qor::string key = bareOf(from);
        StanzaList& list = mPresences[key];
        const view fromText = attributeOf(*stanza, "from");
        int32_t same = 0;
        // One stanza is kept per full sender address. A second one from the same resource takes
        // the place of the first; another resource is appended.
        while (same < list.size() && attributeOf(*list[same], "from") != fromText)
            ++same;
        if (same < list.size())
            list[same] = std::move(stanza);
        else
            list.push_back(std::move(stanza));
        // The document is built anew from every cached stanza of the contact, not just from the
        // one that arrived.
        if (Presence* model = presence())
            model->setPresentity(mAccount->settings().accountId,
                                 makePresenceDocument(mPresences.find_entry(key)->key, list));
        return;
    }
    if (type == view("subscribe"))
        return subscriptionRequested(std::move(stanza), from);
    // A probe is answered with the current presence. Types not handled above are dropped here.
    if (type == view("probe"))
        sendMyPresence();
}

// Merges the contact's stanzas into one document with a tuple and a person per resource, both
// using the resource as their id.
qor::auto_ptr<qor::pidf::presence> Contacts::makePresenceDocument(view bareJid, const StanzaList& list) const
{
    qor::auto_ptr<qor::pidf::presence> document(new qor::pidf::presence);
    document->entity = "xmpp:";
    document->entity.append(bareJid);
    // Resource to the index of its tuple and person: a contact may have many resources.
    qor::array_map<qor::string, int32_t> places;
    for (const qor::auto_ptr<tree>& stanza : list) {
        const bool open = !hasAttribute(*stanza, "type");
        // The cache holds only these two kinds, but the list is a parameter, so other types are
        // skipped here too.
        if (!open && attributeOf(*stanza, "type") != view("unavailable"))
            continue;
        const view fromText = attributeOf(*stanza, "from");
        const Jid from = Jid::parse(fromText);
        // The resource names the tuple and the person, so presence from a bare JID has nothing to
        // be filed under.
        if (from.resource.empty())
            continue;
        // Places count from one, because a newly made map entry is zero and that marks a resource
        // not seen yet. The first resource gets place 1 and uses tuples[0] and persons[0]; the two
        // arrays must grow together.
        int32_t& place = places[from.resource];
        if (place == 0) {
            document->tuples.push_back(qor::auto_ptr<qor::pidf::tuple>(new qor::pidf::tuple));
            document->tuples.back()->id = from.resource;
            qor::pidf::add_person(document->persons, from.resource);
            place = document->tuples.size();
        }
        qor::pidf::tuple& tuple = *document->tuples[place - 1];
        qor::pidf::person& person = *document->persons[place - 1];
        const view arrival = attributeOf(*stanza, "arrival-time");
        tuple.status.basic = open ? "open" : "closed";
        tuple.contact.uri = "xmpp:";
        tuple.contact.uri.append(fromText);
        tuple.timestamp = arrival;
        person.timestamp = arrival;
        qor::pidf::rpid_values& activities = qor::pidf::find_or_add_rpid_values(person.activities, {});
        activities.from = arrival;
        // Both "away" and "xa" become away, and "dnd" becomes busy. Any other value, or none, adds
        // no activity, and the basic status alone says that the resource is open.
        const view show = stanza->children.get("show").text;
        if (show == view("away") || show == view("xa"))
            activities.add_activity(qor::pidf::activity::away);
        else if (show == view("dnd"))
            activities.add_activity(qor::pidf::activity::busy);
        if (const int32_t status = stanza->children.find_next("status", -1); status >= 0)
            qor::pidf::set_note(person.notes, {}, stanza->children[status].text);
    }
    return document;
}

// Sends the account's own state as show and status, followed by its capabilities. Without a model
// only the capabilities are sent, which still announces the account as available.
void Contacts::sendMyPresence()
{
    tree stanza(stable_string::intern("presence"));
    if (Presence* model = presence()) {
        qor::array<int32_t> activities;
        model->myActivities(activities);
        const auto has = [&](qor::pidf::activity a) {
            return std::find(activities.begin(), activities.end(), int32_t(a)) != activities.end();
        };
        view show;
        view label;
        for (const ShowRow& row : dndRows)
            if (show.empty() && has(row.activity)) {
                show = "dnd";
                label = row.label;
            }
        // Looked at only when no row matched, so "dnd" wins over "away": Busy and away together
        // are sent as "dnd".
        if (show.empty() && has(qor::pidf::activity::away))
            show = "away";
        if (!show.empty())
            stanza.children.add(stable_string::intern("show"), stable_string::intern(show));
        const qor::string note = model->myNote();
        // The user's own note goes before the label. "away" has no label, so without a note it is
        // sent with no status element.
        const view status = note.empty() ? label : view(note);
        if (!status.empty())
            stanza.children.add(stable_string::intern("status"), stable_string::intern(status));
    }
    tree& caps = stanza.children.add(stable_string::intern("c"));
    caps.attributes.set("xmlns", stable_string::intern(Ns::caps));
    caps.attributes.set("node", stable_string::intern(capsNode));
    caps.attributes.set("ver", stable_string::intern("1.1"));
    // These names are in the same attribute that findResourceWithFeature searches in the presence
    // of contacts.
    caps.attributes.set("ext", stable_string::intern("voice-v1 video-v1"));
    mAccount->sendStanza(stanza);
}

void Contacts::presenceMyPresenceChanged()
{
    Presence* model = presence();
    if (!model)
        return;
    // Every status other than Open counts as Closed, so a change between two such statuses doesn't
    // cause another reset.
    const int32_t status = model->myServiceStatus(mAccount->settings().accountId) == Open ? Open : Closed;
    // The status is the same, but the note or the activities may have changed, so an open service
    // sends its presence again.
    if (status == mServiceStatus) {
        if (status == Open)
            sendMyPresence();
        return;
    }
    if (qor::incident::hidden::log entry = qor::incident::log_debug(QOR_LOCATION, mAccount->logOrigin()); entry.entry) {
        qor::string change;
        qor::format_append(change, "%{} (was %{})", status == Open ? "open" : "closed",
                           mServiceStatus == Open ? "open" : "closed");
        entry.message("Xmpp::Contacts::presenceMyPresenceChanged")
            .message("\nService status changed.")
            .attribute("Account Id", mAccount->settings().accountId)
            .attribute("Current Service Status", change);
    }
    if (status == Closed)
        return doReset();
    // Recorded before the request, so that a further notification is taken as an update and
    // doesn't ask for the roster again.
    mServiceStatus = Open;
    requestRoster();
}

// Moves the account from one model to another; either may be null. The caches are kept, so the new
// model is filled from them without asking the server again.
void Contacts::setPresence(Presence* model)
{
    Presence* old = presence();
    if (model == old)
        return;
    constexpr char origin[] = "Xmpp::Contacts::setPresence";
    log(origin, "\nPresence object changing.");
    const qor::string& accountId = mAccount->settings().accountId;
    if (old) {
        // Detached first, so that the removal below isn't reported back as the user deleting
        // contacts.
        mPresenceObserver.attach(nullptr);
        old->setDocument(accountId, contentType(resourceListsType), qor::auto_ptr<tree>());
        log(origin, "\nResource lists removed from current presence object.");
    }
    if (model) {
        for (const auto& entry : mPresences)
            model->setPresentity(accountId, makePresenceDocument(entry.key, entry.value));
        if (!mPendingSubscriptions.empty())
            model->setDocument(accountId, contentType(watcherInfoType), makePendingWatcherInfo(mWatcherInfoVersion));
        // A roster that is still on its way is published later by rosterChanged.
        if (mRoster.state == Roster::Received) {
            model->setDocument(accountId, contentType(resourceListsType), makeResourceLists());
            log(origin, "\nResource lists added to the new presence object.");
        }
        // Attached last, after the model has been filled, so the documents just added aren't taken
        // for edits and sent to the server.
        mPresenceObserver.attach(model);
    }
    log(origin, "\nPresence object changed.");
}

// Finds the first cached resource of the contact whose capabilities mention the feature, in the
// order the resources were first seen. out is written only when the result is true.
bool Contacts::findResourceWithFeature(Jid& out, const Jid& contact, view feature) const
{
    const auto* entry = mPresences.find_entry(bareOf(contact));
    if (!entry)
        return false;
    for (const qor::auto_ptr<tree>& stanza : entry->value) {
        const int32_t caps = stanza->children.find_next("jabber-caps:c", -1);
        if (caps < 0 || !containsBytes(attributeOf(stanza->children[caps], "ext"), feature))
            continue;
        out = Jid::parse(attributeOf(*stanza, "from"));
        return true;
    }
    return false;
}

// ---- The roster as resource lists

void Contacts::setOwnDocument(view type, qor::auto_ptr<tree> document)
{
    // The caller must have checked that there is a model. It is read before the observer is
    // detached and then used to attach it again.
    Presence* model = presence();
    // If the observer stayed attached, each list entry written here could come back as an edit and
    // be sent as a roster set.
    mPresenceObserver.attach(nullptr);
    model->setDocument(mAccount->settings().accountId, contentType(type), std::move(document));
    mPresenceObserver.attach(model);
}

// A contact on the account's own domain is shown by node alone; elsewhere the domain is needed to
// tell contacts apart.
qor::string Contacts::displayNameOf(const Jid& jid) const
{
    if (view::equals_nocase(jid.domain, mAccount->mOwnJid.domain))
        return jid.node;
    return bareOf(jid);
}

qor::string Contacts::newGroupId()
{
    // Ids are never taken back before a reset: the smallest free number only grows.
    for (;; ++mGroupIdFloor) {
        // Gives "##1", "##2" and so on. The floor doesn't move past the id returned, so the caller
        // must store it in groupIds before asking again, or it gets the same one.
        qor::string id("##");
        qor::append_decimal(id, mGroupIdFloor);
        if (!mRoster.groupIds.contains(id))
            return id;
    }
}

namespace
{
using GroupIndex = qor::array_map<qor::string, qor::string, qor::nocase_comparator>;

// Group name to list id; of several ids for one name, the one that sorts first.
GroupIndex inverseOf(const GroupIndex& groupIds)
{
    GroupIndex inverse;
    // Going backwards writes the lowest id last, and set replaces what was there. With "##1" and
    // "##2" both named Friends, the result is "##1".
    for (int32_t i = groupIds.size(); i-- > 0;)
        inverse.set(groupIds.at(i).value, groupIds.at(i).key);
    return inverse;
}
} // namespace

// Gives an id to each group name that has none yet. Ids of names no longer in the roster are kept,
// so a group that comes back gets its former list id.
void Contacts::updateGroupIds()
{
    GroupIndex inverse = inverseOf(mRoster.groupIds);
    for (const tree& item : mRoster.query.children) {
        if (!named(item, "roster:item"))
            continue;
        for (int32_t g = item.children.size(); g-- > 0;) {
            if (!named(item.children[g], "roster:group"))
                continue;
            const view name = item.children[g].text.view().trim();
            // The map ignores case, so "Work" and "work" share one id.
            if (name.empty() || inverse.contains(name))
                continue;
            const qor::string id = newGroupId();
            mRoster.groupIds.set(id, qor::string(name));
            // Keeps the inverse current, so the next item in the same group finds this id instead
            // of making a second one.
            inverse.set(name, id);
        }
    }
}

// Translates the roster into a default list plus one list per group. updateGroupIds must have run
// on the same roster, because the list ids are only looked up here. A contact in two groups
// appears in both lists, and one without groups goes to the default list.
qor::auto_ptr<tree> Contacts::makeResourceLists() const
{
    const GroupIndex inverse = inverseOf(mRoster.groupIds);
    qor::auto_ptr<tree> root(new tree);
    Presence::makeResourceLists(*root);
    tree& fallback = root->children.add();
    Presence::makeList(fallback, defaultListName);
    Presence::setDisplayNameCopy(fallback, defaultListDisplayName);
    // Group lists are gathered here and join the root only at the end, so the root's children
    // don't change while the reference to the default list is in use.
    qor::array_map<qor::string, qor::auto_ptr<tree>, qor::nocase_comparator> lists;
    qor::array<view> groups;
    for (const tree& item : mRoster.query.children) {
        if (!named(item, "roster:item"))
            continue;
        const Jid jid = Jid::parse(attributeOf(item, "jid"));
        tree entry;
        qor::string uri("xmpp:");
        uri.append(bareOf(jid));
        Presence::makeEntry(entry, uri);
        // The roster's own name is already interned: shared, not copied.
        if (hasAttribute(item, "name"))
            Presence::setDisplayName(entry, item.attributes.get("name").value);
        else
            Presence::setDisplayName(entry, displayNameOf(jid));
        groups.clear();
        for (const tree& child : item.children) {
            if (!named(child, "roster:group"))
                continue;
            const view name = child.text.view().trim();
            // An item may name a group twice, perhaps in different case; the contact must still
            // appear only once in that list.
            if (!name.empty() &&
                std::none_of(groups.begin(), groups.end(), [&](view seen) { return view::equals_nocase(seen, name); }))
                groups.push_back(name);
        }
        if (groups.empty()) {
            fallback.children.add(std::move(entry));
            continue;
        }
        for (int32_t g = 0; g < groups.size(); ++g) {
            qor::auto_ptr<tree>& list = lists[groups[g]];
            if (!list) {
                list.reset(new tree);
                Presence::makeList(*list, inverse.find(groups[g]));
                Presence::setDisplayNameCopy(*list, groups[g]);
            }
            // Each list but the last needs its own copy of the entry; the last one can take the
            // original.
            if (g + 1 < groups.size())
                list->children.add(entry);
            else
                list->children.add(std::move(entry));
        }
    }
    for (int32_t i = lists.size(); i-- > 0;)
        root->children.push_back(std::move(lists.at(i).value));
    if (qor::incident::hidden::log entry = qor::incident::log_debug(QOR_LOCATION, mAccount->logOrigin()); entry.entry)
        entry.message("Xmpp::Contacts::makeResourceLists")
            .message("\nTranslated XMPP roster:")
            .message(root->to_pretty_string(2, 0, true))
            .attribute("Account Id", mAccount->settings().accountId);
    return root;
}

void Contacts::rosterChanged()
{
    // Done even without a model, because setPresence builds the lists later without assigning ids
    // itself.
    updateGroupIds();
    if (!presence())
        return;
    setOwnDocument(resourceListsType, makeResourceLists());
    log("Xmpp::Contacts::rosterChanged", "\nPresence object updated with a new resource lists.");
}

namespace
{
// Cuts a path of account, list and entry down to account and list. The path must have at least two
// components; callers first make sure that it has three.
Path listPathOf(const Path& path)
{
    Path list;
    list.components.push_back(path.components[0]);
    list.components.push_back(path.components[1]);
    return list;
}

void logPath(const Shared& account, view origin, const Path& path)
{
    if (qor::incident::hidden::log entry = qor::incident::log_debug(QOR_LOCATION, account.logOrigin()); entry.entry)
        entry.message(origin)
            .attribute("Account Id", account.settings().accountId)
            .attribute("Entry Path", path.toString());
}
} // namespace

// Carries an edit in the model to the roster. A list with a new display name renames the group in
// each member; an entry is added or updated, with its name and group sent in one roster set.
void Contacts::presenceListEntryCreatedOrChanged(const Path& path)
{
    constexpr char origin[] = "Xmpp::Contacts::presenceListEntryCreatedOrChanged";
    const qor::array<qor::string>& parts = path.components;
    Presence::ListEntry found;
    // Order matters: the first component is read only once the path is known to have one. A path
    // naming just the account is no list or entry and is ignored.
    if (parts.empty() || view(parts[0]) != view(mAccount->settings().accountId) || parts.size() == 1 || !presence() ||
        !presence()->getListEntry(path, found) || found.uri.empty())
        return;
    logPath(*mAccount, origin, path);
    if (!(found.type & Presence::ListEntry::Entry)) {
        // The list's URI is the id under which the group was registered. An unknown list, or one
        // whose name is unchanged, needs no stanza.
        auto* group = mRoster.groupIds.find_entry(found.uri);
        if (!group || view(group->value) == view(found.displayName))
            return;
        const qor::string old = group->value;
        // A roster group exists only as a label on its items, so a rename is one roster set per
        // member: with three contacts in the group, three are sent.
        for (int32_t i = mRoster.query.children.size(); i-- > 0;) {
            tree& item = mRoster.query.children[i];
            const int32_t at = findGroup(item, old);
            if (at < 0)
                continue;
            item.children[at].text = stable_string::intern(found.displayName);
            sendRosterSet(item);
        }
        mRoster.groupIds.set(found.uri, found.displayName);
        return;
    }
    Jid jid;
    Presence::ListEntry list;
    view reason;
    // The first check that fails sets the reason. The branch with the empty body ends the chain
    // when the JID itself is the problem, its reason having been assigned inside the condition.
    if (!view::begins_with_nocase(found.uri, "xmpp:"))
        reason = "The contact's URI doesn't start with 'xmpp:' scheme.";
    else if (!(reason = bareJidProblem(jid = Jid::parse(view(found.uri).slice(5)), "The contact's URI is empty.",
                                       "The contact's URI is not bare JID."))
                  .empty())
        ;
    else if (parts.size() != 3)
        reason = "XMPP roster doesn't support group nesting.";
    else if (!presence()->getListEntry(listPathOf(path), list) || !(list.type & Presence::ListEntry::List))
        reason = "Failed to obtain the contact's group.";
    if (!reason.empty())
        return warn(*mAccount, origin, notSaved, "Entry Path", path.toString(), reason);
    const qor::string bare = bareOf(jid);
    int32_t index = findItem(mRoster.query, bare);
    // A contact not yet in the roster is added to the local copy at once and asked for its
    // presence; its name and group are filled in below.
    if (index < 0) {
        tree& item = mRoster.query.children.add(stable_string::intern("roster:item"));
        item.attributes.set("jid", stable_string::intern(bare));
        index = mRoster.query.children.size() - 1;
        sendSubscription(bare, "subscribe", mAccount->makeRandomId());
    }
    tree& item = mRoster.query.children[index];
    // A display name equal to the URI says nothing new, so it counts as no name and the attribute
    // is taken off.
    if (view(found.displayName) == view(found.uri))
        item.attributes.remove("name");
    else
        item.attributes.set("name", stable_string::intern(found.displayName));
    // The default list stands for having no group, so it is never written as one. A contact
    // already in the group isn't given it twice.
    if (!view::equals_nocase(parts[1], defaultListName) && findGroup(item, list.displayName) < 0) {
        // Ties the list's id in the model to the group name, so the next translation of the roster
        // reuses that id instead of making a new one.
        mRoster.groupIds.set(parts[1], list.displayName);
        item.children.add(stable_string::intern("roster:group"), stable_string::intern(list.displayName));
    }
    sendRosterSet(item);
}

// Carries a deletion in the model to the roster. Deleting a list takes its group off each member,
// deleting an entry from a group list takes off that one group, and deleting from the default list
// can remove the contact altogether.
void Contacts::presenceListEntryDeleted(const Path& path)
{
    constexpr char origin[] = "Xmpp::Contacts::presenceListEntryDeleted";
    const qor::array<qor::string>& parts = path.components;
    if (parts.empty() || view(parts[0]) != view(mAccount->settings().accountId) || parts.size() == 1)
        return;
    logPath(*mAccount, origin, path);
    view reason;
    const qor::string& last = parts.back();
    qor::xml::trees& items = mRoster.query.children;
    // The last component tells the two cases apart: an "xmpp:" URI is a contact, anything else is
    // taken as a list id.
    if (!view::begins_with_nocase(last, "xmpp:")) {
        const auto* group = mRoster.groupIds.find_entry(last);
        if (!group)
            reason = "Cannot determine group's name.";
        // The test of group in the condition skips the loop when the id is unknown. Members stay
        // in the roster and lose only this group.
        for (int32_t i = items.size(); group && i-- > 0;) {
            const int32_t at = findGroup(items[i], group->value);
            if (at < 0)
                continue;
            items[i].children.extract(at);
            sendRosterSet(items[i]);
        }
    } else {
        const Jid jid = Jid::parse(view(last).slice(5));
        Presence::ListEntry list;
        reason = bareJidProblem(jid, "The contact's URI is empty.", "The contact's URI is not bare JID.");
        // Checked before listPathOf is called, which reads the first two components without
        // testing the length.
        if (reason.empty() && parts.size() != 3)
            reason = "XMPP roster doesn't support group nesting.";
        if (reason.empty() && (!presence() || !presence()->getListEntry(listPathOf(path), list) ||
                               !(list.type & Presence::ListEntry::List)))
            reason = "Failed to obtain the contact's group.";
        const qor::string bare = bareOf(jid);
        // The index is valid only while reason is empty, so every use of it below tests reason
        // first.
        const int32_t index = reason.empty() ? findItem(mRoster.query, bare) : -1;
        if (reason.empty() && index < 0)
            reason = "The contact was not found in the internal XMPP roster.";
        if (reason.empty() && !view::equals_nocase(parts[1], defaultListName)) {
            const int32_t at = findGroup(items[index], list.displayName);
            if (at < 0) {
                reason = "The contact's group was not found in the internal XMPP roster.";
            } else {
                // The contact remains in the roster and its subscription is untouched, even if
                // this was its last group.
                items[index].children.extract(at);
                sendRosterSet(items[index]);
            }
        } else if (reason.empty() && items[index].children.find_next("roster:group", -1) < 0) {
            qor::auto_ptr<tree> removed = items.extract(index);
            sendSubscription(bare, "unsubscribe", mAccount->makeRandomId());
            // The one subscription value that stripItem lets through, so the set sent below asks
            // the server to delete the item.
            removed->attributes.set("subscription", stable_string::intern("remove"));
            sendRosterSet(*removed);
        }
    }
    if (!reason.empty())
        warn(*mAccount, origin, notSaved, "Entry Path", path.toString(), reason);
}
} // namespace Xmpp

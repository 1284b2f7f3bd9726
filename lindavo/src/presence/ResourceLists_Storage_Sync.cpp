/*
 * Keeps three XCAP documents in step with the server: resource lists, presence rules and RLS
 * services. A static Document record per kind holds its names and member pointers, so one set of
 * functions serves all three. Each channel has a queue of requests and one client; the client's
 * state notifier calls stateChanged, which starts the front request when the client is idle and
 * hands a finished one to done. There the request is removed, retried, replaced by an upload of a
 * new document, or the channel is shut down. A completed fetch of the resource lists starts the
 * other two channels.
 */
#include "presence/ResourceLists_Storage.h"
#include "presence/ResourceLists_XcapStorage.h"

#include "core/qor_incident.h"

using qor::array_const_ref;
using qor::xml::tree;

namespace ResourceLists
{
namespace
{
using view = array_const_ref<char>;

// Ten seconds between attempts at a request that got no response; an error status is not retried
// this way.
constexpr int32_t retryDelayMs = 10000;

qor::mime::content_type typeOf(view text)
{
    qor::mime::content_type type;
    type.parse(text);
    return type;
}
} // namespace

// What differs between the three documents.
struct Storage::Document
{
    view application;
    view contentType;
    // Compared with the root element's name after normalization; a document with another root is
    // logged and ignored.
    view root;
    // Pointers to members, so that the shared functions reach the channel and settings of
    // whichever document they are given.
    XcapChannel Storage::*channel;
    qor::auto_ptr<XcapSettings> Config::*settings;
    // Takes no argument because it is wrapped as a callback<void()> for the notifier and the retry
    // timer, which could not pass the document along.
    void (Storage::*stateChanged)();
    void (Storage::*process)(view body);
    // Null for the resource lists, where a copy of the local document is uploaded instead of a
    // generated default.
    void (*makeDefault)(Variant& variant, qor::auto_ptr<tree>& out);
    view stateChangedName;
    view doneName;
    view shutdownName;
    view processName;
    // Logged when a GET answered with 404 leads to a new document being uploaded.
    view createMessage;
};

// The record is a function-local static, so its address identifies the kind: done and shutdown
// compare addresses to pick out the steps that belong to one document. Pass these records by
// reference; a copy would fail those comparisons.
const Storage::Document& Storage::resourceListsKind() noexcept
{
    static const Document document{"Resource Lists",
                                   "application/resource-lists+xml",
                                   "resource-lists",
                                   &Storage::mResourceListsXcap,
                                   &Config::resourceListsXcap,
                                   &Storage::xcapResourceListsStateChanged,
                                   &Storage::processResourceListsFromXcapStorage,
                                   nullptr,
                                   "ResourceLists::Storage::xcapResourceListsStateChanged",
                                   "ResourceLists::Storage::xcapResourceListsDone",
                                   "ResourceLists::Storage::xcapResourceListsShutdown",
                                   "ResourceLists::Storage::processResourceListsFromXcapStorage",
                                   "Going to create a new blank XCAP storage."};
    return document;
}

const Storage::Document& Storage::presenceRulesKind() noexcept
{
    static const Document document{
        "Presence Rules",
        "application/auth-policy+xml",
        "cp:ruleset",
        &Storage::mPresenceRulesXcap,
        &Config::presenceRulesXcap,
        &Storage::xcapPresenceRulesStateChanged,
        &Storage::processPresenceRulesFromXcapStorage,
        [](Variant& variant, qor::auto_ptr<tree>& out) { variant.makeDefaultPresenceRules(out); },
        "ResourceLists::Storage::xcapPresenceRulesStateChanged",
        "ResourceLists::Storage::xcapPresenceRulesDone",
        "ResourceLists::Storage::xcapPresenceRulesShutdown",
        "ResourceLists::Storage::processPresenceRulesFromXcapStorage",
        "Going to create a default presence rules document in XCAP storage."};
    return document;
}

const Storage::Document& Storage::rlsServicesKind() noexcept
{
    static const Document document{
        "Rls Services",
        "application/rls-services+xml",
        "rls-services",
        &Storage::mRlsServicesXcap,
        &Config::rlsServicesXcap,
        &Storage::xcapRlsServicesStateChanged,
        &Storage::processRlsServicesFromXcapStorage,
        [](Variant& variant, qor::auto_ptr<tree>& out) { variant.makeDefaultRlsServices(out); },
        "ResourceLists::Storage::xcapRlsServicesStateChanged",
        "ResourceLists::Storage::xcapRlsServicesDone",
        "ResourceLists::Storage::xcapRlsServicesShutdown",
        "ResourceLists::Storage::processRlsServicesFromXcapStorage",
        "Going to create a default rls services document in XCAP storage."};
    return document;
}

Storage::XcapChannel& Storage::channel(const Document& document) noexcept
{
    return this->*document.channel;
}

// Null when the configuration has no settings for this document, in which case startChannel leaves
// the channel as it is.
const Storage::XcapSettings* Storage::settings(const Document& document) const noexcept
{
    return ((*mConfig).*document.settings).get();
}

// These parameterless members give each document its own callback target; each one just passes its
// record to the shared function.
void Storage::xcapResourceListsStateChanged()
{
    stateChanged(resourceListsKind());
}
void Storage::xcapPresenceRulesStateChanged()
{
    stateChanged(presenceRulesKind());
}
void Storage::xcapRlsServicesStateChanged()
{
    stateChanged(rlsServicesKind());
}
void Storage::xcapResourceListsDone()
{
    done(resourceListsKind());
}
void Storage::xcapPresenceRulesDone()
{
    done(presenceRulesKind());
}
void Storage::xcapRlsServicesDone()
{
    done(rlsServicesKind());
}
void Storage::xcapResourceListsShutdown()
{
    shutdown(resourceListsKind());
}
void Storage::xcapPresenceRulesShutdown()
{
    shutdown(presenceRulesKind());
}
void Storage::xcapRlsServicesShutdown()
{
    shutdown(rlsServicesKind());
}

// The array and both counters must change together: queueRequest raises tail with each push, and
// done raises head with each removal from the front.
void Storage::dropQueue(XcapChannel& channel) noexcept
{
    channel.queue.clear();
    channel.head = 0;
    channel.tail = 0;
}

// Begins the channel afresh: the old client, a waiting retry and queued requests all go, and the
// first request is a GET of the whole document. Does nothing without settings or a network
// context.
void Storage::startChannel(const Document& document)
{
    const XcapSettings* const own = settings(document);
    if (!own || !mAgentContext)
        return;
    XcapChannel& ch = channel(document);
    ch.client.reset();
    ch.retry.cancel_all();
    dropQueue(ch);
    ch.created = false;
    // The client keeps pointers to the account id and the settings, so the configuration must
    // outlive it. It has to exist before the GET is queued, since queueRequest starts a request
    // only when there is a client.
    ch.client.reset(new XcapStorage(*mAgentContext, mConfig->accountId, *own, mLogOrigin));
    // This already sends the GET. The stateChanged call that follows sets the notifier for later
    // changes, and if sending failed at once it finds the state Done and handles that immediately.
    queueRequest(document, XcapRequest::get());
    (this->*document.stateChanged)();
}

// Takes ownership of the request. It is sent at once only if it is the sole one pending; otherwise
// it waits its turn. With a GET in flight, for example, a new PUT makes two pending and is started
// after the GET has been answered. Without a client it just stays queued, and startChannel would
// discard it.
void Storage::queueRequest(const Document& document, qor::auto_ptr<XcapRequest> request)
{
    XcapChannel& ch = channel(document);
    ch.queue.push_back(std::move(request));
    ++ch.tail;
    if (ch.pending() == 1 && ch.client)
        ch.client->start(*ch.queue[0]);
}

void Storage::queueResourceListsRequest(qor::auto_ptr<XcapRequest> request)
{
    queueRequest(resourceListsKind(), std::move(request));
}

// Harmless while a request is running, because the client ignores start unless it is idle.
void Storage::startNextResourceListsRequest()
{
    XcapChannel& ch = mResourceListsXcap;
    if (ch.client && ch.pending() > 0)
        ch.client->start(*ch.queue[0]);
}

// Runs on notifications, from the retry timer and directly from startChannel. Without a client, as
// after a shutdown, it does nothing.
void Storage::stateChanged(const Document& document)
{
    XcapChannel& ch = channel(document);
    if (!ch.client)
        return;
    XcapStorage& client = *ch.client;
    // Set anew on each pass, before the state is looked at, so that changes caused by the start
    // below are reported too.
    client.stateNotifier().set(qor::make_fun_message(QOR_LOCATION, qor::callback<void()>(this, document.stateChanged)));
    if (auto log = qor::incident::log_debug(QOR_LOCATION, mLogOrigin); log.entry) {
        beginEntry(log, mConfig->accountId, document.stateChangedName, "XCAP storage state changed.");
        log.attribute("Application", document.application).attribute("State", XcapStorage::stateText(client.state()));
    }
    // The front request stays in the queue while it is sent; done removes it once the server has
    // answered. Nothing may use the client after the done call, since that may destroy it.
    if (client.state() == XcapStorage::Idle && ch.pending() > 0)
        client.start(*ch.queue[0]);
    else if (client.state() == XcapStorage::Done)
        done(document);
}

// Decides what becomes of the front request. No response: keep it and try again later. 2xx: remove
// it and, for a GET, process the body. 404 to a GET: upload a new document once, then fetch again.
// Other statuses, such as 403, or 404 to a PUT, shut the channel down. The channel must have a
// client.
void Storage::done(const Document& document)
{
    XcapChannel& ch = channel(document);
    XcapStorage& client = *ch.client;
    // Going idle also raises a notification, and that is what brings control back to stateChanged
    // to start the next queued request.
    client.setIdle();
    const qor::auto_ptr<XcapStorage::Exchange> exchange = client.takeExchange();
    const XcapStorage::Response* const response = exchange ? exchange->response.get() : nullptr;
    const view operation = document.doneName;
    const qor::string& id = mConfig->accountId;

    // Sending a body that large again would only fetch it again.
    if (exchange && exchange->oversized)
        return shutdown(document);
    // An oversized exchange has no response either, so it has to be caught before this test or it
    // would be retried every ten seconds.
    if (!response) {
        if (auto log = qor::incident::log_debug(QOR_LOCATION, mLogOrigin); log.entry) {
            beginEntry(log, id, operation, "XCAP storage request didn't go through. Waiting for next attempt...");
            log.attribute("Application", document.application).attribute("Pending Request Count", ch.pending());
        }
        // Withdraws the notification raised by setIdle, which would otherwise start the same
        // request again without the delay. The delayed stateChanged sets the notifier again and
        // finds the request still at the front.
        client.stateNotifier().cancel();
        ch.retry.post_delayed(qor::make_fun_message(QOR_LOCATION, qor::callback<void()>(this, document.stateChanged)),
                              retryDelayMs);
        return;
    }
    const view status = response->status_code;
    // With the queue empty there is no request this answer could belong to.
    if (ch.pending() == 0)
        return shutdown(document);
    if (!status.empty() && status[0] == '2') {
        // Taken out before the body is processed, because processing empties the queue and may
        // lead to new requests; removing the front afterwards could hit the wrong one. The local
        // owner keeps the kind readable.
        const qor::auto_ptr<XcapRequest> finished = std::move(ch.queue[0]);
        ch.queue.erase(0);
        ++ch.head;
        if (finished->kind == XcapRequest::Get) {
            (this->*document.process)(
                view(reinterpret_cast<const char*>(response->body.data()), response->body.size()));
            // This happens after each successful GET of the resource lists, even when the body
            // could not be used, since processing reports no result. A channel already running is
            // started over.
            if (&document == &resourceListsKind()) {
                startChannel(rlsServicesKind());
                startChannel(presenceRulesKind());
            }
        }
        if (auto log = qor::incident::log_debug(QOR_LOCATION, mLogOrigin); log.entry) {
            beginEntry(log, id, operation, "XCAP storage request succeeded.");
            log.attribute("Application", document.application).attribute("Pending Request Count", ch.pending());
        }
        return;
    }
    if (auto log = qor::incident::log_debug(QOR_LOCATION, mLogOrigin); log.entry) {
        beginEntry(log, id, operation, "XCAP storage request ended with error response.");
        log.attribute("Application", document.application).attribute("Pending Request Count", ch.pending());
        log.attribute_formatted("Status Line", "%{} %{}", response->status_code, response->reason);
    }
    // A server that takes the new document and still has none would be sent it for ever.
    if (status != view("404") || ch.queue[0]->kind != XcapRequest::Get || ch.created)
        return shutdown(document);
    // A variant may produce no default document; then there is nothing to upload and the channel
    // closes.
    qor::auto_ptr<tree> created;
    if (document.makeDefault) {
        document.makeDefault(*mVariant, created);
        if (!created)
            return shutdown(document);
    } else {
        created = resourceListsDocument().clone();
    }
    if (auto log = qor::incident::log_debug(QOR_LOCATION, mLogOrigin); log.entry) {
        beginEntry(log, id, operation, document.createMessage);
        if (!document.makeDefault)
            log.attribute("Application", document.application);
    }
    // Set until the channel is started again or shut down, so a second 404 to a GET ends in a
    // shutdown.
    ch.created = true;
    // The GET is put back behind the PUT, so the new document is read back through the normal
    // processing. If nothing else was queued, the PUT is alone when added and is sent at once, and
    // the GET follows when it succeeds.
    qor::auto_ptr<XcapRequest> get = std::move(ch.queue[0]);
    ch.queue.erase(0);
    ++ch.head;
    queueRequest(document,
                 XcapRequest::put({}, qor::string(document.contentType), created->to_pretty_string(2, 0, false), {}));
    queueRequest(document, std::move(get));
}

// Ends the synchronization of one document. Queued requests are lost, and the client is destroyed,
// so callers must return without touching it.
void Storage::shutdown(const Document& document)
{
    XcapChannel& ch = channel(document);
    if (auto log = qor::incident::log_debug(QOR_LOCATION, mLogOrigin); log.entry) {
        beginEntry(log, mConfig->accountId, document.shutdownName, "Shutting down XCAP storage.");
        log.attribute("Application", document.application).attribute("Pending Request Count", ch.pending());
    }
    // The presence rules received from the server are forgotten here; the RLS services document
    // and its source are left unchanged.
    if (&document == &presenceRulesKind())
        mPresenceRules = tree();
    ch.retry.cancel_all();
    dropQueue(ch);
    ch.client.reset();
    ch.created = false;
    // The lists themselves stay in memory; from now on they count as coming from local storage, or
    // from memory alone if that cannot be used.
    if (&document == &resourceListsKind())
        mResourceListsSource = localStorageUsable() ? SourceLocalStorage : SourceVolatileMemory;
}

// On failure the body is logged and the caller returns, leaving the current document and the queue
// untouched.
bool Storage::parseReceived(const Document& document, view body, tree& out)
{
    if (out.parse(body))
        return true;
    if (auto log = qor::incident::log_debug(QOR_LOCATION, mLogOrigin); log.entry) {
        beginEntry(log, mConfig->accountId, document.processName,
                   "Failed to parse received document from XCAP storage.");
        log.attribute("Application", document.application).attribute("Data", body);
    }
    return false;
}

namespace
{
// Must be called after normalization, as the root name is compared exactly with the expected one.
bool usable(const Storage& storage, array_const_ref<char> operation, array_const_ref<char> application,
            const tree& received, array_const_ref<char> root)
{
    if (received.name == root)
        return true;
    if (auto log = qor::incident::log_debug(QOR_LOCATION, storage.logOrigin()); log.entry) {
        Storage::beginEntry(log, storage.config().accountId, operation,
                            "Received unusable document from XCAP storage.");
        log.attribute("Application", application).attribute("Data", received.to_pretty_string(2, 0, true));
    }
    return false;
}
} // namespace

// Merges the server's lists into the local document rather than replacing it.
void Storage::processResourceListsFromXcapStorage(view body)
{
    const Document& document = resourceListsKind();
    tree received;
    if (!parseReceived(document, body, received))
        return;
    Presence::normalizeResourceLists(received);
    if (!usable(*this, document.processName, document.application, received, document.root))
        return;
    mResourceListsSource = SourceXcapStorage;
    // Emptied before the merge, so that requests queued from here on are kept while older ones are
    // dropped.
    dropQueue(mResourceListsXcap);
    tree& local = resourceListsDocument();
    if (auto log = qor::incident::log_debug(QOR_LOCATION, mLogOrigin); log.entry) {
        beginEntry(log, mConfig->accountId, document.processName, "Going to merge local and XCAP resource lists.");
        log.attribute("Local List", local.to_pretty_string(2, 0, true))
            .attribute("XCAP List", received.to_pretty_string(2, 0, true));
    }
    received.attributes.remove("name");
    qor::string selector;
    // The selector begins with the step for the root element, and the merge receives it along with
    // the two matching trees. The merge works on the storage's own document, since local is a
    // reference.
    appendResourceListsStep(selector, local);
    mergeInListFromXcapStorage(selector, local, received);
    if (auto log = qor::incident::log_debug(QOR_LOCATION, mLogOrigin); log.entry) {
        beginEntry(log, mConfig->accountId, document.processName, "Merge complete.");
        log.attribute("Merged List", local.to_pretty_string(2, 0, true));
    }
    if (localStorageUsable())
        scheduleSave();
    updatePresenceResourceLists();
}

// Replaces the stored rules, then hands a copy to the current presence object, if there is one,
// and passes its watchers to the variant. Without a presence object the rules are just kept.
void Storage::processPresenceRulesFromXcapStorage(view body)
{
    const Document& document = presenceRulesKind();
    tree received;
    if (!parseReceived(document, body, received))
        return;
    Presence::normalizePresenceRules(received);
    if (!usable(*this, document.processName, document.application, received, document.root))
        return;
    dropQueue(mPresenceRulesXcap);
    mPresenceRules = std::move(received);
    Presence* const presence = mPresenceList.presence();
    if (!presence)
        return;
    // The list is detached while the document is set and the watchers are handled, and attached
    // again at the end. An early return added in between would leave it detached.
    mPresenceList.attach(nullptr);
    presence->setDocument(mConfig->accountId, typeOf(document.contentType), mPresenceRules.clone());
    if (auto log = qor::incident::log_debug(QOR_LOCATION, mLogOrigin); log.entry)
        beginEntry(log, mConfig->accountId, document.processName,
                   "Presence rules added to the current presence object.");
    const Presence::WatcherMap& watchers = presence->watchers(mConfig->accountId);
    // The pointers are collected first so that the loop below does not walk the map itself while
    // the variant handles each watcher. The watchers are not copied, so they must stay alive until
    // the loop ends.
    qor::array<const Presence::Watcher*> each;
    for (const auto& watcher : watchers)
        each.push_back(watcher.value.get());
    for (int32_t i = each.size() - 1; i >= 0; --i)
        mVariant->doPresenceWatcherChanged(each[i]);
    mPresenceList.attach(presence);
}

// Unlike the resource lists, the received document replaces the local one without a merge, and
// local changes absent from the server are lost.
void Storage::processRlsServicesFromXcapStorage(view body)
{
    const Document& document = rlsServicesKind();
    tree received;
    if (!parseReceived(document, body, received))
        return;
    Presence::normalizeRlsServices(received);
    if (!usable(*this, document.processName, document.application, received, document.root))
        return;
    dropQueue(mRlsServicesXcap);
    rlsServicesDocument() = std::move(received);
    mRlsServicesSource = SourceXcapStorage;
    if (localStorageUsable())
        scheduleSave();
    updatePresenceResourceLists();
}
} // namespace ResourceLists

/*
 * Learns by OPTIONS queries which features other parties support and caches the result by address,
 * ignoring case. request marks the entry as querying and queues the address, and processQueue
 * starts queries while fewer than maxRequests run. When one ends, its notifier leads to
 * requestStateChanged, which stores the outcome, removes the query and has the queue processed
 * again. Changed addresses collect in a set until the owner, woken by the changed notifier, takes
 * them.
 */
#include "sipua/Sip_PeerCapabilities.h"

#include <utility>

namespace Sip
{
using qor::array_const_ref;
using qor::string;
using qor::xml::tree;

namespace
{
// False for an empty code, so a response without one counts as final and as failed.
bool startsWith(const tree& response, char first) noexcept
{
    const array_const_ref<char> code = response.attributes.get("code").value;
    return !code.empty() && code[0] == first;
}
} // namespace

PeerCapabilities::Request::Request(Shared& agent, const UriParts& address)
    : mAgent(&agent), mNotifier(agent.dispatcher())
{
    qor::auto_ptr<tree> request = agent.newRequest(agent.currentRouteSet(), "OPTIONS");
    tree uri(qor::stable_string::intern("Uri"));
    request->attributes["uri"] = agent.formatUri(address.toUri(uri, agent.sipScheme()));
    tree& headers = (*request)["Headers"];
    address.toNameAddr(headers["To"], agent.sipScheme());
    headers["Call-ID"].text = agent.newCallId();
    mRequestId = agent.writeClientRequest(
        agent.currentRouteSet(), std::move(request), Shared::SequenceSource([this] { return mSequenceNumber; }),
        Shared::ResponseCallback(
            [this](qor::auto_ptr<tree>, qor::auto_ptr<tree> response) { onResponse(std::move(response)); }),
        Shared::ErrorCallback([this](qor::shared_ptr<const qor::error_stack>) { onError(); }));
}

void PeerCapabilities::Request::onResponse(qor::auto_ptr<tree> response)
{
    // A provisional answer leaves the query running, and its slot taken.
    if (startsWith(*response, '1'))
        return;
    mRequestId.reset();
    mResponse.swap(*response);
    // Judged from mResponse, since the swap has just emptied `response` into it.
    finish(startsWith(mResponse, '2') ? Outcome::Succeeded : Outcome::Failed);
}

void PeerCapabilities::Request::onError()
{
    mRequestId.reset();
    finish(Outcome::Failed);
}

void PeerCapabilities::Request::finish(Outcome outcome)
{
    if (outcome == mOutcome)
        return;
    mOutcome = outcome;
    mNotifier.notify();
}

PeerCapabilities::PeerCapabilities(Shared& agent)
    : mAgent(&agent), mChangedNotifier(agent.dispatcher()), mSender(agent.dispatcher())
{
}

PeerCapabilities::~PeerCapabilities()
{
    // The queries go first, so that none answers into a cache half gone.
    mRequests.clear();
}

void PeerCapabilities::request(array_const_ref<char> address)
{
    // Indexing creates a null pointer for a new address, which is filled at once. The other
    // methods rely on this and dereference entries without a check.
    qor::auto_ptr<Entry>& entry = mEntries[address];
    if (!entry)
        entry.reset(new Entry);
    else if (entry->state == State::Querying)
        return;
    // Tags from an earlier answer stay readable while the new query waits or runs.
    entry->state = State::Querying;
    mQueue.push(string(address));
    processQueue();
}

PeerCapabilities::State PeerCapabilities::state(array_const_ref<char> address) const
{
    const auto* found = mEntries.find_entry(address);
    return found ? found->value->state : State::NoEntry;
}

const qor::network::sip::feature_set& PeerCapabilities::capabilities(array_const_ref<char> address) const
{
    const auto* found = mEntries.find_entry(address);
    // Entries are not removed while the cache lives, so the reference stays valid, but a later
    // answer changes the set behind it.
    return found ? found->value->capabilities : mEmptyCapabilities;
}

qor::array<string> PeerCapabilities::takeChangedAddresses()
{
    qor::array<string> addresses;
    addresses.reserve(mChangedAddresses.size());
    for (const string& address : mChangedAddresses)
        addresses.push_back(address);
    mChangedAddresses.clear();
    return addresses;
}

void PeerCapabilities::setFromPeer(array_const_ref<char> address, const qor::network::sip::feature_set& capabilities)
{
    auto* found = mEntries.find_entry(address);
    if (!found)
        return;
    Entry& entry = *found->value;
    entry.capabilities = capabilities;
    // A running query decides the state.
    if (entry.state != State::Querying)
        entry.state = capabilities.empty() ? State::WithoutCapabilities : State::WithCapabilities;
}

void PeerCapabilities::processQueue()
{
    while (mRequests.size() < maxRequests && !mQueue.empty()) {
        const string address = mQueue.take();
        UriParts parsed;
        // An address that does not parse takes no slot: its entry is settled at once and the loop
        // goes on to the next.
        if (!mAgent->parseUri(parsed, address)) {
            mEntries[address]->state = State::WithoutCapabilities;
            entryChanged(address);
            continue;
        }
        Request& request = *mRequests.set(address, qor::auto_ptr<Request>(new Request(*mAgent, parsed)));
        armRequest(request, address);
    }
}

void PeerCapabilities::armRequest(Request& request, const string& address)
{
    request.notifier().set(qor::make_fun_message(
        QOR_LOCATION, qor::callback<void(const string&)>([this](const string& key) { requestStateChanged(key); }),
        address));
}

void PeerCapabilities::requestStateChanged(const string& address)
{
    const int32_t index = mRequests.find_index(address);
    // find_index gives the size when nothing is found; a notification for a query no longer in the
    // map is dropped.
    if (index == mRequests.size())
        return;
    Request& request = *mRequests.at(index).value;
    // An armed message fires once, so the notifier is armed again before the outcome is known; a
    // query still in progress can then report its end.
    armRequest(request, address);
    if (request.outcome() == Request::Outcome::InProgress)
        return;
    Entry& entry = *mEntries[address];
    if (request.outcome() == Request::Outcome::Succeeded) {
        const tree& contact =
            request.response().children.get("Headers").children.get("Contact-List").children.get("Contact");
        entry.capabilities.read_params(contact);
        entry.state = entry.capabilities.empty() ? State::WithoutCapabilities : State::WithCapabilities;
    } else {
        // A failed query keeps older tags. A peer with tags becomes QueryFailed, while one without
        // any becomes WithoutCapabilities, just like a peer that answered with none.
        entry.state = entry.capabilities.empty() ? State::WithoutCapabilities : State::QueryFailed;
    }
    // Erased before entryChanged, so that the slot is free when the queue is processed: with two
    // running and a third address waiting, one remains and the third starts. `request` must not be
    // used after this.
    mRequests.erase(index);
    entryChanged(address);
}

void PeerCapabilities::entryChanged(const string& address)
{
    // An address that changes twice before it is taken is listed once.
    mChangedAddresses.insert(address);
    // Posted rather than called, because processQueue itself gets here for an address that does
    // not parse and would otherwise run inside its own loop.
    mSender.post(qor::make_fun_message(QOR_LOCATION, qor::callback<void()>([this] { processQueue(); })));
    mChangedNotifier.notify();
}
} // namespace Sip

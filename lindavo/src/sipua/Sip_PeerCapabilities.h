// The account's cache of what other SIP parties support: the media feature tags of their Contact, learned by
// OPTIONS queries and from the OPTIONS they send us.
#pragma once

#include "sipua/Sip_Shared.h"

#include "core/qor_array.h"
#include "core/qor_array_map.h"
#include "core/qor_array_set.h"
#include "core/qor_auto_ptr.h"
#include "core/qor_default_comparator.h"
#include "core/qor_message.h"
#include "core/qor_ring_queue.h"
#include "core/qor_string.h"
#include "sip/qor_net_sip_layer_feature_tags.h"
#include "text/qor_xml_tree.h"

#include <cstdint>

namespace Sip
{
// The account's cache of what other parties support, learnt by OPTIONS. Runs on the engine's loop thread; the call user
// agent owns it.
class PeerCapabilities
{
public:
    enum class State : int32_t
    {
        // Only returned by `state`, never stored.
        NoEntry = 0,
        Querying = 1,
        WithCapabilities = 2,
        WithoutCapabilities = 3,
        // The last query failed; the tags of an earlier answer remain.
        QueryFailed = 4,
    };

    // What one peer's Contact said. A value of the cache.
    struct Entry
    {
        State state = State::Querying;
        qor::network::sip::feature_set capabilities;
    };

    // One OPTIONS query; its notifier fires when the query ends. Runs on the engine's loop thread; the cache owns its
    // queries.
    class Request
    {
    public:
        enum class Outcome : int32_t
        {
            InProgress = 0,
            Succeeded = 1,
            Failed = 2,
        };

        Request(Shared& agent, const UriParts& address);
        Request(const Request&) = delete;
        Request& operator=(const Request&) = delete;

        Outcome outcome() const noexcept { return mOutcome; }
        // The final response; an empty element until then.
        const qor::xml::tree& response() const noexcept { return mResponse; }
        qor::message::notifier& notifier() noexcept { return mNotifier; }

    private:
        void onResponse(qor::auto_ptr<qor::xml::tree> response);
        void onError();
        void finish(Outcome outcome);

        Shared::Reference mAgent;
        Outcome mOutcome = Outcome::InProgress;
        qor::message::notifier mNotifier;
        qor::xml::tree mResponse;
        uint32_t mSequenceNumber = 1;
        qor::auto_ptr<Shared::ClientRequestId> mRequestId;
    };

    // Queries in flight at most.
    static constexpr int32_t maxRequests = 2;

    // Holds no request and sends nothing yet.
    explicit PeerCapabilities(Shared& agent);
    PeerCapabilities(const PeerCapabilities&) = delete;
    PeerCapabilities& operator=(const PeerCapabilities&) = delete;
    // Cancels the queries in flight.
    ~PeerCapabilities();

    // Queues an OPTIONS query for the address unless one is queued or running.
    void request(qor::array_const_ref<char> address);
    State state(qor::array_const_ref<char> address) const;
    // The empty set for an address without an entry.
    const qor::network::sip::feature_set& capabilities(qor::array_const_ref<char> address) const;
    // In sorted order; the set is empty afterwards.
    qor::array<qor::string> takeChangedAddresses();
    // The tags a peer sent us replace those of its entry. Only addresses already in the cache are updated,
    // so that requests from any sender cannot grow it; nothing is notified.
    void setFromPeer(qor::array_const_ref<char> address, const qor::network::sip::feature_set& capabilities);
    // Fires after every change a query made; the owner arms it.
    qor::message::notifier& changedNotifier() noexcept { return mChangedNotifier; }

private:
    void processQueue();
    void armRequest(Request& request, const qor::string& address);
    void requestStateChanged(const qor::string& address);
    void entryChanged(const qor::string& address);

    Shared::Reference mAgent;
    qor::array_map<qor::string, qor::auto_ptr<Request>, qor::nocase_comparator> mRequests;
    qor::array_map<qor::string, qor::auto_ptr<Entry>, qor::nocase_comparator> mEntries;
    qor::ring_queue<qor::string> mQueue;
    qor::message::notifier mChangedNotifier;
    qor::array_set<qor::string, qor::nocase_comparator> mChangedAddresses;
    qor::network::sip::feature_set mEmptyCapabilities;
    qor::message::sender mSender;
};
} // namespace Sip

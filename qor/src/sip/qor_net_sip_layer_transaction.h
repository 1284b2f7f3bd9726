// The SIP transaction layer: client and server transactions with their retransmissions and timers, the
// matching of received messages, the 400 and CANCEL builders, and the next-hop targets of each domain.
#pragma once

#include "core/qor_array.h"
#include "core/qor_array_ref.h"
#include "core/qor_auto_ptr.h"
#include "core/qor_block_cache.h"
#include "core/qor_callback.h"
#include "core/qor_error.h"
#include "core/qor_handle.h"
#include "core/qor_message.h"
#include "core/qor_rb_tree_map.h"
#include "core/qor_shared_ptr.h"
#include "core/qor_string.h"
#include "core/qor_thread_check.h"
#include "crypto/qor_random.h"
#include "net/qor_net_dns.h"
#include "sip/qor_net_sip_layer_branch_ids.h"
#include "sip/qor_net_sip_layer_transport.h"
#include "text/qor_xml_tree.h"

#include <cstdint>

namespace qor::network
{
class communicator2;
} // namespace qor::network

namespace qor::network::sip::layer
{
// Sits between one account's user agent (its owner) and a transport, on the loop of the transport's
// dispatcher. Reports to observers are always posted, never made inside the call that caused them; only
// the authenticate and pre-send hooks are called synchronously. Only the transport text "udp" is
// unreliable.
class transaction
{
public:
    using message_observer = callback<void(int32_t id, auto_ptr<xml::tree> message)>;
    using error_observer = callback<void(int32_t id, shared_ptr<const error_stack> errors)>;
    using message_hook = callback<void(xml::tree& message)>;

    // The one error report of a transaction, built in advance: posting it moves it out of its slot.
    class error_message final : public qor::message
    {
    public:
        error_message(error_observer observer, int32_t id) noexcept;
        void run() override;

        // When the slot holds the message: stores the stack in it, empties the slot and posts it.
        static void msg(auto_ptr<error_message>& slot, qor::message::sender& sender,
                        const shared_ptr<const error_stack>& errors);

    private:
        error_observer m_observer;
        int32_t m_id;
        shared_ptr<const error_stack> m_errors;
    };

    struct naptr_target
    {
        string transport;
        // Empty: the transport derives the SRV name itself.
        string srv_name;
    };

    // The next hops of one destination domain, kept for the layer's lifetime. Requests to a sips URI have
    // a list of their own, so that they never leave over a transport without TLS.
    class naptr_targets
    {
    public:
        string domain;
        bool sips = false;
        array<naptr_target> targets;
        int32_t current = 0;
        auto_ptr<handle> pending_query;

        // Sets "transport" to the current target's and "dns-srv-name" to its SRV name, or removes it.
        void apply_current_target(xml::tree& request) const;
    };

    // The layer sends through the transport and installs itself as its five observers.
    transaction(communicator2& communicator, shared_ptr<abstract_transport> transport, array_const_ref<char> tag);
    transaction(const transaction&) = delete;
    transaction& operator=(const transaction&) = delete;
    // Removes every transaction without report and withdraws the reports not yet run.
    ~transaction();

    // Gets every request that created a server transaction, with its id, and ACKs of no transaction with 0.
    message_observer request_observer;
    error_observer request_error_observer;
    // The observers of client transactions started without their own.
    message_observer response_observer;
    error_observer response_error_observer;
    // Called with every message the layer originates or starts, before it is sent; credentials go in here.
    message_hook authenticate_hook;
    message_hook pre_send_hook;
    callback<void(auto_ptr<abstract_transport::error_info>)> transport_error_observer;
    callback<void(auto_ptr<abstract_transport::channel_addresses_info>)> channel_addresses_observer;

    // The client id; raises "sip::layer::transaction::start_client_transaction: Missing callback" for an
    // empty observer. Every request but a CANCEL gets a fresh branch.
    int32_t start_client_transaction(auto_ptr<xml::tree> request, message_observer on_response,
                                     error_observer on_error);
    int32_t start_client_transaction(auto_ptr<xml::tree> request)
    {
        return start_client_transaction(std::move(request), response_observer, response_error_observer);
    }
    // A deep copy of a message on its way, carved with the other copies that the layer makes: they are
    // mostly sent and dropped within seconds, and share slabs rather than each taking its own.
    auto_ptr<xml::tree> copy_message(const xml::tree& message);
    // The same for a request that a transaction keeps until it ends, which may be a minute or more: carved
    // apart from those, so that a kept copy holds only slabs of other kept ones.
    auto_ptr<xml::tree> keep_message(const xml::tree& message);
    // Abandons the request; nothing is reported, an unknown id does nothing.
    void terminate_client_transaction(int32_t id);
    // The CANCEL of the pending request, or null for an unknown id.
    auto_ptr<xml::tree> create_cancel_request(int32_t id) const;

    // The owner's response to a request; an unknown id discards it. Raises "sip::transaction: Unexpected
    // call to send_server_response" once the transaction has sent its final response.
    void send_server_response(int32_t id, auto_ptr<xml::tree> response);
    void terminate_server_transaction(int32_t id);
    // Outside any transaction; a request but a CANCEL gets a fresh branch.
    void send_stateless(auto_ptr<xml::tree> message);
    // Tells the transport that the network changed: it may drop its channels and connect anew.
    void network_parameters_changed() { m_transport->do_network_parameters_changed(); }
    // The transport's keep-alive on with the interval, or off.
    void set_keep_alive(bool enabled, uint32_t interval_ms) { m_transport->set_keep_alive(enabled, interval_ms); }
    // The transport's, where every report of the layer runs.
    const shared_ptr<qor::message::dispatcher>& dispatcher() const noexcept { return m_dispatcher; }

    // The transport's observers.
    void on_transport_response(auto_ptr<xml::tree> response);
    void on_transport_request(auto_ptr<xml::tree> request);
    void on_transport_error(auto_ptr<abstract_transport::error_info> info);
    void on_transport_pre_send(xml::tree& message);
    void on_transport_channel_addresses(auto_ptr<abstract_transport::channel_addresses_info> info);

    // "z9hG4bK" and 16 letters and digits from the process's strong generator.
    string new_branch();

    // The rules and builders, on trees alone.
    static bool has_transaction_headers(const xml::tree& request) noexcept;
    static bool matches_server_transaction(const xml::tree& received, const xml::tree& stored,
                                           const xml::tree& last_response) noexcept;
    static bool matches_client_transaction(const xml::tree& response, const xml::tree& stored) noexcept;
    // The same rule on the response's top Via branch and CSeq method and the stored request's.
    static bool matches_client_transaction(const stable_string& response_branch, const stable_string& response_method,
                                           const stable_string& branch, const stable_string& cseq_method) noexcept
    {
        return response_branch == branch && response_method == cseq_method;
    }
    static auto_ptr<xml::tree> create_bad_request(array_const_ref<char> phrase, const xml::tree& request);
    static auto_ptr<xml::tree> create_cancel(const xml::tree& stored);
    static bool naptr_has_service(const dns::naptr::record& record, array_const_ref<char> service) noexcept;
    static void add_best_effort_targets(naptr_targets& list, array_const_ref<char> request_uri);
    static string format_naptr_records(const array<dns::naptr::record>& records);

    // For tests and diagnostics.
    const string& tag() const noexcept { return m_tag; }
    int32_t client_count() const noexcept { return m_clients.size(); }
    int32_t server_count() const noexcept { return m_servers.size(); }
    const array<auto_ptr<naptr_targets>>& target_lists() const noexcept { return m_target_lists; }
    // The methods of the client transactions started, at the process clock.
    const transport2::request_counters& sent_requests() const noexcept { return m_sent_requests; }

private:
    enum class client_state : int32_t
    {
        invite_calling,
        invite_proceeding,
        invite_completed,
        invite_accepted,
        trying,
        proceeding,
        completed,
    };

    struct client_transaction;
    struct server_transaction;
    struct server_state;
    template <bool server>
    class timer_message;
    using client_handler = void (transaction::*)(int32_t index);
    // A client transaction's slot for the id of one of its timers.
    using client_timer = uint32_t client_transaction::*;
    using server_handler = void (transaction::*)(int32_t index);

    static const server_state StransInviteProceeding;
    static const server_state StransInviteAccepted;
    static const server_state StransInviteCompleted;
    static const server_state StransInviteConfirmed;
    static const server_state StransTrying;
    static const server_state StransProceeding;
    static const server_state StransCompleted;

    void connect_transport();
    void report_to_observer(const message_observer& observer, int32_t id, auto_ptr<xml::tree> message);
    void send(const xml::tree& message);
    void log_handler(array_const_ref<char> name, const xml::tree& request, int32_t id) const;

    int32_t find_client(int32_t id) const noexcept;
    // Replaces the timer in the slot, if one is pending.
    void start_timer(client_transaction& client, client_timer timer, client_handler handler, int32_t delay);
    void cancel_timer(client_transaction& client, client_timer timer);
    void send_client_request(int32_t index, auto_ptr<xml::tree> request);
    void on_client_response(int32_t index, auto_ptr<xml::tree> response);
    void on_invite_final(int32_t index, auto_ptr<xml::tree> response);
    void on_non_invite_final(int32_t index, auto_ptr<xml::tree> response);
    void report_error(auto_ptr<error_message>& slot, const shared_ptr<const error_stack>& errors);
    void CtransInviteRetransmit(int32_t index);
    void CtransRetransmit(int32_t index);
    void CtransTimeout(int32_t index);
    void CtransTerminate(int32_t index);

    naptr_targets& find_targets(const xml::tree& request);
    void DnsNaptrDone(auto_ptr<dns::request> query, auto_ptr<array<dns::naptr::record>> records);
    bool try_next_target(int32_t index);

    int32_t find_server(int32_t id) const noexcept;
    int32_t match_server(const xml::tree& request) const;
    void start_server_timer(qor::message::sender& timer, int32_t id, server_handler handler, int32_t delay);
    void resend_last_response(int32_t index);
    void store_and_send(int32_t index, auto_ptr<xml::tree> response);
    void end_non_invite(int32_t index, auto_ptr<xml::tree> response);
    void invite_proceeding_request(int32_t index, auto_ptr<xml::tree> request);
    void invite_proceeding_response(int32_t index, auto_ptr<xml::tree> response);
    void invite_accepted_request(int32_t index, auto_ptr<xml::tree> request);
    void invite_accepted_response(int32_t index, auto_ptr<xml::tree> response);
    void invite_completed_request(int32_t index, auto_ptr<xml::tree> request);
    void discard_request(int32_t index, auto_ptr<xml::tree> request);
    void resend_request(int32_t index, auto_ptr<xml::tree> request);
    void trying_response(int32_t index, auto_ptr<xml::tree> response);
    void unexpected_response(int32_t index, auto_ptr<xml::tree> response);
    void StransRetransmit(int32_t index);
    void StransTimeout(int32_t index);
    void StransTerminate(int32_t index);

    communicator2& m_communicator;
    string m_tag;
    shared_ptr<abstract_transport> m_transport;
    shared_ptr<qor::message::dispatcher> m_dispatcher;
    // Creation order, which is id order; first hit wins. Plain pointers, so that a transaction ending in
    // the middle moves the rest down in one copy: a call rate leaves thousands of them waiting.
    auto_ptr_array<client_transaction> m_clients;
    // The ids of the client transactions by the branch of their request, so that a response is matched
    // without reading every request held.
    branch_ids m_client_branches;
    int32_t m_next_client_id = 1;
    auto_ptr_array<server_transaction> m_servers;
    // The ids of m_servers, in the same order.
    array<int32_t> m_server_ids;
    // The ids of the server transactions by the branch of their request, ascending.
    rb_tree_map<string, array<int32_t>> m_server_branches;
    int32_t m_next_server_id = 1;
    array<auto_ptr<naptr_targets>> m_target_lists;
    transport2::request_counters m_sent_requests;
    shared_ptr<const error_stack> m_timeout_error;
    qor::message::sender m_sender;
    block_carver m_copies;
    block_carver m_kept;
    // The branches' bytes, many branches to one request of the strong generator.
    random::strong_bytes m_branch_bytes;
    // Every public call runs on the owner's loop thread: the one that built the object.
    void check_thread(const char* call) const noexcept;
    thread::affinity m_owner_thread;
};
} // namespace qor::network::sip::layer

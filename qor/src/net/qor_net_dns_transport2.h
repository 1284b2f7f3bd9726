// The DNS client's UDP name-server transport: sends each query to its name servers by priority, resends each on
// its own 500 ms schedule, matches answers to queries, asks again over TCP for a truncated one, and hands every
// transaction back once.
#pragma once

#include "core/qor_array.h"
#include "core/qor_auto_ptr.h"
#include "core/qor_message.h"
#include "core/qor_shared_ptr.h"
#include "core/qor_ticker.h"
#include "net/qor_net_communicator2.h"
#include "net/qor_net_dns.h"
#include "net/qor_net_low_latency_sockets.h"

#include <cstdint>

namespace qor::network::dns
{
// Runs on the communicator's loop. An answer counts only from the address and port a query went to, with
// the query's identifier and question; identifiers are drawn at random and the socket is replaced after
// every hundred transactions, so a forger has to guess both. A truncated answer is asked again over TCP of the
// server that gave it (RFC 7766), within the same expiry as a query's attempts; when no whole answer comes
// that way, the truncated one is handed back, and the log says so.
class client::transport2 final : public client::transport
{
public:
    // The socket is reopened once it has carried this many transactions and none is in flight.
    static constexpr int32_t transactions_per_socket = 100;
    static constexpr int32_t expiry_ms = 10'000;
    static constexpr int32_t resend_period_ms = 500;

    explicit transport2(communicator2& owner);
    ~transport2() override;

    const shared_ptr<qor::message::dispatcher>& sender() const noexcept override { return m_registration.sender(); }
    void start_transaction(auto_ptr<transaction> t, completion done) override;
    void send_now() override;

    // The periodic work: sends every query that is due, receives, and ends what has run out of attempts.
    void tick(int32_t);

    // For tests.
    bool has_socket() const noexcept { return bool(m_socket); }
    int32_t nameserver_count() const noexcept { return m_nameservers.size(); }
    int32_t in_flight() const noexcept;

private:
    // The TCP exchange of a truncated answer.
    struct stream_exchange;
    struct pending_transaction
    {
        pending_transaction();
        pending_transaction(pending_transaction&&) noexcept;
        pending_transaction& operator=(pending_transaction&&) noexcept;
        ~pending_transaction();

        auto_ptr<transaction> owned;
        completion done;
        int32_t open_attempts = 0;
        int64_t start_time = 0;
        // Where its queries went: only these may answer.
        array<address> sent_to;
        // Counted against the current socket.
        bool carried = false;
        // Set while the query goes again over TCP.
        auto_ptr<stream_exchange> stream;
    };
    // One query's schedule at one server: sent in the resend period numbered `period` (counted from 1 at its
    // start) and due again once that period is over.
    struct attempt
    {
        int32_t slot = 0;
        int64_t start_time = 0;
        int32_t period = 0;
    };
    struct nameserver
    {
        // Either an IPv4 or an IPv6 value, and the port.
        address where;
        // The scheduled attempts first, then those waiting for their first send.
        array<attempt> attempts;
        int32_t scheduled_count = 0;
        // No scheduled attempt falls due before this counter value.
        int64_t next_resend = 0;
    };
    // What one tick sent and dropped, for its log entry and the socket's reset.
    struct tick_notes;
    struct priority_entry
    {
        nameserver* record = nullptr;
        float priority = 0;
    };

    void compute_priorities(const array<address>& servers, float lowest, float highest);
    nameserver& record_for(const address& copy);
    uint16_t draw_identifier() const;
    void open_socket();
    void drop_socket() noexcept;
    void flags_changed(const low_latency::flags_changed_parameters&);
    void remove_attempt(nameserver& record, int32_t index) noexcept;
    // The steps of a tick, in order.
    void expire(nameserver& record, int64_t now) noexcept;
    void choose_resends(nameserver& record, int64_t now);
    // Sends the chosen attempts; false when a write found the server unreachable, which then loses them all.
    bool send_and_note(nameserver& record, tick_notes& notes);
    void report(tick_notes& notes);
    void finish_exhausted();
    void reset(const tick_notes& notes);
    void process_incoming_messages();
    // The reason an answer is refused, or empty when it belongs to the slot.
    array_const_ref<char> refusal(const pending_transaction& slot, const address& source,
                                  array_const_ref<unsigned char> bytes) const;
    void finish_transaction(int32_t slot, array_const_ref<unsigned char> received);
    // Leaves UDP for the slot's query and asks the server that sent the truncated answer over TCP.
    void start_stream(int32_t slot, const address& server, array_const_ref<unsigned char> truncated);
    // Writes what is left of the query and reads what has come of the answer.
    void stream_step(int32_t slot);
    // Hands the truncated answer back, with the reason in the log.
    void end_stream(int32_t slot, array_const_ref<char> reason);
    void expire_streams(int64_t now);
    void communication_desired_changed();
    void arm_communication_notification();
    void post_completion(auto_ptr<transaction> t, completion done);

    thread::local_registry* m_ticker = nullptr;
    low_latency::datagram_socket m_socket;
    low_latency::simple_flags_changed m_subscription;
    int32_t m_socket_transactions = 0;
    array<auto_ptr<nameserver>> m_nameservers;
    array<priority_entry> m_priorities;
    array<pending_transaction> m_transactions;
    array<unsigned char> m_receive_buffer;
    // The indices into one server's attempts that its tick sends.
    array<int32_t> m_chosen;
    auto_ptr<ticker::entry> m_ticker_entry;
    qor::message::sender m_sender;
    int32_t m_entropy_pool = 0;
    communicator2::client m_registration;
};
} // namespace qor::network::dns

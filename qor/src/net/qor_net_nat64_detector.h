// Discovers the NAT64 prefix of an IPv6-only network from the AAAA records of "ipv4only.arpa" and
// synthesizes IPv6 destinations for IPv4 addresses with it; also the network-change reset strategy.
#pragma once

#include "core/qor_array.h"
#include "core/qor_array_ref.h"
#include "core/qor_auto_ptr.h"
#include "core/qor_callback.h"
#include "core/qor_handle.h"
#include "core/qor_message.h"
#include "core/qor_shared_ptr.h"
#include "net/qor_net_address.h"
#include "net/qor_net_dns.h"

#include <cstdint>

namespace qor::network
{
class communicator2;

// Runs on the loop of its communicator. It never runs by itself: users start it when they need the rule,
// reset it when the network changes and register to hear of its next change of state.
class nat64_detector
{
public:
    enum state : int32_t
    {
        default_state = 0,
        detecting = 1,
        ready = 2,
    };
    // "default", "detecting", "ready"; "!!!" for any other value.
    static array_const_ref<char> state_name(int32_t value) noexcept;

    // Starts an AAAA query and returns the handle that cancels it, or an empty handle when it cannot start.
    using query_function = callback<auto_ptr<handle>(auto_ptr<dns::request>, dns::aaaa::callback)>;

    // One registration for the next change of state: the message is posted once, then the registration is
    // detached and the user registers again for the following change. Destroying it withdraws it and
    // cancels a posted notification that has not run.
    class notify_state_changed_info final : public handle
    {
    public:
        notify_state_changed_info(nat64_detector& detector, auto_ptr<message> notification);
        ~notify_state_changed_info() override;

        // False once notified (or once the detector has gone).
        bool attached() const noexcept { return m_detector != nullptr; }

    private:
        friend class nat64_detector;
        nat64_detector* m_detector;
        message::notifier m_notifier;
    };

    // Asks through the communicator's AAAA query; notifications go to its dispatcher.
    explicit nat64_detector(communicator2& owner);
    nat64_detector(query_function query, shared_ptr<message::dispatcher> dispatcher) noexcept;
    nat64_detector(const nat64_detector&) = delete;
    nat64_detector& operator=(const nat64_detector&) = delete;
    // Detaches the registrations without notifying them and cancels a running query.
    ~nat64_detector();

    // Only from the default state: one discovery query; ready at once, with the well-known rule, when the
    // query cannot be started.
    void start();
    // Cancels a running discovery and forgets the rule.
    void reset();

    state current_state() const noexcept { return m_state; }
    // 64:ff9b::/96 until a discovery finds another.
    const nat64_prefix& translation_rule() const noexcept { return m_translation_rule; }
    // The IPv4 value embedded in the rule as RFC 6052 places it.
    ipv6_address synthesize(uint32_t ipv4) const noexcept { return m_translation_rule.embed_ipv4(ipv4); }

    // The RFC 6052 well-known prefix 64:ff9b::/96.
    static nat64_prefix well_known_prefix() noexcept;

private:
    void dns_done(auto_ptr<dns::request> asked, auto_ptr<array<dns::aaaa::record>> records);
    void set_state(state next);

    query_function m_query;
    shared_ptr<message::dispatcher> m_dispatcher;
    state m_state = default_state;
    // Not owned: each registration removes itself when it goes first.
    array<notify_state_changed_info*> m_listeners;
    nat64_prefix m_translation_rule;
    auto_ptr<handle> m_query_handle;
};

// What a network change makes the SIP stack reset; the stack decides what each value means.
struct reset_strategy
{
    enum value : int32_t
    {
        always = 0,
        if_different = 1,
        if_needed = 2,
    };
    // Exact, case-sensitive texts "always", "if_different", "if_needed"; false, leaving `out` alone, else.
    static bool parse(array_const_ref<char> text, value& out) noexcept;
    // The value's text; "bug" for any other value.
    static array_const_ref<char> name(int32_t v) noexcept;
};
} // namespace qor::network

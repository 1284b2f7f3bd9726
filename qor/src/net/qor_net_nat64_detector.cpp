#include "net/qor_net_nat64_detector.h"

#include "core/qor_incident.h"
#include "net/qor_net_communicator2.h"
#include "net/qor_net_socket_options.h"

namespace qor::network
{
array_const_ref<char> nat64_detector::state_name(int32_t value) noexcept
{
    static constexpr array_const_ref<char> names[] = {"default", "detecting", "ready"};
    return table_name(names, value);
}

nat64_prefix nat64_detector::well_known_prefix() noexcept
{
    nat64_prefix rule;
    rule.groups[0] = 0x0064;
    rule.groups[1] = 0xFF9B;
    rule.length = 96;
    return rule;
}

nat64_detector::notify_state_changed_info::notify_state_changed_info(nat64_detector& detector,
                                                                     auto_ptr<message> notification)
    : m_detector(&detector), m_notifier(detector.m_dispatcher)
{
    m_notifier.set(std::move(notification));
    detector.m_listeners.push_back(this);
}

nat64_detector::notify_state_changed_info::~notify_state_changed_info()
{
    if (!m_detector)
        return;
    array<notify_state_changed_info*>& listeners = m_detector->m_listeners;
    for (int32_t i = 0; i < listeners.size(); ++i) {
        if (listeners[i] == this) {
            listeners.erase(i);
            break;
        }
    }
}

nat64_detector::nat64_detector(communicator2& owner)
    : nat64_detector(query_function(&owner, &communicator2::dns_query_aaaa), owner.dispatcher())
{
}

nat64_detector::nat64_detector(query_function query, shared_ptr<message::dispatcher> dispatcher) noexcept
    : m_query(std::move(query)), m_dispatcher(std::move(dispatcher)), m_translation_rule(well_known_prefix())
{
}

nat64_detector::~nat64_detector()
{
    for (notify_state_changed_info* listener : m_listeners)
        listener->m_detector = nullptr;
    m_query_handle.reset();
}

void nat64_detector::start()
{
    if (m_state != default_state)
        return;
    auto_ptr<dns::request> asked(new dns::request{string("ipv4only.arpa"), 0});
    m_query_handle = m_query(std::move(asked), dns::aaaa::callback(this, &nat64_detector::dns_done));
    set_state(m_query_handle ? detecting : ready);
}

void nat64_detector::reset()
{
    m_query_handle.reset();
    m_translation_rule = well_known_prefix();
    set_state(default_state);
}

void nat64_detector::dns_done(auto_ptr<dns::request>, auto_ptr<array<dns::aaaa::record>> records)
{
    bool discovered = false;
    if (records) {
        for (const dns::aaaa::record& r : *records) {
            if (nat64_prefix::detect(r.address, m_translation_rule)) {
                discovered = true;
                break;
            }
        }
    }
    if (incident::hidden::log log = incident::log_debug(QOR_LOCATION); log.entry) {
        string rule;
        m_translation_rule.append_text(rule);
        log.message(discovered ? array_const_ref<char>("qor::network::nat64_detector::dns_done\n"
                                                       "Discovered the translation rule.")
                               : array_const_ref<char>("qor::network::nat64_detector::dns_done\n"
                                                       "Failed to discover the translation rule."))
            .attribute("Translation Rule", rule);
    }
    set_state(ready);
}

void nat64_detector::set_state(state next)
{
    if (next == m_state)
        return;
    if (incident::hidden::log log = incident::log_debug(QOR_LOCATION); log.entry)
        log.message("qor::network::nat64_detector::set_state")
            .attribute("State", state_name(m_state))
            .attribute("Next State", state_name(next));
    m_state = next;
    // Detached before the posts, so a handler that runs later may register again at once.
    array<notify_state_changed_info*> notified = std::move(m_listeners);
    m_listeners.clear();
    for (int32_t i = notified.size() - 1; i >= 0; --i) {
        notified[i]->m_notifier.notify();
        notified[i]->m_detector = nullptr;
    }
}

bool reset_strategy::parse(array_const_ref<char> text, value& out) noexcept
{
    for (int32_t v = always; v <= if_needed; ++v) {
        if (text == name(v)) {
            out = value(v);
            return true;
        }
    }
    return false;
}

array_const_ref<char> reset_strategy::name(int32_t v) noexcept
{
    static constexpr array_const_ref<char> names[] = {"always", "if_different", "if_needed"};
    return v >= 0 && v < 3 ? names[v] : array_const_ref<char>("bug");
}
} // namespace qor::network

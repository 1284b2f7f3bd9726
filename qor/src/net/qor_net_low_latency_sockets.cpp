#include "net/qor_net_low_latency_sockets.h"

#include "core/qor_format.h"
#include "core/qor_message_loop.h"

#include <algorithm>
#include <iterator>

namespace qor::network::low_latency
{
namespace
{
constexpr array_const_ref<char> result_names[] = {
    "no_error", "general", "would_block", "message_too_long", "network_unreachable", "host_unreachable"};

// The name of a code in the first `count` rows of the table.
array_const_ref<char> result_name(result_code code, int32_t count) noexcept
{
    return int32_t(code) < count ? network::table_name(result_names, int32_t(code)) : array_const_ref<char>("!!!");
}

class flags_changed_message final : public message
{
public:
    flags_changed_message(shared_ptr<simple_flags_changed::hidden::shared_info> info, qor::location where) noexcept
        : message(where), m_info(std::move(info))
    {
    }

    void run() override
    {
        if (!m_info->cancelled)
            m_info->callback(flags_changed_parameters());
    }

private:
    shared_ptr<simple_flags_changed::hidden::shared_info> m_info;
};

error_stack& append_null_handle(error_stack& out, array_const_ref<char> note, qor::location where)
{
    out.entries.push_back(
        error_stack::entry{generic_error::make(generic_error::precondition_violation), where, string(note)});
    return out;
}
} // namespace

array_const_ref<char> endpoints_result_name(result_code code) noexcept
{
    return result_name(code, 2);
}

array_const_ref<char> read_result_name(result_code code) noexcept
{
    return result_name(code, 4);
}

array_const_ref<char> write_result_name(result_code code) noexcept
{
    return result_name(code, 6);
}

string& flags_text(uint32_t flags, string& out)
{
    struct named
    {
        uint32_t bits;
        array_const_ref<char> name;
    };
    static constexpr named names[] = {{socket_flags::read_would_block, "read_would_block"},
                                      {socket_flags::write_would_block, "write_would_block"},
                                      {socket_flags::posted_flags_changed, "posted_flags_changed"},
                                      {socket_flags::error, "error"},
                                      {~uint32_t(0x7F), "custom_flags"}};
    format_append(out, "0x%{08X}", flags);
    char joint = ':';
    for (const named& n : names) {
        if ((flags & n.bits) == 0)
            continue;
        out.push_back(joint).append(n.name);
        joint = ',';
    }
    return out;
}

error_stack& datagram_socket::append_errors(error_stack& out) const
{
    if (!m_object)
        return append_null_handle(out, "Usage of null datagram socket object.", QOR_LOCATION);
    m_object->do_errors(out.entries);
    return out;
}

error_stack& stream_socket::append_errors(error_stack& out) const
{
    if (!m_object)
        return append_null_handle(out, "Usage of null stream socket object.", QOR_LOCATION);
    m_object->do_errors(out.entries);
    return out;
}

flags_changed_callback simple_flags_changed::hidden::notify_flags_changed(const shared_ptr<shared_info>& info)
{
    return flags_changed_callback([info](const flags_changed_parameters&) { post(info, QOR_LOCATION); });
}

void simple_flags_changed::hidden::post(const shared_ptr<shared_info>& info, qor::location where)
{
    info->dispatcher->post(auto_ptr<message>(new flags_changed_message(info, where)));
}

simple_flags_changed& simple_flags_changed::operator=(simple_flags_changed&& other) noexcept
{
    if (this != &other) {
        release();
        m_info = std::move(other.m_info);
    }
    return *this;
}

template <typename Socket, typename Registration>
simple_flags_changed simple_flags_changed::start(Socket& socket, Registration registration,
                                                 const shared_ptr<message::dispatcher>& dispatcher,
                                                 flags_changed_callback callback)
{
    shared_ptr<hidden::shared_info> info = make_shared<hidden::shared_info>();
    info->callback = std::move(callback);
    info->dispatcher = dispatcher ? dispatcher->context() : message_loop::dispatcher();
    // With no loop alive nothing would hear the socket: no callback is installed, and the owner sees an empty
    // handle.
    if (!info->dispatcher)
        return simple_flags_changed();
    const uint32_t flags = registration(socket, hidden::notify_flags_changed(info));
    // A socket that is already readable, writable or failed is heard of without waiting for a change.
    if ((flags & 0x7F) != (socket_flags::read_would_block | socket_flags::write_would_block))
        hidden::post(info, QOR_LOCATION);
    simple_flags_changed handle;
    handle.m_info = std::move(info);
    return handle;
}

simple_flags_changed simple_flags_changed::subscribe(stream_socket& socket, stream_registration registration,
                                                     const shared_ptr<message::dispatcher>& dispatcher,
                                                     flags_changed_callback callback)
{
    return start(socket, registration, dispatcher, std::move(callback));
}

simple_flags_changed simple_flags_changed::subscribe(datagram_socket& socket, datagram_registration registration,
                                                     const shared_ptr<message::dispatcher>& dispatcher,
                                                     flags_changed_callback callback)
{
    return start(socket, registration, dispatcher, std::move(callback));
}

void simple_flags_changed::release() noexcept
{
    if (m_info) {
        m_info->cancelled = true;
        m_info.reset();
    }
}

void communicator::set_type_of_service_table(array_const_ref<traffic_class_entry> table)
{
    thread::mutex::lock hold(m_lock);
    m_traffic_classes.clear();
    for (const traffic_class_entry& e : table)
        set_type_of_service(e.traffic_class, e.type_of_service);
}

void communicator::set_type_of_service(int32_t traffic_class, int32_t type_of_service)
{
    thread::mutex::lock hold(m_lock);
    int32_t at = 0;
    while (at < m_traffic_classes.size() && m_traffic_classes[at].traffic_class < traffic_class)
        ++at;
    if (at < m_traffic_classes.size() && m_traffic_classes[at].traffic_class == traffic_class)
        m_traffic_classes[at].type_of_service = type_of_service;
    else
        m_traffic_classes.insert(at, traffic_class_entry{traffic_class, type_of_service});
}

int32_t communicator::type_of_service(int32_t traffic_class)
{
    thread::mutex::lock hold(m_lock);
    const traffic_class_entry* begin = m_traffic_classes.begin();
    const traffic_class_entry* end = m_traffic_classes.end();
    const traffic_class_entry* found = std::lower_bound(
        begin, end, traffic_class, [](const traffic_class_entry& e, int32_t c) { return e.traffic_class < c; });
    return found != end && found->traffic_class == traffic_class ? found->type_of_service : 0;
}
} // namespace qor::network::low_latency

#include "net/qor_net_interfaces.h"

#include "core/qor_format.h"

#include <iterator>

namespace qor::network
{
namespace
{
struct kind_names
{
    array_const_ref<char> text;
    array_const_ref<char> key;
};
constexpr kind_names names[] = {
    {"Unspecified", "unspecified"}, {"Loopback", "loopback"}, {"Wi-Fi", "wifi"},
    {"Access Point", "ap"},         {"Cellular", "cellular"}, {"Cable", "cable"},
    {"VPN", "vpn"},                 {"Tunnel", "tunnel"},
};

const kind_names* names_of(interface_kind kind) noexcept
{
    const int32_t value = int32_t(kind);
    return value >= 0 && value < int32_t(std::size(names)) ? &names[value] : nullptr;
}
} // namespace

array_const_ref<char> interface_kind_text(interface_kind kind) noexcept
{
    const kind_names* n = names_of(kind);
    return n ? n->text : array_const_ref<char>("???");
}

array_const_ref<char> interface_kind_key(interface_kind kind) noexcept
{
    const kind_names* n = names_of(kind);
    return n ? n->key : array_const_ref<char>("???");
}

void append_interface_flags_text(string& out, uint32_t flags)
{
    static constexpr array_const_ref<char> flag_names[] = {"up", "loopback", "point-to-point", "multicast"};
    bool first = true;
    for (int32_t bit = 0; bit < 4; ++bit) {
        if ((flags & (1u << bit)) == 0)
            continue;
        if (!first)
            out.push_back(' ');
        out.append(flag_names[bit]);
        first = false;
    }
}

string interfaces_to_text(const interface_snapshot& snapshot)
{
    string out;
    for (const interface_entry& e : snapshot) {
        string flags;
        append_interface_flags_text(flags, e.flags);
        format_append(out, "%{} (%{}/%{d} %{} %{} %{})", e.name, e.address.text(), e.prefix_length,
                      interface_kind_text(e.kind), interface_kind_text(e.underlying_kind), flags);
        out.push_back('\n');
    }
    return out;
}
} // namespace qor::network

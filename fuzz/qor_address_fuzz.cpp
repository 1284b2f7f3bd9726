// Fuzzes the address parsers beside glibc: the IPv4 and IPv6 parsers must agree with inet_aton and inet_pton
// except where our rules knowingly differ, and an address must read back its own printed form.
#include "net/qor_net_address.h"
#include "qor_test_address_oracle.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace
{
using qor::network::address;

void check(bool condition)
{
    if (!condition)
        std::abort();
}

qor::array_const_ref<char> view(std::string_view text)
{
    return qor::array_const_ref<char>(text.data(), int32_t(text.size()));
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // glibc would read a text only up to its first NUL.
    const void* nul = std::memchr(data, 0, size);
    const std::string_view text(reinterpret_cast<const char*>(data),
                                nul ? size_t(static_cast<const uint8_t*>(nul) - data) : size);
    namespace oracle = qor::test::address_oracle;
    check(!oracle::check_ipv4(text).fault);
    check(!oracle::check_ipv6(text).fault);

    const address a = address::parse(view(text), 5060);
    check(int(!a.host.empty()) + int(a.ipv4 != 0) + int(!a.ipv6.is_zero()) <= 1);
    check(a.port != 0);
    qor::string printed;
    a.append_text_with_port(printed);
    if (a.host.empty()) {
        const address back = address::parse(printed, 1);
        check(back.ipv4 == a.ipv4 && back.ipv6 == a.ipv6 && back.port == a.port && back.host.empty());
    }
    qor::string diagnostic;
    a.append_text(diagnostic);
    check(!diagnostic.empty());
    return 0;
}

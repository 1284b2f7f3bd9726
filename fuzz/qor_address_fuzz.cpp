// Fuzzes the address parsers beside glibc: the IPv4 and IPv6 parsers must agree with inet_aton and inet_pton
// except where our rules knowingly differ, and an address must read back its own printed form.
#include "qor_fuzz_support.h"

#include "net/qor_net_address.h"
#include "qor_test_address_oracle.h"

#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // glibc would read a text only up to its first NUL.
    const qor::array_const_ref<char> bytes = qor_fuzz::input_cursor(data, size).take_until('\0', size);
    const std::string_view text(bytes.data(), size_t(bytes.size()));
    namespace oracle = qor::test::address_oracle;
    QOR_FUZZ_CHECK(!oracle::check_ipv4(text).fault);
    QOR_FUZZ_CHECK(!oracle::check_ipv6(text).fault);

    using qor::network::address;
    const address a = address::parse(bytes, 5060);
    QOR_FUZZ_CHECK(int(!a.host.empty()) + int(a.ipv4 != 0) + int(!a.ipv6.is_zero()) <= 1);
    QOR_FUZZ_CHECK(a.port != 0);
    qor::string printed;
    a.append_text_with_port(printed);
    if (a.host.empty()) {
        const address back = address::parse(printed, 1);
        QOR_FUZZ_CHECK(back.ipv4 == a.ipv4 && back.ipv6 == a.ipv6 && back.port == a.port && back.host.empty());
    }
    qor::string diagnostic;
    a.append_text(diagnostic);
    QOR_FUZZ_CHECK(!diagnostic.empty());
    return 0;
}

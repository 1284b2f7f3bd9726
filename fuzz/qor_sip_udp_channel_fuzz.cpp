// Fuzzes the SIP UDP channel's read path with a STUN server configured: each record of the input is one
// datagram from one of the endpoints the channel knows or from a stranger, optionally carrying the id of
// the channel's Binding request, or a step of the clock that drives the probes. Everything delivered must
// carry the channel's annotations, nothing is written to an address without IP, and a channel reports at most
// once.
#include "qor_fuzz_sip_transport.h"

#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>

namespace
{
using udp_channel = qor::network::sip::layer::transport2::udp_channel2;

qor::network::address endpoint(uint32_t ipv4, uint16_t port)
{
    qor::network::address a;
    a.ipv4 = ipv4;
    a.port = port;
    return a;
}

void check_annotated(const qor::xml::tree& message)
{
    QOR_FUZZ_CHECK(message.attributes.get("transport").value == qor::array_const_ref<char>("udp"));
    QOR_FUZZ_CHECK(message.children.find_next("IdenticalDestinations", -1) >= 0);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 65536)
        return 0;
    qor_fuzz::input_cursor input(data, size);
    // The remote, the STUN server, the address its answers may name as changed, the synthesis-free stranger.
    const qor::network::address sources[] = {endpoint(0x0A000001, 5060), endpoint(0x0A000002, 3478),
                                             endpoint(0x0A000003, 3479), endpoint(0x0A000009, 5060)};
    qor::network::sip::layer::transport2::parameters settings;
    const uint8_t options = input.take_byte();
    settings.stun_server = sources[1];
    settings.accept_any_source = (options & 1) != 0;
    settings.keep_alive_alternatives = (options & 2) != 0;
    settings.skip_changed_address_test = (options & 4) != 0;
    qor_fuzz::sip_transport_input run(settings, check_annotated);
    udp_channel& channel = run.transport->open_udp({"10.0.0.1:5060", "10.0.0.4:5060"}, endpoint(0x7F000001, 5060));
    channel.send(qor_test::sip::options_to("10.0.0.1"));
    run.world.clock.run_ready();
    QOR_FUZZ_CHECK(channel.state() == udp_channel::running);
    qor::test::scripted_platform& platform = run.world.factory->last();
    // Records: a selector byte, two length bytes, the payload.
    while (input.rest_bytes().size() >= 3 && !run.transport->channels().empty()) {
        const uint8_t selector = input.take_byte();
        if ((selector & 0x80) != 0) {
            run.world.clock.advance(std::chrono::milliseconds(int32_t(selector & 0x7F) * 50));
            continue;
        }
        const int32_t wanted = int32_t(input.take_byte()) << 8 | input.take_byte();
        const qor::array_const_ref<unsigned char> rest = input.rest_bytes();
        const int32_t length = std::min(wanted, rest.size());
        std::string payload(reinterpret_cast<const char*>(rest.data()), size_t(length));
        for (int32_t i = 0; i < length; ++i)
            input.take_byte();
        // Only answers that carry the request's id get past the first check.
        if ((selector & 0x40) != 0 && payload.size() >= 20)
            std::memcpy(payload.data() + 4, channel.binding_request().id.bytes, 16);
        platform.datagrams.emplace_back(sources[selector & 3], payload);
        platform.change(0);
        run.world.clock.run_ready();
        if (run.transport->channels().empty())
            break;
    }
    for (const auto& [destination, bytes] : platform.sent_to)
        QOR_FUZZ_CHECK(destination.ipv4 != 0 || !destination.ipv6.is_zero());
    run.check_reports();
    return 0;
}

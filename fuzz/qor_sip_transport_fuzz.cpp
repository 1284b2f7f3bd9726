// Fuzzes the SIP stream channel's receive path: the input's first byte seeds the cut points, and the rest
// arrives from the server in chunks of the lengths those points give, over a connected scripted socket.
// Everything delivered must carry the channel's annotations, and a channel reports at most once.
#include "qor_fuzz_sip_transport.h"

#include "sip/qor_net_sip_layer_message.h"

#include <cstdint>
#include <string>

namespace
{
void check_annotated(const qor::xml::tree& message)
{
    QOR_FUZZ_CHECK(message.attributes.get("host").value == qor::array_const_ref<char>("10.0.0.1"));
    QOR_FUZZ_CHECK(message.attributes.get("transport").value == qor::array_const_ref<char>("tcp"));
    QOR_FUZZ_CHECK(message.children.find_next("IdenticalDestinations", -1) >= 0);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 65536)
        return 0;
    qor_fuzz::input_cursor input(data, size);
    uint32_t cuts = uint32_t(input.take_byte()) * 2654435761u + 1;
    qor_fuzz::sip_transport_input run({}, check_annotated);
    qor::network::sip::layer::transport2::stream_channel1& channel = run.transport->open({"10.0.0.1:5060"});
    channel.send(qor_test::sip::options_to("10.0.0.1"));
    run.world.clock.run_ready();
    QOR_FUZZ_CHECK(channel.connection().state() == qor::network::connection2::connected);
    qor::test::scripted_platform& platform = run.world.factory->last();
    qor::array_const_ref<unsigned char> rest = input.rest_bytes();
    while (!rest.empty() && !run.transport->channels().empty()) {
        cuts = cuts * 1103515245u + 12345u;
        const int32_t length = std::min(rest.size(), int32_t(cuts >> 16) % 700 + 1);
        platform.incoming.emplace_back(reinterpret_cast<const char*>(rest.data()), size_t(length));
        rest = rest.slice(length);
        platform.change(0);
        run.world.clock.run_ready();
    }
    run.check_reports();
    return 0;
}

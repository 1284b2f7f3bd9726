// Fuzzes the SIP stream channel's receive path: the input's first byte seeds the cut points, and the rest
// arrives from the server in chunks of the lengths those points give, over a connected scripted socket.
// Everything delivered must carry the channel's annotations, and a channel reports at most once.
#include "qor_fuzz_support.h"
#include "qor_test_sip_transport.h"

#include "sip/qor_net_sip_layer_message.h"

#include <cstdint>
#include <string>

namespace
{
using qor_test::sip::scripted_transport;
using tree_ptr = qor::auto_ptr<qor::xml::tree>;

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
    // The clock, the loop and the communicator live for the whole run; each input gets a fresh transport.
    qor_test::sip::scripted_world& w = qor_test::sip::scripted_world::shared();
    qor_fuzz::input_cursor input(data, size);
    uint32_t cuts = uint32_t(input.take_byte()) * 2654435761u + 1;
    int reports = 0;
    {
        qor::network::sip::layer::transport2::remote_table remotes;
        scripted_transport transport(w.communicator, remotes, {}, "Fuzz");
        transport.on_response = [](tree_ptr message) { check_annotated(*message); };
        transport.on_request = [](tree_ptr message) { check_annotated(*message); };
        transport.on_error = [&reports](qor::auto_ptr<qor::network::sip::layer::abstract_transport::error_info> info) {
            QOR_FUZZ_CHECK(!info->errors.empty());
            ++reports;
        };
        w.factory->initial_flags = 0;
        qor::network::sip::layer::transport2::stream_channel1& channel = transport.open({"10.0.0.1:5060"});
        channel.send(qor_test::sip::options_to("10.0.0.1"));
        w.clock.run_ready();
        QOR_FUZZ_CHECK(channel.connection().state() == qor::network::connection2::connected);
        qor::test::scripted_platform& platform = w.factory->last();
        qor::array_const_ref<unsigned char> rest = input.rest_bytes();
        while (!rest.empty() && !transport.channels().empty()) {
            cuts = cuts * 1103515245u + 12345u;
            const int32_t length = std::min(rest.size(), int32_t(cuts >> 16) % 700 + 1);
            platform.incoming.emplace_back(reinterpret_cast<const char*>(rest.data()), size_t(length));
            rest = rest.slice(length);
            platform.change(0);
            w.clock.run_ready();
        }
        QOR_FUZZ_CHECK(reports <= 1);
        QOR_FUZZ_CHECK(transport.channels().empty() == (reports == 1));
    }
    w.forget();
    return 0;
}

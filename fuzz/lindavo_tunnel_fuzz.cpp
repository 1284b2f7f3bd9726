// Fuzzes the push-relay tunnel on scripted sockets: the relay's bytes in reads of chosen sizes, pieces of real
// frames among them, drops, clock steps, the owner's requests, network changes and SIP messages to send, in the
// input's order. The receive buffer never holds more than a mebibyte and every state is one of the table's.
#include "qor_fuzz_support.h"
#include "qor_test_sip_transport.h"

#include "siphone/NuvelClientTransport.h"

#include "sip/qor_net_sip_layer_message.h"

#include <chrono>
#include <cstdint>
#include <string>

namespace
{
using State = NuvelClientTransport::State;

const char invite[] =
    "<Request method=\"INVITE\" uri=\"sip:a@h\" version=\"SIP/2.0\"><Headers><Via-List><Via protocol=\"SIP\" "
    "version=\"2.0\" transport=\"UDP\" host=\"h\" port=\"5060\"><Params branch=\"z9hG4bK1\"/></Via></Via-List>"
    "<From uri=\"sip:b@h\"><Uri scheme=\"sip\" user=\"b\" host=\"h\"/><Params tag=\"1\"/></From><To uri=\"sip:a@h\">"
    "<Uri scheme=\"sip\" user=\"a\" host=\"h\"/></To><Call-ID>c</Call-ID><CSeq method=\"INVITE\">1</CSeq>"
    "<Contact-List><Contact><Uri host=\"h\"/></Contact></Contact-List></Headers><Body/>"
    "<RealChannelAddresses><Local Ip=\"10.0.0.1\" Port=\"1\"/><Remote Ip=\"::1\" Port=\"x\"/></RealChannelAddresses>"
    "</Request>";

const char* const pieces[] = {
    "SIP-MESSAGE\r\n",
    "WANT-INCOMING-CALL-UNAUTHORIZED\r\n",
    "NO-INCOMING-CALL\r\n",
    "TUNNEL-LOST\r\n",
    "Content-Length: ",
    "\r\n\r\n",
    "RequestId: 1\r\n",
    "RequestId: 2\r\n",
    "Authenticate: Digest realm=\"r\", nonce=\"n\", qop=\"auth\"\r\n",
    "Authenticate: Digest realm=\"r\", nonce=\"m\", stale=true\r\n",
    invite,
    "\r\n",
};

void run(qor_fuzz::input_cursor& input)
{
    qor_test::sip::scripted_world& world = qor_test::sip::scripted_world::shared();
    world.factory->initial_flags = 0;
    world.factory->refuse = false;
    {
        qor::shared_ptr<NuvelClientTransport> tunnel = qor::make_shared<NuvelClientTransport>(
            world.communicator, qor::network::sip::layer::abstract_transport::parameters(), 2,
            qor::network::address::parse("192.0.2.50:8443"), "sel", "user", "pw", "Fuzz");
        tunnel->on_request = qor::callback<void(qor::auto_ptr<qor::xml::tree>)>([](qor::auto_ptr<qor::xml::tree>) {});
        tunnel->on_response = tunnel->on_request;
        world.clock.run_ready();
        tunnel->wantIncomingCall();
        world.clock.run_ready();
        while (!input.empty()) {
            const uint8_t op = input.take_byte();
            qor::test::scripted_platform* relay =
                world.factory->made.empty() ? nullptr : world.factory->made.back().get();
            switch (op % 10) {
            case 0:
            case 1:
            case 2: {
                const size_t count = size_t(input.take_byte()) * 8 + (op >> 4);
                const qor::array_const_ref<char> bytes = input.take_until('\xff', count);
                if (relay)
                    relay->incoming.push_back(std::string(bytes.data(), size_t(bytes.size())));
                break;
            }
            case 3:
                if (relay)
                    relay->incoming.push_back(std::string(pieces[input.take_byte() % std::size(pieces)]));
                break;
            case 4:
                if (relay)
                    relay->incoming.push_back(std::to_string(int32_t(input.take_byte()) - 8) + "\r\n\r\n");
                break;
            case 5:
                // A long body in one go, towards the buffer's bound.
                if (relay)
                    relay->incoming.push_back(std::string(size_t(input.take_byte()) << 12, 'x'));
                break;
            case 6:
                if (relay)
                    relay->incoming.push_back(std::string());
                break;
            case 7:
                world.clock.advance(std::chrono::milliseconds(int(input.take_byte()) * 100));
                break;
            case 8:
                if (op & 0x10)
                    tunnel->do_network_parameters_changed();
                else
                    tunnel->wantIncomingCall();
                break;
            default: {
                qor::auto_ptr<qor::xml::tree> message(new qor::xml::tree);
                if (message->parse(qor::array_const_ref<char>(invite)))
                    tunnel->send(std::move(message));
                break;
            }
            }
            if (relay && !relay->incoming.empty())
                relay->change(0);
            world.clock.run_ready();
            QOR_FUZZ_CHECK(tunnel->bufferedBytes() <= NuvelClientTransport::maximumBuffered);
            QOR_FUZZ_CHECK(int32_t(tunnel->state()) >= 0 && int32_t(tunnel->state()) <= 6);
        }
        tunnel->stopStateNotifications();
        tunnel->shutDown();
        tunnel = {};
        world.clock.run_ready();
    }
    world.forget();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 4096)
        return 0;
    qor_fuzz::input_cursor input(data, size);
    run(input);
    return 0;
}

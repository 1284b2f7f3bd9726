// Fuzzes the push-relay tunnel on scripted sockets: the relay's bytes in reads of chosen sizes, pieces of real
// frames among them, drops, clock steps, the owner's requests, network changes and SIP messages to send, in the
// input's order, with the SIP transaction layer over the tunnel answering every request. The receive buffer never
// holds more than a mebibyte, every state is one of the table's, and every tree the tunnel hands to the SIP layer
// shows it what the same text from a SIP peer would: written out and read back by the SIP reader, the fields the
// layer matches and answers on are the same.
#include "qor_fuzz_support.h"
#include "qor_test_sip_transport.h"

#include "siphone/NuvelClientTransport.h"

#include "sip/qor_net_sip_layer_message.h"
#include "sip/qor_net_sip_layer_transaction.h"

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
    "<Contact-List><Contact><Uri scheme=\"sip\" host=\"h\"/></Contact></Contact-List></Headers><Body/>"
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

namespace message = qor::network::sip::layer::message;
using tree_ptr = qor::auto_ptr<qor::xml::tree>;

std::string written(const qor::xml::tree& sip)
{
    qor::string out;
    message::formatter::write_message(out, sip, {});
    return std::string(out.data(), size_t(out.size()));
}

const qor::xml::tree& headerOf(const qor::xml::tree& message, const char* name)
{
    return message.children.get("Headers").children.get(qor::array_const_ref<char>(name));
}

const qor::xml::tree& topVia(const qor::xml::tree& message)
{
    return headerOf(message, "Via-List").children.get("Via");
}

std::string attributeOf(const qor::xml::tree& element, const char* name)
{
    const qor::array_const_ref<char> value = element.attributes.get(qor::array_const_ref<char>(name)).value;
    return std::string(value.data(), size_t(value.size()));
}

std::string textOf(const qor::xml::tree& element)
{
    return std::string(element.text.data(), size_t(element.text.size()));
}

// What the transaction layer matches and answers on, as one text.
std::string matchedFields(const qor::xml::tree& message)
{
    const qor::xml::tree& via = topVia(message);
    return std::string(message.name.data(), size_t(message.name.size())) + " " + attributeOf(message, "method") +
           attributeOf(message, "code") + " via " + attributeOf(via, "transport") + " " + attributeOf(via, "host") +
           ":" + attributeOf(via, "port") + " " + attributeOf(via.children.get("Params"), "branch") + " cseq " +
           textOf(headerOf(message, "CSeq")) + " " + attributeOf(headerOf(message, "CSeq"), "method") + " id " +
           textOf(headerOf(message, "Call-ID")) + " tags " +
           attributeOf(headerOf(message, "From").children.get("Params"), "tag") + " " +
           attributeOf(headerOf(message, "To").children.get("Params"), "tag") + " contacts " +
           std::to_string(headerOf(message, "Contact-List").children.size());
}

// The tree the tunnel delivers, written as the SIP layer writes it and read back by the SIP reader, is a message
// whose matched fields are the same: the SIP layer sees what the same text from a SIP peer would show it.
void checkReadsBack(const qor::xml::tree& delivered)
{
    qor::xml::tree sip(delivered);
    // What the tunnel adds for the layer about the channel.
    for (const char* added : {"host", "port", "transport", "localhost", "localport"})
        sip.attributes.remove(qor::array_const_ref<char>(added));
    const std::string text = written(sip);
    message::reader reader(message::reader::framing::datagram);
    message::raw_message_queue queue;
    qor::array_const_ref<char> input(text.data(), int32_t(text.size()));
    reader.feed(queue, input);
    QOR_FUZZ_CHECK(!queue.empty() && queue.front()->tree);
    QOR_FUZZ_CHECK(matchedFields(*queue.front()->tree) == matchedFields(sip));
}

void run(qor_fuzz::input_cursor& input)
{
    qor_test::sip::scripted_world& world = qor_test::sip::scripted_world::shared();
    world.factory->initial_flags = 0;
    world.factory->refuse = false;
    {
        qor::shared_ptr<NuvelClientTransport> tunnel = qor::make_shared<NuvelClientTransport>(
            world.communicator, qor::network::sip::layer::abstract_transport::parameters(), 2,
            qor::network::address::parse("192.0.2.50:8443"), "sel", "user", "pw", "Fuzz");
        qor::network::sip::layer::transaction sip(world.communicator, tunnel, "fuzz");
        // Every request the layer hands up is answered, as a user agent would.
        sip.request_observer =
            qor::network::sip::layer::transaction::message_observer([&sip](int32_t id, tree_ptr request) {
                if (id != 0)
                    sip.send_server_response(id, message::create_response("200", "OK", *request));
            });
        sip.request_error_observer = qor::network::sip::layer::transaction::error_observer(
            [](int32_t, qor::shared_ptr<const qor::error_stack>) {});
        sip.response_observer = qor::network::sip::layer::transaction::message_observer([](int32_t, tree_ptr) {});
        sip.response_error_observer = sip.request_error_observer;
        sip.authenticate_hook = qor::network::sip::layer::transaction::message_hook([](qor::xml::tree&) {});
        sip.pre_send_hook = sip.authenticate_hook;
        // The tunnel's trees pass the check on their way into the layer.
        tunnel->on_request = qor::callback<void(tree_ptr)>([&sip](tree_ptr request) {
            checkReadsBack(*request);
            sip.on_transport_request(std::move(request));
        });
        tunnel->on_response = qor::callback<void(tree_ptr)>([&sip](tree_ptr response) {
            checkReadsBack(*response);
            sip.on_transport_response(std::move(response));
        });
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
                if (!relay)
                    break;
                if (op & 0x10) {
                    // A whole frame around a tree of the input, up to the next 0xFF byte.
                    const qor::array_const_ref<char> body = input.take_until('\xff', 2048);
                    relay->incoming.push_back("SIP-MESSAGE\r\nContent-Length: " + std::to_string(body.size()) +
                                              "\r\n\r\n" + std::string(body.data(), size_t(body.size())));
                } else {
                    relay->incoming.push_back(std::to_string(int32_t(input.take_byte()) - 8) + "\r\n\r\n");
                }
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
                // Our request through the layer: the relay's responses then meet its client transaction.
                tree_ptr request(new qor::xml::tree);
                if (request->parse(qor::array_const_ref<char>(invite))) {
                    request->children.erase_by_name("RealChannelAddresses");
                    sip.start_client_transaction(std::move(request));
                }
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

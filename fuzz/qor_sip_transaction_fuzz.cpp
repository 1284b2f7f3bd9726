// Fuzzes the SIP transaction layer: the input is a script of received messages (parsed by the reader), the
// owner's requests and responses, transport errors, NAPTR answers and clock steps, run against a layer over
// a transport that only records. Responses that the completed and confirmed states refuse by design are
// caught; anything else that escapes, and every sanitizer report, is a finding.
#include "qor_fuzz_support.h"
#include "qor_test_sip_transaction.h"

#include "net/qor_net_socket_error.h"
#include "sip/qor_net_sip_layer_message.h"

#include <chrono>
#include <cstdint>
#include <string>

namespace
{
namespace layer = qor::network::sip::layer;
namespace message = qor::network::sip::layer::message;
using qor_test::sip::naptr_communicator;
using qor_test::sip::recording_transport;
using tree_ptr = qor::auto_ptr<qor::xml::tree>;

const char* const transports[] = {"udp", "tcp", "tls", "tls+sip:", ""};
const char* const hosts[] = {"192.0.2.9", "example.net", "EXAMPLE.net", "other.example"};
const char* const methods[] = {"INVITE", "REGISTER", "OPTIONS", "ACK", "CANCEL", "BYE"};
const char* const codes[] = {"100", "180", "183", "200", "202", "302", "404", "486", "500", "603"};

// The table is taken by reference so that N is deduced, and the modulo makes every byte a valid
// index: 7 over the six methods gives 1, REGISTER.
template <typename T, size_t N>
const T& pick(const T (&table)[N], uint8_t byte)
{
    return table[byte % N];
}

// The manual clock, the loop and the communicator live for the whole run; each input gets a fresh layer.
struct world
{
    qor::test::manual_clock clock;
    // This must stay declared before the communicator, whose initializer uses it; members are
    // initialized in declaration order.
    qor::shared_ptr<qor::test::test_dispatcher> dispatcher = qor::make_shared<qor::test::test_dispatcher>();
    naptr_communicator communicator{dispatcher};
};

world& the_world()
{
    // Allocated on first use and not deleted, so no destructor runs at exit, while the static
    // pointer keeps the object reachable.
    static world* w = new world;
    return *w;
}

tree_ptr parse(qor::array_const_ref<char> text)
{
    message::reader reader(message::reader::framing::datagram);
    message::raw_message_queue queue;
    // The result is not checked: the loop below uses whatever was queued, even if the feed stopped
    // early.
    reader.feed(queue, text);
    while (!queue.empty()) {
        qor::auto_ptr<message::raw_message> m = queue.take();
        // The tree is moved out because the raw message that owns it is destroyed on return.
        // Messages without a tree are skipped, and an empty pointer comes back if none has one.
        if (m->tree)
            return std::move(m->tree);
    }
    return tree_ptr();
}

// The request is built as text and sent through parse(), so its tree has the shape the reader
// gives. The low bit of uri_kind picks the scheme and the whole value ends the branch: 3 gives a
// sips: URI and a branch ending in f3. Requests made with the same byte therefore share a branch,
// which lets the script repeat a request or send another method on the same branch.
tree_ptr request_of(uint8_t method, uint8_t host, uint8_t transport, uint8_t uri_kind)
{
    const std::string name = pick(methods, method);
    const std::string h = pick(hosts, host);
    const std::string text = name + (uri_kind & 1 ? " sips:bob@" : " sip:bob@") + h +
                             " SIP/2.0\r\nVia: SIP/2.0/UDP 192.0.2.1:5060;branch=z9hG4bKf" + std::to_string(uri_kind) +
                             "\r\nTo: <sip:bob@example.net>\r\nFrom: <sip:a@example.org>;tag=1\r\nCall-ID: c1\r\n"
                             "CSeq: 1 " +
                             name + "\r\nContent-Length: 0\r\n\r\n";
    tree_ptr tree = parse(qor::array_const_ref<char>(text.data(), int32_t(text.size())));
    if (!tree)
        return tree;
    tree->attributes["host"] = qor::array_const_ref<char>(h.data(), int32_t(h.size()));
    tree->attributes["port"] = "5060";
    const std::string t = pick(transports, transport);
    // The last table entry is empty and leaves the attribute unset, so the layer also meets
    // requests that name no transport.
    if (!t.empty())
        tree->attributes["transport"] = qor::array_const_ref<char>(t.data(), int32_t(t.size()));
    return tree;
}
// A request whose method, host, transport and URI scheme the next four bytes choose.
tree_ptr request_from(qor_fuzz::input_cursor& input)
{
    // Named locals fix the order in which the bytes are read. The order of evaluation of function
    // arguments is unspecified, so four take_byte() calls in one argument list could read the same
    // input differently under another compiler.
    const uint8_t method = input.take_byte();
    const uint8_t host = input.take_byte();
    const uint8_t transport = input.take_byte();
    return request_of(method, host, transport, input.take_byte());
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 65536)
        return 0;
    world& w = the_world();
    qor_fuzz::input_cursor input(data, size);
    {
        // The inner block destroys the layer and the transport before the last run_ready() below,
        // so work still queued on the shared clock then runs without them.
        auto transport = qor::make_shared<recording_transport>(w.dispatcher, &w.clock);
        layer::transaction layer(w.communicator, transport, "Fuzz");
        int32_t last_server = 0;
        int32_t last_client = 0;
        // Remembers the latest positive id, which the answering and terminating steps use. It
        // stays 0 until a request is reported.
        auto on_message = [&](int32_t id, tree_ptr) {
            if (id > 0)
                last_server = id;
        };
        auto on_error = [](int32_t, qor::shared_ptr<const qor::error_stack> errors) {
            QOR_FUZZ_CHECK(errors && !errors->entries.empty());
        };
        layer.request_observer = on_message;
        layer.request_error_observer = on_error;
        layer.response_observer = [](int32_t, tree_ptr response) { QOR_FUZZ_CHECK(response.get() != nullptr); };
        layer.response_error_observer = on_error;
        layer.authenticate_hook = [](qor::xml::tree&) {};
        // The communicator is shared between inputs, so the script may answer only queries from
        // this index on.
        const size_t queries_before = w.communicator.queries.size();
        // The cap of 256 steps bounds the time one input can take; many operations use up just a
        // byte or two.
        for (int steps = 0; steps < 256 && !input.rest_text().empty(); ++steps) {
            const uint8_t op = input.take_byte();
            try {
                // Every byte maps to an operation: 23 runs case 3. An operand byte follows only
                // where the case reads one.
                switch (op % 10) {
                case 0: {
                    // A received message in the input's own words.
                    tree_ptr received = parse(input.take_until('\0', 4096));
                    if (!received)
                        break;
                    received->attributes["host"] = pick(hosts, input.take_byte());
                    received->attributes["port"] = "5060";
                    received->attributes["transport"] = pick(transports, input.take_byte());
                    // The parsed tree's own name decides which entry point gets it, as the input
                    // may spell either kind of message. Unlike request_of(), this case sets the
                    // transport attribute even when the picked name is empty.
                    if (received->name == qor::array_const_ref<char>("Response"))
                        layer.on_transport_response(std::move(received));
                    else
                        layer.on_transport_request(std::move(received));
                    break;
                }
                case 1:
                    if (tree_ptr request = request_from(input))
                        layer.on_transport_request(std::move(request));
                    break;
                case 2:
                    // The returned id is kept for the terminate and cancel steps. A request that
                    // did not parse leaves the previous id in place.
                    if (tree_ptr request = request_from(input))
                        last_client = layer.start_client_transaction(std::move(request));
                    break;
                case 3:
                    // A peer's answer to something the layer sent.
                    if (!transport->sent.empty()) {
                        const auto& sent = transport->sent[input.take_byte() % transport->sent.size()];
                        // Only sent requests are answered; a picked response is ignored. The
                        // answer is built from the recorded tree before the layer is entered, so
                        // the reference is not read after the layer may have sent more.
                        if (sent.tree->name == qor::array_const_ref<char>("Request"))
                            layer.on_transport_response(
                                message::create_response(pick(codes, input.take_byte()), "X", *sent.tree));
                    }
                    break;
                case 4: {
                    // The owner answers a server transaction; the final states refuse a second final.
                    tree_ptr request = request_of(0, 0, 0, 0);
                    if (!request)
                        break;
                    // Reaches back up to two ids, so that older transactions are answered too:
                    // with last_server 5, byte 4 gives 5 - 1 = 4. Before any server transaction
                    // exists the id is 0 or negative, and the layer must cope with that as well.
                    const int32_t id = last_server - int32_t(input.take_byte() % 3);
                    try {
                        layer.send_server_response(
                            id, message::create_response(pick(codes, input.take_byte()), "X", *request));
                    } catch (const qor::general_exception& e) {
                        // Only the refusal with this text is accepted. The inner try keeps it from
                        // the outer handler, which treats each general_exception as a failure.
                        const qor::string text = e.describe();
                        QOR_FUZZ_CHECK(text.find("Unexpected call to send_server_response") != qor::npos);
                    }
                    break;
                }
                case 5:
                    // Moves time by 0 to 63.75 s in steps of 250 ms. Byte 2 is 500 ms, and bytes
                    // from 128 up cover 32 s or more, so one step can fire a short timer or run
                    // past a long one.
                    w.clock.advance(std::chrono::milliseconds(int64_t(input.take_byte()) * 250));
                    break;
                case 6: {
                    qor::auto_ptr<layer::abstract_transport::error_info> info(
                        new layer::abstract_transport::error_info);
                    info->transport = pick(transports, input.take_byte());
                    info->identical_destinations.push_back(
                        {qor::string(), qor::string(pick(hosts, input.take_byte())), qor::string("5060")});
                    const uint8_t kind = input.take_byte();
                    // An odd kind gives the socket error. An even one gives a code in the SIP
                    // domain, where kind % 4 can only be 0 or 2: kind 6 gives 2.
                    info->errors.push_back(
                        {kind & 1 ? qor::network::socket_error::make(qor::network::socket_error::cannot_connect)
                                  : qor::error_code(int32_t(kind % 4), qor::network::sip::error::get_domain()),
                         QOR_LOCATION, qor::string()});
                    layer.on_transport_error(std::move(info));
                    break;
                }
                case 7: {
                    // The answer to a NAPTR query that this layer started.
                    if (w.communicator.queries.size() <= queries_before)
                        break;
                    // The check above keeps the divisor from being zero. With queries_before 0 and
                    // three queries, byte 7 picks index 1.
                    const size_t index =
                        queries_before + input.take_byte() % (w.communicator.queries.size() - queries_before);
                    // When both low bits are clear the answer is a null array. Otherwise bits 2 to
                    // 5 shape two records: kind 5 gives SIPS with D2T, then SIP with D2U and an
                    // empty third field.
                    const uint8_t kind = input.take_byte();
                    w.communicator.answer(
                        index,
                        kind % 4 == 0
                            ? qor::auto_ptr<qor::array<qor::network::dns::naptr::record>>()
                            : qor_test::sip::naptr_records(
                                  {{kind & 4 ? "SIPS" : "SIP", {kind & 8 ? "D2U" : "D2T"}, "", "_sip._x.example.net"},
                                   {"SIP",
                                    {kind & 16 ? "D2X" : "D2U"},
                                    kind & 32 ? "!x!" : "",
                                    "_sip._udp.example.net"}}));
                    break;
                }
                // The ids are not reset afterwards, so a later step can name a transaction that
                // has already ended, or 0 if none was started.
                case 8:
                    if (input.take_byte() & 1)
                        layer.terminate_client_transaction(last_client);
                    else
                        layer.terminate_server_transaction(last_server);
                    break;
                case 9:
                    // No cancel request may come back, and then nothing changes. Otherwise
                    // last_client becomes the CANCEL's own id, so the next cancel step is aimed at
                    // that transaction.
                    if (tree_ptr cancel = layer.create_cancel_request(last_client))
                        last_client = layer.start_client_transaction(std::move(cancel));
                    break;
                }
            } catch (const qor::general_exception&) {
                qor_fuzz::fail("an exception escaped the layer", __FILE__, __LINE__);
            }
            // Work posted by this operation runs before the next one is read, so later steps see
            // its effects, such as new entries in the sent list.
            w.clock.run_ready();
        }
    }
    // What the layer posted went with it; its queries were withdrawn.
    w.clock.run_ready();
    // Keeps the shared communicator from growing from input to input and lets the next one count
    // its queries from 0.
    w.communicator.queries.clear();
    return 0;
}

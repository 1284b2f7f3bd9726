// Fuzzes what the shared SIP user agent reads out of received messages: the input's first line is read as a
// Contact header value, the rest parsed as one datagram whose addresses, Contact, Reason, Retry-After and
// caller verification go through the agent's readers.
#include "Sip_TestAgent.h"
#include "qor_fuzz_support.h"

#include "sip/qor_net_sip_layer_message.h"

#include <cstdint>

namespace
{
namespace message = qor::network::sip::layer::message;
using qor::xml::tree;

// Reads the header into UriParts, writes it out and reads that back; domain and user name must
// survive. A missing header arrives as a node with an empty name and is skipped.
void readNameAddr(const tree& header)
{
    if (header.name.empty())
        return;
    Sip::UriParts parts;
    parts.fromNameAddr(header, "sip");
    tree written(qor::stable_string::intern("Contact"));
    parts.toNameAddr(written, "sip");
    Sip::UriParts again;
    again.fromNameAddr(written, "sip");
    QOR_FUZZ_CHECK(again.domain == parts.domain && again.userName == parts.userName);
}

void moveTo(Sip::Shared& agent, const tree& received, const tree& uri)
{
    if (uri.name.empty())
        return;
    // The copy lets each Contact and the message's own Uri start from the message as received.
    tree next = received;
    agent.updateHostPortTransport(next, uri);
}

void readMessage(Sip::Shared& agent, const tree& received)
{
    const tree& headers = received.children.get("Headers");
    readNameAddr(headers.children.get("From"));
    readNameAddr(headers.children.get("To"));
    Sip::Reason::fromMessage(received);
    Sip::retryAfterSeconds(received);
    if (Sip::Test::text_of(received.name) == "Request") {
        Sip::StirVerification verification;
        Sip::StirVerification::fromRequest(agent, verification, received);
    }
    for (const tree& contact : headers.children.get("Contact-List").children) {
        readNameAddr(contact);
        agent.setCurrentContact(contact);
        const tree& current = agent.currentContact();
        // The agent may keep no contact at all, but one it keeps must be named Contact.
        QOR_FUZZ_CHECK(current.name.empty() || Sip::Test::text_of(current.name) == "Contact");
        // The agent outlives this input, so a contact left set would carry over into the next one.
        agent.resetCurrentContact();
        moveTo(agent, received, contact.children.get("Uri"));
    }
    moveTo(agent, received, received.children.get("Uri"));
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 65536)
        return 0;
    // Built once per process and never deleted, so state left in the agent by one input is seen by
    // the next.
    static Sip::Test::Agent* agent = new Sip::Test::Agent;
    qor_fuzz::input_cursor input(data, size);
    const qor::array_const_ref<char> firstLine = input.take_until('\n', 4096);
    Sip::UriParts contact;
    (*agent)->parseContact(contact, firstLine);

    // Datagram framing takes the whole rest of the input as one packet, fed in a single call.
    message::reader reader(message::reader::framing::datagram);
    message::raw_message_queue queue;
    qor::array_const_ref<char> text = input.rest_text();
    reader.feed(queue, text);
    while (!queue.empty()) {
        qor::auto_ptr<message::raw_message> received = queue.take();
        // A queued message can come without a tree, so the pointer is tested before the readers
        // use it.
        if (received->tree)
            readMessage(**agent, *received->tree);
    }
    // Runs the work that the readers queued on the agent before the input ends, so it does not
    // spill into the next input.
    agent->run();
    return 0;
}

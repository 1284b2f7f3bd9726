// Fuzzes the account's peer capabilities and outgoing text messages over the tests' agent: the first byte
// picks the account's switches, then each step asks for a peer, answers a recent OPTIONS or MESSAGE with a
// parsed response (codes, Contacts, headers), hands over the tags of a Contact as a peer's OPTIONS would,
// sends a message to a parsed address with relay times and extra headers, moves the clock, takes the changed
// addresses or writes and drops a message. States stay named, errors come with Error only, and the cache
// reports each change once.
#include "Sip_TestAgent.h"
#include "qor_fuzz_support.h"

#include "sipua/Sip_OutgoingTextMessage.h"
#include "sipua/Sip_PeerCapabilities.h"
#include "sipua/Sip_TextMessageManager.h"

#include "sip/qor_net_sip_layer_message.h"

#include <chrono>
#include <cstdint>
#include <vector>

namespace
{
namespace message = qor::network::sip::layer::message;
using qor::xml::tree;
using Sip::OutgoingTextMessage;
using Sip::PeerCapabilities;

qor::auto_ptr<Sip::Settings> fuzzedSettings(uint8_t switches)
{
    qor::auto_ptr<Sip::Settings> settings = Sip::Test::proxiedAliceSettings();
    settings->optional.enableDnsNaptrForInterdomainCalls = (switches & 1) != 0;
    if (switches & 2)
        settings->optional.additionalResponseCodes.unauthorized.push_back(qor::stable_string::intern("488"));
    return settings;
}

// A recent request of the method, `back` requests of it before the last; null without one.
const tree* recentRequest(const Sip::Test::Agent& agent, const char* method, size_t back)
{
    const tree* found = nullptr;
    for (size_t i = agent.sent().size(); i-- > 0;) {
        const tree& sent = *agent.sent()[i].tree;
        if (Sip::Test::attribute_of(sent, "method") != method)
            continue;
        found = &sent;
        if (back-- == 0)
            break;
    }
    return found;
}

bool named(qor::array_const_ref<char> text)
{
    return text != qor::array_const_ref<char>("!!!");
}

bool known(PeerCapabilities::State state)
{
    return int32_t(state) >= 0 && int32_t(state) <= int32_t(PeerCapabilities::State::QueryFailed);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 65536)
        return 0;
    qor_fuzz::input_cursor input(data, size);
    Sip::Test::Agent agent(fuzzedSettings(input.take_byte()));
    Sip::TextMessageManager manager(*agent);
    PeerCapabilities cache(*agent);
    std::vector<qor::auto_ptr<OutgoingTextMessage>> messages;
    std::vector<qor::string> addresses;
    while (!input.empty()) {
        const uint8_t step = input.take_byte();
        const uint8_t argument = input.take_byte();
        switch (step % 8) {
        case 0: {
            const qor::string address(input.take_until('\0', 256));
            addresses.push_back(address);
            cache.request(address);
            break;
        }
        case 1:
        case 2: {
            qor::auto_ptr<tree> response = Sip::Test::parseResponse(input.take_until('\0', 8192));
            const tree* request = recentRequest(agent, step % 8 == 1 ? "OPTIONS" : "MESSAGE", argument % 4);
            if (!response || !request)
                break;
            // An answer the layer matches: the request's Via, Call-ID and CSeq.
            tree& headers = (*response)["Headers"];
            for (const char* name : {"Via-List", "Call-ID", "CSeq"})
                headers[name] = request->children.get("Headers").children.get(name);
            agent.deliverResponse(std::move(response));
            break;
        }
        case 3: {
            // What the OPTIONS handler hands over: the tags of the Contact, for its address.
            tree headers(qor::stable_string::intern("Headers"));
            if (!message::parser::parse_name_addr_header(message::parser(), headers, "Contact",
                                                         input.take_until('\0', 1024)))
                break;
            const tree& contact = headers.children.get("Contact");
            qor::network::sip::feature_set tags;
            tags.read_params(contact);
            const qor::string address = agent->formatUri(contact.children.get("Uri"));
            if (argument & 1)
                cache.request(address);
            cache.setFromPeer(address, tags);
            break;
        }
        case 4: {
            qor::auto_ptr<Sip::TextMessage> text = Sip::TextMessage::make();
            if (!agent->parseUri(text->Contact, input.take_until('\0', 256)))
                break;
            text->ContentType.type = "text/plain";
            text->Body = input.take_until('\0', 256);
            text->Nuvel.Timestamp = input.take_until('\0', 32);
            text->Nuvel.TimestampNow = input.take_until('\0', 32);
            if (argument & 1)
                text->Headers.children.add(qor::stable_string::intern("Call-ID"),
                                           qor::stable_string(input.take_until('\0', 64)));
            if (argument & 2)
                text->Headers.children.add(qor::stable_string::intern("Content-Type"),
                                           qor::stable_string::intern("text/html"));
            qor::auto_ptr<Sip::UriParts> from;
            if (argument & 4)
                from.reset(new Sip::UriParts(agent->settings()));
            messages.push_back(manager.createOutgoingTextMessage(std::move(text), std::move(from)));
            break;
        }
        case 5:
            agent.advance(std::chrono::milliseconds(int64_t(argument) * 500));
            break;
        case 6: {
            const qor::array<qor::string> changed = cache.takeChangedAddresses();
            for (int32_t i = 1; i < changed.size(); ++i)
                QOR_FUZZ_CHECK(qor::array_const_ref<char>::compare_nocase(changed[i - 1], changed[i]) < 0);
            QOR_FUZZ_CHECK(cache.takeChangedAddresses().empty());
            break;
        }
        default:
            if (messages.empty())
                break;
            const size_t index = argument % messages.size();
            tree element(qor::stable_string::intern("OutgoingTextMessage"));
            messages[index]->toLoggingXml(element);
            int32_t redirections = 0;
            QOR_FUZZ_CHECK(qor::xml::try_get_value(element.attributes.get("RedirectionCount"), redirections));
            QOR_FUZZ_CHECK(redirections >= 0 && redirections <= OutgoingTextMessage::Standard::maxRedirections + 1);
            if (argument & 0x80)
                messages.erase(messages.begin() + std::ptrdiff_t(index));
            break;
        }
        agent.run();
        for (const qor::auto_ptr<OutgoingTextMessage>& outgoing : messages) {
            QOR_FUZZ_CHECK(named(OutgoingTextMessage::stateName(outgoing->state())));
            qor::array<qor::error> errors;
            outgoing->error(errors);
            QOR_FUZZ_CHECK(errors.empty() != (outgoing->state() == OutgoingTextMessage::State::Error));
        }
        for (const qor::string& address : addresses)
            QOR_FUZZ_CHECK(known(cache.state(address)) && cache.state(address) != PeerCapabilities::State::NoEntry);
    }
    return 0;
}

// Fuzzes the standard registration and one subscription over the tests' agent: the first byte picks the
// account's switches and restored bindings, then each step registers or unregisters, answers the last REGISTER
// or SUBSCRIBE with a parsed response, delivers a parsed NOTIFY (or other request) in the subscription's dialog,
// moves the clock, changes the network, fails the transport, resets, sets a body or writes the diagnostics.
// Whatever comes, the states stay named, the registration sends no endless run of REGISTERs in one turn, and
// while only the servers answer no request goes again more often than the answers to challenges allow.
#include "Sip_TestAgent.h"
#include "lindavo_fuzz_resends.h"
#include "qor_fuzz_support.h"

#include "sipua/Sip_Registration.h"
#include "sipua/Sip_RegistrationDefault.h"
#include "sipua/Sip_Subscription.h"

#include "sip/qor_net_sip_layer_message.h"

#include <chrono>
#include <cstdint>
#include <string>

namespace
{
using qor::xml::tree;

qor::auto_ptr<Sip::Settings> fuzzedSettings(uint8_t switches)
{
    qor::auto_ptr<Sip::Settings> settings = Sip::Test::aliceSettings();
    Sip::RouteSet::append(settings->routeSet, Sip::Test::addressOf("192.0.2.10:5060"), switches & 1 ? "tcp" : "udp", 0);
    Sip::Settings::Optional& optional = settings->optional;
    if (switches & 2)
        optional.capabilities.set("sip.instance", {});
    optional.useRegisterResponseContact = (switches & 4) != 0;
    optional.useStaleViaWhenUnregisteringStaleContact = (switches & 8) != 0;
    if (switches & 16) {
        Sip::Settings::RegistrationState& state = optional.registrationState;
        state.seqNo = switches & 32 ? "4294967295" : "abc";
        tree& contact = state.registeredContacts.children.add(qor::stable_string::intern("Contact"));
        contact["Uri"].attributes["host"] = qor::array_const_ref<char>("198.51.100.7");
        contact["Params"].attributes["expires"] = qor::array_const_ref<char>(switches & 64 ? "1+3600" : "3600");
    }
    return settings;
}

bool named(qor::array_const_ref<char> text)
{
    return text != qor::array_const_ref<char>("!!!");
}

// The headers of a recent request copied in, so that the layer matches the answer or the dialog the request.
void matchTo(tree& message, const tree& sent, bool response)
{
    const tree& from = sent.children.get("Headers");
    tree& headers = message["Headers"];
    if (response) {
        for (const char* name : {"Via-List", "Call-ID", "CSeq"})
            headers[name] = from.children.get(name);
        return;
    }
    headers["Call-ID"] = from.children.get("Call-ID");
    tree& to = headers["To"];
    to = from.children.get("From");
    to.name = qor::stable_string::intern("To");
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 65536)
        return 0;
    qor_fuzz::input_cursor input(data, size);
    Sip::Test::Agent agent(fuzzedSettings(input.take_byte()));
    Sip::IRegistration::Holder holder(*agent);
    Sip::IRegistration& registration = *holder.registration;
    qor::auto_ptr<Sip::SubscriptionRequest> request(new Sip::SubscriptionRequest);
    request->Uri.userName = "bob";
    request->Uri.domain = "example.org";
    request->To = request->Uri;
    request->Package = "presence";
    Sip::Subscription subscription(*agent, std::move(request),
                                   Sip::Subscription::TextBodyCallback([](qor::string, qor::string) {}));
    lindavo_fuzz::ResendBound resends(agent);
    while (!input.empty()) {
        const uint8_t step = input.take_byte();
        const uint8_t argument = input.take_byte();
        // Answers continue an exchange; anything else begins one.
        if (step % 9 != 1 && step % 9 != 2)
            resends.startExchange();
        switch (step % 9) {
        case 0:
            if (argument & 1)
                registration.registerWithServer(Sip::IRegistration::ApplicationState(argument >> 1 & 3));
            else
                registration.unregisterFromServer(Sip::Warning::fromCode(argument & 2 ? 399 : 0));
            break;
        case 1:
        case 2: {
            qor::auto_ptr<tree> response = Sip::Test::parseResponse(input.take_until('\0', 8192));
            const tree* sent = agent.lastSent(step % 9 == 1 ? "REGISTER" : "SUBSCRIBE");
            if (!response || !sent)
                break;
            matchTo(*response, *sent, true);
            agent.deliverResponse(std::move(response));
            break;
        }
        case 3: {
            const qor::array_const_ref<char> text = input.take_until('\0', 8192);
            qor::auto_ptr<tree> message = Sip::Test::parseMessage(std::string(text.data(), size_t(text.size())));
            const tree* sent = agent.lastSent("SUBSCRIBE");
            if (!message || !sent || Sip::Test::text_of(message->name) != "Request")
                break;
            matchTo(*message, *sent, false);
            agent.deliverRequest(std::move(message));
            break;
        }
        case 4:
            agent.advance(std::chrono::milliseconds(int64_t(argument) * 2000));
            break;
        case 5:
            agent->networkParametersChanged();
            break;
        case 6: {
            qor::auto_ptr<Sip::Shared::Transport::error_info> info(new Sip::Shared::Transport::error_info);
            const int32_t code = argument & 1 ? qor::network::sip::error::transport_disconnected
                                              : qor::network::sip::error::transaction_timed_out;
            info->errors.push_back(qor::error_stack::entry{
                qor::error_code(code, qor::network::sip::error::get_domain()), QOR_LOCATION, qor::string()});
            agent.deliverError(std::move(info));
            break;
        }
        case 7:
            if (argument & 1)
                registration.reset();
            else if (argument & 2)
                subscription.reset();
            else if (argument & 4)
                subscription.subscribe();
            else
                subscription.setBody(Sip::ContentType{"application/simple-filter+xml", {}}, "<f/>");
            break;
        default: {
            tree element(qor::stable_string::intern("Registration"));
            registration.toLoggingXml(element);
            QOR_FUZZ_CHECK(element.children.get("ExecutionHistory").children.size() <= 128);
            break;
        }
        }
        const size_t before = agent.sent().size();
        agent.run();
        // One turn answers what came; it never loops on REGISTERs or SUBSCRIBEs of its own.
        QOR_FUZZ_CHECK(agent.sent().size() - before < 16);
        resends.check();
        QOR_FUZZ_CHECK(named(Sip::IRegistration::stateName(registration.state())));
        QOR_FUZZ_CHECK(named(Sip::Subscription::stateName(subscription.state())));
        QOR_FUZZ_CHECK(registration.actualExpires() >= 0);
        QOR_FUZZ_CHECK(subscription.expires() >= 30 && subscription.expires() <= 86400);
    }
    return 0;
}

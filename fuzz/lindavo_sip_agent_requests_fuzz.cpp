// Fuzzes the shared SIP user agent's client side: the first byte picks the account's switches, then each
// step writes a request, answers one (by transaction id, or through the layer as an answer to the last
// request sent) with a parsed response and its challenges, fails a transaction, moves the clock, changes
// the registration or the route set, or drops an id. No request may hear of more than one end.
#include "Sip_TestAgent.h"
#include "qor_fuzz_support.h"

#include "sip/qor_net_sip_layer_message.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

namespace
{
namespace message = qor::network::sip::layer::message;
using qor::xml::tree;

qor::auto_ptr<Sip::Settings> fuzzedSettings(uint8_t switches)
{
    qor::auto_ptr<Sip::Settings> settings = Sip::Test::aliceSettings();
    Sip::RouteSet::append(settings->routeSet, Sip::Test::addressOf("192.0.2.10:5060"), "udp",
                          Sip::RouteSet::outboundProxy | Sip::RouteSet::looseRouter);
    settings->proxyUserName = "alice";
    settings->proxyPassword = "secret";
    Sip::Settings::Optional& optional = settings->optional;
    optional.useGlobalContact = (switches & 1) != 0;
    optional.waitForRegistrationBeforeOtherRequests = (switches & 2) != 0;
    optional.sendAuthenticationPreemptively = (switches & 4) != 0;
    if (switches & 8)
        optional.requiredRemoteServer = "vendor%";
    if (switches & 16)
        optional.interopVariant = Sip::Settings::InteropVariant::IpMultimediaSubsystem;
    optional.digestAuthentication.maxNonceChangeCountWithoutStaleFlag = (switches >> 5) & 3;
    return settings;
}

qor::auto_ptr<tree> parsedResponse(qor::array_const_ref<char> text)
{
    message::reader reader(message::reader::framing::datagram);
    message::raw_message_queue queue;
    reader.feed(queue, text);
    while (!queue.empty()) {
        qor::auto_ptr<message::raw_message> received = queue.take();
        if (received->tree && Sip::Test::text_of(received->tree->name) == "Response")
            return std::move(received->tree);
    }
    return {};
}

struct Request
{
    qor::auto_ptr<Sip::Shared::ClientRequestId> id;
    std::unique_ptr<Sip::Test::Outcomes> outcomes;
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 65536)
        return 0;
    qor_fuzz::input_cursor input(data, size);
    Sip::Test::Agent agent(fuzzedSettings(input.take_byte()));
    std::vector<Request> requests;
    static const char* const methods[] = {"REGISTER", "OPTIONS", "MESSAGE", "SUBSCRIBE", "INVITE"};
    while (!input.empty()) {
        const uint8_t step = input.take_byte();
        const uint8_t argument = input.take_byte();
        switch (step % 8) {
        case 0:
            if (requests.size() < 16) {
                Request made{nullptr, std::make_unique<Sip::Test::Outcomes>()};
                made.id = Sip::Test::writeRequest(*agent, methods[argument % 5], *made.outcomes);
                requests.push_back(std::move(made));
            }
            break;
        case 1:
        case 2: {
            qor::auto_ptr<tree> response = parsedResponse(input.take_until('\0', 8192));
            if (!response)
                break;
            if (step % 8 == 1) {
                agent->responseHandler(argument % 32 + 1, std::move(response));
            } else if (!agent.sent().empty()) {
                // An answer the layer matches: the last request's Via, Call-ID and CSeq.
                const tree& last = agent.sent().back().tree->children.get("Headers");
                tree& headers = (*response)["Headers"];
                for (const char* name : {"Via-List", "Call-ID", "CSeq"})
                    headers[name] = last.children.get(name);
                agent.deliverResponse(std::move(response));
            }
            break;
        }
        case 3: {
            qor::auto_ptr<qor::error_stack> errors(new qor::error_stack);
            errors->entries.push_back(
                qor::error_stack::entry{qor::error_code(qor::network::sip::error::transaction_timed_out,
                                                        qor::network::sip::error::get_domain()),
                                        QOR_LOCATION, qor::string()});
            agent->responseError(argument % 32 + 1, qor::shared_ptr<const qor::error_stack>(std::move(errors)));
            break;
        }
        case 4:
            agent.advance(std::chrono::milliseconds(int64_t(argument) * 500));
            break;
        case 5:
            agent->setRegistered((argument & 1) != 0);
            break;
        case 6:
            if (!requests.empty())
                requests[argument % requests.size()].id.reset();
            break;
        default:
            if (argument & 1) {
                qor::xml::trees routes;
                Sip::RouteSet::append(routes, Sip::Test::addressOf("192.0.2.11:5060"), "udp", argument);
                agent->setCurrentRouteSet(routes);
            } else {
                agent->networkParametersChanged();
            }
            break;
        }
        agent.run();
    }
    for (const Request& request : requests) {
        size_t ends = request.outcomes->errors.size();
        for (const Sip::Test::Outcomes::Response& response : request.outcomes->responses)
            ends += response.withRequest ? 1 : 0;
        QOR_FUZZ_CHECK(ends <= 1);
    }
    return 0;
}

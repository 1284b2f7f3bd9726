// Fuzzes the shared SIP user agent's requests both ways over the tests' agent (real transaction layer,
// recording transport, manual clock). The first five bytes choose the account's settings and what is
// registered on it; the rest is a script of frames, each a kind byte and its data: a request through the
// layer, a request handed straight to the agent, a clock step, a handler replaced or dropped, one message run;
// on the client side a request written, answered by transaction id or through the layer, failed, dropped,
// a long clock step, the registration, the route set or the network changed; and the handlers that take new
// dialogs, requests written in the dialogs they kept, and dialogs dropped.
// Every response the agent sends must be one it can build, no request of its own may hear of more than one
// end; anything that escapes, and every sanitizer report, is a finding.
#include "Sip_TestAgent.h"
#include "qor_fuzz_support.h"

#include "sipua/Sip_Dialog.h"

#include "sip/qor_net_sip_layer_message.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace
{
using qor::xml::tree;
using Sip::Test::text_of;

const char* const userAgentPatterns[] = {"", "vendor%", "Vendor%%", "exact", "%", "%%"};
const char* const handledMethods[] = {"MESSAGE", "OPTIONS", "CANCEL", "INFO", "PUBLISH", "message"};
const char* const handlerCodes[] = {"200", "202", "486", "480", "603", "404"};
const char* const headerNames[] = {"Subject", "Contact-List", "p-asserted-identity", "To"};
const char* const contentTypes[] = {"message/sipfrag", "application/sdp", "TEXT/PLAIN"};
// What the layer answers itself, and what the agent and the handlers do.
const char* const expectedCodes[] = {"100", "400", "403", "410", "481", "489", "415", "501",
                                     "200", "202", "486", "480", "603", "404", "500"};

template <typename T, size_t N>
const T& pick(const T (&table)[N], uint8_t byte)
{
    return table[byte % N];
}

uint16_t takeU16(qor_fuzz::input_cursor& input)
{
    const uint16_t low = input.take_byte();
    return uint16_t(low | uint16_t(input.take_byte()) << 8);
}

qor::array_const_ref<char> takeText(qor_fuzz::input_cursor& input)
{
    const uint16_t length = takeU16(input);
    const qor::array_const_ref<char> rest = input.rest_text();
    const int32_t n = rest.size() < length ? rest.size() : int32_t(length);
    for (int32_t i = 0; i < n; ++i)
        input.take_byte();
    return rest.slice(0, n);
}

qor::auto_ptr<tree> takeRequest(qor_fuzz::input_cursor& input)
{
    const uint8_t transport = input.take_byte();
    const qor::array_const_ref<char> text = takeText(input);
    qor::auto_ptr<tree> message = Sip::Test::parseMessage(std::string(text.data(), size_t(text.size())));
    if (message && transport & 1)
        message->attributes["transport"] = qor::array_const_ref<char>(transport & 2 ? "udp" : "tcp");
    return message;
}

qor::auto_ptr<Sip::Settings> settingsFrom(uint8_t flags, uint8_t patterns, uint8_t client)
{
    qor::auto_ptr<Sip::Settings> settings = Sip::Test::aliceSettings();
    Sip::RouteSet::append(settings->routeSet, Sip::Test::addressOf("192.0.2.10:5060"), "udp",
                          Sip::RouteSet::outboundProxy | Sip::RouteSet::looseRouter);
    settings->proxyUserName = "alice";
    settings->proxyPassword = "secret";
    Sip::Settings::Optional& optional = settings->optional;
    optional.waitForRegistrationBeforeOtherRequests = client & 1;
    optional.sendAuthenticationPreemptively = client & 2;
    if (client & 4)
        optional.interopVariant = Sip::Settings::InteropVariant::IpMultimediaSubsystem;
    optional.digestAuthentication.maxNonceChangeCountWithoutStaleFlag = (client >> 3) & 3;
    optional.enableToHeaderMismatch = !(flags & 1);
    optional.allowMessage = flags & 2;
    optional.useGlobalContact = flags & 4;
    if (flags & 8)
        optional.capabilities.parse_value("sip.instance", "<urn:uuid:1>");
    if (flags & 16) {
        optional.preferredContactHost = "198.51.100.7";
        optional.preferredContactPort = "5070";
    }
    if (flags & 32)
        settings->domain = "192.0.2.1";
    optional.requiredRemoteUserAgent = pick(userAgentPatterns, patterns);
    optional.requiredRemoteServer = pick(userAgentPatterns, uint8_t(patterns >> 4));
    return settings;
}

// One of the agent's own requests and what it heard.
struct Request
{
    qor::auto_ptr<Sip::Shared::ClientRequestId> id;
    std::unique_ptr<Sip::Test::Outcomes> outcomes;
};

// The account under test with what is registered on it.
struct Session
{
    Session(uint8_t flags, uint8_t patterns, uint8_t registrations, uint8_t answers, uint8_t client)
        : agent(settingsFrom(flags, patterns, client)), answerChoice(answers)
    {
        if (flags & 64) {
            qor::shared_ptr<Sip::NonStandardHeaders> table = qor::make_shared<Sip::NonStandardHeaders>();
            table->setResponseHeader("*", "4xx", "X-Extra", "first");
            table->setResponseHeader("INVITE", "486", "X-Extra", "second");
            table->setResponseHeader("MESSAGE", "xxx", "Call-ID", "replaced");
            agent->setNonStandardHeaders(table);
        }
        if (flags & 128)
            agent->setHeaderObserver(qor::make_shared<Sip::Shared::HeaderObserver>([](const tree&) {}));
        for (int32_t i = 0; i < 4; ++i) {
            if (registrations & (1 << i))
                headers[i] = agent->registerHeaderCallback(headerNames[i],
                                                           Sip::Shared::HeaderCallback([](qor::auto_ptr<tree>) {}));
        }
        for (int32_t i = 0; i < 3; ++i) {
            if (registrations & (16 << i))
                bodies[i] = agent->registerBodyCallback(
                    contentTypes[i], Sip::Shared::BodyCallback([](qor::auto_ptr<tree>, qor::string) {}));
        }
        for (int32_t i = 0; i < 6; ++i)
            replaceHandler(uint8_t(i));
    }

    // A handler that answers at once with the code the choice gives, or keeps the request unanswered.
    void replaceHandler(uint8_t slot)
    {
        const uint8_t choice = answerChoice++;
        handlers[slot % 6] = agent->registerServerRequestHandler(
            pick(handledMethods, slot),
            Sip::Shared::ServerRequestHandler([this, choice](int32_t id, qor::auto_ptr<tree> request) {
                if (choice % 7 == 6)
                    return;
                const char* code = pick(handlerCodes, choice);
                if (choice & 8)
                    agent->writeServerResponse(id, agent->createServerResponse500WithRetryAfter(choice, *request));
                else
                    agent->writeServerResponse(id, agent->createServerResponse(code, "Phrase", *request));
            }));
    }

    Sip::Test::Agent agent;
    uint8_t answerChoice;
    qor::auto_ptr<qor::handle> headers[4];
    qor::auto_ptr<qor::handle> bodies[3];
    qor::auto_ptr<qor::handle> handlers[6];
    qor::auto_ptr<qor::handle> dialogHandlers[2];
    std::vector<qor::auto_ptr<Sip::Dialog>> dialogs;
    std::vector<Request> requests;
};

using Frame = void (*)(Session& session, qor_fuzz::input_cursor& input);

void throughLayer(Session& session, qor_fuzz::input_cursor& input)
{
    if (qor::auto_ptr<tree> request = takeRequest(input))
        session.agent.deliverRequest(std::move(request));
}

// Ids the layer never issues, so that no answer meets a live server transaction.
void straightToAgent(Session& session, qor_fuzz::input_cursor& input)
{
    const uint8_t id = input.take_byte();
    if (qor::auto_ptr<tree> request = takeRequest(input))
        session.agent->requestHandler(id == 0 ? 0 : 0x40000000 + id, std::move(request));
}

void clockStep(Session& session, qor_fuzz::input_cursor& input)
{
    session.agent.advance(std::chrono::milliseconds(takeU16(input)));
}

void handlerChange(Session& session, qor_fuzz::input_cursor& input)
{
    const uint8_t slot = input.take_byte();
    if (slot & 0x80)
        session.handlers[slot % 6].reset();
    else
        session.replaceHandler(slot);
}

void runOne(Session& session, qor_fuzz::input_cursor&)
{
    session.agent.runOne();
}

// The client side's frames take one argument byte, and run what became ready.
void writeRequest(Session& session, qor_fuzz::input_cursor& input)
{
    static const char* const methods[] = {"REGISTER", "OPTIONS", "MESSAGE", "SUBSCRIBE", "INVITE"};
    const uint8_t argument = input.take_byte();
    if (session.requests.size() < 16) {
        Request made{nullptr, std::make_unique<Sip::Test::Outcomes>()};
        made.id = Sip::Test::writeRequest(*session.agent, pick(methods, argument), *made.outcomes);
        session.requests.push_back(std::move(made));
    }
    session.agent.run();
}

// A parsed response, up to a zero byte, to a transaction id the argument picks.
void answerById(Session& session, qor_fuzz::input_cursor& input)
{
    const uint8_t argument = input.take_byte();
    if (qor::auto_ptr<tree> response = Sip::Test::parseResponse(input.take_until('\0', 8192)))
        session.agent->responseHandler(argument % 32 + 1, std::move(response));
    session.agent.run();
}

// A parsed response that the layer matches to the last message sent: its Via, Call-ID and CSeq.
void answerThroughLayer(Session& session, qor_fuzz::input_cursor& input)
{
    input.take_byte();
    qor::auto_ptr<tree> response = Sip::Test::parseResponse(input.take_until('\0', 8192));
    if (response && !session.agent.sent().empty()) {
        const tree& last = session.agent.sent().back().tree->children.get("Headers");
        tree& headers = (*response)["Headers"];
        for (const char* name : {"Via-List", "Call-ID", "CSeq"})
            headers[name] = last.children.get(name);
        session.agent.deliverResponse(std::move(response));
    }
    session.agent.run();
}

void failTransaction(Session& session, qor_fuzz::input_cursor& input)
{
    const uint8_t argument = input.take_byte();
    qor::auto_ptr<qor::error_stack> errors(new qor::error_stack);
    errors->entries.push_back(qor::error_stack::entry{
        qor::error_code(qor::network::sip::error::transaction_timed_out, qor::network::sip::error::get_domain()),
        QOR_LOCATION, qor::string()});
    session.agent->responseError(argument % 32 + 1, qor::shared_ptr<const qor::error_stack>(std::move(errors)));
    session.agent.run();
}

// Half-second steps, enough to reach the registration wait's end.
void longClockStep(Session& session, qor_fuzz::input_cursor& input)
{
    session.agent.advance(std::chrono::milliseconds(int64_t(input.take_byte()) * 500));
    session.agent.run();
}

void registration(Session& session, qor_fuzz::input_cursor& input)
{
    session.agent->setRegistered(input.take_byte() & 1);
    session.agent.run();
}

void dropRequest(Session& session, qor_fuzz::input_cursor& input)
{
    const uint8_t argument = input.take_byte();
    if (!session.requests.empty())
        session.requests[argument % session.requests.size()].id.reset();
    session.agent.run();
}

void routeOrNetwork(Session& session, qor_fuzz::input_cursor& input)
{
    const uint8_t argument = input.take_byte();
    if (argument & 1) {
        qor::xml::trees routes;
        Sip::RouteSet::append(routes, Sip::Test::addressOf("192.0.2.11:5060"), "udp", argument);
        session.agent->setCurrentRouteSet(routes);
    } else {
        session.agent->networkParametersChanged();
    }
    session.agent.run();
}

// Registers or drops the INVITE handler and the "presence" SUBSCRIBE handler: each answers in the new dialog
// and keeps up to four.
void dialogHandlerChange(Session& session, qor_fuzz::input_cursor& input)
{
    const uint8_t argument = input.take_byte();
    const Sip::Shared::DialogRequestHandler keep(
        [&session](qor::auto_ptr<Sip::Dialog> dialog, int32_t id, qor::auto_ptr<tree> request) {
            dialog->writeServerResponse(id, session.agent->createServerResponse("200", "OK", *request));
            if (session.dialogs.size() < 4)
                session.dialogs.push_back(std::move(dialog));
        });
    if (argument & 1)
        session.dialogHandlers[0] = session.agent->registerDialogRequestHandler("INVITE", keep);
    else
        session.dialogHandlers[0].reset();
    if (argument & 2)
        session.dialogHandlers[1] = session.agent->registerSubscribeRequestHandler("presence", keep);
    else
        session.dialogHandlers[1].reset();
}

void writeInDialog(Session& session, qor_fuzz::input_cursor& input)
{
    static const char* const methods[] = {"INFO", "BYE", "UPDATE", "MESSAGE", "INVITE", "NOTIFY"};
    const uint8_t argument = input.take_byte();
    if (!session.dialogs.empty() && session.requests.size() < 16) {
        Request made{nullptr, std::make_unique<Sip::Test::Outcomes>()};
        made.id = session.dialogs[argument % session.dialogs.size()]->writeClientRequest(
            session.agent->newRequest(pick(methods, uint8_t(argument >> 2))), made.outcomes->onResponse(),
            made.outcomes->onError());
        session.requests.push_back(std::move(made));
    }
    session.agent.run();
}

// A dropped dialog sends its BYE first when the argument's high bit asks for one.
void dropDialog(Session& session, qor_fuzz::input_cursor& input)
{
    const uint8_t argument = input.take_byte();
    if (session.dialogs.empty())
        return;
    const size_t index = argument % session.dialogs.size();
    if (argument & 0x80)
        session.dialogs[index]->setCloseRequest(session.agent->newRequest("BYE"));
    session.dialogs.erase(session.dialogs.begin() + std::ptrdiff_t(index));
    session.agent.run();
}

// New kinds go at the end, so that the committed seeds keep their meaning.
const Frame frames[] = {throughLayer,   straightToAgent,     clockStep,       handlerChange, runOne,       writeRequest,
                        answerById,     answerThroughLayer,  failTransaction, longClockStep, registration, dropRequest,
                        routeOrNetwork, dialogHandlerChange, writeInDialog,   dropDialog};

void checkSent(const Sip::Test::Agent& agent)
{
    for (const auto& sent : agent.sent()) {
        const tree& message = *sent.tree;
        if (text_of(message.name) != "Response")
            continue;
        const std::string code = Sip::Test::attribute_of(message, "code");
        bool known = false;
        for (const char* expected : expectedCodes)
            known = known || code == expected;
        QOR_FUZZ_CHECK(known);
        if (code == "100" || code == "400")
            continue;
        const tree& headers = message.children.get("Headers");
        QOR_FUZZ_CHECK(headers.children.find_next("Allow-List", -1) >= 0);
        QOR_FUZZ_CHECK(message.children.find_path("Headers", "Contact-List", "Contact") != nullptr);
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 65536)
        return 0;
    qor_fuzz::input_cursor input(data, size);
    const uint8_t flags = input.take_byte();
    const uint8_t patterns = input.take_byte();
    const uint8_t registrations = input.take_byte();
    const uint8_t answers = input.take_byte();
    const uint8_t client = input.take_byte();
    Session session(flags, patterns, registrations, answers, client);
    for (int32_t count = 0; !input.empty() && count < 512; ++count)
        pick(frames, input.take_byte())(session, input);
    session.agent.run();
    checkSent(session.agent);
    for (const Request& request : session.requests) {
        size_t ends = request.outcomes->errors.size();
        for (const Sip::Test::Outcomes::Response& response : request.outcomes->responses)
            ends += response.withRequest ? 1 : 0;
        QOR_FUZZ_CHECK(ends <= 1);
    }
    return 0;
}

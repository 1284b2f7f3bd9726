// Fuzzes the shared SIP user agent's side of incoming requests over the tests' agent (real transaction layer,
// recording transport, manual clock). The first four bytes choose the account's settings and what is
// registered on it; the rest is a script of frames, each a kind byte and its data: a request through the
// layer, a request handed straight to the agent, a clock step, a handler replaced or dropped, one message run.
// Whatever the agent sends must be a response it can build; anything that escapes, and every sanitizer
// report, is a finding.
#include "Sip_TestAgent.h"
#include "qor_fuzz_support.h"

#include <chrono>
#include <cstdint>
#include <string>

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

qor::auto_ptr<Sip::Settings> settingsFrom(uint8_t flags, uint8_t patterns)
{
    qor::auto_ptr<Sip::Settings> settings = Sip::Test::aliceSettings();
    Sip::Settings::Optional& optional = settings->optional;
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

// The account under test with what is registered on it.
struct Session
{
    Session(uint8_t flags, uint8_t patterns, uint8_t registrations, uint8_t answers)
        : agent(settingsFrom(flags, patterns)), answerChoice(answers)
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

// New kinds go at the end, so that the committed seeds keep their meaning.
const Frame frames[] = {throughLayer, straightToAgent, clockStep, handlerChange, runOne};

void checkSent(const Sip::Test::Agent& agent)
{
    for (const auto& sent : agent.sent()) {
        const tree& message = *sent.tree;
        QOR_FUZZ_CHECK(text_of(message.name) == "Response");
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
    Session session(flags, patterns, registrations, answers);
    for (int32_t count = 0; !input.rest_bytes().empty() && count < 64; ++count)
        pick(frames, input.take_byte())(session, input);
    session.agent.run();
    checkSent(session.agent);
    return 0;
}

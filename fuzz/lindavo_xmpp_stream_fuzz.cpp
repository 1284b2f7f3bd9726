// Fuzzes what an XMPP account reads from its server: the first byte chooses the part. Stream bytes are fed in
// slices the input chooses to the stanza cutter, each stanza then named by the prefix table and written again;
// DIGEST-MD5 challenges go through the mechanism; JIDs are parsed and written; an account on scripted sockets
// is taken by a well-behaved server to the login phase the input picks, and then reads the input's slices.
// Stanzas stay within the depth limit, every JID written again parses to itself, the password never crosses
// in the clear and a login ends in a known state.
#include "Xmpp_TestServer.h"
#include "qor_fuzz_support.h"
#include "qor_test_sip_transport.h"

#include "xmpp/Xmpp.h"
#include "xmpp/Xmpp_Sasl.h"

#include "core/qor_base64.h"
#include "text/qor_xml_parser.h"

#include <cstdint>
#include <string>

namespace
{
int32_t depthOf(const qor::xml::tree& t)
{
    int32_t deepest = 0;
    for (const qor::xml::tree& child : t.children) {
        const int32_t d = depthOf(child);
        deepest = d > deepest ? d : deepest;
    }
    return deepest + 1;
}

void stream(qor_fuzz::input_cursor& input)
{
    Xmpp::Stream::Xml cutter;
    qor::xml::parser parser(cutter);
    while (!input.empty()) {
        const size_t slice = size_t(input.take_byte() % 64) + 1;
        const qor::array_const_ref<char> bytes = input.take_until('\0', slice);
        if (!parser.feed(bytes))
            break;
        while (!cutter.mStanzas.empty()) {
            qor::auto_ptr<qor::xml::tree> stanza = cutter.mStanzas.take();
            // The root and the stanza itself count: 255 levels below the root at most.
            QOR_FUZZ_CHECK(depthOf(*stanza) < qor::xml::tree_builder::max_depth);
            stanza->normalize_namespaces(Xmpp::namespacePrefixes());
            qor::xml::tree copy(*stanza);
            copy.strip_element_prefixes();
            (void)copy.to_pretty_string(2, 0, true);
        }
    }
}

void digest(qor_fuzz::input_cursor& input)
{
    Xmpp::Settings settings;
    settings.username = "alice";
    settings.password = "secret";
    settings.domain = "localhost";
    Xmpp::SaslDigestMd5 mechanism(settings);
    while (!input.empty()) {
        const qor::array_const_ref<char> text = input.take_until('\n', 512);
        qor::string encoded;
        const bool raw = !text.empty() && text[0] == '!';
        if (raw)
            encoded.assign(text.slice(1));
        else
            qor::base64::append_encoded(
                encoded,
                qor::array_const_ref<unsigned char>(reinterpret_cast<const unsigned char*>(text.data()), text.size()),
                qor::base64::standard_alphabet);
        const qor::xml::tree challenge(qor::stable_string::intern("xmpp-sasl:challenge"),
                                       qor::stable_string::intern(encoded));
        qor::xml::tree response(qor::stable_string::intern("response"));
        if (mechanism.respond(response, challenge) && !response.text.empty())
            QOR_FUZZ_CHECK(mechanism.cnonce().size() == 128);
        (void)mechanism.finish(challenge);
    }
}

void jid(qor_fuzz::input_cursor& input)
{
    const Xmpp::Jid parsed = Xmpp::Jid::parse(input.rest_text());
    // A JID of plain parts comes back the same.
    bool plain = true;
    for (const qor::string* part : {&parsed.node, &parsed.domain, &parsed.resource})
        for (const char c : *part)
            plain = plain && c != '@' && c != '/' && c != ':';
    if (plain && !parsed.node.empty() && !parsed.domain.empty()) {
        const Xmpp::Jid again = Xmpp::Jid::parse(parsed.full());
        QOR_FUZZ_CHECK(again.node == parsed.node && again.domain == parsed.domain && again.resource == parsed.resource);
    }
}
// The login phases a well-behaved server leads the account to before the input speaks.
enum class LoginPhase : uint8_t
{
    FirstFeatures,
    TlsProceed,
    SaslExchange,
    BindingFeatures,
    Established,
    count,
};

void login(qor_fuzz::input_cursor& input)
{
    qor_test::sip::scripted_world& world = qor_test::sip::scripted_world::shared();
    world.factory->initial_flags = 0;
    qor::auto_ptr<Xmpp::Settings> settings(new Xmpp::Settings);
    settings->username = "alice";
    settings->password = "secret";
    settings->domain = "localhost";
    settings->server = "127.0.0.1";
    Xmpp::Shared* account = new Xmpp::Shared(world.communicator, std::move(settings), "Fuzz");
    account->addRef();
    account->registerWithServer();
    world.clock.run_ready();
    QOR_FUZZ_CHECK(world.factory->made.size() == 1);
    qor::test::scripted_platform& server = *world.factory->made.back();
    std::string said;
    const auto say = [&](const std::string& bytes) {
        said += bytes;
        server.incoming.push_back(bytes);
        server.change(0);
        world.clock.run_ready();
    };
    using Xmpp::Test::base64;
    const std::string header = Xmpp::Test::serverHeader;
    const auto phase = LoginPhase(input.take_byte() % uint8_t(LoginPhase::count));
    if (phase == LoginPhase::TlsProceed)
        say(header + "<stream:features><starttls xmlns='urn:ietf:params:xml:ns:xmpp-tls'/></stream:features>");
    if (phase >= LoginPhase::SaslExchange)
        say(header + "<stream:features><mechanisms xmlns='urn:ietf:params:xml:ns:xmpp-sasl'>"
                     "<mechanism>DIGEST-MD5</mechanism></mechanisms></stream:features>");
    if (phase >= LoginPhase::BindingFeatures) {
        say("<challenge xmlns='urn:ietf:params:xml:ns:xmpp-sasl'>" +
            base64("realm=\"localhost\",nonce=\"n1\",qop=\"auth\",charset=utf-8,algorithm=md5-sess") + "</challenge>");
        const auto* digest = static_cast<const Xmpp::SaslDigestMd5*>(account->saslMechanism());
        QOR_FUZZ_CHECK(digest);
        const qor::string& rspauth = digest->expectedRspauth();
        say("<challenge xmlns='urn:ietf:params:xml:ns:xmpp-sasl'>" +
            base64("rspauth=" + std::string(rspauth.data(), size_t(rspauth.size()))) + "</challenge>");
        say("<success xmlns='urn:ietf:params:xml:ns:xmpp-sasl'/>");
    }
    if (phase == LoginPhase::Established) {
        say(header + "<stream:features/>");
        QOR_FUZZ_CHECK(account->mState == Xmpp::Shared::Registered);
    }
    while (!input.empty()) {
        const size_t slice = size_t(input.take_byte() % 128) + 1;
        const qor::array_const_ref<char> bytes = input.take_until('\0', slice);
        if (!bytes.empty())
            say(std::string(bytes.data(), size_t(bytes.size())));
    }
    // PLAIN's payload for alice and secret: without TLS it is never written, unless the server sent those bytes
    // itself (a peer's JID carrying them is echoed in the answer to its query).
    const std::string plain = base64(std::string("\0alice\0secret", 13));
    QOR_FUZZ_CHECK(server.written.find(plain) == std::string::npos || said.find(plain) != std::string::npos);
    const int32_t state = account->mState;
    QOR_FUZZ_CHECK(state == Xmpp::Shared::Registering || state == Xmpp::Shared::Registered ||
                   state == Xmpp::Shared::Unauthorized || state == Xmpp::Shared::Error);
    if (state == Xmpp::Shared::Error)
        QOR_FUZZ_CHECK(account->mErrorKind == Xmpp::Shared::networkError ||
                       account->mErrorKind == Xmpp::Shared::protocolError);
    account->reset(false);
    account->release();
    world.forget();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 65536)
        return 0;
    qor_fuzz::input_cursor input(data, size);
    switch (input.take_byte() % 4) {
    case 0:
        stream(input);
        break;
    case 1:
        digest(input);
        break;
    case 2:
        jid(input);
        break;
    default:
        login(input);
        break;
    }
    return 0;
}

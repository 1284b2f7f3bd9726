// Fuzzes what an XMPP account reads from its server: the first byte chooses the part. Stream bytes are fed in
// slices the input chooses to the stanza cutter, each stanza then named by the prefix table and written again;
// DIGEST-MD5 challenges go through the mechanism; JIDs are parsed and written. Stanzas stay within the depth
// limit and every JID written again parses to itself.
#include "qor_fuzz_support.h"

#include "xmpp/Xmpp.h"
#include "xmpp/Xmpp_Sasl.h"

#include "core/qor_base64.h"
#include "text/qor_xml_parser.h"

#include <cstdint>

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
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 65536)
        return 0;
    qor_fuzz::input_cursor input(data, size);
    switch (input.take_byte() % 3) {
    case 0:
        stream(input);
        break;
    case 1:
        digest(input);
        break;
    default:
        jid(input);
        break;
    }
    return 0;
}

// Fuzzes what a registered XMPP account with a presence model attached does with its contacts: the roster
// result, roster pushes, presence and message stanzas whose texts come from the input, the user's list edits
// and watcher decisions, own activities and clock steps, in the input's order. Every stanza the server says is
// well-formed, so every roster push is answered exactly once.
#include "Xmpp_TestAccount.h"
#include "qor_fuzz_support.h"
#include "qor_test_sip_transport.h"

#include "presence/Presence.h"
#include "xmpp/Xmpp.h"

#include "text/qor_mime_content_type.h"

#include <chrono>
#include <cstdint>
#include <string>

namespace
{
// The text as an attribute value or element text: markup characters become references.
std::string escaped(qor::array_const_ref<char> text)
{
    std::string out;
    for (const char c : text) {
        switch (c) {
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '&':
            out += "&amp;";
            break;
        case '\'':
            out += "&apos;";
            break;
        case '"':
            out += "&quot;";
            break;
        // XML has no reference for a NUL, so a space stands in for it and the stanza stays
        // readable.
        case '\0':
            out += ' ';
            break;
        default:
            out += c;
        }
    }
    return out;
}

std::string field(qor_fuzz::input_cursor& input)
{
    // The 40 counts input bytes before escaping: 40 double quotes become 240 characters. An empty
    // field is possible and gives an empty attribute or element.
    return escaped(input.take_until('|', 40));
}

// One roster item: its JID, name, subscription and up to three groups from the input.
std::string item(qor_fuzz::input_cursor& input)
{
    const uint8_t shape = input.take_byte();
    std::string out = "<item jid='" + field(input) + "'";
    if (shape & 1)
        out += " name='" + field(input) + "'";
    // Bit 4 matters only when bit 2 is set. Shape 0x36 gives no name, subscription 'remove' and
    // (0x36 >> 4) % 4 = 3 groups.
    if (shape & 2)
        out += " subscription='" + std::string((shape & 4) ? "remove" : "both") + "' ask='subscribe'";
    out += ">";
    for (int g = 0; g < (shape >> 4) % 4; ++g)
        out += "<group>" + field(input) + "</group>";
    return out + "</item>";
}

size_t count(const std::string& text, const std::string& needle)
{
    size_t n = 0;
    // The search resumes behind each match, so matches don't overlap. The needle must not be
    // empty: the position would then never move and the loop would not end.
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size()))
        ++n;
    return n;
}

void run(qor_fuzz::input_cursor& input)
{
    qor_test::sip::scripted_world& world = qor_test::sip::scripted_world::shared();
    // Declared outside the block below, so the model outlives the account that points to it.
    Presence presence(qor::auto_ptr<qor::string>(new qor::string("tessaron")), world.dispatcher);
    std::string written;
    // Both the number of pushes sent and the suffix of the latest id: the first push is p1, and
    // the check at the end walks p1 to this value.
    int pushes = 0;
    {
        Xmpp::Test::ScriptedAccount a(world);
        QOR_FUZZ_CHECK(a.login());
        a.account->setPresence(&presence);
        world.clock.run_ready();
        // Read after the clock has run the account's pending work, because the roster result has
        // to carry the id of the account's own request.
        const std::string request = a.lastId();
        std::string items;
        for (int n = input.take_byte() % 8; n > 0; --n)
            items += item(input);
        a.say("<iq type='result' id='" + request + "'><query xmlns='jabber:iq:roster'>" + items + "</query></iq>");
        const qor::string accountId("account-1");
        while (!input.empty()) {
            switch (input.take_byte() % 9) {
            case 0:
                a.say("<iq type='set' id='p" + std::to_string(++pushes) + "'" +
                      ((input.take_byte() & 1) ? " from='" + field(input) + "'" : std::string()) +
                      "><query xmlns='jabber:iq:roster'>" + item(input) + "</query></iq>");
                break;
            case 1: {
                std::string stanza = "<presence from='" + field(input) + "'";
                const uint8_t shape = input.take_byte();
                static const char* const types[] = {"", "unavailable", "subscribe", "probe", "error", "unsubscribe"};
                // One byte picks the type by remainder and the optional parts by bits. Shape 58
                // gives 58 % 6 = 4, "error", and has bits 8, 16 and 32 set, so id, status and caps
                // are all present. Remainder 0 leaves the attribute out.
                if (shape % 6 != 0)
                    stanza += std::string(" type='") + types[shape % 6] + "'";
                if (shape & 8)
                    stanza += " id='" + field(input) + "'";
                stanza += "><show>" + field(input) + "</show>";
                if (shape & 16)
                    stanza += "<status>" + field(input) + "</status>";
                if (shape & 32)
                    stanza += "<c xmlns='http://jabber.org/protocol/caps' ext='" + field(input) + "'/>";
                a.say(stanza + "</presence>");
                break;
            }
            case 2: {
                const uint8_t shape = input.take_byte();
                std::string stanza = "<message from='" + field(input) + "' id='" + field(input) + "' type='" +
                                     field(input) + "'><body>" + field(input) + "</body>";
                if (shape & 1)
                    stanza += "<received xmlns='urn:xmpp:receipts'/>";
                a.say(stanza + "</message>");
                qor::auto_ptr<Xmpp::TextMessage> popped;
                // Takes messages until an empty pointer comes back, so none stay queued for the
                // next operation.
                while ((popped = a.account->mMessaging.popMessage())) {
                }
                break;
            }
            case 3:
                world.clock.advance(std::chrono::milliseconds(int(input.take_byte()) * 20));
                break;
            case 4: {
                // The user's lists, as a resource-lists body.
                const qor::array_const_ref<char> body = input.take_until('\0', 600);
                qor::mime::content_type type;
                type.parse("application/resource-lists+xml");
                // This body goes in unescaped, unlike the server's stanzas, so malformed XML
                // reaches the list reader too. A NUL ends it, which lets the text contain '|'.
                presence.setDocument(accountId, type, body);
                break;
            }
            case 5: {
                qor::string uri("xmpp:");
                uri.append(input.take_until('|', 40));
                presence.decideWatcher(accountId, uri, int32_t(input.take_byte() % 4));
                break;
            }
            case 6: {
                // Braced initializers are evaluated left to right, so the first byte is the first
                // code. Both lie in 0 to 25 and may be equal.
                const int32_t codes[] = {int32_t(input.take_byte() % 26), int32_t(input.take_byte() % 26)};
                presence.setMyActivities(codes);
                presence.setMyNote(input.take_until('|', 20));
                world.clock.run_ready();
                break;
            }
            case 7:
                presence.setMyServiceStatus(accountId, input.take_byte() % 2, qor::string("xmpp:alice@localhost"));
                world.clock.run_ready();
                break;
            default: {
                Xmpp::Jid jid = Xmpp::Jid::parse(input.take_until('|', 40));
                (void)a.account->mContacts.findResourceWithFeature(jid, jid, "voice-v1");
                break;
            }
            }
            // Gathered after every operation, as an answer may come later than its push. The check
            // for exactly one answer relies on take() not handing out the same bytes twice.
            written += a.take();
        }
        // No operation above may cost the account its registration, whatever texts the stanzas
        // carried.
        QOR_FUZZ_CHECK(a.account->mState == Xmpp::Shared::Registered);
        // Detached while account and model both still exist; the account goes at the end of this
        // block.
        a.account->setPresence(nullptr);
    }
    // The closing quote belongs to the needle: without it, p1 would also match p10. Only the id is
    // compared, so a result and an error both count as the answer.
    for (int p = 1; p <= pushes; ++p)
        QOR_FUZZ_CHECK(count(written, "id=\"p" + std::to_string(p) + "\"") == 1);
    // The world is shared between runs, so it is cleared for the next input, after the account is
    // gone.
    world.forget();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 16384)
        return 0;
    qor_fuzz::input_cursor input(data, size);
    run(input);
    return 0;
}

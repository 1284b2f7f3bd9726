// Fuzzes the Jingle sessions of a registered account: their requests (actions, sids from a small set, senders,
// contents and transports from the input), answers to our requests, clock steps and what the calls do, in the
// input's order, with two outgoing calls registered. Every request of theirs is answered exactly once, and the
// answer goes out with the writes of that request; the content-set operations run on every jingle sent.
#include "Xmpp_TestCore.h"
#include "qor_fuzz_support.h"
#include "qor_test_sip_transport.h"

#include "xmpp/Xmpp.h"
#include "xmpp/Xmpp_Jingle.h"

#include <chrono>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace
{
namespace Jx = Xmpp::JingleXml;
using qor::xml::tree;
using view = qor::array_const_ref<char>;

// Logs a fresh account in on a shared scripted world, starts two outgoing calls, then lets one
// byte per step choose what happens next. The remainder of that byte by 6 picks the step, and its
// higher bits shape a request. Steps that act go through collect, which reads what the core wrote,
// files our own requests in ours and counts replies to the request just sent. Entries in ours are
// later answered by another step, which moves the calls forward. Calls are released before the
// core, and the core before the world is told to forget.
constexpr char ourJid[] = "alice@localhost/Tessaron";
constexpr char peer[] = "bob@localhost/phone";
constexpr char audioVideo[] = "v=0\no=- 1 1 IN IP4 10.0.0.1\ns=-\nc=IN IP4 10.0.0.1\nt=0 0\n"
                              "m=audio 5004 RTP/AVP 0\na=rtpmap:0 PCMU/8000\nm=video 6000 RTP/AVP 96\n"
                              "a=rtpmap:96 VP8/90000\n";

std::string attr(const tree& element, const char* key)
{
    const view value = element.attributes.get(key).value.view();
    return std::string(value.data(), size_t(value.size()));
}

// One content: name, creator, media, disposition, senders and a transport of a kind chosen by the input.
std::string content(qor_fuzz::input_cursor& input)
{
    // Both bytes are taken up front and split into bit fields. A shape of 0x0D gives name index 1
    // (video), the video bit and creator index 1 (responder), with a description since bit 6 is
    // clear. Name and media come from separate bits, so a content named audio may describe video.
    const uint8_t shape = input.take_byte();
    const uint8_t more = input.take_byte();
    static const char* const names[] = {"audio", "video", "x", ""};
    static const char* const creators[] = {"initiator", "responder", "", "initiator"};
    // The first entry leaves the attribute out, while an empty name or creator above is written as
    // an attribute with an empty value.
    static const char* const senders[] = {"", " senders='both'", " senders='initiator'", " senders='none'"};
    const bool video = shape & 4;
    std::string out = std::string("<content name='") + names[shape % 4] + "' creator='" + creators[(shape >> 3) % 4] +
                      "'" + senders[(more >> 4) % 4] + ((shape & 32) ? " disposition='early-session'" : "") + ">";
    if (!(shape & 64))
        out += std::string("<description xmlns='urn:xmpp:jingle:apps:rtp:1' media='") + (video ? "video" : "audio") +
               "'>" +
               (video ? "<payload-type id='96' name='VP8' clockrate='90000'/>"
                      : "<payload-type id='0' name='PCMU' clockrate='8000'/>") +
               "</description>";
    // An odd byte gives port 0, an even one an even port from 7000 to 7014. The same low bits feed
    // the ICE fields below: 0x4C picks ice-udp, port 7012, generation 1, id c1 and the
    // expect-more-candidates attribute.
    const std::string port = (more & 1) ? "0" : std::to_string(7000 + (more & 0x0e));
    switch ((more >> 6) % 4) {
    case 0:
        out += "<transport xmlns='urn:xmpp:jingle:transports:raw-udp:1'><candidate component='1' generation='0' "
               "id='1' ip='10.1.1.1' port='" +
               port + "'/></transport>";
        break;
    case 1:
        out += std::string("<transport xmlns='urn:xmpp:jingle:transports:ice-udp:1' ufrag='u' pwd='p'") +
               ((more & 8) ? " xmlns:tessaron='urn:tessaron:xmpp:ice:1' tessaron:expect-more-candidates='false'" : "") +
               "><candidate component='1' foundation='1' generation='" + std::to_string((more >> 2) % 2) + "' id='c" +
               std::to_string(more % 3) + "' ip='10.1.1.1' network='0' port='" + port +
               "' priority='1' protocol='udp' type='host'/></transport>";
        break;
    case 2:
        out += "<transport xmlns='http://www.google.com/transport/p2p'><candidate name='rtp' address='10.1.1.1' "
               "port='" +
               port +
               "' preference='1' username='u' password='p' protocol='udp' generation='0' type='local' "
               "network='0'/></transport>";
        break;
    default:
        out += "<transport xmlns='urn:example:other'/>";
    }
    return out + "</content>";
}

void run(qor_fuzz::input_cursor& input)
{
    qor_test::sip::scripted_world& world = qor_test::sip::scripted_world::shared();
    {
        Xmpp::Test::RecordingCore core(world, "alice");
        QOR_FUZZ_CHECK(core.login());
        // Both vectors are declared after the core, so they are destroyed before it, also when the
        // block is left early.
        std::vector<qor::auto_ptr<Xmpp::IncomingCall>> incoming;
        std::vector<qor::auto_ptr<Xmpp::Call>> calls;
        core.jingle().mIncomingCallHandler = qor::callback<void(qor::auto_ptr<Xmpp::IncomingCall>)>(
            [&incoming](qor::auto_ptr<Xmpp::IncomingCall> call) { incoming.push_back(std::move(call)); });
        qor::sdp::session_description sdp;
        std::string text(audioVideo);
        // Turns the bare newlines into CRLF before parsing. In "v=0\no=" the newline is at 3; the
        // insertion moves it to 4, so the search resumes at 5. Resuming at 3 or 4 would find the
        // same newline for ever.
        for (size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at + 2))
            text.insert(at, "\r");
        QOR_FUZZ_CHECK(qor::sdp::parse(sdp, view(text.data(), int32_t(text.size()))));
        // The sids of the two outgoing calls are added below, so requests can name a session we
        // started as well as one the peer opens. With five entries, a shape of 0x37 picks index 3,
        // the first outgoing call.
        std::vector<std::string> sids = {"s0", "s1", "s2"};
        for (int i = 0; i < 2; ++i) {
            qor::auto_ptr<Xmpp::Call::Target> target(new Xmpp::Call::Target);
            target->jid = Xmpp::Jid::parse(peer);
            target->offer = sdp;
            calls.push_back(qor::auto_ptr<Xmpp::Call>(new Xmpp::Call(core.account(), std::move(target), "Fuzz")));
            sids.push_back(std::string(calls.back()->sid().data(), size_t(calls.back()->sid().size())));
        }
        // Our requests not yet answered: id and addressee.
        std::vector<std::pair<std::string, std::string>> ours;
        int requests = 0;
        // Returns how many stanzas carry the given id, without counting those of type set, which
        // are requests of ours. An empty id returns 0, for steps that expect no reply.
        const auto collect = [&](const std::string& reply) {
            core.written.clear();
            core.collect();
            int replies = 0;
            for (const tree& stanza : core.written) {
                if (attr(stanza, "type") == "set") {
                    ours.emplace_back(attr(stanza, "id"), attr(stanza, "to"));
                    tree jingle = stanza.children.get("jin:jingle");
                    // The content operations work on local trees, and their results are dropped:
                    // they only have to get through whatever the core wrote.
                    tree stored(qor::stable_string::intern("jin:jingle"));
                    Jx::mergeContents(stored, jingle);
                    (void)Jx::transportsChanged(stored, jingle);
                    (void)Jx::selectUsableContents(jingle);
                } else if (!reply.empty() && attr(stanza, "id") == reply) {
                    ++replies;
                }
            }
            return replies;
        };
        collect({});
        while (!input.empty()) {
            const uint8_t op = input.take_byte();
            switch (op % 6) {
            case 0:
            case 1: {
                static const char* const actions[] = {"session-initiate",  "session-accept", "session-info",
                                                      "session-terminate", "transport-info", "content-add",
                                                      "content-modify",    "content-remove", "content-replace",
                                                      "content-accept",    "content-reject", "description-info"};
                const uint8_t shape = input.take_byte();
                const std::string sid = sids[(shape >> 4) % sids.size()];
                std::string body;
                // An op of 0x78 leaves remainder 0, so it is a request. It adds ringing in its
                // proper namespace and three contents, and its bit 6 allows the other sender
                // below. The extras are added whatever the action is, so they often don't fit it.
                if (op & 8)
                    body += (op & 16) ? "<ringing xmlns='urn:xmpp:jingle:apps:rtp:info:1'/>" : "<ringing xmlns=''/>";
                for (int n = (op >> 5) % 4; n > 0; --n)
                    body += content(input);
                const std::string jingle = std::string("<jingle xmlns='urn:xmpp:jingle:1' action='") +
                                           actions[shape % 12] + "' sid='" + sid + "'>" + body + "</jingle>";
                tree parsed;
                if (parsed.parse(view(jingle.data(), int32_t(jingle.size())))) {
                    // Names must be brought to the table's prefixes first, because the merge below
                    // works on a tree named jin:jingle. If parsing fails, this direct pass is
                    // skipped but the request is still sent.
                    parsed.normalize_namespaces(Xmpp::namespacePrefixes());
                    tree stored(qor::stable_string::intern("jin:jingle"));
                    Jx::mergeContents(stored, parsed);
                    (void)Jx::transportsChanged(parsed, stored);
                    (void)Jx::selectUsableContents(parsed);
                }
                // A new number for each request keeps ids distinct, so a late reply to an earlier
                // one is not counted for this one.
                const std::string id = "q" + std::to_string(++requests);
                // The other sender needs bit 3 of shape and bit 6 of op. It uses the same set of
                // sids, so a stranger can name a session that belongs to the peer.
                core.say("<iq type='set' id='" + id + "' from='" +
                         ((shape & 8) && (op & 64) ? "carol@localhost/x" : peer) + "' to='" + ourJid + "'>" + jingle +
                         "</iq>");
                const int replies = collect(id);
                QOR_FUZZ_CHECK(replies == 1);
                break;
            }
            case 2:
                if (!ours.empty()) {
                    const size_t which = input.take_byte() % ours.size();
                    // The pair is copied, not bound by reference, because the entry is erased on
                    // the next line and both strings are used after that. Erasing it means each
                    // request is answered at most once.
                    const auto [id, to] = ours[which];
                    ours.erase(ours.begin() + int64_t(which));
                    core.say("<iq type='" + std::string((op & 8) ? "error" : "result") + "' id='" + id + "' from='" +
                             to + "'/>");
                    collect({});
                }
                break;
            case 3:
                // Steps of 50 ms from 0 to 12750 ms: a byte of 20 moves the clock by one second.
                world.clock.advance(std::chrono::milliseconds(int(input.take_byte()) * 50));
                collect({});
                break;
            case 4: {
                const uint8_t what = input.take_byte();
                if (!incoming.empty()) {
                    // With two calls waiting, 0x21 picks index 1 and rejects it as busy. Accepting
                    // or rejecting leaves the entry in place, so later steps can act on the same
                    // call again.
                    qor::auto_ptr<Xmpp::IncomingCall>& call = incoming[what % incoming.size()];
                    switch ((what >> 4) % 4) {
                    case 0:
                        calls.push_back(call->accept(sdp, "Fuzz"));
                        break;
                    case 1:
                        call->ringing();
                        break;
                    case 2:
                        call->rejectBusy();
                        break;
                    default:
                        incoming.erase(incoming.begin() + int64_t(what % incoming.size()));
                    }
                }
                collect({});
                break;
            }
            default: {
                const uint8_t what = input.take_byte();
                if (!calls.empty()) {
                    Xmpp::Call& call = *calls[what % calls.size()];
                    switch ((what >> 4) % 4) {
                    case 0:
                        // Offers and answers are made only when the call's own state permits them,
                        // here and in the two cases below.
                        if (call.canMakeOffer())
                            call.makeOffer(sdp, qor::make_fun_message(QOR_LOCATION, qor::callback<void()>([] {})));
                        break;
                    case 1:
                        if (call.mTheirOfferPending)
                            call.acceptTheirOffer(sdp);
                        break;
                    case 2:
                        if (call.mTheirOfferPending)
                            call.rejectTheirOffer();
                        break;
                    default:
                        // Drops the call in whatever state it is. Its sid stays in sids, so later
                        // requests can still name the session.
                        calls.erase(calls.begin() + int64_t(what % calls.size()));
                    }
                }
                collect({});
            }
            }
        }
        // Cleared by hand so that the last collect also sees what ending the calls writes. The
        // handler refers to incoming and must be dropped while that vector still exists, since the
        // core outlives it.
        calls.clear();
        incoming.clear();
        core.jingle().mIncomingCallHandler = nullptr;
        collect({});
    }
    world.forget();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 8192)
        return 0;
    qor_fuzz::input_cursor input(data, size);
    run(input);
    return 0;
}

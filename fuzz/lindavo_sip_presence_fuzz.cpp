// Fuzzes the publication and the presence packages over the tests' agent: each step publishes, removes or
// resets, answers the last PUBLISH (code, SIP-ETag, Expires, Min-Expires from the input), fails the transport,
// delivers a watcher's SUBSCRIBE (Expires, Event id, in or outside its dialog), answers the last NOTIFY,
// delivers a NOTIFY body with its Content-Type into a buddy subscription, changes the own presence or moves the
// clock. The states stay named, every watcher stays below the terminated state or on its way out, the watchers
// that wait for the user stay within their cap and bounded expiry, and while only the servers answer no request
// goes again more often than the answers to challenges allow.
#include "Sip_TestAgent.h"
#include "lindavo_fuzz_resends.h"
#include "qor_fuzz_support.h"

#include "sipua/Sip_PresencePackage.h"
#include "sipua/Sip_Publication.h"

#include "presence/Presence.h"

#include "net/qor_net_socket_error.h"

#include <chrono>
#include <cstdint>
#include <string>

namespace
{
using qor::xml::tree;
using Sip::P2PPresencePackage;
using Sip::Publication;

const char* const codes[] = {"100", "200", "202", "412", "423", "401", "403", "481", "500", "302"};

std::string text(qor::array_const_ref<char> value)
{
    return std::string(value.data(), size_t(value.size()));
}

// Call-ID and From tag are fixed, so every SUBSCRIBE comes from the same watcher, and the To tag
// decides whether it refreshes a dialog or asks for a new one. cseq also goes into the branch,
// which makes each request a transaction of its own.
std::string subscribeText(const std::string& expires, const std::string& eventId, const std::string& toTag,
                          uint32_t cseq)
{
    return "SUBSCRIBE sip:alice@example.com SIP/2.0\r\nVia: SIP/2.0/UDP 192.0.2.9:5060;branch=z9hG4bKfz" +
           std::to_string(cseq) +
           "\r\nMax-Forwards: 70\r\nFrom: <sip:bob@example.org>;tag=bob\r\nTo: <sip:alice@example.com>" +
           (toTag.empty() ? "" : ";tag=" + toTag) + "\r\nCall-ID: fuzz-watch\r\nCSeq: " + std::to_string(cseq) +
           " SUBSCRIBE\r\nContact: <sip:bob@192.0.2.9:5060>\r\nEvent: presence" +
           (eventId.empty() ? "" : ";id=" + eventId) + "\r\nExpires: " + expires + "\r\nContent-Length: 0\r\n\r\n";
}

// A NOTIFY of the presentity in the dialog of the last SUBSCRIBE we sent.
std::string notifyText(const tree& subscribe, const std::string& contentType, const std::string& body, uint32_t cseq)
{
    const tree& headers = subscribe.children.get("Headers");
    const std::string callId = text(headers.children.get("Call-ID").text);
    // Our From tag becomes the To tag of the NOTIFY, because the buddy now sends and we receive.
    // Without it the request would match no dialog of ours.
    const std::string ourTag = text(headers.children.get("From").children.get("Params").attributes.get("tag").value);
    return "NOTIFY sip:alice@192.0.2.1:5060 SIP/2.0\r\nVia: SIP/2.0/UDP 192.0.2.9:5060;branch=z9hG4bKfn" +
           std::to_string(cseq) +
           "\r\nMax-Forwards: 70\r\nFrom: <sip:buddy@example.org>;tag=buddy\r\nTo: <sip:alice@example.com>;tag=" +
           ourTag + "\r\nCall-ID: " + callId + "\r\nCSeq: " + std::to_string(cseq) +
           " NOTIFY\r\nContact: <sip:buddy@192.0.2.9:5060>\r\nEvent: presence\r\nSubscription-State: active\r\n"
           "Content-Type: " +
           contentType + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

bool named(qor::array_const_ref<char> name)
{
    return name != qor::array_const_ref<char>("!!!");
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 65536)
        return 0;
    qor_fuzz::input_cursor input(data, size);
    Sip::Test::Agent agent(Sip::Test::proxiedAliceSettings());
    // Declared before package, which gets a plain pointer to it, so the store is destroyed after
    // its user.
    Presence store(qor::auto_ptr<qor::string>(new qor::string("me")), agent.dispatcher);
    qor::auto_ptr<Sip::PublicationRequest> request(new Sip::PublicationRequest);
    request->address = Sip::UriParts(agent->settings());
    request->package = "presence";
    // The first stretch of input, up to a NUL or 16 bytes, goes into the sequence number before
    // any step is read.
    request->seqNo = qor::string(input.take_until('\0', 16));
    Publication publication(*agent, std::move(request));
    qor::auto_ptr<P2PPresencePackage> package(new P2PPresencePackage(*agent));
    package->setPresence(&store);
    // Names one buddy, so that there is a subscription of ours for the SUBSCRIBE answers and
    // NOTIFY bodies below to meet.
    const std::string lists = "<rl:resource-lists xmlns:rl='urn:ietf:params:xml:ns:resource-lists'><rl:list "
                              "name='l'><rl:entry uri='sip:buddy@example.org'/></rl:list></rl:resource-lists>";
    qor::mime::content_type listsType;
    listsType.parse("application/resource-lists+xml");
    store.setDocument("account-1", listsType, qor::array_const_ref<char>(lists.data(), int32_t(lists.size())));
    // Shared by the watcher's SUBSCRIBEs and the buddy's NOTIFYs. It only rises, so no CSeq or
    // branch number comes twice.
    uint32_t cseq = 1;
    lindavo_fuzz::ResendBound resends(agent);
    while (!input.empty()) {
        const uint8_t step = input.take_byte();
        const uint8_t argument = input.take_byte();
        // Answers to our PUBLISH, NOTIFY and SUBSCRIBE continue an exchange; anything else begins one.
        if (step % 10 != 2 && step % 10 != 5 && step % 10 != 6)
            resends.startExchange();
        switch (step % 10) {
        case 0:
            publication.publish("application/pidf+xml", input.take_until('\0', 2048));
            break;
        case 1:
            if (argument & 1)
                publication.unpublish();
            else
                publication.reset();
            break;
        case 2: {
            // Both texts are taken whether or not a header uses them, so the header bits of
            // argument do not shift the steps that follow. They are locals because the lambda
            // hands out references to their characters.
            const std::string tag = text(input.take_until('\0', 64));
            const std::string expires = text(input.take_until('\0', 16));
            // The code comes from argument % 10 and the headers from its bits 0x10, 0x20 and 0x40,
            // so the two are linked: 64 gives 423 with Min-Expires alone, while 54 gives 423 with
            // SIP-ETag and Expires.
            agent.answer("PUBLISH", codes[argument % 10], "Fuzz", [&](tree& response) {
                tree& headers = response["Headers"];
                if (argument & 0x10)
                    headers["SIP-ETag"].text = qor::array_const_ref<char>(tag.data(), int32_t(tag.size()));
                if (argument & 0x20)
                    headers["Expires"].text = qor::array_const_ref<char>(expires.data(), int32_t(expires.size()));
                if (argument & 0x40)
                    headers["Min-Expires"].text = qor::array_const_ref<char>(expires.data(), int32_t(expires.size()));
            });
            break;
        }
        case 3: {
            qor::auto_ptr<Sip::Shared::Transport::error_info> info(new Sip::Shared::Transport::error_info);
            qor::error_stack::entry entry;
            // An odd argument reports a lost transport; an even one becomes a socket error with
            // half its value, so 20 gives code 10 and 0 gives code 0.
            entry.error = argument & 1 ? qor::error_code(qor::network::sip::error::transport_disconnected,
                                                         qor::network::sip::error::get_domain())
                                       : qor::error_code(argument >> 1, qor::network::socket_error::domain());
            info->errors.push_back(entry);
            agent.deliverError(std::move(info));
            break;
        }
        case 4: {
            const std::string expires = text(input.take_until('\0', 16));
            const std::string eventId = text(input.take_until('\0', 16));
            std::string toTag;
            // A To tag is looked up only for an odd argument while the package lives and has a
            // watcher. Otherwise the tag stays empty and the SUBSCRIBE goes outside a dialog.
            if ((argument & 1) && package && !package->watchers().empty()) {
                const qor::xml::tree* answer = nullptr;
                // The loop does not stop at a match, so answer ends as the newest response we
                // sent, whichever request it belongs to.
                for (const auto& sent : agent.sent()) {
                    if (text(sent.tree->name) == "Response")
                        answer = sent.tree.get();
                }
                if (answer)
                    toTag = text(answer->children.get("Headers")
                                     .children.get("To")
                                     .children.get("Params")
                                     .attributes.get("tag")
                                     .value);
            }
            agent.deliverRequestText(subscribeText(expires, eventId, toTag, cseq++));
            break;
        }
        case 5:
            agent.answer("NOTIFY", codes[argument % 10], "Fuzz");
            break;
        case 6:
            // An odd argument always gives 200. An even one has an even remainder too, so it
            // reaches only 100, 202, 423, 403 and 500. The tag "buddy" is the one notifyText()
            // puts in From, which lets its NOTIFYs fall into the dialog answered here.
            agent.answer("SUBSCRIBE", argument & 1 ? "200" : codes[argument % 10], "Fuzz",
                         [](tree& response) { Sip::Test::answeredBy(response, "buddy", "192.0.2.9"); });
            break;
        case 7: {
            const std::string contentType = text(input.take_until('\0', 128));
            const std::string body = text(input.take_until('\0', 4096));
            if (const tree* subscribe = agent.lastSent("SUBSCRIBE"))
                agent.deliverRequestText(notifyText(*subscribe, contentType, body, cseq++));
            break;
        }
        case 8:
            store.setMyServiceStatus("account-1", argument % 3, "sip:alice@192.0.2.1");
            break;
        default:
            // 0xFF ends the package for the rest of the run, so uses of it elsewhere in the loop
            // test the pointer first. Other values move the clock by 200 ms each, up to 50.8
            // seconds for 254.
            if (argument == 0xFF)
                package.reset();
            else
                agent.advance(std::chrono::milliseconds(int64_t(argument) * 200));
            break;
        }
        agent.run();
        resends.check();
        QOR_FUZZ_CHECK(named(Publication::stateName(publication.state())));
        if (package) {
            int32_t undecided = 0;
            for (const auto& watcher : package->watchers()) {
                const P2PPresencePackage::WatcherSubscription& w = *watcher.value;
                // This and the next state comparison lean on the order of the enumerators: a state
                // added after Closed fails here, and one added before Active counts as still
                // waiting.
                QOR_FUZZ_CHECK(w.state <= P2PPresencePackage::State::Closed);
                QOR_FUZZ_CHECK(w.expires >= 0 && w.expires <= 86400);
                // A watcher past Active no longer counts against the cap, even if the user never
                // decided on it.
                if (!w.decided && w.state <= P2PPresencePackage::State::Active) {
                    ++undecided;
                    QOR_FUZZ_CHECK(w.expires <= P2PPresencePackage::maxUndecidedExpires);
                }
            }
            QOR_FUZZ_CHECK(undecided <= P2PPresencePackage::maxUndecidedWatchers);
        }
    }
    return 0;
}

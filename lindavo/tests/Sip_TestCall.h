// Calls on the test agent with the test as the phone user agent: the call user agent's incoming calls taken as
// they are announced, the peer's requests as text, and the responses sent back.
#pragma once

#include "Sip_TestAgent.h"
#include "Sip_TestUserAgent.h"

#include "sipua/Sip_Call.h"
#include "sipua/Sip_IncomingCall.h"
#include "sipua/Sip_UserAgent.h"

#include <initializer_list>
#include <string>
#include <vector>

namespace Sip::Test
{
inline const char offerSdp[] = "v=0\r\no=- 2 2 IN IP4 192.0.2.5\r\ns=-\r\nc=IN IP4 192.0.2.5\r\nt=0 0\r\n"
                               "m=audio 5000 RTP/AVP 0\r\n";
inline const char answerSdp[] = "v=0\r\no=- 1 1 IN IP4 192.0.2.1\r\ns=-\r\nc=IN IP4 192.0.2.1\r\nt=0 0\r\n"
                                "m=audio 4000 RTP/AVP 0\r\n";
inline const char sdesSdp[] = "v=0\r\no=- 2 2 IN IP4 192.0.2.5\r\ns=-\r\nc=IN IP4 192.0.2.5\r\nt=0 0\r\n"
                              "m=audio 5000 RTP/SAVP 0\r\n"
                              "a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:WVNfX19zZW1jdGwgKCkgewkyMjA7fQp9CnVubGVz\r\n";

inline qor::sdp::session_description sdpOf(const char* text)
{
    qor::sdp::session_description out;
    qor::sdp::parse(out, qor::array_const_ref<char>(text));
    return out;
}

// Alice's account with one route to 192.0.2.10:5060 over the transport.
inline qor::auto_ptr<Settings> callSettings(const char* transport = "udp")
{
    qor::auto_ptr<Settings> settings = aliceSettings();
    RouteSet::append(settings->routeSet, addressOf("192.0.2.10:5060"), transport, 0);
    return settings;
}

// The same account with one optional setting changed.
template <typename Value>
inline qor::auto_ptr<Settings> callSettingsWith(Value Settings::Optional::*member, Value value)
{
    qor::auto_ptr<Settings> settings = callSettings();
    settings->optional.*member = value;
    return settings;
}

// The same with one Cisco setting changed.
inline qor::auto_ptr<Settings> callSettingsWith(bool Settings::Cisco::*member, bool value)
{
    qor::auto_ptr<Settings> settings = callSettings();
    settings->optional.cisco.*member = value;
    return settings;
}

inline const qor::xml::tree& headersOf(const qor::xml::tree& message)
{
    return message.children.get("Headers");
}

// A header as the trees hold a text header.
inline qor::xml::tree textHeader(const char* name, const char* text)
{
    return qor::xml::tree(qor::stable_string::intern(name), qor::stable_string::intern(text));
}

// The message carries the SDP text as its body.
inline void withSdp(qor::xml::tree& message, const char* sdp)
{
    message["Headers"]["Content-Type"].attributes["type"] = qor::array_const_ref<char>("application/sdp");
    message["Body"].text = qor::array_const_ref<char>(sdp);
}

// The message's Warning headers as "code text".
inline std::vector<std::string> warningsOf(const qor::xml::tree& message)
{
    std::vector<std::string> out;
    for (const qor::xml::tree& warning : headersOf(message).children.get("Warning-List").children)
        out.push_back(attribute_of(warning, "code") + " " + attribute_of(warning, "phrase"));
    return out;
}

// The headers as the list that responses take.
inline qor::xml::trees headerList(std::initializer_list<qor::xml::tree> headers)
{
    qor::xml::trees out;
    for (const qor::xml::tree& header : headers)
        out.add(header);
    return out;
}

// Bob's side of one dialog with us, his requests written as he would send them.
struct Peer
{
    std::string callId = "call-1@192.0.2.5";
    std::string tag = "bob-tag";
    // Ours, once a response told it.
    std::string ourTag;
    int cseq = 1;
    int branch = 0;
    std::string via = "192.0.2.5:5060";

    // The request's text; "ACK" repeats the INVITE's CSeq number, and `body` comes with `contentType`.
    std::string request(const std::string& method, const std::string& extraHeaders = "", const std::string& body = "",
                        const std::string& contentType = "application/sdp")
    {
        const int number = method == "ACK" || method == "CANCEL" ? cseq : ++cseq;
        std::string text = method + " sip:alice@192.0.2.1 SIP/2.0\r\nVia: SIP/2.0/UDP " + via + ";branch=z9hG4bK-" +
                           std::to_string(method == "CANCEL" ? branch : ++branch) +
                           "\r\nMax-Forwards: 70\r\nFrom: <sip:bob@example.com>;tag=" + tag +
                           "\r\nTo: <sip:alice@example.com>" + (ourTag.empty() ? "" : ";tag=" + ourTag) +
                           "\r\nCall-ID: " + callId + "\r\nCSeq: " + std::to_string(number) + " " + method +
                           "\r\nContact: <sip:bob@192.0.2.5:5060>\r\n" + extraHeaders;
        if (!body.empty())
            text += "Content-Type: " + contentType + "\r\n";
        return text + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    }
};

// The phone user agent's part: it takes each incoming call that the call user agent announces.
struct IncomingCalls
{
    explicit IncomingCalls(UserAgent& ua) : userAgent(&ua) { arm(); }
    IncomingCalls(const IncomingCalls&) = delete;
    IncomingCalls& operator=(const IncomingCalls&) = delete;

    void arm()
    {
        userAgent->setIncomingCallNotification(qor::make_fun_message(QOR_LOCATION, qor::callback<void()>([this] {
                                                                         incoming.push_back(
                                                                             userAgent->nextIncomingCall());
                                                                         arm();
                                                                     })));
    }

    UserAgent* userAgent;
    std::vector<qor::auto_ptr<IncomingCall>> incoming;
};

// The call user agent on the test agent, bob's side of the dialog and the calls he made.
struct CallAgent
{
    explicit CallAgent(qor::auto_ptr<Settings> settings = callSettings()) : agent(std::move(settings)) {}

    // The peer's request; false when the text does not parse.
    bool deliver(const std::string& text)
    {
        const bool parsed = agent.deliverRequestText(text);
        agent.run();
        return parsed;
    }
    // The peer calls us, with an SDP offer unless `body` is empty; the incoming call made of it.
    IncomingCall* invite(const std::string& body = offerSdp, const std::string& extraHeaders = "",
                         const std::string& contentType = "application/sdp")
    {
        const size_t before = calls.incoming.size();
        if (!deliver(peer.request("INVITE", extraHeaders, body, contentType)) || calls.incoming.size() != before + 1)
            return nullptr;
        return calls.incoming.back().get();
    }
    // Our tag, from the last response sent to the peer.
    void learnOurTag()
    {
        for (size_t i = agent.sent().size(); i-- > 0;) {
            const qor::xml::tree& sent = *agent.sent()[i].tree;
            if (text_of(sent.name) != "Response")
                continue;
            peer.ourTag = attribute_of(headersOf(sent).children.get("To").children.get("Params"), "tag");
            return;
        }
    }
    // The incoming call with its offer accepted and the ACK delivered: an established call.
    qor::auto_ptr<Call> establish(const std::string& extraHeaders = "")
    {
        IncomingCall* call = invite(offerSdp, extraHeaders);
        if (!call)
            return {};
        qor::auto_ptr<Call> accepted = call->accept(sdpOf(answerSdp), "Test", {});
        agent.run();
        learnOurTag();
        deliver(peer.request("ACK"));
        return accepted;
    }

    // The codes of the responses sent but the layer's 100, oldest first; with `method`, only those to requests
    // of that method.
    std::vector<std::string> responseCodes(const std::string& method = "") const
    {
        std::vector<std::string> out;
        for (const auto& sent : agent.sent()) {
            if (text_of(sent.tree->name) != "Response")
                continue;
            const std::string cseqMethod = attribute_of(headersOf(*sent.tree).children.get("CSeq"), "method");
            if ((method.empty() || cseqMethod == method) && attribute_of(*sent.tree, "code") != "100")
                out.push_back(attribute_of(*sent.tree, "code"));
        }
        return out;
    }
    // The last response sent with the code.
    const qor::xml::tree* lastResponse(const std::string& code) const { return agent.lastSent(code); }

    TestUserAgent agent;
    Peer peer;
    IncomingCalls calls{agent.ua};
};

// Counts the posts of a one-shot observer, registering it again each time.
template <typename Target>
struct Watch
{
    Watch(Target& watched, void (Target::*arming)(qor::callback<void()>)) : target(&watched), arm(arming) { rearm(); }
    void rearm()
    {
        (target->*arm)([this] {
            ++count;
            rearm();
        });
    }

    Target* target;
    void (Target::*arm)(qor::callback<void()>);
    int count = 0;
};
} // namespace Sip::Test

/*
 * Drives NuvelClientTransport through scripted sockets and a manual clock, with each test speaking
 * the relay's side of the conversation. Frames are built as text, often around a SIP message
 * turned into XML, and handed to the transport as socket reads; the tests then look at its state,
 * the bytes it wrote, the trees it passed up and the incidents it logged. Most tests start from a
 * fixture that connects, asks for the call and, where needed, pushes an INVITE to reach Ready.
 * Time moves when a test advances the clock, so retransmissions and reconnect pauses can be
 * checked to the millisecond. The XML cases edit the serialized INVITE by searching for exact
 * text, so they depend on how the reader writes it.
 */
#include "siphone/NuvelClientTransport.h"

#include "qor_test_incidents.h"
#include "qor_test_sip_transport.h"

#include "sip/qor_net_sip_layer_message.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace
{
using State = NuvelClientTransport::State;
using std::chrono::milliseconds;
namespace layer = qor::network::sip::layer;

// Copies by the stated size, so the text needs no terminating null and the result can outlive the
// tree it came from.
std::string str(qor::array_const_ref<char> text)
{
    return std::string(text.data(), size_t(text.size()));
}

// Builds one message as the relay or the tunnel puts it on the wire. With no headers and an empty
// body, TUNNEL-LOST becomes "TUNNEL-LOST\r\nContent-Length: 0\r\n\r\n". The length counts the
// bytes of the body alone. Passing false for withLength leaves the header out, for the case where
// the receiver has to find the end of the body without it.
std::string frame(const std::string& name, const std::vector<std::string>& headers, const std::string& body,
                  bool withLength = true)
{
    std::string out = name + "\r\n";
    for (const std::string& header : headers)
        out += header + "\r\n";
    if (withLength)
        out += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    return out + "\r\n" + body;
}

// A SIP message as the SIP reader makes it, as XML text.
std::string sipXml(const std::string& text)
{
    layer::message::reader reader;
    layer::message::raw_message_queue queue;
    qor::array_const_ref<char> input(text.data(), int32_t(text.size()));
    reader.feed(queue, input);
    // An ASSERT cannot be used in a function that returns a value, so a message that was not read
    // is recorded as a failure here and the next line returns an empty string instead of touching
    // a missing tree.
    EXPECT_FALSE(queue.empty());
    return queue.empty() || !queue.front()->tree ? std::string() : str(queue.front()->tree->to_string(true));
}

// Several tests search the XML made from this text for values such as c1, the CSeq number 1 and
// 192.0.2.9. Changing a value here means changing their search strings too.
const std::string inviteText = "INVITE sip:bob@192.0.2.1 SIP/2.0\r\n"
                               "Via: SIP/2.0/UDP 192.0.2.9:5060;branch=z9hG4bK1\r\n"
                               "From: <sip:alice@example.com>;tag=a\r\nTo: <sip:bob@example.com>\r\n"
                               "Call-ID: c1\r\nCSeq: 1 INVITE\r\nContact: <sip:alice@192.0.2.9>\r\n"
                               "Content-Length: 0\r\n\r\n";

// A transport on the scripted sockets and the manual clock; the test plays the relay.
struct Tunnel
{
    // The default local address is loopback, which the test of the relay's own channel addresses
    // depends on. A test that needs an ordinary local address passes one in.
    explicit Tunnel(qor::network::address local = qor::test::loopback(40000))
    {
        // Both socket settings have to be in place before the transport is made, because it
        // connects without being asked: after the run_ready() below it is already Initialized.
        world.factory->initial_flags = 0;
        world.factory->initial_local_endpoint = local;
        transport = qor::make_shared<NuvelClientTransport>(world.communicator, layer::abstract_transport::parameters(),
                                                           2, qor::network::address::parse("192.0.2.50:8443"), "sel-1",
                                                           "alice", "secret", "Tunnel");
        // The callbacks capture this and move what they get into the vectors, so the fixture has
        // to stay at one address for as long as the transport can call back.
        transport->on_request = qor::callback<void(qor::auto_ptr<qor::xml::tree>)>(
            [this](qor::auto_ptr<qor::xml::tree> t) { requests.push_back(std::move(t)); });
        transport->on_response = qor::callback<void(qor::auto_ptr<qor::xml::tree>)>(
            [this](qor::auto_ptr<qor::xml::tree> t) { responses.push_back(std::move(t)); });
        transport->on_channel_addresses =
            qor::callback<void(qor::auto_ptr<layer::abstract_transport::channel_addresses_info>)>(
                [this](qor::auto_ptr<layer::abstract_transport::channel_addresses_info> info) {
                    reports.push_back(std::move(info));
                });
        transport->setStateObserver(qor::callback<void()>([this] { ++observed; }));
        world.clock.run_ready();
    }
    // Notifications stop first, so the state change made by shutDown() does not reach the
    // observer. The last run_ready() lets queued work finish while world still exists, since
    // members are destroyed after this body.
    ~Tunnel()
    {
        transport->stopStateNotifications();
        transport->shutDown();
        transport = {};
        world.clock.run_ready();
    }

    // The newest socket, so after a reconnect the helpers below speak on the new connection
    // without further care. At least one socket must have been made.
    qor::test::scripted_platform& relay() { return *world.factory->made.back(); }
    void say(const std::string& bytes)
    {
        // One call stands for one read by the transport: the bytes are queued, the socket signals
        // a change, and the queued work runs before the call returns. The tests that split frames
        // rely on this.
        relay().incoming.push_back(bytes);
        relay().change(0);
        world.clock.run_ready();
    }
    // The relay closes the connection.
    void drop()
    {
        // An empty entry is how the script shows the end of the connection, so say() with an empty
        // string would do the same.
        relay().incoming.push_back(std::string());
        relay().change(0);
        world.clock.run_ready();
    }
    // Returns what was written since the last call and empties the record, so a second call with
    // nothing sent between gives an empty string. It reads the newest socket, so bytes left on an
    // earlier connection are out of reach after a reconnect.
    std::string take()
    {
        world.clock.run_ready();
        std::string out;
        out.swap(relay().written);
        return out;
    }
    void advance(int ms) { world.clock.advance(milliseconds(ms)); }
    // Asked for the call, the first request taken.
    void waiting()
    {
        transport->wantIncomingCall();
        take();
    }
    // The pushed INVITE is what moves the transport from WantIncomingCall to Ready. Its tree is
    // dropped here, so a test counts requests from zero, while anything written meanwhile is left
    // for the test to take.
    void ready()
    {
        waiting();
        say(frame("SIP-MESSAGE", {}, sipXml(inviteText)));
        requests.clear();
    }

    // Declared first and therefore destroyed last, so the sockets and the clock outlive the
    // transport that uses them.
    qor_test::sip::scripted_world world;
    qor::shared_ptr<NuvelClientTransport> transport;
    std::vector<qor::auto_ptr<qor::xml::tree>> requests;
    std::vector<qor::auto_ptr<qor::xml::tree>> responses;
    std::vector<qor::auto_ptr<layer::abstract_transport::channel_addresses_info>> reports;
    int observed = 0;
};

// The exact bytes of an unauthenticated request. Retransmissions and the request after a paused
// reconnect are compared with it whole, so they must keep id 1 and the order of the headers.
const std::string firstRequest =
    "WANT-INCOMING-CALL\r\nRequestId: 1\r\nSelector: sel-1\r\nVersion: 2.0\r\nContent-Length: 0\r\n\r\n";
// Answers request 1. Once request 2 is out, the same text serves as a late challenge to an earlier
// request.
const std::string challenge =
    frame("WANT-INCOMING-CALL-UNAUTHORIZED",
          {"RequestId: 1", "Authenticate: Digest realm=\"relay\", nonce=\"n1\", qop=\"auth\""}, "");

TEST(NuvelClientTransport, ConnectsAndWaitsToBeAskedThenAsksWithTheExactFirstRequest)
{
    Tunnel t;
    EXPECT_EQ(t.transport->state(), State::Initialized);
    // Being connected sends nothing by itself; the request waits for wantIncomingCall().
    EXPECT_EQ(t.take(), "");
    t.transport->wantIncomingCall();
    EXPECT_EQ(t.transport->state(), State::WantIncomingCall);
    EXPECT_EQ(t.take(), firstRequest);
    // Asking again while waiting does nothing.
    t.transport->wantIncomingCall();
    EXPECT_EQ(t.take(), "");
}

TEST(NuvelClientTransport, AnAcceptedChallengeIsAnsweredWithAuthorizationBeforeTheNextRequestId)
{
    Tunnel t;
    t.waiting();
    t.say(challenge);
    const std::string second = t.take();
    // rfind with position 0 can match at the very start alone, so this is a prefix check: the
    // Authorization header comes directly after the message name.
    EXPECT_EQ(
        second.rfind("WANT-INCOMING-CALL\r\nAuthorization: Digest username=\"alice\",realm=\"relay\",nonce=\"n1\"", 0),
        0u)
        << second;
    const size_t authorization = second.find("Authorization: ");
    const size_t id = second.find("\r\nRequestId: 2\r\nSelector: sel-1\r\nVersion: 2.0\r\nContent-Length: 0\r\n\r\n");
    EXPECT_NE(id, std::string::npos) << second;
    EXPECT_LT(authorization, id);
    // The value of cnonce is not compared, just its place after qop. The count 00000001 below
    // marks the first use of nonce n1.
    EXPECT_NE(second.find(",uri=\"sel-1\",qop=auth,cnonce="), std::string::npos) << second;
    EXPECT_NE(second.find(",nc=00000001,"), std::string::npos) << second;
    EXPECT_EQ(t.transport->requestId(), 2);
}

TEST(NuvelClientTransport, ChallengesThatCannotBeAnsweredEndInError)
{
    struct Case
    {
        std::vector<std::string> headers;
        // The rest of the log line after the method's name, which the check below puts in front;
        // hence the leading line break.
        const char* log;
    };
    // The cases go in order through a missing challenge, a missing id, an id that was never sent,
    // an id with trailing text, and a digest algorithm the transport does not answer. Id 0 is an
    // error although it is below the current id, unlike id 1 arriving while request 2 is
    // outstanding, which is ignored.
    const std::vector<Case> cases = {
        {{"RequestId: 1"}, "\nRequest Id or Authenticate header is missing; reporting error."},
        {{"Authenticate: Digest realm=\"r\", nonce=\"n\""},
         "\nRequest Id or Authenticate header is missing; reporting error."},
        {{"RequestId: 0", "Authenticate: Digest realm=\"r\", nonce=\"n\""},
         "\nUnexpected Request Id; reporting error."},
        {{"RequestId: 1x", "Authenticate: Digest realm=\"r\", nonce=\"n\""},
         "\nUnexpected Request Id; reporting error."},
        {{"RequestId: 1", "Authenticate: Digest realm=\"r\", nonce=\"n\", algorithm=SHA-256"},
         "\nFailed to authenticate with the server; reporting error."},
    };
    for (const Case& c : cases) {
        // Made before the tunnel, so it is listening during connection and is still there when the
        // tunnel shuts down.
        qor_test::incident_recorder log;
        Tunnel t;
        t.waiting();
        t.say(frame("WANT-INCOMING-CALL-UNAUTHORIZED", c.headers, ""));
        EXPECT_EQ(t.transport->state(), State::Error) << c.headers[0];
        EXPECT_EQ(log.count(std::string("NuvelClientTransport::wantIncomingCallUnauthorized") + c.log), 1)
            << c.headers[0];
    }
}

TEST(NuvelClientTransport, ALaterChallengeIsTakenWhenStaleAndRefusedWhenItRepeatsAnUnusedNonce)
{
    Tunnel t;
    t.waiting();
    t.say(challenge);
    t.take();
    // An earlier request's challenge is ignored, and the retransmission it stopped stays stopped.
    t.say(challenge);
    // Five seconds would cover several repeats, the first of which comes 320 ms after a request,
    // so silence here shows that the ignored challenge did not start them again.
    t.advance(5000);
    EXPECT_EQ(t.take(), "");
    EXPECT_EQ(t.transport->state(), State::WantIncomingCall);
    // Request 2 answered nonce n1. This challenge brings n2 marked stale, so request 3 answers it.
    // The next challenge repeats n2 without stale, and answering the same nonce again would not
    // help, so the tunnel ends in Error.
    t.say(frame("WANT-INCOMING-CALL-UNAUTHORIZED",
                {"RequestId: 2", "Authenticate: Digest realm=\"relay\", nonce=\"n2\", qop=\"auth\", stale=true"}, ""));
    EXPECT_NE(t.take().find("RequestId: 3"), std::string::npos);
    t.say(frame("WANT-INCOMING-CALL-UNAUTHORIZED",
                {"RequestId: 3", "Authenticate: Digest realm=\"relay\", nonce=\"n2\", qop=\"auth\""}, ""));
    EXPECT_EQ(t.transport->state(), State::Error);
}

TEST(NuvelClientTransport, TheRequestIsRepeatedWhileTheRelayIsSilentUntilTheLimit)
{
    qor_test::incident_recorder log;
    Tunnel t;
    t.transport->wantIncomingCall();
    std::vector<int> sentAt;
    // Each step takes what was written at this moment and then moves 10 ms, so the recorded times
    // are exact for any gap that is a multiple of 10.
    for (int now = 0; now <= 20200; now += 10) {
        if (t.take() == firstRequest)
            sentAt.push_back(now);
        if (t.transport->state() == State::Error)
            break;
        t.advance(10);
    }
    // The gaps double: 320, 640, 1280, 2560, 5120. The next would be 10240 and fall at 20160,
    // which is why the loop runs to 20200; by then the transport has given up instead of sending a
    // seventh request.
    EXPECT_EQ(sentAt, (std::vector<int>{0, 320, 960, 2240, 4800, 9920}));
    EXPECT_EQ(t.transport->state(), State::Error);
    EXPECT_EQ(log.count("NuvelClientTransport::writeWantIncomingCall\nNo response to WANT-INCOMING-CALL; reporting "
                        "error."),
              1);
}

TEST(NuvelClientTransport, AnyByteFromTheRelayStopsTheRetransmission)
{
    Tunnel t;
    t.waiting();
    // Four bytes make no complete message, yet they show that the relay is there. The 30 seconds
    // that follow are longer than the limit in the test above, and neither a repeat nor an error
    // comes.
    t.say("WANT");
    t.advance(30000);
    EXPECT_EQ(t.take(), "");
    EXPECT_EQ(t.transport->state(), State::WantIncomingCall);
}

TEST(NuvelClientTransport, APingIsASipMessageWithALineBreakAndStopsQuietlyAtTheLimit)
{
    Tunnel t;
    t.ready();
    t.take();
    // In Ready the same call sends a ping instead of a request. Its body is one line break, so
    // Content-Length is 2 and the text ends in three line breaks, two of them closing the header.
    t.transport->wantIncomingCall();
    EXPECT_EQ(t.take(), "SIP-MESSAGE\r\nSelector: sel-1\r\nVersion: 2.0\r\nContent-Length: 2\r\n\r\n\r\n");
    t.advance(30000);
    // An unanswered ping leaves the tunnel in Ready, whereas an unanswered WANT-INCOMING-CALL ends
    // in Error.
    EXPECT_EQ(t.transport->state(), State::Ready);
}

TEST(NuvelClientTransport, FramesAreTakenWhateverTheReadsSplitThem)
{
    const std::string sip = sipXml(inviteText);
    const std::string one = frame("SIP-MESSAGE", {"Selector: x"}, sip);
    struct Case
    {
        std::vector<std::string> reads;
        // Before the last read, and after it.
        size_t early;
        // The sixth case shows the two counts apart: its first read holds a whole frame and 7
        // bytes of the next, so one request is out early and two at the end.
        size_t delivered;
    };
    const std::vector<Case> cases = {
        {{one}, 0, 1},
        {{one.substr(0, 10), one.substr(10, 20), one.substr(30)}, 0, 1},
        // The header's end split between its two line breaks.
        {{one.substr(0, one.find("\r\n\r\n") + 2), one.substr(one.find("\r\n\r\n") + 2)}, 0, 1},
        {{one.substr(0, one.size() - 1), one.substr(one.size() - 1)}, 0, 1},
        {{one + one}, 0, 2},
        {{one + one.substr(0, 7), one.substr(7)}, 1, 2},
        // Without Content-Length the body is what the read brought.
        {{frame("SIP-MESSAGE", {}, sip, false)}, 0, 1},
    };
    for (const Case& c : cases) {
        Tunnel t;
        t.waiting();
        for (size_t i = 0; i < c.reads.size(); ++i) {
            t.say(c.reads[i]);
            // The early count must hold after every read except the last, so a frame handed on
            // before its final byte would show up here.
            if (i + 1 < c.reads.size()) {
                EXPECT_EQ(t.requests.size(), c.early) << i;
            }
        }
        EXPECT_EQ(t.requests.size(), c.delivered) << c.reads[0];
        EXPECT_EQ(t.transport->state(), State::Ready);
        // Nothing may stay behind once the last frame is taken, or it would be read as the start
        // of the next one.
        EXPECT_EQ(t.transport->bufferedBytes(), 0);
    }
}

TEST(NuvelClientTransport, MalformedHeadersAndLengthsEndInError)
{
    struct Case
    {
        std::string bytes;
        const char* log;
    };
    const char* header = "NuvelClientTransport::isCompleteMessage\nInvalid header format; reporting error.";
    const char* length =
        "NuvelClientTransport::isCompleteMessage\nInvalid Content-Length header value; reporting error.";
    // The first four break the header: an empty name line, a line without a colon, a header
    // without a value and a blank header name. Then come lengths that are negative, not wholly
    // digits, and one past the largest 32-bit signed number, 2147483647. The last two are
    // well-formed frames with an unknown name or a body that is not XML, and for them just the
    // state is checked.
    const std::vector<Case> cases = {
        {"\r\nRequestId: 1\r\n\r\n", header},
        {"SIP-MESSAGE\r\nSelector\r\n\r\n", header},
        {"SIP-MESSAGE\r\nSelector:\r\n\r\n", header},
        {"SIP-MESSAGE\r\n : x\r\n\r\n", header},
        {"SIP-MESSAGE\r\nContent-Length: -1\r\n\r\n", length},
        {"SIP-MESSAGE\r\nContent-Length: 12a\r\n\r\n", length},
        {"SIP-MESSAGE\r\nContent-Length: 2147483648\r\n\r\n", length},
        {frame("BOGUS", {}, ""), nullptr},
        {frame("SIP-MESSAGE", {}, "not xml"), nullptr},
    };
    for (const Case& c : cases) {
        qor_test::incident_recorder log;
        Tunnel t;
        t.waiting();
        t.say(c.bytes);
        EXPECT_EQ(t.transport->state(), State::Error) << c.bytes;
        if (c.log) {
            EXPECT_EQ(log.count(c.log), 1) << c.bytes;
        }
        // A protocol error is not retried by itself.
        t.advance(5000);
        EXPECT_EQ(t.transport->state(), State::Error);
    }
}

TEST(NuvelClientTransport, AMebibyteMayWaitUnconsumedButNotOneByteMore)
{
    // The value is both the number of bytes beyond the limit and the number of log entries
    // expected.
    for (int32_t extra : {0, 1}) {
        qor_test::incident_recorder log;
        Tunnel t;
        t.waiting();
        // The promised body is longer than the buffer may grow, so the message never completes and
        // the bytes stay unconsumed. The header goes out on top of maximumBuffered without causing
        // an error, so it does not count towards the limit.
        const std::string head = "SIP-MESSAGE\r\nContent-Length: 2000000\r\n\r\n";
        std::string bytes = head + std::string(size_t(NuvelClientTransport::maximumBuffered), 'x');
        // Pieces of 65536 bytes; the first one carries the whole header, so it is read long before
        // the limit is near.
        for (size_t at = 0; at < bytes.size(); at += 1 << 16)
            t.say(bytes.substr(at, 1 << 16));
        EXPECT_EQ(t.transport->state(), State::WantIncomingCall);
        if (extra)
            t.say("y");
        EXPECT_EQ(t.transport->state(), extra ? State::Error : State::WantIncomingCall);
        EXPECT_EQ(log.count("NuvelClientTransport::socketCanRead\nIncoming message too large."), extra);
    }
}

TEST(NuvelClientTransport, WhatTheRelaySaysActsOnlyInTheStatesWhereItMeansSomething)
{
    {
        Tunnel t;
        // Not yet asked: the call and its absence are dropped.
        t.say(frame("SIP-MESSAGE", {}, sipXml(inviteText)) + frame("NO-INCOMING-CALL", {}, "<Body/>"));
        EXPECT_EQ(t.transport->state(), State::Initialized);
        EXPECT_TRUE(t.requests.empty());
    }
    {
        qor_test::incident_recorder log;
        Tunnel t;
        t.waiting();
        // The body is kept byte for byte, so a caller can read the reason for the missed call from
        // it afterwards.
        const std::string body = "<Body><IncomingCalls><Call CallId=\"c1\" MissedReason=\"AnsweredElsewhere\"/>"
                                 "</IncomingCalls></Body>";
        t.say(frame("NO-INCOMING-CALL", {}, body));
        EXPECT_EQ(t.transport->state(), State::NoIncomingCall);
        EXPECT_EQ(str(t.transport->noIncomingCallBody()), body);
        EXPECT_EQ(log.count("NuvelClientTransport::enteredState\nState NoIncomingCall or Error; closing connection."),
                  1);
        // NoIncomingCall is final: a network change opens no second socket, which the count of
        // made sockets confirms. Error after a bad message is different and can be left this way.
        t.transport->do_network_parameters_changed();
        EXPECT_EQ(t.transport->state(), State::NoIncomingCall);
        EXPECT_EQ(log.count("NuvelClientTransport::socketReconnect\nAlready in the final state."), 1);
        EXPECT_EQ(t.world.factory->made.size(), 1u);
    }
    {
        Tunnel t;
        t.ready();
        // Once a call has come, word that there is none is ignored, while TUNNEL-LOST still takes
        // effect.
        t.say(frame("NO-INCOMING-CALL", {}, ""));
        EXPECT_EQ(t.transport->state(), State::Ready);
        t.say(frame("TUNNEL-LOST", {}, ""));
        EXPECT_EQ(t.transport->state(), State::TunnelLost);
    }
}

TEST(NuvelClientTransport, AReceivedSipMessageReachesTheSipLayerMarkedAsUdpFromTheRelay)
{
    Tunnel t;
    t.waiting();
    t.say(frame("SIP-MESSAGE", {}, sipXml(inviteText)));
    EXPECT_EQ(t.transport->state(), State::Ready);
    ASSERT_EQ(t.requests.size(), 1u);
    const qor::xml::tree& root = *t.requests[0];
    EXPECT_EQ(str(root.attributes.get("transport").value), "udp");
    EXPECT_EQ(str(root.attributes.get("port").value), "8443");
    EXPECT_EQ(str(root.attributes.get("localhost").value), "127.0.0.1");
    EXPECT_EQ(str(root.attributes.get("localport").value), "40000");
    const std::string response = "SIP/2.0 200 OK\r\nVia: SIP/2.0/UDP 127.0.0.1:40000;branch=z9hG4bK2\r\n"
                                 "From: <sip:a@b>;tag=1\r\nTo: <sip:c@d>;tag=2\r\nCall-ID: c2\r\nCSeq: 2 "
                                 "OPTIONS\r\nContent-Length: 0\r\n\r\n";
    // The same kind of frame carries responses; the content of the tree decides that this one goes
    // to on_response.
    t.say(frame("SIP-MESSAGE", {}, sipXml(response)));
    EXPECT_EQ(t.responses.size(), 1u);
}

TEST(NuvelClientTransport, TreesThatTheSipReaderWouldNeverMakeAreDropped)
{
    const std::string good = sipXml(inviteText);
    // Changes the first occurrence. If the text is not found, the failure names it, and replace()
    // then throws because the position is past the end.
    auto replaced = [&](const std::string& from, const std::string& to) {
        std::string out = good;
        const size_t at = out.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        return out.replace(at, from.size(), to);
    };
    const size_t callId = good.find("<Call-ID");
    // "</Call-ID>" is 10 characters long, so the cut removes the element with its closing tag and
    // leaves the XML well formed.
    const std::string withoutCallId = good.substr(0, callId) + good.substr(good.find("</Call-ID>") + 10);
    struct Case
    {
        std::string body;
        bool delivered;
    };
    // &#13;&#10; becomes a real line break once the XML is parsed, which in a method or header
    // value would start a new header line; in the body it is ordinary content and passes. In the
    // Message case the old and new names are equally long, so the last 8 characters are still
    // "Request>" and can be replaced to keep the tags matching.
    const std::vector<Case> cases = {
        {good, true},
        {withoutCallId, false},
        {replaced("method=\"INVITE\"", "method=\"IN&#13;&#10;VITE\""), false},
        {replaced(">c1<", ">c1&#13;&#10;X-Injected: 1<"), false},
        {replaced(">c1<", ">c1&#0;<"), false},
        {replaced("<Request", "<Message").replace(good.size() - 8, 8, "Message>"), false},
        {replaced("</Headers>", "</Headers><Body>v=0&#13;&#10;</Body>"), true},
    };
    for (const Case& c : cases) {
        Tunnel t;
        t.waiting();
        t.say(frame("SIP-MESSAGE", {}, c.body));
        EXPECT_EQ(t.requests.size(), c.delivered ? 1u : 0u) << c.body;
        // Dropping such a tree is not a protocol error: the frame still counts as the relay's
        // answer and the tunnel becomes Ready. A body that is not XML at all ends in Error
        // instead.
        EXPECT_EQ(t.transport->state(), State::Ready) << c.body;
    }
}

// One edit of the good INVITE: the first occurrence of from is replaced by to, and an empty from
// leaves the message as it is. The text in what names the row in a failure.
struct MatchedFieldRow
{
    const char* what;
    std::string from;
    std::string to;
    bool delivered;
};

// What the SIP layer matches and answers on comes as the SIP reader gives it, or the tree is dropped: a CSeq
// with its number, a Via with its host, URIs of the reader's schemes with their parts.
TEST(NuvelClientTransport, TreesWithoutWhatTheSipLayerMatchesOnAreDropped)
{
    const std::string good = sipXml(inviteText);
    // The CSeq rows mark the range: 2147483647 is accepted and 2147483648 is not, and a plus sign
    // is refused although the number after it would fit. A tel URI passes without a host because
    // its number stands in user, while a sip URI needs one.
    const std::vector<MatchedFieldRow> rows = {
        {"as read", "", "", true},
        {"a CSeq without a number", ">1<", ">one<", false},
        {"a CSeq past 2^31", ">1<", ">2147483648<", false},
        {"a CSeq of the largest number", ">1<", ">2147483647<", true},
        {"a CSeq with a sign", ">1<", ">+1<", false},
        {"a CSeq without a method", "<CSeq method=\"INVITE\">", "<CSeq>", false},
        {"a Via without a host", " host=\"192.0.2.9\"", "", false},
        {"a Via without a transport", " transport=\"UDP\"", "", false},
        {"a Contact without a scheme", "<Uri scheme=\"sip\" user=\"alice\" host=\"192.0.2.9\"/>",
         "<Uri user=\"alice\" host=\"192.0.2.9\"/>", false},
        {"a SIP URI without a host", "<Uri scheme=\"sip\" user=\"bob\" host=\"example.com\"/>",
         "<Uri scheme=\"sip\" user=\"bob\"/>", false},
        {"a URI of a scheme the reader gives no parts of", "<Uri scheme=\"sip\" user=\"bob\" host=\"example.com\"/>",
         "<Uri scheme=\"siportp\" user=\"bob\" host=\"example.com\"/>", false},
        {"a tel URI", "<Uri scheme=\"sip\" user=\"bob\" host=\"example.com\"/>",
         "<Uri scheme=\"tel\" user=\"+15551234\"/>", true},
    };
    for (const MatchedFieldRow& row : rows) {
        std::string body = good;
        if (!row.from.empty()) {
            const size_t at = body.find(row.from);
            // Stops the test if the reader's output no longer holds the searched text; otherwise
            // the row would test an unchanged message.
            ASSERT_NE(at, std::string::npos) << row.what << "\n" << body;
            body.replace(at, row.from.size(), row.to);
        }
        Tunnel t;
        t.waiting();
        t.say(frame("SIP-MESSAGE", {}, body));
        EXPECT_EQ(t.transport->state(), State::Ready) << row.what;
        EXPECT_EQ(t.requests.size(), row.delivered ? 1u : 0u) << row.what << "\n" << body;
    }
}

TEST(NuvelClientTransport, OverLoopbackTheRelaysAddressesServeUntilAMessageComesWithoutThem)
{
    Tunnel t;
    t.waiting();
    t.world.clock.run_ready();
    // Connecting may already have reported the socket's addresses, so the count starts afresh
    // before the first message.
    t.reports.clear();
    std::string body = sipXml(inviteText);
    const std::string real = "<RealChannelAddresses><Local Name=\"\" OriginalName=\"\" Ip=\"203.0.113.7\" "
                             "Port=\"5070\"/><Mapped Ip=\"203.0.113.8\" Port=\"5071\"/><Remote Ip=\"198.51.100.1\" "
                             "Port=\"8443\"/></RealChannelAddresses>";
    // Placed before the last closing tag, which makes it the last child of the root, beside the
    // headers and not inside them.
    body.insert(body.rfind("</Request>"), real);
    t.say(frame("SIP-MESSAGE", {}, body));
    ASSERT_EQ(t.reports.size(), 1u);
    EXPECT_EQ(str(t.reports[0]->addresses.local.text()), "203.0.113.7:5070");
    EXPECT_EQ(str(t.reports[0]->addresses.public_address.text()), "203.0.113.8:5071");
    EXPECT_EQ(str(t.reports[0]->addresses.remote.text()), "198.51.100.1:8443");
    // The same addresses again are no news.
    t.say(frame("SIP-MESSAGE", {}, body));
    EXPECT_EQ(t.reports.size(), 1u);
    t.say(frame("SIP-MESSAGE", {}, sipXml(inviteText)));
    ASSERT_EQ(t.reports.size(), 2u);
    EXPECT_EQ(str(t.reports[1]->addresses.local.text()), "127.0.0.1:40000");
    EXPECT_FALSE(t.transport->usesRealChannelAddresses());
    t.say(frame("SIP-MESSAGE", {}, body));
    EXPECT_EQ(t.reports.size(), 2u);
}

TEST(NuvelClientTransport, SentMessagesLookAsIfTheyLeftOverUdpFromTheTunnelsAddress)
{
    Tunnel t(qor::network::address::parse("192.0.2.10:40001"));
    // With a local address that is not loopback, the socket's own address serves from the start.
    EXPECT_FALSE(t.transport->usesRealChannelAddresses());
    const std::string request = "OPTIONS sip:relay SIP/2.0\r\nVia: SIP/2.0/TCP h:1;branch=z9hG4bKx\r\n"
                                "Max-Forwards: 3\r\nFrom: <sip:a@b>;tag=1\r\nTo: <sip:c@d>\r\nCall-ID: o1\r\n"
                                "CSeq: 1 OPTIONS\r\nContact: <sip:a>\r\nContact: <sip:a@198.51.100.2:6000;x=1>\r\n"
                                "Content-Length: 0\r\n\r\n";
    // A Contact without scheme, host and port, and a Warning without host, as the SIP layer may hand them over.
    std::string xml = sipXml(request);
    // The reader takes "sip:a" as a host named a. That element is swapped for an empty Uri to get
    // a Contact with every part missing.
    const std::string bare = "<Uri scheme=\"sip\" host=\"a\"/>";
    xml.replace(xml.find(bare), bare.size(), "<Uri/>");
    xml.insert(xml.find("<Content-Length>"), "<Warning-List><Warning code=\"399\" text=\"note\"/></Warning-List>");
    auto tree = [](const std::string& text) {
        qor::auto_ptr<qor::xml::tree> out(new qor::xml::tree);
        out->parse(qor::array_const_ref<char>(text.data(), int32_t(text.size())));
        return out;
    };
    // Before Ready nothing goes.
    t.transport->send(tree(xml));
    EXPECT_EQ(t.take(), "");
    t.ready();
    t.take();
    t.transport->send(tree(xml));
    const std::string sent = t.take();
    ASSERT_EQ(sent.rfind("SIP-MESSAGE\r\nSelector: sel-1\r\nVersion: 2.0\r\nContent-Length: ", 0), 0u) << sent;
    qor::xml::tree body;
    // The first blank line ends the header, and skipping its 4 characters leaves the body alone.
    const std::string carried = sent.substr(sent.find("\r\n\r\n") + 4);
    ASSERT_TRUE(body.parse(qor::array_const_ref<char>(carried.data(), int32_t(carried.size()))));
    const qor::xml::tree& headers = body.children.get("Headers");
    // The request went in with 3, so the tunnel sets this value anew instead of counting it down.
    EXPECT_EQ(str(headers.children.get("Max-Forwards").text), "70");
    const qor::xml::tree& via = headers.children.get("Via-List").children[0];
    EXPECT_EQ(str(via.attributes.get("transport").value), "UDP");
    EXPECT_EQ(str(via.attributes.get("host").value), "192.0.2.10");
    EXPECT_EQ(str(via.attributes.get("port").value), "40001");
    // Presence is checked by index, since rport is expected without regard to its value. The
    // branch below must survive the rewrite, because SIP matches a response to its request by it.
    EXPECT_TRUE(via.children.get("Params").attributes.find_index("rport") <
                via.children.get("Params").attributes.size());
    EXPECT_EQ(str(via.children.get("Params").attributes.get("branch").value), "z9hG4bKx");
    const qor::xml::trees& contacts = headers.children.get("Contact-List").children;
    ASSERT_EQ(contacts.size(), 2);
    // The empty Uri gets scheme, host and port from the tunnel. The second Contact already has its
    // own host and port and keeps them; just its transport is set to udp.
    const qor::xml::tree& completed = contacts[0].children.get("Uri");
    EXPECT_EQ(str(completed.attributes.get("scheme").value), "sip");
    EXPECT_EQ(str(completed.attributes.get("host").value), "192.0.2.10");
    EXPECT_EQ(str(completed.attributes.get("port").value), "40001");
    EXPECT_EQ(str(completed.children.get("Params").attributes.get("transport").value), "udp");
    const qor::xml::tree& full = contacts[1].children.get("Uri");
    EXPECT_EQ(str(full.attributes.get("host").value), "198.51.100.2");
    EXPECT_EQ(str(full.attributes.get("port").value), "6000");
    EXPECT_EQ(str(full.children.get("Params").attributes.get("transport").value), "udp");
    ASSERT_EQ(headers.children.get("Warning-List").children.size(), 1);
    EXPECT_EQ(str(headers.children.get("Warning-List").children[0].attributes.get("host").value), "192.0.2.10");

    // A response keeps its Vias.
    const std::string response = "SIP/2.0 200 OK\r\nVia: SIP/2.0/TCP h:1;branch=z9hG4bKy\r\nFrom: <sip:a@b>;tag=1\r\n"
                                 "To: <sip:c@d>;tag=2\r\nCall-ID: o2\r\nCSeq: 1 OPTIONS\r\nContact: <sip:z@h>\r\n"
                                 "Content-Length: 0\r\n\r\n";
    // The Vias of a response name the way back that the request came by, so they stay at TCP and
    // h:1. The lower-case udp found below belongs to the Contact, which is still marked.
    t.transport->send(tree(sipXml(response)));
    const std::string answered = t.take();
    EXPECT_NE(answered.find("transport=\"TCP\" host=\"h\" port=\"1\""), std::string::npos) << answered;
    EXPECT_NE(answered.find("transport=\"udp\""), std::string::npos) << answered;
}

TEST(NuvelClientTransport, ADropReconnectsAndResumesWhereTheTunnelWas)
{
    {
        Tunnel t;
        t.waiting();
        t.say(challenge);
        t.take();
        // The relay answered with a message before it dropped: back at once.
        t.drop();
        ASSERT_EQ(t.world.factory->made.size(), 2u);
        EXPECT_EQ(t.transport->state(), State::WantIncomingCall);
        // The request resumes with id 2 and its Authorization, so the challenge need not be
        // repeated. The repeat after 320 ms shows that the retransmission timing starts over on
        // the new connection.
        const std::string again = t.take();
        EXPECT_EQ(again.rfind("WANT-INCOMING-CALL\r\nAuthorization: Digest username=", 0), 0u) << again;
        EXPECT_NE(again.find("RequestId: 2\r\n"), std::string::npos);
        t.advance(320);
        EXPECT_NE(t.take().find("RequestId: 2\r\n"), std::string::npos);
    }
    {
        Tunnel t;
        t.ready();
        t.take();
        t.drop();
        EXPECT_EQ(t.transport->state(), State::Ready);
        // From Ready the tunnel announces itself on the new connection with a ping, not with
        // another request for the call.
        EXPECT_EQ(t.take(), "SIP-MESSAGE\r\nSelector: sel-1\r\nVersion: 2.0\r\nContent-Length: 2\r\n\r\n\r\n");
    }
}

TEST(NuvelClientTransport, ARelayThatAcceptsAndClosesIsTriedAgainOnlyAfterAPause)
{
    qor_test::incident_recorder log;
    Tunnel t;
    t.waiting();
    // No message came on this connection before it closed, unlike in the test above, so the
    // reconnect has to wait; otherwise a relay that closes at once would be called in a tight
    // loop.
    t.drop();
    EXPECT_EQ(t.world.factory->made.size(), 1u);
    EXPECT_EQ(t.transport->state(), State::Initializing);
    EXPECT_EQ(log.count("NuvelClientTransport::socketCanRead\nSocket read failure.\nWill try again after 1500 "
                        "milliseconds."),
              1);
    // One millisecond before the pause ends there is still one socket; the next millisecond brings
    // the second.
    t.advance(1499);
    EXPECT_EQ(t.world.factory->made.size(), 1u);
    t.advance(1);
    ASSERT_EQ(t.world.factory->made.size(), 2u);
    EXPECT_EQ(t.transport->state(), State::WantIncomingCall);
    EXPECT_EQ(t.take(), firstRequest);
}

TEST(NuvelClientTransport, AFailedConnectIsRetriedAfterAPauseAndShutDownCancelsIt)
{
    qor_test::incident_recorder log;
    qor_test::sip::scripted_world world;
    // Set before the transport is made, because its first attempt comes without being asked. This
    // is why the test builds its own world instead of using the fixture.
    world.factory->refuse = true;
    qor::shared_ptr<NuvelClientTransport> transport = qor::make_shared<NuvelClientTransport>(
        world.communicator, layer::abstract_transport::parameters(), 3, qor::network::address::parse("192.0.2.50:8443"),
        "s", "u", "p", "Tunnel");
    world.clock.run_ready();
    EXPECT_EQ(transport->state(), State::Initializing);
    // Attempts are counted over both lists, and just the growth of the sum matters, so it makes no
    // difference in which list a refused connection leaves its trace.
    const size_t first = world.factory->made.size() + world.factory->remotes.size();
    world.clock.advance(milliseconds(1500));
    world.clock.run_ready();
    EXPECT_GT(world.factory->made.size() + world.factory->remotes.size(), first);
    // A refusal may show when the connection is started or when it completes, and each has its own
    // log line. Their sum must cover the first attempt and its retry.
    EXPECT_GE(log.count("NuvelClientTransport::socketConnected\nFailed to establish connection. Will try again after "
                        "1500 milliseconds.") +
                  log.count("NuvelClientTransport::socketReconnect\nFailed to initiate connection. Will try again "
                            "after 1500 milliseconds."),
              2);
    transport->shutDown();
    const size_t attempts = world.factory->remotes.size();
    // Ten seconds hold six pauses of 1500 ms, so a retry that outlived shutDown() would add to the
    // count.
    world.clock.advance(milliseconds(10000));
    EXPECT_EQ(world.factory->remotes.size(), attempts);
    EXPECT_EQ(transport->state(), State::Error);
    transport = {};
    world.clock.run_ready();
}

TEST(NuvelClientTransport, AfterAProtocolErrorANetworkChangeReturnsToTheStateBeforeIt)
{
    Tunnel t;
    t.ready();
    t.take();
    // A frame with an unknown name ends in Error, but the transport remembers that it was Ready.
    // The network change reconnects, returns there and sends the ping, whose Content-Length is 2.
    t.say(frame("BOGUS", {}, ""));
    EXPECT_EQ(t.transport->state(), State::Error);
    t.transport->do_network_parameters_changed();
    t.world.clock.run_ready();
    EXPECT_EQ(t.transport->state(), State::Ready);
    EXPECT_NE(t.take().find("Content-Length: 2"), std::string::npos);
    EXPECT_GT(t.observed, 0);
}
} // namespace

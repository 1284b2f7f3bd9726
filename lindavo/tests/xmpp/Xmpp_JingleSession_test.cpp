/*
 * Tests Jingle call signalling by the stanzas that go in and come out. In JingleFed the test plays
 * the server and the peers of one account: it feeds in text, runs the scripted clock, and compares
 * short summaries of what the account wrote with the expected list. JinglePair joins two accounts
 * by a relay, so that both ends of a call run the real code. Other tests call the content
 * functions, the relay's text stamping and the user agent directly. Calls belong to the fixtures'
 * vectors, and destroying one is how a test hangs up.
 */
#include "Xmpp_TestCore.h"
#include "qor_test_incidents.h"

#include "xmpp/Xmpp.h"
#include "xmpp/Xmpp_Jingle.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace
{
namespace Jx = Xmpp::JingleXml;
using qor::sdp::session_description;
using qor::xml::tree;
using Xmpp::Call;
using Xmpp::IncomingCall;
using Xmpp::Jingle;
using Xmpp::Test::RecordingCore;
using Xmpp::Test::sdpOf;
using Session = Jingle::Session;
using view = qor::array_const_ref<char>;
using namespace std::chrono_literals;

// Copies by length, so the view needs no terminating zero and the result does not depend on the
// stanza it was read from.
std::string str(view text)
{
    return std::string(text.data(), size_t(text.size()));
}

// A missing attribute reads as an empty string; the rows that drop `senders` compare with "" for
// that reason.
std::string attr(const tree& element, const char* key)
{
    return str(element.attributes.get(key).value.view());
}

std::string pretty(const tree& element)
{
    return str(element.to_pretty_string(2, 0, true));
}

// A jingle text read as the stream reads it: parsed, then normalised to the fixed prefixes.
tree jingleOf(const std::string& text)
{
    tree parsed;
    EXPECT_TRUE(parsed.parse(view(text.data(), int32_t(text.size())))) << text;
    parsed.normalize_namespaces(Xmpp::namespacePrefixes());
    return parsed;
}

// Cuts after the last colon, so "x:conflict" and "conflict" both give "conflict" and the expected
// texts need not know the prefix.
std::string afterColon(view name)
{
    const std::string text = str(name);
    return text.substr(text.rfind(':') == std::string::npos ? 0 : text.rfind(':') + 1);
}

// "result", "error <condition>", "set <action>[ <reason>][ to <jid>]" or the element's name.
std::string summary(const tree& stanza)
{
    const std::string type = attr(stanza, "type");
    if (type == "result")
        return "result";
    if (type == "error") {
        // The condition is taken from the first child of the error element; an error without
        // children gives "error " with nothing after it.
        const tree& error = stanza.children.get("error");
        return "error " + (error.children.empty() ? std::string() : afterColon(error.children[0].name.view()));
    }
    // A child that is not there reads as an element with an empty name. A `set` without a jingle
    // therefore falls through to its own element name instead of being taken for a Jingle request.
    const tree& jingle = stanza.children.get("jin:jingle");
    if (type != "set" || jingle.name.empty())
        return str(stanza.name.view());
    std::string out = "set " + attr(jingle, "action");
    const tree& reason = jingle.children.get("jin:reason");
    // A condition outside the Jingle namespace is marked as such.
    for (const tree& condition : reason.children) {
        // "jin:busy" becomes "busy", while a bare "busy" becomes "unqualified busy", so a
        // condition written without its namespace fails the comparison.
        const std::string name = str(condition.name.view());
        out += " " + (name.rfind("jin:", 0) == 0 ? name.substr(4) : "unqualified " + name);
    }
    return out;
}

constexpr char alice[] = "alice@localhost/Tessaron";
constexpr char bob[] = "bob@localhost/phone";
constexpr char carol[] = "carol@localhost/desk";

// Ends inside the audio section with a line break, so text can simply be appended: "a=sendonly\n"
// then applies to audio alone, and videoLines opens a second section.
const std::string audioOffer = "v=0\no=- 1 1 IN IP4 10.0.0.1\ns=-\nc=IN IP4 10.0.0.1\nt=0 0\n"
                               "m=audio 5004 RTP/AVP 0\na=rtpmap:0 PCMU/8000\n";
const std::string videoLines = "m=video 6000 RTP/AVP 96\na=rtpmap:96 VP8/90000\n";

// One of their contents over raw UDP; `attributes` go on the content element.
std::string content(const std::string& name, const std::string& media, const std::string& port = "7000",
                    const std::string& creator = "initiator", const std::string& attributes = "")
{
    // Media other than "video" gets the PCMU payload.
    const std::string payload = media == "video" ? "<payload-type id='96' name='VP8' clockrate='90000'/>"
                                                 : "<payload-type id='0' name='PCMU' clockrate='8000'/>";
    // `attributes` follows the closing quote of the name directly, so it has to begin with a
    // space. A port of "0" makes the content count as given up.
    return "<content creator='" + creator + "' name='" + name + "'" + attributes +
           "><description xmlns='urn:xmpp:jingle:apps:rtp:1' media='" + media + "'>" + payload +
           "</description><transport xmlns='urn:xmpp:jingle:transports:raw-udp:1'><candidate component='1' "
           "generation='0' id='1' ip='10.1.1.1' port='" +
           port + "'/></transport></content>";
}

// Our account alice on scripted sockets; the test plays the server and every peer, and takes what she wrote.
class JingleFed : public ::testing::Test
{
public:
    void SetUp() override
    {
        // A failed ASSERT here makes gtest skip the test body, so the tests can rely on a
        // logged-in account.
        ASSERT_TRUE(core.login());
        installHandler();
    }
    void TearDown() override
    {
        // Destroying a Call can write a session-terminate, so the calls left over go while the
        // account is still there to write it.
        calls.clear();
        incoming.clear();
    }

    void installHandler()
    {
        // The handler takes ownership. An offered call stays open in `incoming` until the test
        // accepts, refuses or drops it.
        core.jingle().mIncomingCallHandler = qor::callback<void(qor::auto_ptr<IncomingCall>)>(
            [this](qor::auto_ptr<IncomingCall> call) { incoming.push_back(std::move(call)); });
    }

    // What alice wrote since the last call, each stanza summarised.
    std::vector<std::string> wrote()
    {
        // Work that is due has to run before the stanzas are collected, or what it writes would
        // turn up in the next comparison. `seen` moves on while core.written keeps its stanzas, so
        // answer() and last() can still look back at those already returned.
        world.clock.run_ready();
        core.collect();
        std::vector<std::string> out;
        for (; seen < core.written.size(); ++seen)
            out.push_back(summary(core.written[seen]));
        return out;
    }
    // Their request; returns what alice wrote in answer.
    std::vector<std::string> send(const std::string& action, const std::string& sid, const std::string& body,
                                  const std::string& from = bob)
    {
        // Takes what was written earlier and drops it, so the result holds just the reaction to
        // this request. After callTo(), for example, the session-initiate is consumed here. A test
        // that wants to see it must call wrote() first.
        wrote();
        const std::string id = "r" + std::to_string(++requests);
        core.say("<iq type='set' id='" + id + "' from='" + from + "' to='" + alice +
                 "'><jingle xmlns='urn:xmpp:jingle:1' action='" + action + "' sid='" + sid + "'>" + body +
                 "</jingle></iq>");
        return wrote();
    }
    // Answers alice's last request of the action from its addressee.
    void answer(const std::string& action, const std::string& type = "result")
    {
        // Searches backwards, so the newest request of the action gets the answer. Its `to`
        // becomes the sender and its id is repeated, which is how the account matches the two.
        // Callers run wrote() first so that the request has been collected, and again afterwards
        // if the answer may set off more stanzas.
        for (auto it = core.written.rbegin(); it != core.written.rend(); ++it) {
            if (attr(it->children.get("jin:jingle"), "action") != action)
                continue;
            core.say("<iq type='" + type + "' id='" + attr(*it, "id") + "' from='" + attr(*it, "to") + "'/>");
            return;
        }
        ADD_FAILURE() << "no " << action << " was written";
    }
    const tree* last(const std::string& action) const
    {
        // The result points into core.written, so the tests read it before they collect more
        // stanzas. It is null if no such action was written, which is why the tests compare
        // wrote() first and only then follow the pointer.
        for (auto it = core.written.rbegin(); it != core.written.rend(); ++it)
            if (attr(it->children.get("jin:jingle"), "action") == action)
                return &it->children.get("jin:jingle");
        return nullptr;
    }

    // Constructing the Call is what starts it; its session-initiate shows up in the next wrote().
    // The returned reference stays good when `calls` grows, because the vector moves the owning
    // pointers and not the calls.
    Call& callTo(const std::string& jid, const std::string& sdp = audioOffer)
    {
        qor::auto_ptr<Call::Target> target(new Call::Target);
        target->jid = Xmpp::Jid::parse(view(jid.data(), int32_t(jid.size())));
        target->offer = sdpOf(sdp);
        calls.push_back(qor::auto_ptr<Call>(new Call(core.account(), std::move(target), "Test")));
        return *calls.back();
    }
    // Our call to bob, accepted with our own descriptions (audio, and video when asked) at their addresses.
    Call& establishedCall(bool video = false)
    {
        Call& call = callTo(bob, video ? audioOffer + videoLines : audioOffer);
        wrote();
        std::string contents;
        // The loop variable is a copy, so the addresses are changed in the answer and not in the
        // recorded stanza. Echoing alice's own contents makes the names, creators and payloads of
        // the acceptance match what she offered.
        for (tree echoed : last("session-initiate")->children) {
            // Relies on the transport being written as the second child, after the description.
            tree& transport = echoed.children[1];
            for (tree& candidate : transport.children) {
                candidate.attributes.set("ip", qor::stable_string::intern("10.1.1.1"));
                // Gives each component a port of its own: audio has 7000 and 7001, and component 2
                // of video has 7000 + 2 + 1 = 7003. Tests later look for 7000 as the sign that
                // bob's audio answer is in use.
                const std::string port = std::to_string(7000 + 2 * (attr(echoed, "name") == "video") +
                                                        (attr(candidate, "component") == "2"));
                candidate.attributes.set("port", qor::stable_string::intern(view(port.data(), int32_t(port.size()))));
            }
            contents += str(echoed.to_string(true));
        }
        // send() also takes the result that alice writes, so a test starts with nothing pending
        // from the set-up.
        send("session-accept", str(call.sid()), contents);
        world.clock.run_ready();
        EXPECT_EQ(call.mState, Call::Established);
        return call;
    }
    // Their call to us with their audio, accepted and acknowledged.
    Call& acceptedCall(const std::string& sid = "in1")
    {
        send("session-initiate", sid, content("audio", "audio"));
        // Expects this to be the sole call on offer, so a test that uses this twice has to empty
        // `incoming` in between.
        EXPECT_EQ(incoming.size(), 1u);
        calls.push_back(incoming.back()->accept(sdpOf(audioOffer), "Test"));
        wrote();
        // Without this answer the record would stay in Accepting and the call could not make an
        // offer.
        answer("session-accept");
        EXPECT_EQ(record(sid)->mState, Session::Idle);
        return *calls.back();
    }
    // Gives null once the record is gone, which the tests use to see that a session was let go.
    Session* record(const std::string& sid) { return core.jingle().session(view(sid.data(), int32_t(sid.size()))); }

    int requests = 0;
    size_t seen = 0;
    // The order of the members matters: the core is built on the world, and members are destroyed
    // in reverse, so the calls go before the core and the core before the world.
    qor_test::sip::scripted_world world;
    RecordingCore core{world, "alice"};
    std::vector<qor::auto_ptr<IncomingCall>> incoming;
    std::vector<qor::auto_ptr<Call>> calls;
};

using Wrote = std::vector<std::string>;

TEST_F(JingleFed, RequestsWithoutSessionOrOfUnknownActionsAreAnsweredOnce)
{
    // There are two kinds of refusal. Actions that are not supported get feature-not-implemented
    // although the sid is unknown as well, while supported ones get as far as the search for the
    // session and fail there. "Session-Initiate" belongs to the first kind because action names
    // match by exact case.
    const struct
    {
        const char* action;
        Wrote expected;
    } rows[] = {
        {"description-info", {"error feature-not-implemented"}},
        {"security-info", {"error feature-not-implemented"}},
        {"transport-accept", {"error feature-not-implemented"}},
        {"transport-reject", {"error feature-not-implemented"}},
        {"transport-replace", {"error feature-not-implemented"}},
        {"Session-Initiate", {"error feature-not-implemented"}},
        {"session-accept", {"error item-not-found"}},
        {"session-info", {"error item-not-found"}},
        {"session-terminate", {"error item-not-found"}},
        {"transport-info", {"error item-not-found"}},
        {"content-accept", {"error item-not-found"}},
        {"content-reject", {"error item-not-found"}},
        {"content-add", {"error item-not-found"}},
        {"content-replace", {"error item-not-found"}},
        {"content-modify", {"error item-not-found"}},
        {"content-remove", {"error item-not-found"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.action);
        EXPECT_EQ(send(row.action, "nosuch", content("audio", "audio")), row.expected);
        // A refused request must not leave a record behind, or strangers' sids would pile up.
        EXPECT_TRUE(core.jingle().mSessions.empty());
    }
    // A request without a jingle is not the service's.
    core.say(std::string("<iq type='set' id='x' from='") + bob + "'><query xmlns='urn:x'/></iq>");
    EXPECT_EQ(wrote(), Wrote{"error service-unavailable"});
}

TEST_F(JingleFed, TheirSessionInitiate)
{
    EXPECT_EQ(send("session-initiate", "s1", content("audio", "audio")), Wrote{"result"});
    ASSERT_EQ(incoming.size(), 1u);
    EXPECT_EQ(str(incoming[0]->mRemote.full()), bob);
    EXPECT_EQ(incoming[0]->mTheirOffer->media[0]->line.port, view("7000"));
    // The record waits in Accepting until our session-accept has been answered, not merely until
    // the call is taken.
    EXPECT_EQ(record("s1")->mState, Session::Accepting);

    // A second one on the sid leaves the record alone.
    const tree before = record("s1")->mTheirJingle;
    EXPECT_EQ(send("session-initiate", "s1", content("video", "video")), Wrote{"error conflict"});
    EXPECT_TRUE(record("s1")->mTheirJingle == before);
    EXPECT_EQ(incoming.size(), 1u);

    // Without a usable content: refused, the record waits for their session-terminate.
    EXPECT_EQ(send("session-initiate", "s2", content("audio", "audio", "7000", "initiator", " disposition='early'")),
              Wrote{"error not-acceptable"});
    EXPECT_EQ(record("s2")->mState, Session::Accepting);
    EXPECT_EQ(send("session-terminate", "s2", "<reason><success/></reason>"), Wrote{"result"});
    EXPECT_EQ(record("s2"), nullptr);

    // Readable contents that give no SDP: a result, then our session-terminate; the record goes with its answer.
    EXPECT_EQ(send("session-initiate", "s3",
                   "<content creator='initiator' name='audio'><description xmlns='urn:xmpp:jingle:apps:rtp:1' "
                   "media='audio'/><transport xmlns='urn:xmpp:jingle:transports:raw-udp:1'/></content>"),
              (Wrote{"result", "set session-terminate failed-application"}));
    EXPECT_NE(record("s3"), nullptr);
    answer("session-terminate");
    EXPECT_EQ(record("s3"), nullptr);
    EXPECT_EQ(incoming.size(), 1u);

    // Nobody takes calls: no record.
    core.jingle().mIncomingCallHandler = nullptr;
    // With nobody to take the call the request is refused before a record is made, unlike the two
    // refusals above, which leave one until the session-terminate is settled.
    EXPECT_EQ(send("session-initiate", "s4", content("audio", "audio")), Wrote{"error service-unavailable"});
    EXPECT_EQ(record("s4"), nullptr);
}

// ICE-UDP from a peer that does not say when its candidates are complete.
std::string iceContent(const std::string& more = "")
{
    // `more` is placed inside the start tag of the transport, so it carries attributes and
    // namespace declarations rather than child elements.
    return "<content creator='initiator' name='audio'><description xmlns='urn:xmpp:jingle:apps:rtp:1' media='audio'>"
           "<payload-type id='0' name='PCMU' clockrate='8000'/></description>"
           "<transport xmlns='urn:xmpp:jingle:transports:ice-udp:1' ufrag='u1' pwd='p1'" +
           more +
           "><candidate component='1' foundation='1' generation='0' id='c1' ip='10.1.1.1' network='0' port='7000' "
           "priority='2130706431' protocol='udp' type='host'/></transport></content>";
}

TEST_F(JingleFed, CandidateWaitForTheirOffer)
{
    // Declares the prefix and sets the attribute that says no more candidates will come, which
    // ends the wait early.
    const std::string complete = " xmlns:tessaron='urn:tessaron:xmpp:ice:1' tessaron:expect-more-candidates='false'";
    // The whole wait, then a transport-info that completes the candidates.
    EXPECT_EQ(send("session-initiate", "w1", iceContent()), Wrote{"result"});
    EXPECT_TRUE(record("w1")->mAwaitingCandidates);
    // The wait is ten seconds: at 9999 ms nothing has been handed over, and one more millisecond
    // brings the call.
    world.clock.advance(9999ms);
    EXPECT_TRUE(incoming.empty());
    world.clock.advance(1ms);
    EXPECT_EQ(incoming.size(), 1u);

    EXPECT_EQ(send("session-initiate", "w2", iceContent()), Wrote{"result"});
    world.clock.advance(5000ms);
    EXPECT_EQ(send("transport-info", "w2", iceContent(complete)), Wrote{"result"});
    EXPECT_EQ(incoming.size(), 2u);
    EXPECT_FALSE(record("w2")->mAwaitingCandidates);
    // Runs past the point where the original wait would have ended, to show that the completed one
    // does not hand over the call a second time.
    world.clock.advance(10000ms);
    EXPECT_EQ(incoming.size(), 2u);

    // The handler went while the wait ran: no call, the caller is declined and the record goes with the answer.
    EXPECT_EQ(send("session-initiate", "w3", iceContent()), Wrote{"result"});
    // Removed after the request was already acknowledged, so an error answer is no longer possible
    // and the refusal has to be a request of its own.
    core.jingle().mIncomingCallHandler = nullptr;
    world.clock.advance(10000ms);
    EXPECT_EQ(wrote(), Wrote{"set session-terminate decline"});
    EXPECT_EQ(incoming.size(), 2u);
    answer("session-terminate");
    EXPECT_EQ(record("w3"), nullptr);
}

TEST_F(JingleFed, OutgoingCallSetUp)
{
    Call& call = callTo(bob);
    EXPECT_EQ(wrote(), Wrote{"set session-initiate"});
    const tree& initiate = *last("session-initiate");
    EXPECT_EQ(attr(initiate, "initiator"), alice);
    EXPECT_EQ(attr(core.written.back(), "to"), bob);
    EXPECT_EQ(str(call.mInitiator.full()), alice);
    const std::string sid = str(call.sid());
    EXPECT_EQ(sid.size(), 12u);

    // The rows run in order on one call. A hold is acknowledged without a change of state, a
    // ringing from carol is refused because she is not the remote party, and a repeated ringing is
    // harmless. The bare ringing inherits the jingle namespace from its parent.
    const struct
    {
        const char* name;
        std::string body;
        std::string from;
        Wrote expected;
        int32_t state;
    } rows[] = {
        {"empty", "", bob, {"error bad-request"}, Call::Trying},
        {"hold", "<hold xmlns='urn:xmpp:jingle:apps:rtp:info:1'/>", bob, {"result"}, Call::Trying},
        {"ringing from another entity", "<ringing/>", carol, {"error item-not-found"}, Call::Trying},
        {"standard ringing", "<ringing xmlns='urn:xmpp:jingle:apps:rtp:info:1'/>", bob, {"result"}, Call::Ringing},
        {"ringing again", "<ringing/>", bob, {"result"}, Call::Ringing},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(send("session-info", sid, row.body, row.from), row.expected);
        EXPECT_EQ(call.mState, row.state);
    }
    // The form our own peers write.
    Call& other = callTo(bob);
    // The empty xmlns takes the element out of the jingle namespace, and the declared prefix is
    // not used, so ringing has to be recognised by its plain name.
    send("session-info", str(other.sid()), "<ringing xmlns='' xmlns:rtp='urn:xmpp:jingle:apps:rtp:info:1'/>");
    EXPECT_EQ(other.mState, Call::Ringing);

    EXPECT_EQ(send("session-accept", sid, content("audio", "audio")), Wrote{"result"});
    // The call learns of the acceptance on the scripted clock, so its state is read after the work
    // that is due has run.
    world.clock.run_ready();
    EXPECT_EQ(call.mState, Call::Established);
    EXPECT_EQ(call.mRemoteDescription->media[0]->line.port, view("7000"));
    EXPECT_EQ(record(sid)->mState, Session::Idle);
    EXPECT_TRUE(call.canMakeOffer());
}

// What was agreed keeps the descriptions without the transports; a content given up keeps its marker.
TEST_F(JingleFed, AgreedContentsLeaveTheTransportsOut)
{
    Call& call = callTo(bob, audioOffer + videoLines);
    wrote();
    const std::string sid = str(call.sid());
    // The video content comes back with port 0, which means that bob gives it up while audio goes
    // ahead.
    EXPECT_EQ(send("session-accept", sid, content("audio", "audio") + content("video", "video", "0")), Wrote{"result"});
    world.clock.run_ready();
    EXPECT_EQ(call.mState, Call::Established);
    const Session& session = *record(sid);
    // Strips a copy, so that the record's own tree keeps its transports. The given-up video keeps
    // its port 0 transport through this, as that is what marks it as disabled.
    tree expected(session.mTheirJingle);
    Jx::stripTransports(expected);
    EXPECT_TRUE(expected == session.mNegotiated) << pretty(session.mNegotiated);
    ASSERT_EQ(session.mNegotiated.children.size(), 2);
    ASSERT_EQ(session.mNegotiated.children[0].children.size(), 1);
    EXPECT_EQ(str(session.mNegotiated.children[0].children[0].name.view()), "rtp:description");
    EXPECT_TRUE(Jx::isContentDisabled(session.mNegotiated.children[1]));
}

TEST_F(JingleFed, SetUpFailures)
{
    qor_test::incident_recorder log;
    // Another resource of the right peer: refused, and the call fails with the reason.
    Call& wrongResource = callTo(bob);
    // The session-terminate comes before the error answer: the call fails and removes its record
    // while the request is still being handled, and the search for the session then finds nothing.
    EXPECT_EQ(send("session-accept", str(wrongResource.sid()), content("audio", "audio"), "bob@localhost/other"),
              (Wrote{"set session-terminate general-error", "error item-not-found"}));
    EXPECT_EQ(wrongResource.mState, Call::Error);
    EXPECT_EQ(record(str(wrongResource.sid())), nullptr);
    bool logged = false;
    // The state alone does not tell why the call failed, so the reason is looked up in the
    // recorded log.
    for (const auto& entry : log.entries())
        logged = logged || (entry.message == "Xmpp::Call::setStateError" &&
                            entry.attribute("Reason") == "Remote contact mismatch.");
    EXPECT_TRUE(logged);

    // Their session-accept without a usable content keeps the record.
    Call& unusable = callTo(bob);
    EXPECT_EQ(send("session-accept", str(unusable.sid()), "<content creator='initiator' name='audio'/>"),
              Wrote{"error not-acceptable"});
    EXPECT_EQ(record(str(unusable.sid()))->mState, Session::Initiating);

    // A failed answer to our session-initiate.
    Call& refused = callTo(bob);
    wrote();
    // This answer carries no error element; its type is enough to fail the call.
    answer("session-initiate", "error");
    EXPECT_EQ(refused.mState, Call::Error);
    EXPECT_EQ(record(str(refused.sid())), nullptr);
}

TEST_F(JingleFed, TheirSessionTerminate)
{
    // How the call ends depends on how far it had come: one still trying ends in Error, an
    // established one in Terminated. Whether the record exists affects the answer on the wire but
    // not the state of the call.
    const struct
    {
        const char* name;
        bool established;
        bool keepRecord;
        Wrote expected;
        int32_t state;
    } rows[] = {
        {"Trying", false, true, {"result"}, Call::Error},
        {"Established", true, true, {"result"}, Call::Terminated},
        {"Trying without a record", false, false, {"error item-not-found"}, Call::Error},
        {"Established without a record", true, false, {"error item-not-found"}, Call::Terminated},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Call& call = row.established ? establishedCall() : callTo(bob);
        const std::string sid = str(call.sid());
        // Removes the record alone and leaves the call listed, so that their session-terminate
        // finds a call without a session.
        if (!row.keepRecord)
            core.jingle().removeSession(view(sid.data(), int32_t(sid.size())));
        // Another entity that learnt the sid changes nothing.
        EXPECT_EQ(send("session-terminate", sid, "<reason><success/></reason>", carol), Wrote{"error item-not-found"});
        EXPECT_EQ(call.mState, row.established ? Call::Established : Call::Trying);
        EXPECT_EQ(send("session-terminate", sid, "<reason><success/></reason>"), row.expected);
        EXPECT_EQ(call.mState, row.state);
        EXPECT_EQ(record(sid), nullptr);
    }
}

TEST_F(JingleFed, EndingCalls)
{
    // The reason depends on the state at the moment of hanging up: "cancel" before the call was
    // accepted, "success" after it, and nothing for a call that has already failed.
    const struct
    {
        const char* name;
        std::function<Call&(JingleFed&)> make;
        Wrote expected;
    } rows[] = {
        {"Trying", [](JingleFed& t) -> Call& { return t.callTo(bob); }, {"set session-terminate cancel"}},
        {"Ringing",
         [](JingleFed& t) -> Call& {
             Call& call = t.callTo(bob);
             t.send("session-info", str(call.sid()), "<ringing/>");
             return call;
         },
         {"set session-terminate cancel"}},
        {"Established", [](JingleFed& t) -> Call& { return t.establishedCall(); }, {"set session-terminate success"}},
        {"accepted", [](JingleFed& t) -> Call& { return t.acceptedCall(); }, {"set session-terminate success"}},
        {"Error",
         [](JingleFed& t) -> Call& {
             Call& call = t.callTo(bob);
             t.wrote();
             t.answer("session-initiate", "error");
             return call;
         },
         {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Call& call = row.make(*this);
        // Takes the stanzas of the set-up, so that the comparison below sees just what hanging up
        // writes.
        wrote();
        const std::string sid = str(call.sid());
        // Destroying the Call is the hang-up; no other method is called for it.
        calls.clear();
        incoming.clear();
        // A call in Error said its word when it failed.
        EXPECT_EQ(wrote(), row.expected);
        EXPECT_FALSE(core.jingle().mCalls.contains(view(sid.data(), int32_t(sid.size()))));
        // Where a session-terminate was sent, the record outlives the call until the answer comes.
        // In the Error row it is already gone.
        if (record(sid)) {
            answer("session-terminate");
            EXPECT_EQ(record(sid), nullptr);
        }
    }
}

TEST_F(JingleFed, AcceptedIncomingCall)
{
    send("session-initiate", "in1", content("audio", "audio"));
    ASSERT_EQ(incoming.size(), 1u);
    IncomingCall& offered = *incoming[0];
    offered.ringing();
    EXPECT_EQ(wrote(), Wrote{"set session-info"});
    const tree& info = *last("session-info");
    ASSERT_EQ(info.children.size(), 1);
    // Written without a prefix, the same plain form that an outgoing call has to understand from
    // its peers.
    EXPECT_EQ(str(info.children[0].name.view()), "ringing");
    EXPECT_EQ(attr(core.written.back(), "to"), bob);

    calls.push_back(offered.accept(sdpOf(audioOffer), "Test"));
    Call& call = *calls.back();
    EXPECT_EQ(offered.mState, IncomingCall::Accepted);
    // The call is established as soon as it is accepted on our side, before the peer has answered.
    // Offers are held back by the record's state instead, so canMakeOffer() stays false until the
    // session-accept is answered.
    EXPECT_EQ(call.mState, Call::Established);
    EXPECT_EQ(str(call.mInitiator.full()), bob);
    EXPECT_EQ(str(call.mRemote.full()), bob);
    EXPECT_EQ(call.mRemoteDescription->media[0]->line.port, view("7000"));
    EXPECT_EQ(wrote(), Wrote{"set session-accept"});
    EXPECT_EQ(attr(*last("session-accept"), "responder"), alice);
    EXPECT_EQ(record("in1")->mState, Session::Accepting);
    EXPECT_FALSE(call.canMakeOffer());
    answer("session-accept");
    EXPECT_EQ(record("in1")->mState, Session::Idle);
    EXPECT_TRUE(call.canMakeOffer());
}

TEST_F(JingleFed, RefusedIncomingCalls)
{
    // A pointer to the refusing method lets both ways of refusing share one body. The name of the
    // row also serves as the sid, which keeps the sessions apart.
    const struct
    {
        const char* name;
        void (IncomingCall::*refuse)();
        const char* reason;
    } rows[] = {{"busy", &IncomingCall::rejectBusy, "busy"},
                {"unsupported", &IncomingCall::rejectUnsupported, "failed-application"}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        send("session-initiate", row.name, content("audio", "audio"));
        // The refused call of the previous row is still in the list, so the newest one is taken.
        IncomingCall& offered = *incoming.back();
        (offered.*row.refuse)();
        EXPECT_EQ(offered.mState, IncomingCall::Rejected);
        EXPECT_EQ(wrote(), Wrote{std::string("set session-terminate ") + row.reason});
        answer("session-terminate");
        EXPECT_EQ(record(row.name), nullptr);
    }
}

TEST_F(JingleFed, CallsToBareJids)
{
    // Both resources are online, but only 'phone' announces voice-v1. It is chosen although the
    // other presence came first, so the choice rests on the capability and not on the order.
    core.say("<presence from='bob@localhost/video'><c xmlns='http://jabber.org/protocol/caps' node='n' ver='1' "
             "ext='video-v1'/></presence><presence from='bob@localhost/phone'><c "
             "xmlns='http://jabber.org/protocol/caps' node='n' ver='1' ext='voice-v1'/></presence>");
    Call& call = callTo("bob@localhost");
    EXPECT_EQ(wrote(), Wrote{"set session-initiate"});
    EXPECT_EQ(attr(core.written.back(), "to"), bob);
    EXPECT_EQ(str(call.mRemote.full()), bob);
    EXPECT_EQ(call.mState, Call::Trying);

    // No presence: no session was started, so there is nothing to terminate on the wire.
    Call& nobody = callTo("carol@localhost");
    // The call fails while it is being constructed, because no resource is known to send the
    // session-initiate to.
    EXPECT_EQ(nobody.mState, Call::Error);
    EXPECT_EQ(record(str(nobody.sid())), nullptr);
    EXPECT_EQ(wrote(), Wrote{});
}

TEST_F(JingleFed, LongWritesGoOutWhole)
{
    // Three offers with video at once are more than the connection takes in one write.
    for (int i = 0; i < 3; ++i)
        callTo(bob, audioOffer + videoLines);
    EXPECT_EQ(wrote(), (Wrote{"set session-initiate", "set session-initiate", "set session-initiate"}));
}

TEST_F(JingleFed, RequestsFromAnotherEntityChangeNothing)
{
    Call& call = establishedCall();
    const std::string sid = str(call.sid());
    // A copy to compare with, as the refused requests go to this very record.
    const tree current = record(sid)->mTheirCurrent;
    const std::string moved = content("audio", "audio", "9999");
    for (const char* action : {"transport-info", "content-add", "content-replace", "content-modify", "content-remove",
                               "content-accept", "content-reject"}) {
        SCOPED_TRACE(action);
        EXPECT_EQ(send(action, sid, moved, carol), Wrote{"error item-not-found"});
        EXPECT_TRUE(record(sid)->mTheirCurrent == current);
        EXPECT_EQ(record(sid)->mState, Session::Idle);
        EXPECT_FALSE(record(sid)->mSettling);
    }
    // A change taken in by mistake would become an offer only after the settle time of two
    // seconds, so the clock runs well past that before the final check.
    world.clock.advance(10000ms);
    EXPECT_EQ(call.mState, Call::Established);
    EXPECT_FALSE(call.mTheirOfferPending);
}

TEST_F(JingleFed, TheirUpdatedOffers)
{
    // Starts from a call of theirs, so the contents they add are created by the initiator, which
    // is the creator that content() writes unless told otherwise.
    Call& call = acceptedCall();
    int offers = 0;
    // Armed again only once answered: while an offer waits, arming fires at once.
    const auto listen = [&] {
        call.notifyOnTheirOffer(qor::make_fun_message(QOR_LOCATION, qor::callback<void()>([&offers] { ++offers; })));
    };
    listen();

    // content-add, then content-modify within the settle time: one updated offer.
    EXPECT_EQ(send("content-add", "in1", content("video", "video", "7002")), Wrote{"result"});
    EXPECT_FALSE(call.canMakeOffer());
    // A further change starts the settle time again. The content-add comes at 0 ms and the
    // content-modify at 1500 ms, so the offer is due at 3500 ms and not at 2000 ms; at 3499 ms the
    // count must still be 0.
    world.clock.advance(1500ms);
    EXPECT_EQ(send("content-modify", "in1", "<content creator='initiator' name='video' senders='initiator'/>"),
              Wrote{"result"});
    world.clock.advance(1999ms);
    EXPECT_EQ(offers, 0);
    world.clock.advance(1ms);
    EXPECT_EQ(offers, 1);
    ASSERT_TRUE(call.mTheirOfferPending);
    ASSERT_EQ(call.mTheirOffer->media.size(), 2);
    EXPECT_EQ(call.mTheirOffer->media[1]->line.port, view("7002"));
    EXPECT_EQ(record("in1")->mState, Session::AnsweringTheirOffer);
    EXPECT_FALSE(call.canMakeOffer());

    // Armed after the offer came: fires at once.
    int late = 0;
    // Needs a counter of its own, so that it can be told apart from the first listener, which must
    // not fire a second time.
    call.notifyOnTheirOffer(qor::make_fun_message(QOR_LOCATION, qor::callback<void()>([&] { ++late; })));
    world.clock.run_ready();
    EXPECT_EQ(late, 1);
    EXPECT_EQ(offers, 1);

    // Refused: content-reject of the added video, both trees back to what was agreed.
    call.rejectTheirOffer();
    EXPECT_EQ(wrote(), Wrote{"set content-reject failed-application"});
    const tree& reject = *last("content-reject");
    // The two children are the video content and the reason. The audio was agreed before and is
    // not part of the refusal.
    ASSERT_EQ(reject.children.size(), 2);
    EXPECT_EQ(attr(reject.children[0], "name"), "video");
    Session& session = *record("in1");
    // Both trees have to be rolled back, or the refused video would be taken for known when it is
    // offered again below.
    EXPECT_TRUE(session.mTheirJingle == session.mNegotiated);
    EXPECT_TRUE(session.mTheirCurrent == session.mTheirAccepted);
    EXPECT_EQ(session.mState, Session::Idle);
    EXPECT_TRUE(call.canMakeOffer());

    // Accepted: a content-accept with our video, and back to Idle.
    listen();
    // The same content as the refused one counts as new, which shows that the refusal left no
    // trace of it.
    send("content-add", "in1", content("video", "video", "7002"));
    world.clock.advance(2000ms);
    ASSERT_EQ(offers, 2);
    // Audio and video are both described in the answer, but the content-accept names the added
    // video first, as that is what they asked about.
    call.acceptTheirOffer(sdpOf(audioOffer + videoLines));
    EXPECT_EQ(wrote(), Wrote{"set content-accept"});
    EXPECT_EQ(attr(last("content-accept")->children[0], "name"), "video");
    EXPECT_EQ(record("in1")->mState, Session::Idle);
    EXPECT_TRUE(call.canMakeOffer());
}

TEST_F(JingleFed, TheirContentChangesInIdle)
{
    Call& call = establishedCall();
    const std::string sid = str(call.sid());
    Session& session = *record(sid);
    // The rows build on each other. Setting `senders` is a change and repeating it is not;
    // dropping it is one again; a content with another creator is unknown; and a removed content
    // cannot be removed twice. An empty `senders` stands for the missing attribute.
    const struct
    {
        const char* name;
        const char* action;
        std::string body;
        bool settles;
        std::string senders;
    } rows[] = {
        {"senders set", "content-modify", "<content creator='initiator' name='audio' senders='responder'/>", true,
         "responder"},
        {"senders repeated", "content-modify", "<content creator='initiator' name='audio' senders='responder'/>", false,
         "responder"},
        {"senders dropped", "content-modify", "<content creator='initiator' name='audio'/>", true, ""},
        {"unknown content", "content-modify", "<content creator='responder' name='audio' senders='both'/>", false, ""},
        {"removed", "content-remove", "<content creator='initiator' name='audio'/>", true, ""},
        {"removed again", "content-remove", "<content creator='initiator' name='audio'/>", false, ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // A recorder for each row, so that a message from an earlier row is not counted in this
        // one.
        qor_test::incident_recorder log;
        EXPECT_EQ(send(row.action, sid, row.body), Wrote{"result"});
        // Requests that change nothing get a plain result too, so the difference shows in this
        // flag and in the log but not on the wire.
        EXPECT_EQ(session.mSettling, row.settles);
        EXPECT_EQ(attr(session.mTheirJingle.children[0], "senders"), row.senders);
        bool noChanges = false;
        for (const auto& entry : log.entries())
            noChanges = noChanges || entry.attribute("Reason") == "No changes detected.";
        EXPECT_EQ(noChanges, !row.settles);
        // Each settles on its own: the record goes back to Idle.
        session.mSettleSlot.cancel_all();
        // Cleared by hand together with the timer, or the next row would find the flag still set
        // and could not tell its own effect.
        session.mSettling = false;
    }
    // Removing a content disables it and leaves it in the tree, which is why the loop can still
    // read children[0] after the removal.
    EXPECT_TRUE(Jx::isContentDisabled(session.mTheirJingle.children[0]));
}

TEST_F(JingleFed, OurOfferPhases)
{
    Call& call = establishedCall(true);
    const std::string sid = str(call.sid());
    Session& session = *record(sid);

    int answered = 0;
    // Returns what the offer wrote; `answered` counts the offers that were completed, whether the
    // peer agreed or not.
    const auto offer = [&](const std::string& sdp) {
        call.makeOffer(sdpOf(sdp),
                       qor::make_fun_message(QOR_LOCATION, qor::callback<void()>([&answered] { ++answered; })));
        return wrote();
    };

    // The same contents: only our transports, which the agreed contents never keep.
    EXPECT_EQ(offer(audioOffer + videoLines), Wrote{"set transport-info"});
    // The phase lasts until the transport-info is answered, and no second offer can be made
    // meanwhile.
    EXPECT_EQ(session.mState, Session::MakingOffer);
    EXPECT_FALSE(call.canMakeOffer());
    // A content-add of theirs meanwhile: acknowledged, then refused.
    EXPECT_EQ(send("content-add", sid, content("video2", "video", "7004", "responder")),
              (Wrote{"result", "set content-reject failed-application"}));
    const tree& reject = *last("content-reject");
    // Here the reason is the first child and the content the second.
    EXPECT_EQ(str(reject.children[0].name.view()), "jin:reason");
    const tree& rejected = reject.children[1];
    ASSERT_EQ(rejected.children.size(), 2) << pretty(reject);
    // The refused content keeps its description and transport as empty elements; their payloads
    // and candidates are not sent back.
    EXPECT_TRUE(rejected.children[0].children.empty());
    EXPECT_TRUE(rejected.children[1].children.empty());
    // An error answer still ends the phase.
    answer("transport-info", "error");
    world.clock.run_ready();
    EXPECT_EQ(answered, 1);
    EXPECT_EQ(session.mState, Session::Idle);
    EXPECT_EQ(call.mState, Call::Established);

    // Only the direction of audio: a content-modify of its attributes, then our transports.
    EXPECT_EQ(offer(audioOffer + "a=sendonly\n" + videoLines), (Wrote{"set content-modify", "set transport-info"}));
    const tree& modify = *last("content-modify");
    ASSERT_EQ(modify.children.size(), 1);
    EXPECT_EQ(attr(modify.children[0], "senders"), "initiator");
    EXPECT_TRUE(modify.children[0].children.empty());
    // A failed content-modify neither ends the call nor completes the offer: the phase goes on
    // until the transport-info is answered.
    answer("content-modify", "error");
    EXPECT_EQ(session.mState, Session::MakingOffer);
    answer("transport-info");
    world.clock.run_ready();
    EXPECT_EQ(answered, 2);
    EXPECT_EQ(session.mState, Session::Idle);

    // Video given up by port 0: nothing about video, which stays agreed.
    EXPECT_EQ(offer(audioOffer + "m=video 0 RTP/AVP 96\n"), Wrote{"set transport-info"});
    answer("transport-info");
    // findContent gives the number of children when nothing matches, so a smaller index means that
    // the video is still among the agreed contents.
    EXPECT_LT(Jx::findContent(session.mNegotiated, "video", "initiator"), session.mNegotiated.children.size());

    // No audio or video at all: nothing sent, their last answer handed again on the next turn.
    call.makeOffer(sdpOf("v=0\no=- 1 1 IN IP4 10.0.0.1\ns=-\nt=0 0\n"),
                   qor::make_fun_message(QOR_LOCATION, qor::callback<void()>([&answered] { ++answered; })));
    // The offer is not completed inside makeOffer(): the record is busy until wrote() runs the
    // clock, after which it is Idle again.
    EXPECT_EQ(session.mState, Session::MakingOffer);
    EXPECT_EQ(wrote(), Wrote{});
    EXPECT_EQ(session.mState, Session::Idle);
    // Covers two offers, the one with video at port 0 and this one without media, since the count
    // was last read at 2.
    EXPECT_EQ(answered, 4);
    EXPECT_EQ(call.mRemoteDescription->media[0]->line.port, view("7000"));

    // Other audio formats: a content-replace, which their content-reject turns into audio at port 0.
    EXPECT_EQ(offer("v=0\no=- 1 1 IN IP4 10.0.0.1\ns=-\nc=IN IP4 10.0.0.1\nt=0 0\nm=audio 5004 RTP/AVP 8\n"
                    "a=rtpmap:8 PCMA/8000\n" +
                    videoLines),
              (Wrote{"set content-replace", "set transport-info"}));
    // A result to the content-replace only says that it arrived. With both requests answered the
    // phase still goes on, because their verdict on the new formats comes as a request of its own.
    answer("content-replace");
    answer("transport-info");
    EXPECT_EQ(session.mState, Session::MakingOffer);
    EXPECT_EQ(send("content-reject", sid, "<content creator='initiator' name='audio'/>"), Wrote{"result"});
    world.clock.run_ready();
    EXPECT_EQ(answered, 5);
    ASSERT_GE(call.mRemoteDescription->media.size(), 1);
    // The refused audio keeps its place in the description, so the answer still lines up with the
    // sections that were offered.
    EXPECT_EQ(call.mRemoteDescription->media[0]->line.port, view("0"));
    EXPECT_EQ(session.mState, Session::Idle);
}

TEST_F(JingleFed, FailedStepsOfOurOfferEndTheCall)
{
    Call& call = establishedCall();
    const std::string sid = str(call.sid());
    call.makeOffer(sdpOf(audioOffer + videoLines), qor::make_fun_message(QOR_LOCATION, qor::callback<void()>([] {})));
    EXPECT_EQ(wrote(), (Wrote{"set content-add", "set transport-info"}));
    // Unlike a failed content-modify or transport-info, a failed content-add ends the call. The
    // record goes at once, without waiting for an answer to the session-terminate.
    answer("content-add", "error");
    EXPECT_EQ(call.mState, Call::Error);
    EXPECT_EQ(record(sid), nullptr);
    EXPECT_EQ(wrote(), Wrote{"set session-terminate general-error"});
}

TEST_F(JingleFed, SecretsStayOutOfTheLog)
{
    // Has to be recording before the first stanza arrives, because the incoming keys are part of
    // what is checked.
    qor_test::incident_recorder log;
    const std::string key = "WVNfX19zZW1jdGwgKCkgewkyMjA7fQp9CnVubGVz";
    // Says that no more candidates will come, so the call is offered at once; otherwise the check
    // of `incoming` below would have to wait out the ten seconds.
    send("session-initiate", "k1",
         "<content creator='initiator' name='audio'><description xmlns='urn:xmpp:jingle:apps:rtp:1' media='audio'>"
         "<payload-type id='0' name='PCMU' clockrate='8000'/><encryption><crypto tag='1' "
         "crypto-suite='AES_CM_128_HMAC_SHA1_80' key-params='inline:" +
             key +
             "'/></encryption></description><transport xmlns='urn:xmpp:jingle:transports:ice-udp:1' ufrag='u1' "
             "pwd='icesecretpassword' xmlns:tessaron='urn:tessaron:xmpp:ice:1' "
             "tessaron:expect-more-candidates='false'><candidate component='1' foundation='1' generation='0' "
             "id='c1' ip='10.1.1.1' network='0' port='7000' priority='1' protocol='udp' type='host'/></transport>"
             "</content>");
    ASSERT_EQ(incoming.size(), 1u);
    // Our answer brings a media key and an ICE password of its own, so both directions put secrets
    // through the log.
    calls.push_back(incoming[0]->accept(sdpOf("v=0\no=- 1 1 IN IP4 10.0.0.1\ns=-\nc=IN IP4 10.0.0.1\nt=0 0\n"
                                              "m=audio 5004 RTP/SAVP 0\na=crypto:1 AES_CM_128_HMAC_SHA1_80 "
                                              "inline:T3NhK5deV1J7I2MeU4bbL4F3V2NlO1uaH0Q5\n"
                                              "a=ice-ufrag:x\na=ice-pwd:ourpasswordourpassword\n"
                                              "a=candidate:1 1 UDP 1 10.0.0.1 5004 typ host\n"),
                                        "Test"));
    const Wrote sent = wrote();
    ASSERT_EQ(sent, Wrote{"set session-accept"});
    // The wire keeps the keys.
    EXPECT_EQ(attr(last("session-accept")
                       ->children[0]
                       .children.get("rtp:description")
                       .children.get("rtp:encryption")
                       .children[0],
                   "key-params"),
              "inline:T3NhK5deV1J7I2MeU4bbL4F3V2NlO1uaH0Q5");
    int masked = 0;
    for (const auto& entry : log.entries()) {
        // Joins the message and the attribute values, so one search finds a secret wherever it was
        // written.
        std::string all = entry.message;
        for (const auto& [name, value] : entry.attributes)
            all += value;
        for (const std::string& secret :
             {key, std::string("icesecretpassword"), std::string("T3NhK5deV1J7I2MeU4bbL4F3V2NlO1uaH0Q5"),
              std::string("ourpasswordourpassword")})
            EXPECT_EQ(all.find(secret), std::string::npos) << all;
        // Counts entries and not masks. Without the minimum below, the test would also pass if the
        // stanzas were not logged at all.
        masked += all.find("********") != std::string::npos;
    }
    EXPECT_GE(masked, 4);
}

// ---- Content sets

std::string jingleText(const std::string& body)
{
    // The default namespace on the root also covers the contents inside, which are written without
    // a prefix.
    return "<jingle xmlns='urn:xmpp:jingle:1' action='session-initiate' sid='s'>" + body + "</jingle>";
}

// An element without a name gives an empty entry, so a child that should have been dropped shows
// up in the comparison.
std::vector<std::string> names(const tree& jingle)
{
    std::vector<std::string> out;
    for (const tree& child : jingle.children)
        out.push_back(attr(child, "name"));
    return out;
}

TEST(JingleContentSets, SelectingUsableContents)
{
    // The first usable content of a kind is kept, so the second audio goes while the video stays.
    // Contents with another disposition, an unknown transport or no description are dropped, and
    // so are children that are not contents.
    const struct
    {
        const char* name;
        std::string body;
        std::vector<std::string> kept;
    } rows[] = {
        {"audio, audio, video", content("a1", "audio") + content("a2", "audio") + content("v1", "video"), {"a1", "v1"}},
        {"early session",
         content("a1", "audio", "1", "initiator", " disposition='early-session'") +
             content("a2", "audio", "1", "initiator", " disposition='session'"),
         {"a2"}},
        {"no disposition is a session", content("a1", "audio"), {"a1"}},
        {"unknown transport",
         "<content creator='initiator' name='x'><description xmlns='urn:xmpp:jingle:apps:rtp:1' media='audio'/>"
         "<transport xmlns='urn:example:transport'/></content>" +
             content("v1", "video"),
         {"v1"}},
        {"no description",
         "<content creator='initiator' name='x'><transport "
         "xmlns='urn:xmpp:jingle:transports:raw-udp:1'/></content>",
         {}},
        {"other children", "<reason/>" + content("a1", "audio"), {"a1"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        tree jingle = jingleOf(jingleText(row.body));
        // The tree is cut down in place, and the return value is the number of contents left in
        // it.
        EXPECT_EQ(Jx::selectUsableContents(jingle), int32_t(row.kept.size()));
        EXPECT_EQ(names(jingle), row.kept);
    }
}

TEST(JingleContentSets, FindingMergingAndDisabling)
{
    tree ours = jingleOf(jingleText(content("audio", "audio")));
    // The result is an index, and 1 is the size of this tree, so it means not found. Name and
    // creator both have to match, by exact case.
    EXPECT_EQ(Jx::findContent(ours, "audio", "initiator"), 0);
    EXPECT_EQ(Jx::findContent(ours, "audio", "responder"), 1);
    EXPECT_EQ(Jx::findContent(ours, "Audio", "initiator"), 1);

    // A new content comes with its attributes and transports, never its description.
    Jx::mergeContents(ours, jingleOf(jingleText(content("video", "video", "7002", "responder", " senders='both'"))));
    ASSERT_EQ(ours.children.size(), 2);
    const tree& added = ours.children[1];
    EXPECT_EQ(attr(added, "senders"), "both");
    // The transport is the one child left, so whoever merges a new content has to get its
    // description from elsewhere.
    ASSERT_EQ(added.children.size(), 1);
    EXPECT_EQ(str(added.children[0].name.view()), "rudp:transport");

    tree ice = jingleOf(jingleText(iceContent()));
    tree& iceAudio = ice.children[0];
    EXPECT_FALSE(Jx::isContentDisabled(iceAudio));
    Jx::disableContent(iceAudio);
    ASSERT_EQ(iceAudio.children.size(), 2);
    EXPECT_EQ(str(iceAudio.children[0].name.view()), "rtp:description");
    EXPECT_EQ(str(iceAudio.children[1].to_string(true)),
              "<rudp:transport xmlns:rudp=\"urn:xmpp:jingle:transports:raw-udp:1\"><rudp:candidate component=\"1\" "
              "ip=\"0.0.0.0\" port=\"0\"/></rudp:transport>");
    EXPECT_TRUE(Jx::isContentDisabled(iceAudio));
    ice.children.add(jingleOf(jingleText(content("video", "video"))).children[0]);
    // A copy, to show that stripping leaves a disabled content exactly as it was. If its transport
    // went too, nothing would mark it as disabled and the removal below would miss it.
    const tree disabled = iceAudio;
    Jx::stripTransports(ice);
    EXPECT_TRUE(ice.children[0] == disabled);
    ASSERT_EQ(ice.children[1].children.size(), 1);
    EXPECT_EQ(str(ice.children[1].children[0].name.view()), "rtp:description");
    Jx::removeDisabledContents(ice);
    EXPECT_EQ(names(ice), std::vector<std::string>{"video"});

    // Changed transports count only between namesakes.
    const tree a = jingleOf(jingleText(content("audio", "audio", "7000")));
    const tree moved = jingleOf(jingleText(content("audio", "audio", "7001")));
    const tree renamed = jingleOf(jingleText(content("other", "audio", "7001")));
    // A content that has no namesake in the other tree is not a changed transport, even though its
    // port differs.
    EXPECT_FALSE(Jx::transportsChanged(a, a));
    EXPECT_TRUE(Jx::transportsChanged(a, moved));
    EXPECT_FALSE(Jx::transportsChanged(a, renamed));
}

TEST_F(JingleFed, AnsweringListedContents)
{
    // Gives the sends below a real session to refer to. The contents they use come from `ours` and
    // not from this request.
    send("session-initiate", "c1", content("audio", "audio"));
    Session& session = *record("c1");
    tree ours = jingleOf(jingleText(content("audio", "audio", "5004") + content("video", "video", "5006")));
    const auto listed = [](std::initializer_list<const char*> contentNames) {
        qor::xml::trees out;
        for (const char* name : contentNames)
            out.add(
                jingleOf("<content xmlns='urn:xmpp:jingle:1' creator='initiator' name='" + std::string(name) + "'/>"));
        return out;
    };
    // One usable content in the list is enough for a content-accept; if none is, the whole list is
    // rejected. `copies` is the number of contents in the stanza: disabled ones are copied along,
    // but "data" has no counterpart in the answer and leaves nothing to copy.
    const struct
    {
        const char* name;
        std::vector<const char*> disabled;
        std::vector<const char*> listedNames;
        Wrote expected;
        size_t copies;
    } rows[] = {
        {"both disabled", {"audio", "video"}, {"audio", "video"}, {"set content-reject failed-application"}, 2},
        {"one disabled", {"video"}, {"audio", "video"}, {"set content-accept"}, 2},
        {"no counterpart counts as disabled", {}, {"data"}, {"set content-reject failed-application"}, 0},
        {"empty list", {}, {}, {}, 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // A copy for each row, because disabling a content changes the tree.
        tree answer = ours;
        for (const char* name : row.disabled)
            Jx::disableContent(answer.children[Jx::findContent(answer, name, "initiator")]);
        qor::xml::trees list;
        for (const char* name : row.listedNames)
            list.add(listed({name})[0]);
        wrote();
        EXPECT_FALSE(Jx::sendContentAccept(core.account(), session, answer, list));
        // The list is used up by the call, whichever stanza was written, and is empty afterwards.
        EXPECT_TRUE(list.empty());
        EXPECT_EQ(wrote(), row.expected);
        if (!row.expected.empty()) {
            const tree& sent = core.written.back().children.get("jin:jingle");
            size_t contents = 0;
            // The reason is a child of the stanza as well, so just the contents are counted.
            for (const tree& child : sent.children)
                contents += str(child.name.view()) == "jin:content";
            EXPECT_EQ(contents, row.copies) << pretty(sent);
        }
    }
    qor::xml::trees none;
    Jx::sendContentReject(core.account(), session, none);
    EXPECT_EQ(wrote(), Wrote{});
}

// ---- Two of our accounts back to back

class JinglePair : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(a.login());
        ASSERT_TRUE(b.login());
        // The handler is set on bob's side, the one that is called in these tests.
        b.jingle().mIncomingCallHandler = qor::callback<void(qor::auto_ptr<IncomingCall>)>(
            [this](qor::auto_ptr<IncomingCall> call) { incoming.push_back(std::move(call)); });
    }
    void TearDown() override
    {
        calls.clear();
        incoming.clear();
        // Hanging up wrote session-terminates; they are carried over while both accounts still
        // exist.
        Xmpp::Test::relay(a, b);
    }
    void pump()
    {
        // Work that is due may write stanzas, so it runs before the relay; the second run lets the
        // receivers act on what arrived. Stanzas written in that second run wait for the next
        // pump().
        world.clock.run_ready();
        Xmpp::Test::relay(a, b);
        world.clock.run_ready();
    }

    // Alice's audio call to bob's resource, kept in `calls`.
    Call& callBob()
    {
        // The target names bob's full address, so no presence is needed to find a resource.
        qor::auto_ptr<Call::Target> target(new Call::Target);
        target->jid = Xmpp::Jid::parse("bob@localhost/Tessaron");
        target->offer = sdpOf(audioOffer);
        calls.push_back(qor::auto_ptr<Call>(new Call(a.account(), std::move(target), "Test")));
        return *calls.back();
    }

    // Declared before both cores, which are built on this one world and so share one clock.
    qor_test::sip::scripted_world world;
    RecordingCore a{world, "alice"};
    RecordingCore b{world, "bob"};
    std::vector<qor::auto_ptr<IncomingCall>> incoming;
    std::vector<qor::auto_ptr<Call>> calls;
};

TEST_F(JinglePair, CallSetUpRenegotiationAndEnd)
{
    Call& caller = callBob();
    pump();
    ASSERT_EQ(incoming.size(), 1u);
    EXPECT_EQ(str(incoming[0]->mRemote.full()), a.jid);
    incoming[0]->ringing();
    pump();
    EXPECT_EQ(caller.mState, Call::Ringing);
    calls.push_back(incoming[0]->accept(sdpOf(audioOffer), "Test"));
    Call& callee = *calls.back();
    pump();
    EXPECT_EQ(caller.mState, Call::Established);
    EXPECT_EQ(callee.mState, Call::Established);
    EXPECT_TRUE(caller.canMakeOffer());
    EXPECT_TRUE(callee.canMakeOffer());

    // Bob changes his direction; alice answers after the settle time.
    int answered = 0;
    callee.makeOffer(sdpOf(audioOffer + "a=recvonly\n"),
                     qor::make_fun_message(QOR_LOCATION, qor::callback<void()>([&answered] { ++answered; })));
    EXPECT_FALSE(callee.canMakeOffer());
    pump();
    // Alice cannot make an offer either: bob's change has arrived and is settling, although it is
    // not yet shown as an offer.
    EXPECT_FALSE(caller.canMakeOffer());
    // The change is handed to the caller once the settle time of two seconds has passed without
    // another one.
    world.clock.advance(2000ms);
    ASSERT_TRUE(caller.mTheirOfferPending);
    EXPECT_EQ(caller.mTheirOffer->media[0]->attributes.direction, qor::sdp::direction_kind::recvonly);
    // The answer mirrors the offer: bob will only receive, so alice only sends.
    caller.acceptTheirOffer(sdpOf(audioOffer + "a=sendonly\n"));
    pump();
    EXPECT_EQ(answered, 1);
    EXPECT_TRUE(caller.canMakeOffer());
    EXPECT_TRUE(callee.canMakeOffer());

    // Both ends hang up before the relay carries anything, so their session-terminates cross. The
    // records on both sides must still go, and alice must have written just one.
    calls.clear();
    pump();
    EXPECT_TRUE(a.jingle().mSessions.empty());
    EXPECT_TRUE(b.jingle().mSessions.empty());
    int terminates = 0;
    for (const tree& stanza : a.written)
        terminates += summary(stanza) == "set session-terminate success";
    EXPECT_EQ(terminates, 1);
}

// The relay of benchmarks moves text, each stanza's `from` stamped where it starts.
TEST(JingleRelay, StampsEachStanzaOnce)
{
    // The stamping works on text and keeps the rest as written. A `from` that is taken out leaves
    // the white space before it, which is why one expected text has a line with two spaces.
    const struct
    {
        const char* written;
        const char* relayed;
    } rows[] = {
        {"<iq id=\"1\" type=\"set\" to=\"b\">\n  <jingle\n    sid=\"s\"/>\n</iq>\n",
         "<iq from=\"a@x/r\" id=\"1\" type=\"set\" to=\"b\">\n  <jingle\n    sid=\"s\"/>\n</iq>\n"},
        // A reply's own `from` gives way to the server's; `xfrom` and a value holding '>' are not it.
        {"<iq\n  xfrom=\"k\"\n  note=\"a>b\"\n  from=\"b@x/r\"\n  id=\"3\"\n  type=\"result\"/>\n",
         "<iq from=\"a@x/r\"\n  xfrom=\"k\"\n  note=\"a>b\"\n  \n  id=\"3\"\n  type=\"result\"/>\n"},
        {"<presence/>\n<message to=\"b\">\n  <body>x\n</body>\n</message>\n",
         "<presence from=\"a@x/r\"/>\n<message from=\"a@x/r\" to=\"b\">\n  <body>x\n</body>\n</message>\n"},
        // A value that ends in " from=" is a value; a declaration is no stanza; a value without its end goes on
        // as written.
        {"<iq note=\"x from=\" id=\"1\" from=\"b\"/>\n", "<iq from=\"a@x/r\" note=\"x from=\" id=\"1\" />\n"},
        {"<?xml version='1.0'?>\n<iq/>\n", "<?xml version='1.0'?>\n<iq from=\"a@x/r\"/>\n"},
        {"<iq id=\"1 from=\"b", "<iq from=\"a@x/r\" id=\"1 from=\"b"},
        {"", ""},
    };
    for (const auto& row : rows)
        EXPECT_EQ(Xmpp::Test::withSender(row.written, "a@x/r"), row.relayed) << row.written;
}

TEST_F(JinglePair, UnrecordedRelayCarriesACall)
{
    // Without recording the relay passes on text and `written` stays empty, so this test can look
    // at the states but not at the stanzas.
    a.recording = false;
    b.recording = false;
    callBob();
    pump();
    ASSERT_EQ(incoming.size(), 1u);
    calls.push_back(incoming[0]->accept(sdpOf(audioOffer), "Test"));
    pump();
    EXPECT_EQ(calls[0]->mState, Call::Established);
    EXPECT_EQ(calls[1]->mState, Call::Established);
    // Destroys alice's call alone. Bob's call moves to index 0, and it has to end through the
    // session-terminate that the relay carries.
    calls.erase(calls.begin());
    pump();
    EXPECT_EQ(calls[0]->mState, Call::Terminated);
    EXPECT_TRUE(a.jingle().mSessions.empty());
    EXPECT_TRUE(b.jingle().mSessions.empty());
    EXPECT_TRUE(a.written.empty());
}

TEST_F(JinglePair, BusyCallee)
{
    callBob();
    pump();
    ASSERT_EQ(incoming.size(), 1u);
    incoming[0]->rejectBusy();
    pump();
    // The call was not established when the session-terminate came, so it ends in Error and not in
    // Terminated.
    EXPECT_EQ(calls[0]->mState, Call::Error);
    EXPECT_TRUE(a.jingle().mSessions.empty());
    EXPECT_TRUE(b.jingle().mSessions.empty());
}

TEST(XmppUserAgent, QueuedCallsGoWithoutAWord)
{
    qor_test::sip::scripted_world world;
    qor::auto_ptr<Xmpp::Settings> settings(new Xmpp::Settings);
    settings->accountId = "ua";
    settings->username = "alice";
    settings->domain = "localhost";
    settings->password = "secret";
    settings->server = "127.0.0.1";
    auto agent = std::make_unique<Xmpp::UserAgent>(world.communicator, std::move(settings), "Test");
    int notified = 0;
    // Set once, and fired once for the two calls below, so whoever is notified should empty the
    // queue and not take a single call.
    agent->mIncomingNotifier.set(qor::make_fun_message(QOR_LOCATION, qor::callback<void()>([&] { ++notified; })));
    Xmpp::Jingle& jingle = agent->shared().mJingle;
    // Set by the agent itself; the calls below go in through it as if they had come from the wire.
    ASSERT_TRUE(bool(jingle.mIncomingCallHandler));
    for (const char* sid : {"q1", "q2"}) {
        // The records are made by hand because nothing is received here; each call is given the
        // sid of one of them.
        qor::auto_ptr<Session> made(new Session("responder", sid, Session::Accepting, world.dispatcher));
        jingle.mSessions.set(view(sid), std::move(made));
        jingle.mIncomingCallHandler(qor::auto_ptr<IncomingCall>(
            new IncomingCall(agent->shared(), sid, Xmpp::Jid::parse(bob), qor::auto_ptr<session_description>())));
    }
    world.clock.run_ready();
    EXPECT_EQ(notified, 1);
    EXPECT_EQ(agent->mIncoming.size(), 2);
    EXPECT_EQ(jingle.mIncomingCalls.size(), 2);
    // Hands over ownership of the oldest call, so destroying `first` takes it off the account's
    // list while the other one stays queued.
    qor::auto_ptr<IncomingCall> first = agent->popIncomingCall();
    EXPECT_EQ(str(first->sid()), "q1");
    first.reset();
    EXPECT_EQ(jingle.mIncomingCalls.size(), 1);
    // Every request, sent or not, would wait in the account's table.
    Xmpp::Shared& account = agent->shared();
    // `account` and `jingle` refer into an object that the agent would otherwise take with it. The
    // extra reference keeps it readable after the agent is gone, and the release at the end gives
    // it back.
    account.addRef();
    agent.reset();
    // The second call was still queued when the agent went, yet it left no request behind and took
    // itself off the list.
    EXPECT_EQ(account.pendingRequests(), 0);
    EXPECT_TRUE(jingle.mIncomingCalls.empty());
    EXPECT_FALSE(bool(jingle.mIncomingCallHandler));
    account.release();
}
} // namespace

/*
 * Drives the ICE agent of an Rtp session with hand-made STUN packets and single ticks, and checks
 * its pair states, candidates, role and outgoing packets after each step. Most tests build an
 * Agent, feed it through request, respond or exchange, and advance it with IceProbe::tick, which
 * sends at most one connectivity check. What the agent sent is collected with sent(), which hands
 * over just the packets queued since its last call, so several tests empty it before the step they
 * measure. IceProbe reads or forces internal state such as roles, tie-breakers and pair states.
 * The closing tests join two real sessions by an offer and answer and let Cable carry packets
 * between their fake networks.
 */
#include "Rtp_TestIce.h"
#include "qor_test_incidents.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace
{
using namespace rtp_test::ice_test;
using Agent = IceSession;
using rtp_test::FakeNetwork;
using rtp_test::text;

// Answers every check the agent sends, tick by tick, until nothing is left to send.
void answerAllChecks(Agent& a, int ticks = 20)
{
    // Runs the full count of ticks without an early exit. An answer may lead to a further check,
    // for example a nominating one, which a later tick then sends, so the count has to cover these
    // follow-up rounds too.
    for (int i = 0; i < ticks; ++i) {
        IceProbe::tick(*a.s);
        // Requests alone are answered, since the agent's own responses to incoming requests come
        // out of sent() as well and must not be answered.
        for (const Packet& p : a.sent())
            if (p->message.kind == stun::message_class::request)
                a.respond(p);
    }
}

// --- Checking received packets ---------------------------------------------------------------------

TEST(RtpSessionIce, PacketsThatFailTheTestsAreLoggedWithTheirReasonAndGetNoAnswer)
{
    struct Case
    {
        const char* name;
        stun::message_class kind;
        uint32_t method;
        // An empty string stands for the correct user name, ":" for our ufrag with nothing after
        // the colon, and other text is used as it is.
        const char* user;
        bool wrongKey;
        const char* reason;
    };
    // The rows start from a good binding request and break it, so the logged reason tells which
    // test stopped the packet. The last row shows that a success response has an acceptable class
    // but still has to pass the MAC check.
    const Case cases[] = {
        {"indication", stun::message_class::indication, 1, "", false, "Unexpected STUN packet class."},
        {"method", stun::message_class::request, 3, "", false, "Unexpected STUN method."},
        {"ufrag alone", stun::message_class::request, 1, ":", false, "Non-conforming user name."},
        {"other ufrag", stun::message_class::request, 1, "ABCDEF:THEM", false, "Non-conforming user name."},
        {"wrong key", stun::message_class::request, 1, "", true, "MAC verification failed."},
        {"response, wrong key", stun::message_class::success, 1, "", true, "MAC verification failed."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new agent for each row keeps the packets and pair states of one row out of the next.
        Agent a;
        qor_test::incident_recorder log;
        // For ":" and an ufrag of "WXYZ" this gives "WXYZ:". For "" it gives a.user(), and
        // "ABCDEF:THEM" passes unchanged.
        const std::string user = std::string(c.user) == ":" ? a.ourUfrag() + ":" : c.user[0] ? c.user : a.user();
        stun::message m = bindingRequest(user);
        // Class and method are set before received() is given the key, so the rows with the right
        // key fail for their class or method and not for their MAC.
        m.kind = c.kind;
        m.method = stun::message_method(c.method);
        const std::string key = c.wrongKey ? std::string("not-the-key-at-all-xxxxx") : a.ourPassword();
        IceProbe::process(*a.s, false, received(m, key, at("192.0.2.10:4000"), at("198.51.100.1:6000")));
        // Not even an error response goes out for such a packet.
        EXPECT_TRUE(a.sent().empty());
        // The expectations inside the loop run just for a matching entry. Without this flag a
        // missing log entry would let the test pass.
        bool found = false;
        for (const qor_test::logged_entry& e : log.entries())
            if (e.message == "Rtp::Session::Ice::processPacket\nIgnoring received packet.") {
                found = true;
                EXPECT_EQ(e.attribute("Reason"), c.reason);
                EXPECT_EQ(e.attribute("Local Address"), "192.0.2.10:4000");
                EXPECT_NE(e.attribute("Received Data"), "<none>");
            }
        EXPECT_TRUE(found);
    }
}

TEST(RtpSessionIce, RoleConflictsFollowTheTieBreakers)
{
    // Which role attributes the request carries. ShortControlling carries ice_controlling with a
    // value of the wrong length.
    enum Attr
    {
        None,
        Controlling,
        Controlled,
        Both,
        ShortControlling,
    };
    struct Case
    {
        const char* name;
        bool weControl;
        Attr attribute;
        uint64_t ours;
        uint64_t theirs;
        // The two results exclude each other in the table: on a conflict we answer 487 and keep
        // our role, on a switch we take the other role and answer with success.
        bool conflict;
        bool switched;
    };
    // When both sides claim one role, the larger tie-breaker ends up controlling, and on a tie the
    // agent that receives the request does. As controlling with 9 against 5 we refuse with 487,
    // with 5 against 9 we become controlled. As controlled the outcome is mirrored: 5 against 9 is
    // refused, and 7 against 7 makes us controlling.
    const Case cases[] = {
        {"both attributes", true, Both, 5, 9, false, false},
        {"neither", true, None, 5, 9, false, false},
        {"7 bytes count as absent", true, ShortControlling, 5, 9, false, false},
        {"controlling, ours larger", true, Controlling, 9, 5, true, false},
        {"controlling, equal", true, Controlling, 7, 7, true, false},
        {"controlling, ours smaller", true, Controlling, 5, 9, false, true},
        {"controlled, ours smaller", false, Controlled, 5, 9, true, false},
        {"controlled, equal", false, Controlled, 7, 7, false, true},
        {"controlled, ours larger", false, Controlled, 9, 5, false, true},
        {"controlled meets controlling", false, Controlling, 9, 5, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Agent a(!c.weControl);
        // Has to be set before the request arrives, because the comparison happens while the
        // request is processed.
        IceProbe::setTieBreaker(*a.s, c.ours);
        // The role is compared with its earlier value, so the one column "switched" serves both
        // starting roles.
        const ice::role before = IceProbe::role(*a.s);
        ASSERT_EQ(before, c.weControl ? ice::role::controlling : ice::role::controlled);
        stun::message m = bindingRequest(a.user());
        if (c.attribute == Controlling || c.attribute == Both)
            setU64(m, stun::attribute_type::ice_controlling, c.theirs);
        if (c.attribute == Controlled || c.attribute == Both)
            setU64(m, stun::attribute_type::ice_controlled, c.theirs);
        // Seven bytes that would read as 9, more than our 5. If the agent took the value despite
        // its length it would switch roles, so a plain success proves that it was ignored.
        if (c.attribute == ShortControlling)
            setBytes(m, stun::attribute_type::ice_controlling, {0, 0, 0, 0, 0, 0, 9});
        a.request(m);
        // No tick has run, so the one packet here is the direct response and not a check of ours.
        std::vector<Packet> out = a.sent();
        ASSERT_EQ(out.size(), 1u);
        EXPECT_EQ(out[0]->message.kind, c.conflict ? stun::message_class::error : stun::message_class::success);
        if (c.conflict) {
            EXPECT_EQ(errorCode(out[0]->message), 487u);
        }
        EXPECT_EQ(IceProbe::role(*a.s) != before, c.switched);
        // A conflict changes nothing else: no pair is queued for it.
        EXPECT_EQ(a.local().triggered_checks.size(), c.conflict ? 0 : 1);
    }
}

TEST(RtpSessionIce, TheSuccessResponseIsSignedWithOurPasswordAndMapsTheSource)
{
    Agent a;
    // The 3 ends up in the last byte of the transaction id, where the response is expected to
    // repeat it.
    a.request(bindingRequest(a.user(), 3));
    std::vector<Packet> out = a.sent();
    ASSERT_EQ(out.size(), 1u);
    const Packet& response = out[0];
    // The response leaves from the address the request came to and goes back to the request's
    // source, not to a signalled default.
    EXPECT_EQ(response->localAddress, at("192.0.2.10:4000"));
    EXPECT_EQ(response->remoteAddress, at("198.51.100.1:6000"));
    stun::message parsed;
    qor::array<unsigned char> covered;
    // The raw bytes are parsed again instead of looking at the message object, so the encoding is
    // tested too. The parse also fills covered, which the integrity check below needs.
    ASSERT_TRUE(parsed.parse(covered, response->received));
    EXPECT_EQ(parsed.kind, stun::message_class::success);
    EXPECT_EQ(parsed.id.bytes[15], 3);
    // Zero means that the MAC matches. Requests to us are keyed with our password, and their
    // responses use the same one.
    EXPECT_EQ(parsed.check_short_term_integrity(covered, qor::array_const_ref<char>(a.ourPassword().c_str())), 0);
    const stun::attribute_ref x = parsed.find_attribute(stun::attribute_type::xor_mapped_address);
    address mapped;
    // The value read here is still masked with the magic cookie and the transaction id. It equals
    // the source address after unxor with the id of the same message.
    ASSERT_TRUE(stun::address_attribute::read(parsed.attributes, x.value_offset(), x.length, mapped));
    stun::address_attribute::unxor(mapped, parsed.id);
    EXPECT_EQ(mapped, at("198.51.100.1:6000"));
    EXPECT_TRUE(has(parsed, stun::attribute_type::fingerprint));
}

TEST(RtpSessionIce, RequestsFromUnknownAddressesTeachPeerReflexiveCandidates)
{
    struct Case
    {
        // Given in order to the candidates they signalled, before the request arrives.
        std::vector<const char*> foundations;
        bool priority;
        // The foundation the new candidate has to get, or null when the request must teach nothing
        // and stay unanswered.
        const char* learned;
    };
    // Learned foundations are numbered from 100 and skip those in use: with "100" and "101" taken
    // the next is "102", with "1" and "2" taken it is "100". The last row leaves out the priority,
    // without which no candidate can be made.
    const Case cases[] = {{{"100", "101"}, true, "102"}, {{"1", "2"}, true, "100"}, {{"1"}, false, nullptr}};
    for (const Case& c : cases) {
        Agent a;
        // A reference to the agent's live list, so foundations changed here are seen by the agent
        // and the learned candidate appears in it.
        ice::candidate_list& list = IceProbe::info(*a.s)->ice.candidates;
        for (size_t i = 0; i < c.foundations.size() && i < size_t(list.size()); ++i)
            list[int32_t(i)]->foundation = c.foundations[i];
        const int32_t before = list.size();
        // Put together by hand so that one row can leave the priority out. The other attributes
        // needed stay in place.
        stun::message m;
        setText(m, stun::attribute_type::username, a.user());
        if (c.priority)
            setU32(m, stun::attribute_type::ice_priority, 1845501695);
        a.request(m, "203.0.113.5:7000");
        std::vector<Packet> out = a.sent();
        // A request without a priority from an unknown source is dropped as a whole: no response
        // and no candidate.
        if (!c.learned) {
            EXPECT_TRUE(out.empty());
            EXPECT_EQ(list.size(), before);
            continue;
        }
        ASSERT_EQ(list.size(), before + 1);
        // The old size is the index of the appended candidate. The assertion before it keeps the
        // index in range.
        const ice::candidate& learned = *list[before];
        EXPECT_EQ(text(learned.foundation), c.learned);
        EXPECT_EQ(learned.type, ice::candidate_type::peer_reflexive);
        // The priority comes unchanged from the request's attribute and is not computed from the
        // candidate type.
        EXPECT_EQ(learned.priority, 1845501695u);
        ASSERT_EQ(out.size(), 1u);
        // A new pair waits at the front of the triggered queue.
        const PairRef p = a.pair(1, "203.0.113.5:7000");
        ASSERT_TRUE(p);
        EXPECT_EQ(p->state, PairState::waiting);
        ASSERT_EQ(a.local().triggered_checks.size(), 1);
        EXPECT_TRUE(a.local().triggered_checks[0] == p);
    }
}

// Each new source of an authenticated request would teach a candidate and make a pair: past the pair limit
// it teaches nothing and goes unanswered, while sources already paired are still answered. The foundations
// learned stay distinct.
TEST(RtpSessionIce, PeerReflexiveSourcesStopAtThePairLimit)
{
    struct Case
    {
        int32_t limit;
        int32_t sources;
        // The limit counts the pair that exists from the start, so at most limit - 1 sources are
        // learned: 4 gives 3, 1 gives 0, 300 gives 299. With 64 the 20 sources run out first.
        int32_t learned;
    };
    const Case cases[] = {{4, 1000, 3}, {1, 10, 0}, {64, 20, 20}, {300, 2000, 299}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.limit);
        // Without RTCP there is a single pair at the start, which the arithmetic of the table
        // relies on.
        Agent a(true, false, c.limit);
        ice::candidate_list& theirs = IceProbe::info(*a.s)->ice.candidates;
        const int32_t before = theirs.size();
        ASSERT_EQ(a.local().checks.pairs.size(), 1);
        int32_t answered = 0;
        for (int32_t i = 0; i < c.sources; ++i) {
            const std::string from = "203.0.113." + std::to_string(1 + i % 200) + ":" + std::to_string(7000 + i / 200);
            a.request(bindingRequest(a.user(), i), from.c_str());
            // Emptied in each round, so an answered request adds one and a dropped one adds
            // nothing.
            answered += int32_t(a.sent().size());
        }
        EXPECT_EQ(answered, c.learned);
        EXPECT_EQ(theirs.size(), before + c.learned);
        EXPECT_EQ(a.local().checks.pairs.size(), 1 + c.learned);
        std::vector<std::string> foundations;
        for (int32_t i = before; i < theirs.size(); ++i)
            foundations.push_back(text(theirs[i]->foundation));
        // std::unique compares neighbours alone, so the sort is needed to bring equal foundations
        // together. With no duplicates it returns the end.
        std::sort(foundations.begin(), foundations.end());
        EXPECT_EQ(std::unique(foundations.begin(), foundations.end()), foundations.end());
        // The signalled source and a learned one are still answered.
        a.request(bindingRequest(a.user()));
        EXPECT_EQ(a.sent().size(), 1u);
        if (c.learned > 0) {
            a.request(bindingRequest(a.user()), "203.0.113.1:7000");
            EXPECT_EQ(a.sent().size(), 1u);
        }
    }
}

TEST(RtpSessionIce, ARequestToALocalAddressThatIsNoCandidateIsDropped)
{
    Agent a;
    a.request(bindingRequest(a.user()), "198.51.100.1:6000", 1, "192.0.2.99:4000");
    EXPECT_TRUE(a.sent().empty());
}

// --- Pacing and the pair states ----------------------------------------------------------------------

TEST(RtpSessionIce, OneCheckPerTickTriggeredFirstThenWaitingThenFrozen)
{
    Agent a;
    // The initial unfreeze set one pair of the foundation waiting.
    ASSERT_EQ(a.local().checks.pairs.size(), 2);
    // The argument is the component: 1 for RTP, 2 for RTCP. Both pairs share a foundation, so one
    // of them starts as waiting and the other stays frozen.
    const PairRef rtp = a.pair(1);
    const PairRef rtcp = a.pair(2);
    EXPECT_EQ(rtp->state, PairState::waiting);
    EXPECT_EQ(rtcp->state, PairState::frozen);

    IceProbe::tick(*a.s);
    std::vector<Packet> out = a.sent();
    ASSERT_EQ(out.size(), 1u);
    // The pair keeps the transaction id of its check, by which a later response or time-out finds
    // the pair.
    EXPECT_EQ(out[0]->message.id, rtp->check_id);
    EXPECT_EQ(rtp->state, PairState::in_progress);
    const stun::message& check = out[0]->message;
    // A controlled agent announces its role in the check and never nominates, so USE-CANDIDATE has
    // to be missing.
    EXPECT_TRUE(has(check, stun::attribute_type::ice_controlled));
    EXPECT_FALSE(has(check, stun::attribute_type::ice_controlling));
    EXPECT_FALSE(has(check, stun::attribute_type::ice_use_candidate));
    const stun::attribute_ref u = check.find_attribute(stun::attribute_type::username);
    qor::string user;
    ASSERT_TRUE(stun::read_text(check.attributes, u.value_offset(), u.length, user));
    // In a check of ours the receiver's ufrag comes first, then ours. Requests to us carry the two
    // the other way round.
    EXPECT_EQ(text(user), std::string(theirUfrag) + ":" + a.ourUfrag());

    // Then the frozen pair, there being no waiting one.
    IceProbe::tick(*a.s);
    out = a.sent();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0]->message.id, rtcp->check_id);

    // Requests for both put them into the queue, newest at the front; the oldest is sent first, each check of
    // a pair with its transaction id again, and an in-progress one is cancelled in the network first.
    a.request(bindingRequest(a.user(), 1), "198.51.100.1:6001", 2, "192.0.2.10:4001");
    // After this second request the queue is RTP, RTCP, because new entries go to the front. The
    // next check is taken from the back, which is RTCP.
    a.request(bindingRequest(a.user(), 2), "198.51.100.1:6000", 1, "192.0.2.10:4000");
    // Both checks were in progress, one from each of the two ticks, so both are cancelled.
    EXPECT_EQ(a.network().iceCancelled.size(), 2u);
    ASSERT_EQ(a.local().triggered_checks.size(), 2);
    EXPECT_TRUE(a.local().triggered_checks[0] == rtp);
    // Discards the responses to the two requests, so that the next call returns nothing but the
    // check of the tick.
    a.sent();
    IceProbe::tick(*a.s);
    out = a.sent();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0]->message.id, rtcp->check_id);

    // No checks over a failed network.
    {
        // The fake network's state is changed under its lock. The block ends before the tick,
        // which therefore runs without the lock held.
        const std::lock_guard<std::mutex> hold(a.network().lock);
        a.network().current = Rtp::Private::Network::State::Failed;
    }
    // The RTP pair still waits in the triggered queue, so there is something to send and the
    // failed network is what holds it back.
    IceProbe::tick(*a.s);
    EXPECT_TRUE(a.sent().empty());
    // Nor for a destroyed one, which every operation passes over.
    qor::auto_ptr<Rtp::Private::Network> gone = IceProbe::takeNetwork(*a.s);
    {
        // The taken network is still alive in "gone", so it can be set back to Running. From here
        // on silence can't be explained by the failed state, just by the session no longer having
        // a network.
        const std::lock_guard<std::mutex> hold(a.network().lock);
        a.network().current = Rtp::Private::Network::State::Running;
    }
    IceProbe::tick(*a.s);
    a.request(bindingRequest(a.user(), 3));
    EXPECT_TRUE(a.sent().empty());
}

TEST(RtpSessionIce, ResponsesMovePairsAsThePairTableSays)
{
    struct Case
    {
        const char* name;
        // 0 asks for a success response, another value for an error response with that code.
        uint32_t code;
        // The address the response comes from, or null for the address the check was sent to.
        const char* from;
        PairState after;
        bool switched;
    };
    // A response from another address than the check went to fails the pair even though it reports
    // success. Error 500 fails it too, while 487 switches the role and puts the pair back for a
    // new check.
    const Case cases[] = {
        {"success", 0, nullptr, PairState::succeeded, false},
        {"asymmetric", 0, "198.51.100.9:6000", PairState::failed, false},
        {"error 500", 500, nullptr, PairState::failed, false},
        {"role conflict", 487, nullptr, PairState::waiting, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Agent a;
        IceProbe::tick(*a.s);
        std::vector<Packet> out = a.sent();
        ASSERT_EQ(out.size(), 1u);
        // respond() takes the source of its response from the packet, so changing the recorded
        // address is enough to make the path asymmetric.
        if (c.from)
            out[0]->remoteAddress = at(c.from);
        a.respond(out[0], c.code);
        const PairRef rtp = a.pair(1);
        EXPECT_EQ(rtp->state, c.after);
        // The agent starts as controlled here, so being controlling now means that it switched.
        EXPECT_EQ(IceProbe::role(*a.s) == ice::role::controlling, c.switched);
        // Waiting alone isn't enough after a role conflict: the pair must also be in the triggered
        // queue, so that the repeated check goes out ahead of ordinary ones.
        if (c.code == 487) {
            ASSERT_EQ(a.local().triggered_checks.size(), 1);
            EXPECT_TRUE(a.local().triggered_checks[0] == rtp);
        }
    }
}

TEST(RtpSessionIce, AResponseTheNetworkTookBeforeARequestResetThePairStillSucceeds)
{
    Agent a;
    IceProbe::tick(*a.s);
    std::vector<Packet> out = a.sent();
    // The request arrives while the check is in progress, which cancels it and moves the pair back
    // to waiting in the triggered queue. The packet taken above still carries the transaction id
    // of that check.
    a.request(bindingRequest(a.user()));
    const PairRef rtp = a.pair(1);
    ASSERT_EQ(rtp->state, PairState::waiting);
    a.respond(out[0]);
    EXPECT_EQ(rtp->state, PairState::succeeded);
    // The late success also takes the pair out of the queue. Otherwise a needless check would go
    // out for a pair that has already succeeded.
    EXPECT_TRUE(a.local().triggered_checks.empty());
}

TEST(RtpSessionIce, LateAndRepeatedAnswersChangeNothing)
{
    // A 487 to a check sent as Controlling, arriving after a request made us Controlled, switches nothing.
    {
        Agent a(false);
        // Our 5 loses against the 9 in the request below, which makes us controlled.
        IceProbe::setTieBreaker(*a.s, 5);
        IceProbe::tick(*a.s);
        std::vector<Packet> out = a.sent();
        stun::message m = bindingRequest(a.user(), 9);
        setU64(m, stun::attribute_type::ice_controlling, 9);
        // The request goes to component 2, so the RTP check stays in progress and just the role
        // changes beneath it.
        a.request(m, "198.51.100.1:6001", 2, "192.0.2.10:4001");
        ASSERT_EQ(IceProbe::role(*a.s), ice::role::controlled);
        // The check was sent as controlling and the role has changed since. Acting on this 487
        // would switch us back to controlling and recreate the conflict.
        a.respond(out[0], 487);
        EXPECT_EQ(IceProbe::role(*a.s), ice::role::controlled);
        // The check is repeated.
        EXPECT_EQ(a.pair(1)->state, PairState::waiting);
    }
    // A response for a succeeded pair is ignored without finishing a check again.
    {
        Agent a;
        IceProbe::tick(*a.s);
        std::vector<Packet> out = a.sent();
        a.respond(out[0]);
        // Made between the two responses, so that the finish of the first one is not counted.
        qor_test::incident_recorder log;
        a.respond(out[0]);
        EXPECT_EQ(log.count("Rtp::Session::Ice::finishCheck\nAn ICE check finished."), 0);
    }
    // A time-out for a pair a request moved back to waiting changes nothing; for one in progress it fails it.
    {
        Agent a;
        IceProbe::tick(*a.s);
        std::vector<Packet> out = a.sent();
        a.request(bindingRequest(a.user()));
        a.sent();
        const PairRef rtp = a.pair(1);
        ASSERT_EQ(rtp->state, PairState::waiting);
        out[0]->timedOut = true;
        // Built before out[0] is moved away, because the message is copied from it. The copy has
        // the same transaction id, so this second time-out refers to the same pair.
        Packet again(new Rtp::Private::IcePacket);
        again->message = out[0]->message;
        again->timedOut = true;
        IceProbe::process(*a.s, false, std::move(out[0]));
        EXPECT_EQ(rtp->state, PairState::waiting);
        // Sends the check again under its old transaction id. The prepared time-out now meets a
        // pair in progress and fails it, where the first one met a waiting pair and was ignored.
        IceProbe::tick(*a.s);
        a.sent();
        ASSERT_EQ(rtp->state, PairState::in_progress);
        IceProbe::process(*a.s, false, std::move(again));
        EXPECT_EQ(rtp->state, PairState::failed);
    }
}

TEST(RtpSessionIce, AnUnknownMappedAddressMakesALocalPeerReflexiveCandidate)
{
    Agent a;
    IceProbe::tick(*a.s);
    std::vector<Packet> out = a.sent();
    // The response is a success but reports a mapped address that matches none of our candidates,
    // as behind a NAT.
    a.respond(out[0], 0, "203.0.113.77:40000");
    const ice::candidate_list& locals = a.local().local_candidates;
    // The two candidates from the start and the one learned from the response.
    ASSERT_EQ(locals.size(), 3);
    EXPECT_EQ(locals[2]->type, ice::candidate_type::peer_reflexive);
    EXPECT_EQ(locals[2]->address, at("203.0.113.77:40000"));
    ASSERT_EQ(a.local().valid_list.size(), 1);
    // The valid pair is not the pair that was checked: its local side is the learned candidate,
    // and generating_pair leads back to the checked pair.
    const PairRef valid = a.local().valid_list[0];
    EXPECT_TRUE(valid->local == locals[2]);
    EXPECT_TRUE(valid->generating_pair == a.pair(1));
    // The other component's pair of the foundation is no longer frozen.
    EXPECT_EQ(a.pair(2)->state, PairState::waiting);
}

// --- Nomination and conclusion ---------------------------------------------------------------------

TEST(RtpSessionIce, AsControllingTheBestValidPairOfEachComponentIsNominatedThenTheListCompletes)
{
    for (bool withRtcp : {true, false}) {
        SCOPED_TRACE(withRtcp ? "two components" : "RTP only");
        Agent a(false, withRtcp);
        ASSERT_EQ(IceProbe::role(*a.s), ice::role::controlling);
        bool nominating = false;
        // Ten rounds leave room for one check per tick: the ordinary checks of up to two
        // components first, then the nominating ones.
        for (int i = 0; i < 10; ++i) {
            IceProbe::tick(*a.s);
            for (const Packet& p : a.sent()) {
                // Collected over all rounds, since USE-CANDIDATE appears just in the later checks
                // and not in the first ones.
                nominating = nominating || has(p->message, stun::attribute_type::ice_use_candidate);
                // No filter by class is needed here: nobody sends this agent a request, so
                // everything it sends is a check.
                a.respond(p);
            }
        }
        EXPECT_TRUE(nominating);
        EXPECT_EQ(a.local().checks.state, ListState::completed);
        ASSERT_TRUE(a.local().selected_rtp);
        EXPECT_EQ(a.local().selected_rtp->remote->address, at("198.51.100.1:6000"));
        EXPECT_EQ(bool(a.local().selected_rtcp), withRtcp);
        EXPECT_EQ(IceProbe::state(*a.s), ListState::completed);
        // The network carries the media on the selected pair.
        ASSERT_FALSE(a.network().calls.empty());
        // Index 0 holds the RTP address. The last call counts, because earlier ones may come from
        // before the selection.
        EXPECT_EQ(a.network().calls.back().remote[0], at("198.51.100.1:6000"));
        // Defaults were selected: no new offer is needed.
        EXPECT_FALSE(IceProbe::updateOurOffer(*a.s));
    }
}

// Their nominating request for each of our pairs.
void nominateAll(Agent& a)
{
    // The other side's tie-breaker of 1 has no effect on a controlled agent, as the roles don't
    // clash. USE-CANDIDATE is a flag, so its value is empty. The ids 51 and 52 keep the two
    // requests apart.
    for (int32_t component : {1, 2}) {
        stun::message m = bindingRequest(a.user(), 50 + component);
        setU64(m, stun::attribute_type::ice_controlling, 1);
        setBytes(m, stun::attribute_type::ice_use_candidate, {});
        a.request(m, component == 1 ? "198.51.100.1:6000" : "198.51.100.1:6001", component,
                  component == 1 ? "192.0.2.10:4000" : "192.0.2.10:4001");
    }
}

TEST(RtpSessionIce, TheReOfferFlagOnlyAsControllingAndOnlyOffTheDefaults)
{
    for (bool controlling : {true, false}) {
        SCOPED_TRACE(controlling ? "controlling" : "controlled");
        Agent a(!controlling);
        // Their RTP default is not the candidate the checks go to.
        IceProbe::info(*a.s)->theirRtp = at("198.51.100.1:9999");
        // As controlling this also runs the nominations and completes the list. As controlled it
        // leaves the pairs succeeded but not nominated, which is why nominateAll has to follow.
        answerAllChecks(a);
        if (!controlling)
            nominateAll(a);
        EXPECT_EQ(a.local().checks.state, ListState::completed);
        // In both roles port 6000 is selected while their default says 9999. The controlling side
        // alone has to correct that with a new offer.
        EXPECT_EQ(IceProbe::updateOurOffer(*a.s), controlling);
    }
}

TEST(RtpSessionIce, UseCandidateAsControlledNominatesByPairState)
{
    struct Case
    {
        const char* name;
        // The state forced on the pair before the nominating request arrives.
        PairState state;
    };
    const Case cases[] = {{"frozen", PairState::frozen},
                          {"waiting", PairState::waiting},
                          {"in progress", PairState::in_progress},
                          {"failed", PairState::failed}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // With no RTCP component, one nominated and succeeded pair is enough to complete the list.
        Agent a(true, false);
        const PairRef rtp = a.pair(1);
        rtp->state = c.state;
        stun::message m = bindingRequest(a.user());
        setU64(m, stun::attribute_type::ice_controlling, 1);
        setBytes(m, stun::attribute_type::ice_use_candidate, {});
        a.request(m);
        // The pair is marked at once, but it is selected later, when its triggered check succeeds.
        EXPECT_TRUE(rtp->nominated);
        ASSERT_EQ(a.local().triggered_checks.size(), 1);
        // Discards the response to their request, so that the next packet is the triggered check.
        a.sent();
        IceProbe::tick(*a.s);
        std::vector<Packet> out = a.sent();
        ASSERT_EQ(out.size(), 1u);
        a.respond(out[0]);
        EXPECT_EQ(a.local().checks.state, ListState::completed);
        EXPECT_TRUE(a.local().selected_rtp == rtp);
        EXPECT_FALSE(a.local().selected_rtcp);
    }
    // With our checks all finished, USE-CANDIDATE for a succeeded pair completes the list at once.
    Agent a(true, false);
    answerAllChecks(a);
    // All checks have succeeded, yet a controlled agent keeps the list running until the other
    // side nominates.
    ASSERT_EQ(a.local().checks.state, ListState::running);
    stun::message m = bindingRequest(a.user());
    setU64(m, stun::attribute_type::ice_controlling, 1);
    setBytes(m, stun::attribute_type::ice_use_candidate, {});
    a.request(m);
    EXPECT_EQ(a.local().checks.state, ListState::completed);
    // The pair had already succeeded, so the nomination needs no further check.
    EXPECT_TRUE(a.local().triggered_checks.empty());
}

TEST(RtpSessionIce, StreamsWhoseChecksAllFailFailTheOverallStateOnlyTogether)
{
    Agent a(false, false);
    // The video stream needs a local candidate before the exchange, as its pairs are formed there.
    IceProbe::local(*a.s, true).local_candidates.push_back(candidate(1, "192.0.2.10:5000", "L"));
    a.exchange(theirs(0, "198.51.100.1:6000", "198.51.100.1:6001", false),
               theirs(1, "198.51.100.1:6002", "198.51.100.1:6003", false), false);
    ASSERT_EQ(IceProbe::streamCount(*a.s), 2);
    // The list states are forced, so that the combined state can be tested apart from the checks.
    // One completed stream outweighs a failed one, and both failed gives failed.
    IceProbe::local(*a.s, true).checks.state = ListState::failed;
    IceProbe::local(*a.s).checks.state = ListState::completed;
    EXPECT_EQ(IceProbe::state(*a.s), ListState::completed);
    IceProbe::local(*a.s).checks.state = ListState::failed;
    EXPECT_EQ(IceProbe::state(*a.s), ListState::failed);
    // Concluding with nothing but failed lists must not ask for a new offer, even though this
    // agent is controlling.
    IceProbe::conclude(*a.s);
    EXPECT_FALSE(IceProbe::updateOurOffer(*a.s));
    // Timing out every check fails the list.
    Agent b(false, false);
    IceProbe::tick(*b.s);
    std::vector<Packet> out = b.sent();
    // The agent has a single pair, so the time-out of this one check leaves nothing to try and the
    // whole list fails.
    ASSERT_EQ(out.size(), 1u);
    out[0]->timedOut = true;
    IceProbe::process(*b.s, false, std::move(out[0]));
    EXPECT_EQ(b.local().checks.state, ListState::failed);
    // A failed list drops requests without an answer.
    b.request(bindingRequest(b.user()));
    EXPECT_TRUE(b.sent().empty());
}

// --- The use decision --------------------------------------------------------------------------------

TEST(RtpSessionIce, TheUseDecisionAndWhatOurAnswerSays)
{
    struct Case
    {
        const char* name;
        // The limit of pairs in the settings, where 0 turns ICE off.
        int32_t limit;
        // Edits valid remote information just before the decision. Video starts as null, and a row
        // that needs it creates it here.
        void (*change)(Session::StreamInfo& audio, qor::auto_ptr<Session::StreamInfo>& video);
        // Null means that ICE is used. Otherwise this is the exact reason in the log.
        const char* reason;
        bool markMismatch;
    };
    // Rows that change nothing else show which test comes first. With a limit of 0 a mismatch is
    // still the logged reason, but the answer isn't marked with it. Malformed credentials don't
    // count as a mismatch either and leave the mark unset.
    const Case cases[] = {
        {"usable", 512, [](Session::StreamInfo&, qor::auto_ptr<Session::StreamInfo>&) {}, nullptr, false},
        {"candidates off the default", 512,
         [](Session::StreamInfo& a, qor::auto_ptr<Session::StreamInfo>&) {
             // Both candidates now belong to the RTP component, at ports 7000 and 7002. Neither is
             // the default address, so the default is covered by no candidate.
             a.ice.candidates[1]->component = 1;
             a.ice.candidates[0]->address = at("198.51.100.1:7000");
             a.ice.candidates[1]->address = at("198.51.100.1:7002");
         },
         "ICE mismatch detected.", true},
        {"audio with candidates, video without", 512,
         [](Session::StreamInfo&, qor::auto_ptr<Session::StreamInfo>& v) {
             v = theirs(1, "198.51.100.1:6002", "198.51.100.1:6003");
             // The credentials stay valid and just the candidates are gone. One stream without
             // them turns ICE off for audio too.
             v->ice.candidates.clear();
         },
         "ICE mismatch detected.", true},
        {"no RTCP candidates", 512,
         [](Session::StreamInfo& a, qor::auto_ptr<Session::StreamInfo>&) { a.ice.candidates.erase(1); }, nullptr,
         false},
        {"ufrag of 3", 512,
         [](Session::StreamInfo& a, qor::auto_ptr<Session::StreamInfo>&) { a.ice.credentials.ufrag = "ABC"; },
         "Remote ICE information for audio stream is not valid.", false},
        {"password of 21", 512,
         [](Session::StreamInfo& a, qor::auto_ptr<Session::StreamInfo>&) {
             // 21 characters, one fewer than the 22 that ICE requires. The ufrag of 3 above is
             // likewise one short of 4.
             a.ice.credentials.password = "123456789012345678901";
         },
         "Remote ICE information for audio stream is not valid.", false},
        {"remote-candidates with port 0", 512,
         [](Session::StreamInfo& a, qor::auto_ptr<Session::StreamInfo>&) {
             a.ice.remoteCandidates.reset(new Session::RemoteIce::Selected);
             // No port is given, which leaves it 0 and makes the address unusable as a selected
             // candidate.
             a.ice.remoteCandidates->rtp = at("192.0.2.10");
         },
         "Remote ICE information for audio stream is not valid.", false},
        {"video invalid", 512,
         [](Session::StreamInfo&, qor::auto_ptr<Session::StreamInfo>& v) {
             v = theirs(1, "198.51.100.1:6002", "198.51.100.1:6003");
             v->ice.credentials.password = "short";
         },
         "Remote ICE information for video stream is not valid.", false},
        {"mismatch with a limit of 0", 0,
         [](Session::StreamInfo& a, qor::auto_ptr<Session::StreamInfo>&) {
             a.ice.candidates[0]->address = at("198.51.100.1:7000");
         },
         "ICE mismatch detected.", false},
        {"limit 0", 0, [](Session::StreamInfo&, qor::auto_ptr<Session::StreamInfo>&) {},
         "ICE is disabled on local side.", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        rtp_test::Fixture f;
        qor::auto_ptr<Session> s = f.make(iceSettings(c.limit));
        qor::auto_ptr<Session::StreamInfo> audio = theirs();
        qor::auto_ptr<Session::StreamInfo> video;
        c.change(*audio, video);
        qor::sdp::session_description answer = answerDescription();
        // Filled in so that the check further down can show that a refusal empties it again.
        answer.media[0]->attributes.ice.ufrag = "OURS";
        qor_test::incident_recorder log;
        const bool used = IceProbe::checkIceSupport(*s, &answer, audio.get(), video.get());
        EXPECT_EQ(used, c.reason == nullptr);
        // The remaining checks describe a refusal and don't apply to a row that uses ICE.
        if (!c.reason) {
            EXPECT_EQ(log.count("ICE support detected."), 1);
            continue;
        }
        bool found = false;
        for (const qor_test::logged_entry& e : log.entries())
            if (e.message == "Not going to use ICE.") {
                found = true;
                EXPECT_EQ(e.attribute("Reason"), c.reason);
                EXPECT_EQ(e.attribute("State"), "NotInitialized");
            }
        EXPECT_TRUE(found);
        EXPECT_EQ(answer.media[0]->attributes.ice.mismatch, c.markMismatch);
        EXPECT_TRUE(answer.media[0]->attributes.ice.ufrag.empty());
        // The refusal also empties what they sent, so later steps find no remote candidates or
        // credentials.
        EXPECT_TRUE(audio->ice.candidates.empty());
        EXPECT_TRUE(audio->ice.credentials.ufrag.empty());
    }
}

// --- The update after each exchange -----------------------------------------------------------------

TEST(RtpSessionIce, AnswerDroppingVideoTakesItOutOfIce)
{
    Agent a(false);
    // Video candidates for both components must be there before the exchange that adds the stream,
    // or no pairs could be formed for it.
    IceProbe::local(*a.s, true).local_candidates.push_back(candidate(1, "192.0.2.10:5000", "V"));
    IceProbe::local(*a.s, true).local_candidates.push_back(candidate(2, "192.0.2.10:5001", "V"));
    // A re-offer with video while audio still runs its checks.
    a.exchange(theirs(), theirs(1, "198.51.100.1:6002", "198.51.100.1:6003"), false);
    ASSERT_EQ(IceProbe::streamCount(*a.s), 2);
    ASSERT_FALSE(IceProbe::local(*a.s, true).checks.pairs.empty());
    // Noted between the two exchanges, so that the comparison below counts just the resets caused
    // by dropping video.
    const int32_t resets = a.f.videoNetwork->iceResets;
    a.exchange(theirs(), {}, false);
    EXPECT_EQ(IceProbe::streamCount(*a.s), 1);
    EXPECT_TRUE(IceProbe::local(*a.s, true).checks.pairs.empty());
    EXPECT_TRUE(IceProbe::local(*a.s, true).valid_list.empty());
    EXPECT_FALSE(IceProbe::local(*a.s, true).selected_rtp);
    EXPECT_GT(a.f.videoNetwork->iceResets, resets);
}

TEST(RtpSessionIce, AnExchangeDuringChecksKeepsStatesNewCredentialsRestart)
{
    Agent a;
    IceProbe::tick(*a.s);
    a.respond(a.sent()[0]);
    // Kept so that it can be put back after the role has been forced to the other value.
    const ice::role role = IceProbe::role(*a.s);
    ASSERT_EQ(a.pair(1)->state, PairState::succeeded);
    const std::string ufrag = a.ourUfrag();
    // Same credentials while running: the pair that remains keeps its state, the role stays.
    IceProbe::setRole(*a.s, ice::role::controlling);
    // An answerer would normally be controlled, so finding the forced controlling role afterwards
    // shows that this exchange did not choose the role again.
    a.exchange(theirs());
    EXPECT_EQ(IceProbe::role(*a.s), ice::role::controlling);
    EXPECT_EQ(a.pair(1)->state, PairState::succeeded);
    EXPECT_EQ(a.ourUfrag(), ufrag);
    IceProbe::setRole(*a.s, role);
    // Their new credentials restart the stream with new ones of ours.
    qor::auto_ptr<Session::StreamInfo> restarted = theirs();
    // The password stays the same: a different ufrag alone is enough for a restart.
    restarted->ice.credentials.ufrag = "NEWU";
    a.exchange(std::move(restarted));
    EXPECT_NE(a.ourUfrag(), ufrag);
    EXPECT_EQ(text(a.answer.media[0]->attributes.ice.ufrag), a.ourUfrag());
    // Waiting, not succeeded: the restart built new pairs and forgot the earlier result.
    EXPECT_EQ(a.pair(1)->state, PairState::waiting);
    EXPECT_TRUE(a.local().valid_list.empty());
}

TEST(RtpSessionIce, ThePairLimitKeepsTheHighestPairs)
{
    rtp_test::Fixture f;
    qor::auto_ptr<Session> s = f.make(iceSettings(3));
    // Four local candidates at ports 4000, 4002, 4004 and 4006 with falling priorities 60000 to
    // 59997. With two remote ones for the same component they make 4 * 2 = 8 pairs, well above the
    // limit of 3.
    for (int i = 0; i < 4; ++i)
        IceProbe::local(*s).local_candidates.push_back(
            candidate(1, ("192.0.2.10:" + std::to_string(4000 + 2 * i)).c_str(), "L", uint32_t(60000 - i)));
    qor::auto_ptr<Session::StreamInfo> info = theirs(0, "198.51.100.1:6000", "198.51.100.1:6001", false);
    info->ice.candidates.push_back(candidate(1, "198.51.100.2:6000", "2", 100));
    // The full list, highest priority first, serves as the reference. The role must be the one the
    // session will take as answerer, because the pair priority depends on it.
    ice::pair_list all =
        ice::form_check_list(IceProbe::local(*s).local_candidates, info->ice.candidates, ice::role::controlled);
    ASSERT_EQ(all.size(), 8);
    qor::sdp::session_description answer = answerDescription();
    IceProbe::update(*s, &answer, info.get(), nullptr, theirDescription());
    const ice::pair_list& kept = IceProbe::local(*s).checks.pairs;
    ASSERT_EQ(kept.size(), 3);
    // Priorities are compared and not pairs, as the session forms its own pair objects. A match
    // with the first three shows that the cut came after sorting and dropped the lowest.
    for (int32_t i = 0; i < 3; ++i)
        EXPECT_EQ(kept[i]->priority, all[i]->priority);
}

TEST(RtpSessionIce, TheRoleIsChosenOnARestartOnly)
{
    struct Case
    {
        bool answerer;
        bool lite;
        ice::role role;
    };
    // The offerer controls and the answerer is controlled, unless the other side is a lite agent:
    // then we control even as answerer.
    for (const Case& c : {Case{true, false, ice::role::controlled}, Case{true, true, ice::role::controlling},
                          Case{false, false, ice::role::controlling}}) {
        rtp_test::Fixture f;
        qor::auto_ptr<Session> s = f.make(iceSettings());
        IceProbe::local(*s).local_candidates.push_back(candidate(1, "192.0.2.10:4000", "L"));
        qor::auto_ptr<Session::StreamInfo> info = theirs();
        qor::sdp::session_description answer = answerDescription();
        // A null answer tells the update that we are the offerer.
        IceProbe::update(*s, c.answerer ? &answer : nullptr, info.get(), nullptr, theirDescription(c.lite));
        EXPECT_EQ(IceProbe::role(*s), c.role);
    }
}

TEST(RtpSessionIce, AsControlledTheirRemoteCandidatesBecomeTheSelectedPairs)
{
    Agent a(true, true);
    // Forced to completed, the state in which the other side would send its selected candidates.
    a.local().checks.state = ListState::completed;
    qor::auto_ptr<Session::StreamInfo> again = theirs();
    again->ice.remoteCandidates.reset(new Session::RemoteIce::Selected);
    // These are our addresses as the other side selected them. The RTP one is an existing local
    // candidate, while the RTCP one below is not.
    again->ice.remoteCandidates->rtp = at("192.0.2.10:4000");
    again->ice.remoteCandidates->rtcp = at("203.0.113.1:4001");
    a.exchange(std::move(again));
    ASSERT_TRUE(a.local().selected_rtp);
    // For a known address the existing pair is taken and no second one is made.
    EXPECT_TRUE(a.local().selected_rtp == a.pair(1));
    ASSERT_TRUE(a.local().selected_rtcp);
    // Not among the candidates: a new local candidate carries the address.
    EXPECT_EQ(a.local().selected_rtcp->local->address, at("203.0.113.1:4001"));
    EXPECT_EQ(a.local().selected_rtcp->remote->address, at("198.51.100.1:6001"));
    // Our answer lists only the selected candidates.
    EXPECT_EQ(a.answer.media[0]->attributes.ice.candidates.size(), 2);
}

TEST(RtpSessionIce, AnOngoingUpdateUnfreezesTheFirstListWhenAllIsFrozen)
{
    Agent a;
    // Nothing could be sent as an ordinary waiting check from this state. The credentials in the
    // exchange are unchanged, so the states are not simply built anew.
    for (const PairRef& p : a.local().checks.pairs)
        p->state = PairState::frozen;
    a.exchange(theirs());
    // One pair of the shared foundation is released, that of the lower component, and the other
    // stays frozen.
    EXPECT_EQ(a.pair(1)->state, PairState::waiting);
    EXPECT_EQ(a.pair(2)->state, PairState::frozen);
}

TEST(RtpSessionIce, AnOngoingUpdateUnfreezesByTheSucceededRtpPairs)
{
    for (bool rtcpSucceeded : {false, true}) {
        SCOPED_TRACE(rtcpSucceeded ? "RTCP succeeded too" : "RTCP not yet");
        Agent a;
        a.pair(1)->state = PairState::succeeded;
        a.pair(2)->state = rtcpSucceeded ? PairState::succeeded : PairState::frozen;
        // The local candidates share the foundation "L", so success on audio can release the video
        // pair.
        IceProbe::local(*a.s, true).local_candidates.push_back(candidate(1, "192.0.2.10:5000", "L"));
        a.exchange(theirs(), theirs(1, "198.51.100.1:6002", "198.51.100.1:6003", false));
        ASSERT_EQ(IceProbe::streamCount(*a.s), 2);
        // Success of the RTP pair releases the RTCP pair of its own stream in either case.
        EXPECT_NE(a.pair(2)->state, PairState::frozen);
        const ice::pair_list& video = IceProbe::local(*a.s, true).checks.pairs;
        ASSERT_EQ(video.size(), 1);
        // The other stream is released later: its pair stays frozen until both components of the
        // audio stream have succeeded.
        EXPECT_EQ(video[0]->state, rtcpSucceeded ? PairState::waiting : PairState::frozen);
    }
}

// --- The report --------------------------------------------------------------------------------------

TEST(RtpSessionIce, TheReportAfterACheckShowsThePairOnly)
{
    Agent a;
    // The largest 64-bit value shows that the report prints it as unsigned. Read as signed it
    // would come out as -1.
    IceProbe::setTieBreaker(*a.s, UINT64_MAX);
    const qor::xml::tree afterCheck = IceProbe::report(*a.s, a.pair(1), true);
    EXPECT_EQ(attribute(afterCheck, "State"), "Running");
    EXPECT_EQ(attribute(afterCheck, "Role"), "Controlled");
    EXPECT_EQ(attribute(afterCheck, "RoleTieBreaker"), "18446744073709551615");
    EXPECT_EQ(attribute(afterCheck, "UpdateOurOffer"), "No");
    const qor::xml::tree& stream = afterCheck.children.get("MediaStream");
    const qor::xml::tree& local = stream.children.get("LocalInfo");
    EXPECT_EQ(attribute(local, "Password"), "********");
    // The agent has two pairs, and the report after a check lists just the one passed in.
    EXPECT_EQ(local.children.get("PartialCheckList").children.size(), 1);
    // find_next returns -1 when there is no such child.
    EXPECT_EQ(local.children.find_next("CandidateList", -1), -1);
    EXPECT_EQ(local.children.find_next("CheckList", -1), -1);
    EXPECT_EQ(stream.children.find_next("RemoteInfo", -1), -1);

    const qor::xml::tree full = IceProbe::report(*a.s, nullptr, false);
    const qor::xml::tree& remote = full.children.get("MediaStream").children.get("RemoteInfo");
    EXPECT_EQ(attribute(remote.children.get("Credentials"), "Password"), "********");
    EXPECT_EQ(attribute(remote.children.get("CandidateList"), "CandidateCount"), "2");
    // The whole printed text is searched for both passwords, so one that appears in any other
    // element would be found too.
    const std::string printed = text(full.to_string(true));
    EXPECT_EQ(printed.find(theirPassword), std::string::npos);
    EXPECT_EQ(printed.find(a.ourPassword()), std::string::npos);

    // Without streams the state is Completed.
    IceProbe::reset(*a.s);
    const qor::xml::tree none = IceProbe::report(*a.s, nullptr, false);
    EXPECT_EQ(attribute(none, "State"), "Completed");
    EXPECT_EQ(none.children.size(), 0);
}

// --- Two sessions in one process ----------------------------------------------------------------------

// Carries the packets of two networks to each other, a response only while its request waits.
struct Cable
{
    // Borrowed pointers, which have to be set before the first pump. The networks belong to the
    // two sides.
    FakeNetwork* ends[2];
    // Per side, the transaction ids of its requests that still wait for a response.
    std::map<std::string, bool> pending[2];

    static std::string key(const stun::transaction_id& id)
    {
        // The id is binary and may contain zero bytes, so the length is passed explicitly. A plain
        // C string conversion would cut it short.
        return std::string(reinterpret_cast<const char*>(id.bytes), sizeof id.bytes);
    }
    // Moves what waits; the count of packets carried.
    int pump()
    {
        int carried = 0;
        for (int side = 0; side < 2; ++side) {
            FakeNetwork& from = *ends[side];
            FakeNetwork& to = *ends[1 - side];
            // Cancellations come before the new packets. A repeated check has the transaction id
            // of the cancelled one, so erasing it afterwards would remove the new request and its
            // response would be dropped.
            for (const stun::transaction_id& id : from.iceCancelled)
                pending[side].erase(key(id));
            from.iceCancelled.clear();
            // Taken out first, so that packets sent in reaction to a delivery go to the network's
            // own list and not into the loop below. The clear leaves the moved-from vector in a
            // known state.
            std::vector<Packet> out = std::move(from.iceSent);
            from.iceSent.clear();
            for (Packet& p : out) {
                if (p->message.kind == stun::message_class::request) {
                    pending[side][key(p->message.id)] = true;
                } else if (pending[1 - side].erase(key(p->message.id)) == 0) {
                    continue;
                }
                Packet q(new Rtp::Private::IcePacket);
                q->component = p->component;
                // The addresses trade places, because the sender's remote end is the receiver's
                // local one.
                q->localAddress = p->remoteAddress;
                q->remoteAddress = p->localAddress;
                q->received = p->received;
                // The message is built anew from the raw bytes, so both sessions rely on what was
                // really encoded. This also fills covered.
                EXPECT_TRUE(q->message.parse(q->covered, q->received));
                to.deliverIce(std::move(q));
                ++carried;
            }
        }
        // Zero means that both directions were idle, which ends the caller's loop.
        return carried;
    }
};

struct Side
{
    Side(const qor::shared_ptr<qor::test::test_dispatcher>& dispatcher, int32_t port, Rtp::Direction direction)
    {
        // The fakes are set up before their ownership passes to Shared below. The raw pointers
        // stay usable as long as Shared keeps them alive.
        networks->makes = true;
        // Callers pass different start ports, which keeps the addresses of the two sides apart.
        networks->nextPort = port;
        audioIo->maker.makes = true;
        shared = new Rtp::Shared(dispatcher, qor::auto_ptr<Rtp::Private::AudioIo>(audioIo), {},
                                 qor::auto_ptr<Rtp::Private::NetworkFactory>(networks));
        // Matched by the release in the destructor.
        shared->addReference();
        qor::auto_ptr<Rtp::Settings> settings = iceSettings();
        settings->outgoingSrtp.sdes.mode = Rtp::Settings::Srtp::Mode::Disabled;
        settings->incomingSrtp.sdes.mode = Rtp::Settings::Srtp::Mode::Disabled;
        // Without a server the session turns NAT traversal off.
        Rtp::Settings::NatTraversal::TurnServer server;
        server.address = at("192.0.2.1:3478");
        settings->natTraversal.servers.push_back(server);
        s.reset(new Session(*shared, 1, std::move(settings), direction, Rtp::HoldState::Active, Rtp::MediaKind::Audio,
                            nullptr, "Call[1]"));
    }
    ~Side()
    {
        // The session refers to *shared, so it has to go before the reference is released.
        s.reset();
        shared->release();
    }

    rtp_test::FakeAudioIo* audioIo = new rtp_test::FakeAudioIo;
    rtp_test::FakeNetworks* networks = new rtp_test::FakeNetworks;
    Rtp::Shared* shared = nullptr;
    qor::auto_ptr<Session> s;
};

struct TwoSessions
{
    TwoSessions()
    {
        // The steps follow the offer and answer order, and each one needs the result of the one
        // before. run_ready lets posted work finish before that result is read.
        caller.s->prepareOurOffer();
        clock.run_ready();
        offer = caller.s->ourOffer();
        callee.s->processTheirOfferAndConclude(*offer, true);
        clock.run_ready();
        qor::auto_ptr<qor::sdp::session_description> answer = callee.s->takeOurAnswer();
        clock.run_ready();
        caller.s->processTheirFinalAnswer(*offer, *answer);
        clock.run_ready();
        // The networks are made during the exchange, so the cable can be connected just now. at()
        // throws if a side made none.
        cable.ends[0] = caller.networks->made.at(0);
        cable.ends[1] = callee.networks->made.at(0);
    }
    // Ticks both agents and carries their packets until both lists leave Running, at most that many ticks.
    void run(int ticks = 40)
    {
        for (int i = 0; i < ticks; ++i) {
            // Both agents tick before packets are carried, so their checks can cross on the way as
            // on a real network.
            IceProbe::tick(*caller.s);
            IceProbe::tick(*callee.s);
            // Delivering a request produces a response that has to be carried as well, so pumping
            // goes on until a round moves nothing.
            while (cable.pump() > 0) {
            }
            // One side may complete earlier than the other, so both have to leave Running. If they
            // don't, the loop just ends and the test finds out from the states.
            if (IceProbe::state(*caller.s) != ListState::running && IceProbe::state(*callee.s) != ListState::running)
                return;
        }
    }

    // Members are destroyed in reverse order, so the clock and dispatcher outlive the two sides
    // that use them.
    qor::test::manual_clock clock;
    qor::shared_ptr<qor::test::test_dispatcher> dispatcher = qor::make_shared<qor::test::test_dispatcher>();
    Side caller{dispatcher, 4000, Rtp::Direction::Outgoing};
    Side callee{dispatcher, 7000, Rtp::Direction::Incoming};
    qor::auto_ptr<qor::sdp::session_description> offer;
    Cable cable;
};

TEST(RtpSessionIce, TwoSessionsCompleteOnTheSamePair)
{
    // Created before the sessions, because the entry looked for is written while the TwoSessions
    // constructor exchanges offer and answer.
    qor_test::incident_recorder log;
    TwoSessions t;
    bool reported = false;
    for (const qor_test::logged_entry& e : log.entries())
        if (e.message == "Finished updating ICE state based on the received SDP.")
            reported = e.attribute("ICE State").find("<MediaStream Index=\"0\">") != std::string::npos;
    EXPECT_TRUE(reported);
    ASSERT_EQ(IceProbe::streamCount(*t.caller.s), 1);
    ASSERT_EQ(IceProbe::streamCount(*t.callee.s), 1);
    EXPECT_EQ(IceProbe::role(*t.caller.s), ice::role::controlling);
    EXPECT_EQ(IceProbe::role(*t.callee.s), ice::role::controlled);
    t.run();
    const ice::local_info& caller = IceProbe::local(*t.caller.s);
    const ice::local_info& callee = IceProbe::local(*t.callee.s);
    ASSERT_EQ(caller.checks.state, ListState::completed);
    ASSERT_EQ(callee.checks.state, ListState::completed);
    ASSERT_TRUE(caller.selected_rtp && callee.selected_rtp);
    // One pair seen from two ends: the local address of one side has to be the remote address of
    // the other.
    EXPECT_EQ(caller.selected_rtp->local->address, callee.selected_rtp->remote->address);
    EXPECT_EQ(caller.selected_rtp->remote->address, callee.selected_rtp->local->address);
    ASSERT_TRUE(caller.selected_rtcp && callee.selected_rtcp);
    EXPECT_EQ(caller.selected_rtcp->local->address, callee.selected_rtcp->remote->address);
    EXPECT_FALSE(IceProbe::updateOurOffer(*t.caller.s));
}

TEST(RtpSessionIce, BothControllingSettleWithOneRoleSwitch)
{
    for (bool callerLarger : {true, false}) {
        SCOPED_TRACE(callerLarger ? "caller's tie-breaker larger" : "callee's tie-breaker larger");
        TwoSessions t;
        // The answerer would be controlled, so forcing its role makes both sides claim control,
        // and the tie-breakers have to decide.
        IceProbe::setRole(*t.callee.s, ice::role::controlling);
        IceProbe::setTieBreaker(*t.caller.s, callerLarger ? 900 : 100);
        IceProbe::setTieBreaker(*t.callee.s, callerLarger ? 100 : 900);
        // Created after the roles are forced, so that just the switches made during the run are
        // counted.
        qor_test::incident_recorder log;
        t.run();
        // The side with 100 may learn of the conflict from a request or from a 487, but it must
        // act on it once. A second switch would bring the conflict back.
        EXPECT_EQ(log.count("Rtp::Session::Ice::switchRole\nSwitched our role to Controlled."), 1);
        EXPECT_EQ(IceProbe::role(*(callerLarger ? t.callee.s : t.caller.s)), ice::role::controlled);
        EXPECT_EQ(IceProbe::local(*t.caller.s).checks.state, ListState::completed);
        EXPECT_EQ(IceProbe::local(*t.callee.s).checks.state, ListState::completed);
    }
}
} // namespace

// The ICE agent's probe, and a session whose audio stream runs ICE with a scripted peer, for the agent's tests
// and fuzz target.
#pragma once

#include "Rtp_TestSession.h"

#include "rtp/Rtp_SessionIce.h"

#include <string>
#include <vector>

namespace Rtp
{
// Reaches the session's private streams and its ICE agent for the tests. It keeps no state of its
// own: each function acts on the session passed in, and `video` picks the stream.
struct IceProbe
{
    static Session::MediaStream& stream(Session& s, bool video = false)
    {
        // The casts give both branches one type, so the result refers to the session's own stream
        // and is not a copy.
        return video ? static_cast<Session::MediaStream&>(s.mVideoStream)
                     : static_cast<Session::MediaStream&>(s.mAudioStream);
    }
    static qor::network::ice::local_info& local(Session& s, bool video = false) { return stream(s, video).ice; }
    static Session::StreamInfo* info(Session& s, bool video = false) { return stream(s, video).info.get(); }
    static void adopt(Session& s, bool video, qor::auto_ptr<Session::StreamInfo> info)
    {
        // Takes ownership and replaces the terms the stream had. `IceSession::exchange` calls it
        // after `update`, which therefore still sees the earlier terms in the stream.
        stream(s, video).info = std::move(info);
    }
    static bool checkIceSupport(Session& s, qor::sdp::session_description* answer, Session::StreamInfo* audio,
                                Session::StreamInfo* video)
    {
        return s.checkIceSupport(answer, audio, video);
    }
    static void update(Session& s, qor::sdp::session_description* answer, Session::StreamInfo* audio,
                       Session::StreamInfo* video, const qor::sdp::session_description& theirs)
    {
        s.updateIceState(answer, audio, video, theirs);
    }
    static void tick(Session& s) { s.mIce->tick(0); }
    // The stream's network, taken away as a failed one is destroyed.
    static qor::auto_ptr<Private::Network> takeNetwork(Session& s, bool video = false)
    {
        Session::MediaStream& st = stream(s, video);
        // The lock covers just the move. The network itself is destroyed by whoever holds the
        // returned pointer, after the lock is released.
        const qor::thread::mutex::lock hold(st.networkLock);
        return std::move(st.network);
    }
    static void process(Session& s, bool video, qor::auto_ptr<Private::IcePacket> packet)
    {
        s.mIce->processPacket(stream(s, video), std::move(packet));
    }
    static void conclude(Session& s) { s.mIce->concludeIfPossible(); }
    static qor::network::ice::role role(Session& s) { return s.mIce->role(); }
    static void setRole(Session& s, qor::network::ice::role role) { s.mIce->setRole(role); }
    static uint64_t tieBreaker(Session& s) { return s.mIce->mTieBreaker; }
    // In ICE the agent with the larger tie-breaker ends up controlling, so a known value here
    // makes the outcome of a role conflict predictable.
    static void setTieBreaker(Session& s, uint64_t value) { s.mIce->mTieBreaker = value; }
    static int32_t streamCount(Session& s) { return s.mIce->streams().size(); }
    static bool updateOurOffer(Session& s) { return s.mIce->updateOurOffer(); }
    static qor::network::ice::check_list_state state(Session& s) { return s.mIce->state(); }
    static void reset(Session& s) { s.mIce->reset(); }
    // The report as a check, a conclusion or an update writes it.
    static qor::xml::tree report(Session& s, const qor::network::ice::ref<qor::network::ice::candidate_pair>& pair,
                                 bool leaveOut)
    {
        Session::Ice::ReportScope scope;
        scope.leaveOutCandidateLists = leaveOut;
        scope.leaveOutTheirIceData = leaveOut;
        // The stream named is the audio one whatever the pair, so a pair given here has to come
        // from the audio check list. Without a pair the scope names no stream.
        if (pair)
            scope.stream = &stream(s);
        scope.pair = pair;
        qor::xml::tree element(qor::stable_string::intern("Ice"));
        s.mIce->writeState(element, scope);
        return element;
    }
};
} // namespace Rtp

namespace rtp_test
{
namespace ice_test
{
namespace ice = qor::network::ice;
namespace stun = qor::network::stun;
using Rtp::IceProbe;
using Rtp::Session;
using Packet = qor::auto_ptr<Rtp::Private::IcePacket>;
using PairRef = ice::ref<ice::candidate_pair>;
using PairState = ice::pair_state;
using ListState = ice::check_list_state;
using qor::network::address;

// `theirs` hands out this fragment and password, `user` and `respond` use them again, so the agent
// finds their packets consistent with the terms it was given. ICE asks for at least 4 and 22
// characters.
inline constexpr const char* theirUfrag = "THEM";
inline constexpr const char* theirPassword = "their-password-of-22-chars";

inline address at(const char* text)
{
    return address::parse(text);
}

// Writes one attribute's value in place: `write` gets the attribute array, the offset of the value
// and its present length, and may change the array's size.
template <typename Write>
inline void setAttribute(stun::message& m, stun::attribute_type type, Write write)
{
    const stun::attribute_ref a = stun::find_or_add_attribute(m.attributes, type);
    // Taken after the attribute is there and before its value is written, so the difference
    // `finish_attribute` sees comes from the value alone.
    const int32_t old = m.attributes.size();
    write(m.attributes, a.value_offset(), a.length);
    stun::finish_attribute(m.attributes, a, old);
}

inline void setBytes(stun::message& m, stun::attribute_type type, std::vector<unsigned char> value)
{
    setAttribute(m, type, [&](qor::array<unsigned char>& a, int32_t offset, int32_t length) {
        stun::set_bytes(a, offset, length, qor::array_const_ref<unsigned char>(value.data(), int32_t(value.size())));
    });
}

inline void setU64(stun::message& m, stun::attribute_type type, uint64_t value)
{
    setAttribute(m, type, [&](qor::array<unsigned char>& a, int32_t offset, int32_t length) {
        stun::set_uint64(a, offset, length, value);
    });
}

inline void setU32(stun::message& m, stun::attribute_type type, uint32_t value)
{
    setAttribute(m, type, [&](qor::array<unsigned char>& a, int32_t offset, int32_t length) {
        stun::set_uint32(a, offset, length, value);
    });
}

inline void setText(stun::message& m, stun::attribute_type type, const std::string& value)
{
    setAttribute(m, type, [&](qor::array<unsigned char>& a, int32_t offset, int32_t length) {
        stun::set_text(a, offset, length, qor::array_const_ref<char>(value.data(), int32_t(value.size())));
    });
}

// As a network hands a datagram on: encoded under the key, then parsed back with what the integrity covers.
inline Packet received(const stun::message& m, const std::string& key, const address& local, const address& remote,
                       int32_t component = 1)
{
    Packet p(new Rtp::Private::IcePacket);
    p->component = component;
    p->localAddress = local;
    p->remoteAddress = remote;
    // The key is the password of the side that got the request: ours for a request of theirs,
    // theirs for their answer to our check. Another key gives a packet whose integrity does not
    // match.
    m.write_short_term(p->received, qor::array_const_ref<char>(key.data(), int32_t(key.size())), true);
    // A failed parse marks the test as failed but does not stop it; the packet is still returned.
    EXPECT_TRUE(p->message.parse(p->covered, p->received));
    return p;
}

inline stun::message bindingRequest(const std::string& user, int id = 1)
{
    stun::message m;
    // Just the last byte of the transaction ID varies, so IDs repeat modulo 256: 257 gives the
    // same one as 1.
    m.id.bytes[15] = static_cast<unsigned char>(id);
    // ICE's priority for a peer-reflexive candidate of component 1: 110 * 2^24 + 65535 * 2^8 +
    // (256 - 1) = 1862270975.
    setU32(m, stun::attribute_type::ice_priority, 1862270975);
    setText(m, stun::attribute_type::username, user);
    return m;
}

inline std::string attribute(const qor::xml::tree& element, const char* key)
{
    return text(element.attributes.get(key).value.view());
}

inline bool has(const stun::message& m, stun::attribute_type type)
{
    // A search that finds nothing gives the end of the attribute array as its offset.
    return m.find_attribute(type).offset != m.attributes.size();
}

inline uint32_t errorCode(const stun::message& m)
{
    const stun::attribute_ref a = m.find_attribute(stun::attribute_type::error_code);
    stun::error_info e;
    // 0 stands for an error attribute that could not be read, so it never means a code the peer
    // sent.
    return stun::read_error_info(m.attributes, a.value_offset(), a.length, e) ? e.code() : 0;
}

inline ice::ref<ice::candidate> candidate(int32_t component, const char* address, const char* foundation,
                                          uint32_t preference = 65535)
{
    ice::ref<ice::candidate> c = ice::candidate::create();
    // Set before the priorities are computed, since an ICE priority includes the component: RTCP
    // (2) ranks one below RTP (1) at equal type and preference.
    c->component = component;
    c->address = at(address);
    c->priority = c->compute_priority(preference);
    // Peer-reflexive just for the next computation, then host again: the candidate carries its own
    // priority and the one its checks would announce.
    c->type = ice::candidate_type::peer_reflexive;
    c->peer_reflexive_priority = c->compute_priority(preference);
    c->type = ice::candidate_type::host;
    c->foundation = foundation;
    return c;
}

// Their terms of a line at the media index, with candidates of both components at their defaults.
inline qor::auto_ptr<Session::StreamInfo> theirs(int32_t index = 0, const char* rtp = "198.51.100.1:6000",
                                                 const char* rtcp = "198.51.100.1:6001", bool withRtcp = true)
{
    qor::auto_ptr<Session::StreamInfo> info(new Session::StreamInfo);
    info->mediaIndex = index;
    info->theirRtp = at(rtp);
    info->theirRtcp = at(rtcp);
    info->ice.credentials.ufrag = theirUfrag;
    info->ice.credentials.password = theirPassword;
    // Both components share a foundation, as do our two candidates in `IceSession`, so the RTP and
    // RTCP pairs have the same pair foundation, by which ICE groups pairs when it unfreezes them.
    info->ice.candidates.push_back(candidate(1, rtp, "1"));
    if (withRtcp)
        info->ice.candidates.push_back(candidate(2, rtcp, "1"));
    return info;
}

inline qor::auto_ptr<Rtp::Settings> iceSettings(int32_t limit = 512)
{
    qor::auto_ptr<Rtp::Settings> s = rtp_test::defaultSettings();
    s->natTraversal.mode = Rtp::Settings::NatTraversal::Mode::IceWithStun;
    s->natTraversal.ice.maxCandidatePairCountPerMediaStream = limit;
    return s;
}

inline qor::sdp::session_description theirDescription(bool lite = false)
{
    qor::sdp::session_description d = sdp({"v=0", "o=peer 1 1 IN IP4 198.51.100.1", "s=-", "c=IN IP4 198.51.100.1",
                                           "t=0 0", "m=audio 6000 RTP/AVP 0", "m=video 6002 RTP/AVP 125"});
    // Set on the parsed description, as the text above has no ice-lite line.
    d.attributes.ice.lite = lite;
    return d;
}

inline qor::sdp::session_description answerDescription()
{
    // Audio comes first and video second, as in `theirDescription`, so media index 0 is the audio
    // line in both; the audio port is that of our RTP host candidate.
    return sdp({"v=0", "o=- 1 1 IN IP4 192.0.2.10", "s=-", "c=IN IP4 192.0.2.10", "t=0 0", "m=audio 4000 RTP/AVP 0",
                "m=video 5000 RTP/AVP 125"});
}

// One session whose audio network holds host candidates on 192.0.2.10:4000 and :4001, after an exchange with
// a peer at 198.51.100.1:6000 and :6001: as answerer it is Controlled, as offerer Controlling.
struct IceSession
{
    explicit IceSession(bool answerer = true, bool withRtcp = true, int32_t limit = 512)
    {
        s = f.make(iceSettings(limit));
        // Our candidates go in before the exchange, so the update has both sides' candidates at
        // hand.
        IceProbe::local(*s).local_candidates.push_back(candidate(1, "192.0.2.10:4000", "L"));
        if (withRtcp)
            IceProbe::local(*s).local_candidates.push_back(candidate(2, "192.0.2.10:4001", "L"));
        exchange(theirs(0, "198.51.100.1:6000", "198.51.100.1:6001", withRtcp), {}, answerer);
    }
    void exchange(qor::auto_ptr<Session::StreamInfo> audio, qor::auto_ptr<Session::StreamInfo> video = {},
                  bool answerer = true)
    {
        answer = answerDescription();
        // A null answer tells the agent that we made the offer. The terms are lent here and handed
        // over below; a null one leaves the stream's present terms as they are.
        IceProbe::update(*s, answerer ? &answer : nullptr, audio.get(), video.get(), theirDescription());
        if (audio)
            IceProbe::adopt(*s, false, std::move(audio));
        if (video)
            IceProbe::adopt(*s, true, std::move(video));
    }
    ice::local_info& local() { return IceProbe::local(*s); }
    FakeNetwork& network() { return *f.audioNetwork; }
    // The packets the agent sent since the last call.
    std::vector<Packet> sent()
    {
        std::vector<Packet> out = std::move(network().iceSent);
        // A moved-from vector may hold anything, so it is emptied explicitly before the next
        // packets arrive.
        network().iceSent.clear();
        return out;
    }
    std::string ourUfrag() { return text(local().local_credentials.ufrag); }
    std::string ourPassword() { return text(local().local_credentials.password); }
    // The user name of a request to us: the receiver's fragment first, then the sender's.
    std::string user() { return ourUfrag() + ":" + theirUfrag; }
    // A request of theirs from the address to our RTP candidate.
    void request(stun::message m, const char* from = "198.51.100.1:6000", int32_t component = 1,
                 const char* to = "192.0.2.10:4000")
    {
        IceProbe::process(*s, false, received(m, ourPassword(), at(to), at(from), component));
    }
    // Their answer to one of our checks: success with the mapped address, or an error.
    void respond(const Packet& check, uint32_t code = 0, const char* mapped = nullptr)
    {
        stun::message m;
        // The check's own transaction ID, by which a STUN response is matched to its request.
        m.id = check->message.id;
        m.kind = code ? stun::message_class::error : stun::message_class::success;
        if (code) {
            stun::error_info e;
            // The code travels as hundreds and remainder: 487 becomes class 4 and number 87.
            e.error_class = code / 100;
            e.number = code % 100;
            e.reason = "x";
            setAttribute(m, stun::attribute_type::error_code,
                         [&](qor::array<unsigned char>& a, int32_t o, int32_t l) { stun::set_error_info(a, o, l, e); });
        } else {
            // By default they saw the address we sent from, as without a NAT; another mapped
            // address plays a NAT between us.
            address a = mapped ? at(mapped) : check->localAddress;
            // XOR is its own inverse, so undoing it on a plain address yields the encoded form:
            // port 4000 (0x0FA0) ^ 0x2112 = 0x2EB2. The ID must be set by now, as IPv6 addresses
            // are masked with it too.
            stun::address_attribute::unxor(a, m.id);
            setAttribute(m, stun::attribute_type::xor_mapped_address,
                         [&](qor::array<unsigned char>& b, int32_t o, int32_t l) { stun::set_address(b, o, l, a); });
        }
        // The answer comes back over the check's own path, same local and remote address, because
        // ICE fails a check whose response arrives from elsewhere.
        IceProbe::process(*s, false,
                          received(m, theirPassword, check->localAddress, check->remoteAddress, check->component));
    }
    PairRef pair(int32_t component, const char* remote = nullptr)
    {
        // The first match in check list order; without `remote` any pair of the component will do.
        // Null when there is none, so a test has to check before it dereferences.
        for (const PairRef& p : local().checks.pairs)
            if (p->local->component == component && (!remote || p->remote->address == at(remote)))
                return p;
        return nullptr;
    }

    // Declared before the session, so it is destroyed after it: the session goes while the fixture
    // that made it still exists.
    rtp_test::Fixture f;
    qor::auto_ptr<Session> s;
    qor::sdp::session_description answer;
};

} // namespace ice_test
} // namespace rtp_test

/*
 * Writes, reads and merges the three kinds of transport a Jingle content can carry: p2p, iudp and
 * rudp. The writers fill an element from a media section and return false untouched when they have
 * nothing to write; the readers store the candidates and choose the default port and address of
 * the section. The merge functions bring received candidates into a stored transport by key and
 * then drop those of older generations. The remaining functions work on whole jingles: they tell
 * whether more candidates are to be expected, hold candidates back, or compare transports.
 */
#include "xmpp/Xmpp_Jingle.h"
#include "xmpp/Xmpp_Jingle_Elements.h"

#include "core/qor_block_cache.h"
#include "core/qor_format.h"
#include "core/qor_hex.h"
#include "core/qor_incident.h"
#include "core/qor_integer_text.h"
#include "core/qor_rb_tree_map.h"
#include "core/qor_short_copy.h"
#include "core/qor_wipe.h"
#include "crypto/qor_hash_sha1.h"
#include "crypto/qor_random.h"
#include "protocols/qor_sdp_payload_formats.h"
#include "protocols/qor_sdp_text.h"
#include "rtp/Rtp_Session.h"
#include "text/qor_xml_tree_carving.h"
#include "xmpp/Xmpp.h"
#include "xmpp/Xmpp_Settings.h"

#include <array>
#include <climits>
#include <cstring>
#include <initializer_list>
#include <utility>

namespace Xmpp
{
// The helpers the Jingle parts share.
using namespace JingleElements;

namespace
{
constexpr char expectMoreName[] = "tessaron:expect-more-candidates";

// Changes ASCII letters only and leaves other bytes as they are, so the result doesn't depend on a
// locale. The readers use upper case for the session description, the writers lower case for the
// XML.
qor::string withCase(view text, bool upper)
{
    qor::string out(text);
    for (int32_t i = 0; i < out.size(); ++i) {
        const char c = out[i];
        if (upper && c >= 'a' && c <= 'z')
            out[i] = char(c - 'a' + 'A');
        else if (!upper && c >= 'A' && c <= 'Z')
            out[i] = char(c - 'A' + 'a');
    }
    return out;
}

// The protocol in lower case; the usual two without a text of their own.
stable_string protocolText(view protocol)
{
    if (isNocase<"udp">(protocol))
        return fixed<"udp">();
    if (isNocase<"tcp">(protocol))
        return fixed<"tcp">();
    return stable_string::unshared(withCase(protocol, false));
}

// The transport's name with the prefix of its kind: "transport", as written, takes the fixed one.
template <Literal Prefixed>
void prefixTransportName(tree& transport, view prefix)
{
    // The writers get the bare name from writeContent. Prefixed has to equal the prefix followed
    // by "transport", so that this shortcut and the general way below give the same name.
    if (transport.name.view() == view("transport")) {
        transport.name = fixed<Prefixed>();
        return;
    }
    qor::string name(prefix);
    name.append(transport.name.view());
    transport.name = stable_string::intern_moved(std::move(name));
}

bool isUdp(const tree& candidate) noexcept
{
    return view::equals_nocase(attr(candidate, "protocol"), "udp");
}

qor::sdp::value_ptr<connection> makeConnection(view address)
{
    qor::sdp::value_ptr<connection> made(new connection);
    made->network_type.assign("IN");
    made->address_type.assign("IP4");
    made->address.assign(address);
    return made;
}

// Replaces whatever connections the section had, so connections[0], which setRtcp and
// writeRawUdpTransport look at, is this address.
void setSingleConnection(media_description& media, view address)
{
    media.connections.clear();
    media.connections.push_back(makeConnection(address));
}

// The RTCP port, and its own address when it differs from the media's.
void setRtcp(media_description& media, view port, view address)
{
    // The media's connection must already be set, since the address is compared with it. An equal
    // or empty address is not stored, and writeRawUdpTransport falls back to the media's own
    // address when there is none.
    media.attributes.rtcp.port.assign(port);
    const view mediaAddress = media.connections.empty() ? view() : view(media.connections[0]->address);
    if (!address.empty() && !(address == mediaAddress))
        media.attributes.rtcp.address = makeConnection(address);
}

// The level of a candidate type in the table of its transport; -1 never becomes a default.
int32_t levelOf(view type, std::initializer_list<const char*> levels) noexcept
{
    // The position in the list is the level, and a higher one is preferred. With host, srflx,
    // relay, prflx a relay candidate has level 2 and beats a host candidate with 0; a type not in
    // the list gives -1.
    int32_t level = 0;
    for (const char* name : levels) {
        if (type == view(name))
            return level;
        ++level;
    }
    return -1;
}

// The defaults of a transport reader: the highest-level UDP candidate of each component, the earlier on ties.
struct Defaults
{
    // Both point into the received transport, which has to outlive this object.
    const tree* rtp = nullptr;
    const tree* rtcp = nullptr;
    int32_t rtpLevel = -1;
    int32_t rtcpLevel = -1;

    void offer(const tree& candidate, view component, int32_t level) noexcept
    {
        if (level < 0)
            return;
        if (component == view("1")) {
            // Only a strictly higher level replaces the choice. Of host, relay and another relay,
            // the first relay stays.
            if (level > rtpLevel) {
                rtp = &candidate;
                rtpLevel = level;
            }
        } else if (component == view("2") && level > rtcpLevel) {
            rtcp = &candidate;
            rtcpLevel = level;
        }
    }

    // The section's port and connection from the RTP default, the RTCP line from the other.
    bool apply(media_description& media, view addressKey) const
    {
        // Component 1 is required: without it nothing is written, even when component 2 has a
        // default.
        if (!rtp)
            return false;
        media.line.port.assign(attr(*rtp, "port"));
        // Comes before setRtcp, which compares the RTCP address with the connection set here.
        setSingleConnection(media, attr(*rtp, addressKey));
        if (rtcp)
            setRtcp(media, attr(*rtcp, "port"), attr(*rtcp, addressKey));
        return true;
    }
};

stable_string generationText(int32_t generation)
{
    return numberText(qor::to_string(int64_t(generation)));
}

// The candidate of the component, appended with its fixed id when missing.
tree& rawCandidate(tree& transport, const stable_string& component, const stable_string& generation)
{
    // A candidate that is found is returned as it stands, with its old generation and id; only a
    // new one gets them here.
    if (tree* found = transport.children.find_with_attribute("rudp:candidate", "component", component))
        return *found;
    tree& made = transport.children.add(fixed<"rudp:candidate">());
    made.attributes.reserve(5);
    addShared(made, fixed<"component">(), component);
    addShared(made, fixed<"generation">(), generation);
    // With the component as its id, a later candidate of the same component has the same key in
    // mergeRawUdpTransport and replaces this one.
    addShared(made, fixed<"id">(), component);
    return made;
}

// Candidates of one transport matched by a key: a received one replaces ours of the same key in place, or
// is appended. The index keeps a transport-info of thousands of candidates from costing their square; the
// usual few are matched by a scan, which needs no index to be built.
class CandidateMerge
{
public:
    using KeyOf = qor::string (*)(const tree& candidate);

    // Keeps a reference to the transport and a view of the name, so both must outlive the merge.
    // The index is built at once when there are already 16 candidates of the name, otherwise as
    // soon as take brings their count to 16.
    CandidateMerge(tree& ours, view name, KeyOf keyOf) : mOurs(ours), mName(name), mKeyOf(keyOf)
    {
        for (const tree& candidate : ours.children)
            mCount += named(candidate, name) ? 1 : 0;
        if (mCount >= indexedFrom)
            buildIndex();
    }

    void take(const tree& received)
    {
        qor::string key = mKeyOf(received);
        // Positions in the index remain right because a match is replaced in place under the same
        // key and a new candidate goes to the end. Nothing may remove children while the merge is
        // in use.
        const int32_t index = find(key);
        if (index >= 0) {
            mOurs.children[index] = received;
            return;
        }
        // The size before the addition is the position the new candidate will get, so the index
        // entry is made first.
        if (mIndexed)
            mIndex.insert(std::move(key), mOurs.children.size());
        mOurs.children.add(received);
        // The candidate just added is already among the children and is indexed along with the
        // others.
        if (++mCount == indexedFrom && !mIndexed)
            buildIndex();
    }

    void takeAll(const tree& transport, bool udpOnly)
    {
        for (const tree& candidate : transport.children)
            if (named(candidate, mName) && (!udpOnly || isUdp(candidate)))
                take(candidate);
    }

private:
    static constexpr int32_t indexedFrom = 16;

    // The first of ours with the key, as the index keeps the first of equal keys.
    int32_t find(const qor::string& key) const
    {
        if (mIndexed) {
            const int32_t* index = mIndex.find(key);
            return index ? *index : -1;
        }
        // Positions count all children, not just those of the name, because take uses them
        // directly on the child list.
        for (int32_t i = 0; i < mOurs.children.size(); ++i)
            if (named(mOurs.children[i], mName) && mKeyOf(mOurs.children[i]) == key)
                return i;
        return -1;
    }

    void buildIndex()
    {
        for (int32_t i = 0; i < mOurs.children.size(); ++i)
            if (named(mOurs.children[i], mName))
                mIndex.insert(mKeyOf(mOurs.children[i]), i);
        mIndexed = true;
    }

    tree& mOurs;
    view mName;
    KeyOf mKeyOf;
    int32_t mCount = 0;
    bool mIndexed = false;
    qor::rb_tree_map<qor::string, int32_t> mIndex;
};

qor::string idKey(const tree& candidate)
{
    return qor::string(attr(candidate, "id"));
}

qor::string componentKey(const tree& candidate)
{
    return qor::string(attr(candidate, "component"));
}

// Name, type and network exactly, the protocol ignoring case; NUL cannot occur in attribute values.
qor::string p2pKey(const tree& candidate)
{
    qor::string key(attr(candidate, "name"));
    key.push_back('\0');
    key.append(attr(candidate, "type"));
    key.push_back('\0');
    key.append(attr(candidate, "network"));
    key.push_back('\0');
    key.append(withCase(attr(candidate, "protocol"), false));
    return key;
}

// Our stored transport learns only whether more candidates follow; its other attributes stay as first seen.
void refreshExpectMore(tree& ours, const tree& received)
{
    setAttr(ours, fixed<"xmlns:tessaron">(), Ns::tessaron);
    // When the received transport doesn't say, "true" is stored: more candidates are expected
    // until the other side states otherwise.
    setAttr(ours, fixed<"tessaron:expect-more-candidates">(),
            hasAttr(received, expectMoreName) ? attr(received, expectMoreName) : view("true"));
}

bool expectsNoMore(const tree& transport) noexcept
{
    // An absent attribute doesn't count as the end of the candidates; it has to be there and be
    // switched off.
    return hasAttr(transport, expectMoreName) && isOff(attr(transport, expectMoreName));
}

// The kinds that mergeTransports and transportsDiffer go through. mergeTransports handles p2p and
// rudp by name and takes whatever remains for iudp, so a further kind would need a branch of its
// own there.
constexpr const char* transportKinds[] = {"p2p:transport", "rudp:transport", "iudp:transport"};
} // namespace

namespace JingleXml
{
bool writeP2pTransport(tree& transport, const session_description&, const media_description& media, int32_t generation)
{
    // Tested before the element is touched, so that writeContent can offer the same element to the
    // next writer.
    if (media.attributes.legacy_candidates.empty())
        return false;
    prefixTransportName<"p2p:transport">(transport, "p2p:");
    setShared(transport, fixed<"xmlns:p2p">(), fixed<Ns::p2p>());
    setShared(transport, fixed<"xmlns:tessaron">(), fixed<Ns::tessaron>());
    // The description already holds the candidates that go out, so the other side is told not to
    // wait for more.
    setShared(transport, fixed<"tessaron:expect-more-candidates">(), fixed<"false">());
    const bool video = media.line.media == view("video");
    const stable_string generationValue = generationText(generation);
    for (const qor::sdp::legacy_candidate& legacy : media.attributes.legacy_candidates) {
        tree& candidate = transport.children.add(fixed<"p2p:candidate">());
        // The component and the media together make the name: component 1 of a video section is
        // video_rtp, and any other component of an audio section is rtcp. readP2pTransport gets
        // the component back from the ending.
        const bool rtp = legacy.component == view("1");
        setShared(candidate, fixed<"name">(),
                  video ? (rtp ? fixed<"video_rtp">() : fixed<"video_rtcp">())
                        : (rtp ? fixed<"rtp">() : fixed<"rtcp">()));
        setAttr(candidate, fixed<"username">(), legacy.username);
        setAttr(candidate, fixed<"password">(), legacy.password);
        setAttr(candidate, fixed<"protocol">(), protocolText(legacy.protocol));
        setAttr(candidate, fixed<"preference">(), legacy.preference);
        setAttr(candidate, fixed<"address">(), legacy.address);
        setAttr(candidate, fixed<"port">(), legacy.port);
        setAttr(candidate, fixed<"type">(), legacy.type);
        setAttr(candidate, fixed<"network">(), legacy.network);
        setShared(candidate, fixed<"generation">(), generationValue);
    }
    return true;
}

namespace
{
using IdHash = qor::hash::sha1::computer_optimized;

void hashPieces(IdHash& sha1, std::initializer_list<view> pieces)
{
    for (view piece : pieces)
        sha1.update(
            qor::array_const_ref<unsigned char>(reinterpret_cast<const unsigned char*>(piece.data()), piece.size()));
}

// The digest's 40 upper-case digits as a text, written in one pass and copied once.
stable_string digestText(const qor::hash::sha1::digest& bytes)
{
    // A SHA-1 digest has 20 bytes, and each gives two digits.
    char digits[2 * qor::hash::sha1::digest::size()];
    qor::write_hex(digits, bytes.view(), false);
    return stable_string::unshared(view(digits, int32_t(sizeof digits)));
}

// The ids of a media's candidates: the hash of the media's credentials followed by the candidate's fields.
// Both mostly fit one block with its padding: each block keeps the credentials at its start, a candidate's
// fields are set after them and the block is digested alone, without the general computer's buffering, and a
// list's candidates two at a time, side by side. Longer ones go through the computer, which is started only then.
class CandidateIds
{
public:
    // Keeps views of the media's credentials, so the media must outlive this object and keep them
    // unchanged. Both blocks receive the credentials once, here; fill writes only behind them, so
    // they serve for every later candidate.
    explicit CandidateIds(const media_description& media) noexcept
        : mUfrag(media.attributes.ice.ufrag), mPwd(media.attributes.ice.pwd)
    {
        if (mUfrag.size() + mPwd.size() <= IdHash::one_block_message) {
            for (unsigned char* block : {mBlock, mSecond}) {
                std::memcpy(block, mUfrag.data(), size_t(mUfrag.size()));
                std::memcpy(block + mUfrag.size(), mPwd.data(), size_t(mPwd.size()));
            }
            // Stays -1 when the credentials alone are too long. Then the blocks hold nothing
            // usable, and fill refuses them before it writes.
            mPrefix = mUfrag.size() + mPwd.size();
        }
    }
    CandidateIds(const CandidateIds&) = delete;
    CandidateIds& operator=(const CandidateIds&) = delete;
    // The blocks hold the credentials.
    ~CandidateIds()
    {
        // Both blocks are wiped whether or not they were filled.
        qor::hidden::wipe_64_bytes(mBlock);
        qor::hidden::wipe_64_bytes(mSecond);
    }

    stable_string of(const qor::sdp::candidate& candidate)
    {
        const int32_t used = fill(mBlock, candidate);
        if (used >= 0)
            return digestText(IdHash::digest_of_one_block(mBlock, used));
        IdHash sha1;
        // SHA-1 doesn't depend on how its input is cut into pieces, so credentials first and then
        // the fields in the same order give the id that the block way would give.
        hashPieces(sha1, {mUfrag, mPwd});
        for (view piece : pieces(candidate))
            hashPieces(sha1, {piece});
        return digestText(sha1.finish());
    }

    // The id of the list's candidate at `index`, asked for in the list's order.
    stable_string ofListed(qor::array_const_ref<qor::sdp::candidate> list, int32_t index)
    {
        // The previous call already made this id. It is moved out, so it can be fetched once, and
        // the mark is reset so that the moved text isn't returned again.
        if (index == mNextIndex) {
            mNextIndex = -1;
            return std::move(mNext);
        }
        if (index + 1 < list.size()) {
            const int32_t first = fill(mBlock, list[index]);
            // The second block is filled only when the first candidate fits. If either doesn't
            // fit, or the candidate is the last, it is hashed alone below. With three candidates,
            // the first call makes the ids of 0 and 1, the second returns the stored one, and the
            // third uses the single way.
            const int32_t second = first >= 0 ? fill(mSecond, list[index + 1]) : -1;
            if (second >= 0) {
                qor::hash::sha1::digest firstDigest;
                qor::hash::sha1::digest secondDigest;
                IdHash::digests_of_one_block_each(mBlock, first, mSecond, second, firstDigest, secondDigest);
                mNext = digestText(secondDigest);
                mNextIndex = index + 1;
                return digestText(firstDigest);
            }
        }
        return of(list[index]);
    }

private:
    static std::array<view, 4> pieces(const qor::sdp::candidate& candidate) noexcept
    {
        // The order and choice of the fields define the id. Address, port and priority are not
        // among them, so changing these leaves the id as it was, and mergeIceUdpTransport replaces
        // the stored candidate with the same id.
        return {candidate.component, candidate.foundation, candidate.transport, candidate.type};
    }

    // The candidate's fields set after the credentials in `block`: the message's length, or -1 when it does not
    // fit one block.
    int32_t fill(unsigned char (&block)[IdHash::block_size], const qor::sdp::candidate& candidate) const noexcept
    {
        const std::array<view, 4> fields = pieces(candidate);
        int32_t total = 0;
        for (view piece : fields)
            total += piece.size();
        // SHA-1 padding takes at least 9 bytes of the 64-byte block, which leaves 55 for the
        // message. Credentials of 28 bytes leave 27 for the fields; component "1", foundation "1",
        // "UDP" and "host" need 9, so the message has 37 bytes. The whole length is checked before
        // the first byte is copied.
        if (mPrefix < 0 || total > IdHash::one_block_message - mPrefix)
            return -1;
        int32_t used = mPrefix;
        for (view piece : fields) {
            qor::hidden::copy_short_bytes(block + used, piece.data(), size_t(piece.size()));
            used += piece.size();
        }
        return used;
    }

    view mUfrag;
    view mPwd;
    unsigned char mBlock[IdHash::block_size];
    unsigned char mSecond[IdHash::block_size];
    // The credentials' length in the blocks, or -1 when they do not fit them.
    int32_t mPrefix = -1;
    // The id of the next candidate of a list, made beside the one asked for.
    stable_string mNext;
    int32_t mNextIndex = -1;
};
} // namespace

// Gives the same id that writeIceUdpTransport writes for the candidate, as both hash the same
// credentials and fields.
qor::string iceCandidateId(const media_description& media, const qor::sdp::candidate& candidate)
{
    return qor::string(CandidateIds(media).of(candidate).view());
}

bool writeIceUdpTransport(tree& transport, const session_description&, const media_description& media,
                          int32_t generation)
{
    const qor::sdp::media_ice& ice = media.attributes.ice;
    if (ice.candidates.empty())
        return false;
    prefixTransportName<"iudp:transport">(transport, "iudp:");
    // Room for the two namespaces, the expect-more mark, ufrag and pwd.
    transport.attributes.reserve(transport.attributes.size() + 5);
    setShared(transport, fixed<"xmlns:iudp">(), fixed<Ns::iceUdp>());
    setShared(transport, fixed<"xmlns:tessaron">(), fixed<Ns::tessaron>());
    setShared(transport, fixed<"tessaron:expect-more-candidates">(), fixed<"false">());
    setAttr(transport, fixed<"ufrag">(), ice.ufrag);
    setAttr(transport, fixed<"pwd">(), ice.pwd);
    const stable_string generationValue = generationText(generation);
    CandidateIds ids(media);
    transport.children.reserve(transport.children.size() + ice.candidates.size() + ice.remote_candidates.size());
    for (int32_t index = 0; index < ice.candidates.size(); ++index) {
        const qor::sdp::candidate& ours = ice.candidates[index];
        tree& candidate = transport.children.add(fixed<"iudp:candidate">());
        // Nine attributes are set for each candidate, and rel-addr and rel-port make eleven when
        // there is a related address.
        candidate.attributes.reserve(ours.related_address.empty() ? 9 : 11);
        addAttr(candidate, fixed<"component">(), numberText(ours.component));
        addAttr(candidate, fixed<"foundation">(), numberText(ours.foundation));
        addAttr(candidate, fixed<"priority">(), ours.priority);
        addAttr(candidate, fixed<"protocol">(), protocolText(ours.transport));
        addAttr(candidate, fixed<"ip">(), ours.address);
        addAttr(candidate, fixed<"port">(), ours.port);
        addAttr(candidate, fixed<"type">(), usualOrCopied<"host", "srflx", "relay", "prflx">(ours.type));
        // The loop asks for the ids from the first candidate on without gaps, as ofListed needs in
        // order to make them in pairs.
        addAttr(candidate, fixed<"id">(), ids.ofListed(ice.candidates, index));
        addShared(candidate, fixed<"generation">(), generationValue);
        if (!ours.related_address.empty()) {
            addAttr(candidate, fixed<"rel-addr">(), ours.related_address);
            addAttr(candidate, fixed<"rel-port">(), numberText(ours.related_port));
        }
    }
    for (const qor::sdp::remote_candidate& remote : ice.remote_candidates) {
        tree& candidate = transport.children.add(fixed<"iudp:remote-candidate">());
        candidate.attributes.reserve(3);
        addAttr(candidate, fixed<"component">(), numberText(remote.component));
        addAttr(candidate, fixed<"ip">(), remote.address);
        addAttr(candidate, fixed<"port">(), remote.port);
    }
    return true;
}

bool writeRawUdpTransport(tree& transport, const session_description& sdp, const media_description& media,
                          int32_t generation)
{
    // The first connection of the section goes before the one of the whole session. With neither
    // there is no address to offer, and the element stays untouched.
    const connection* address = !media.connections.empty() ? media.connections[0].get() : sdp.connection.get();
    if (!address)
        return false;
    prefixTransportName<"rudp:transport">(transport, "rudp:");
    setShared(transport, fixed<"xmlns:rudp">(), fixed<Ns::rawUdp>());
    const stable_string generationValue = generationText(generation);
    tree& rtp = rawCandidate(transport, fixed<"1">(), generationValue);
    setAttr(rtp, fixed<"ip">(), address->address);
    setAttr(rtp, fixed<"port">(), media.line.port);
    // The RTP candidate is finished before this call may add another child, so its reference isn't
    // used after the list has grown.
    tree& rtcp = rawCandidate(transport, fixed<"2">(), generationValue);
    const qor::sdp::rtcp_attribute& line = media.attributes.rtcp;
    setAttr(rtcp, fixed<"ip">(), line.address ? view(line.address->address) : view(address->address));
    if (!line.port.empty()) {
        setAttr(rtcp, fixed<"port">(), line.port);
    } else {
        int32_t port = 0;
        // Without an RTCP port of its own, the port after the media's is written: 4000 gives 4001.
        // A media port that is no number counts as 0 here.
        if (!qor::parse_int32(port, media.line.port))
            port = 0;
        setAttr(rtcp, fixed<"port">(), qor::to_string(int64_t(port) + 1));
    }
    return true;
}

// Stores the credentials and the UDP candidates, then takes the section's port and address from
// the best default. Candidates are added while reading, so false means that no default for
// component 1 was found, not that the section is unchanged.
bool readIceUdpTransport(media_description& media, const tree& transport)
{
    qor::sdp::media_ice& ice = media.attributes.ice;
    ice.ufrag.assign(attr(transport, "ufrag"));
    ice.pwd.assign(attr(transport, "pwd"));
    Defaults defaults;
    for (const tree& element : transport.children) {
        if (!named(element, "iudp:candidate")) {
            // Remote candidates are only recorded; they take no part in the choice of the default.
            if (named(element, "iudp:remote-candidate")) {
                qor::sdp::remote_candidate& remote = ice.remote_candidates.emplace_back();
                remote.component.assign(attr(element, "component"));
                remote.address.assign(attr(element, "ip"));
                remote.port.assign(attr(element, "port"));
            }
            continue;
        }
        // The attributes are asked for in the order in which writeIceUdpTransport sets them. The
        // first four are read before the protocol test, so a skipped candidate costs no further
        // lookups.
        AttributeCursor at(element);
        const view component = at.get("component");
        const view foundation = at.get("foundation");
        const view priority = at.get("priority");
        const view protocol = at.get("protocol");
        if (!view::equals_nocase(protocol, "udp"))
            continue;
        qor::sdp::candidate& candidate = ice.candidates.emplace_back();
        candidate.foundation.assign(foundation);
        candidate.component.assign(component);
        candidate.transport = withCase(protocol, true);
        candidate.priority.assign(priority);
        candidate.address.assign(at.get("ip"));
        candidate.port.assign(at.get("port"));
        const view type = at.get("type");
        candidate.type.assign(type);
        candidate.related_address.assign(at.get("rel-addr"));
        candidate.related_port.assign(at.get("rel-port"));
        // The table ranks from host at 0 to prflx at 3. A candidate of an unknown type is still
        // stored but never becomes the default.
        defaults.offer(element, component, levelOf(type, {"host", "srflx", "relay", "prflx"}));
    }
    return defaults.apply(media, "ip");
}

bool readP2pTransport(media_description& media, const tree& transport)
{
    Defaults defaults;
    for (const tree& element : transport.children) {
        if (!named(element, "p2p:candidate") || !isUdp(element))
            continue;
        const view name = attr(element, "name");
        // Only the ending counts: "rtp" and "video_rtp" are component 1, while "rtcp" ends in
        // "tcp" and is component 2, as is any other name. The length is tested first so that the
        // slice stays within the text.
        const view component = name.size() >= 3 && name.slice(name.size() - 3) == view("rtp") ? "1" : "2";
        qor::sdp::legacy_candidate& legacy = media.attributes.legacy_candidates.emplace_back();
        legacy.component.assign(component);
        legacy.username.assign(attr(element, "username"));
        legacy.password.assign(attr(element, "password"));
        legacy.protocol = withCase(attr(element, "protocol"), true);
        legacy.preference.assign(attr(element, "preference"));
        legacy.address.assign(attr(element, "address"));
        legacy.port.assign(attr(element, "port"));
        legacy.type.assign(attr(element, "type"));
        legacy.network.assign(attr(element, "network"));
        legacy.generation.assign(attr(element, "generation"));
        defaults.offer(element, component, levelOf(attr(element, "type"), {"local", "stun", "relay"}));
    }
    return defaults.apply(media, "address");
}

bool readRawUdpTransport(media_description& media, const tree& transport)
{
    const tree* rtp = transport.children.find_with_attribute("rudp:candidate", "component", "1");
    if (!rtp)
        return false;
    const view port = attr(*rtp, "port");
    const view address = attr(*rtp, "ip");
    media.line.port.assign(port);
    // The disabled-content marker has no address to send to.
    if (!(port == view("0") && address == view("0.0.0.0")))
        setSingleConnection(media, address);
    // A disabled section has no use for an RTCP line, so reading ends here and still counts as a
    // success.
    if (port == view("0"))
        return true;
    if (const tree* rtcp = transport.children.find_with_attribute("rudp:candidate", "component", "2"))
        setRtcp(media, attr(*rtcp, "port"), attr(*rtcp, "ip"));
    return true;
}

// Brings the stored content in line with the received one, kind by kind. A kind that the received
// content lacks is removed from ours, one that both have is merged by candidate, and one that is
// new to us is created first.
void mergeTransports(tree& ours, const tree& received)
{
    for (const char* kind : transportKinds) {
        const tree* theirs = child(received, kind);
        if (!theirs) {
            ours.children.erase_by_name(kind);
            continue;
        }
        tree* stored = child(ours, kind);
        if (!stored) {
            // Only the name and the attributes are copied. The candidates come in through the
            // merge below, so the protocol filter and the dropping of old generations apply to a
            // new transport as well.
            stored = &ours.children.add(theirs->name);
            stored->attributes = theirs->attributes;
        }
        if (named(*stored, "p2p:transport"))
            mergeP2pTransport(*stored, *theirs);
        else if (named(*stored, "rudp:transport"))
            mergeRawUdpTransport(*stored, *theirs);
        else
            mergeIceUdpTransport(*stored, *theirs);
    }
}

void mergeIceUdpTransport(tree& ours, const tree& received)
{
    refreshExpectMore(ours, received);
    // Candidates are matched by id, but remote candidates by component, as writeIceUdpTransport
    // gives those no id. Dropping old generations comes last, since it moves children and would
    // upset the positions a merge works with.
    CandidateMerge(ours, "iudp:candidate", idKey).takeAll(received, false);
    CandidateMerge(ours, "iudp:remote-candidate", componentKey).takeAll(received, false);
    dropOlderGenerations(ours);
}

void mergeP2pTransport(tree& ours, const tree& received)
{
    refreshExpectMore(ours, received);
    // Unlike the other two kinds, only UDP candidates are taken over.
    CandidateMerge(ours, "p2p:candidate", p2pKey).takeAll(received, true);
    dropOlderGenerations(ours);
}

void mergeRawUdpTransport(tree& ours, const tree& received)
{
    CandidateMerge(ours, "rudp:candidate", idKey).takeAll(received, false);
    dropOlderGenerations(ours);
}

// Keeps the children of the newest generation and those without one. Generations 0, 1, 1 and one
// absent give newest 1, so the first goes and the other three stay in their order.
void dropOlderGenerations(tree& transport)
{
    // Absent or empty: never dropped; not a number: the first to go.
    auto generationOf = [](const tree& element) {
        // The two special results lie just outside the 32-bit range, so they can't be confused
        // with a real generation: an absent one is above all of them, an unreadable one below.
        const view text = attr(element, "generation");
        int32_t value = 0;
        if (text.empty())
            return int64_t(INT_MAX) + 1;
        return qor::parse_int32(value, text) ? int64_t(value) : int64_t(INT_MIN) - 1;
    };
    bool anyValid = false;
    int64_t newest = INT_MIN;
    int64_t oldest = INT_MAX + int64_t(1);
    for (const tree& element : transport.children) {
        const int64_t value = generationOf(element);
        oldest = value < oldest ? value : oldest;
        // Only real generations may set the newest; otherwise an element without one would make
        // every numbered candidate look old.
        if (value >= INT_MIN && value <= INT_MAX) {
            anyValid = true;
            newest = value > newest ? value : newest;
        }
    }
    // Usually every candidate is of the newest generation: then the list stays as it is.
    if (!anyValid || oldest >= newest)
        return;
    trees kept;
    kept.reserve(transport.children.size());
    for (int32_t i = 0; i < transport.children.size(); ++i)
        if (generationOf(transport.children[i]) >= newest)
            kept.push_back(std::move(transport.children.slot(i)));
    transport.children = std::move(kept);
}

// True only when each child of the jingle is complete: by its p2p transport, by an iudp transport
// that expects no more, or by having an rudp transport, which needs no further test. A jingle
// without children counts as complete.
bool candidatesComplete(const tree& jingle)
{
    for (const tree& content : jingle.children) {
        const tree* p2p = child(content, "p2p:transport");
        const tree* ice = child(content, "iudp:transport");
        const bool complete =
            (p2p && p2pCandidatesComplete(*p2p)) || (ice && expectsNoMore(*ice)) || child(content, "rudp:transport");
        if (!complete)
            return false;
    }
    return true;
}

// An explicit mark ends the matter at once. Without it, the transport counts as complete when UDP
// candidates of all three types, local, stun and relay, have been seen.
bool p2pCandidatesComplete(const tree& transport)
{
    if (expectsNoMore(transport))
        return true;
    int32_t kinds = 0;
    for (const tree& candidate : transport.children) {
        if (!named(candidate, "p2p:candidate") || !isUdp(candidate))
            continue;
        const int32_t level = levelOf(attr(candidate, "type"), {"local", "stun", "relay"});
        if (level < 0)
            continue;
        // Each type has one bit in each of three groups: bits 0 to 2 for names other than the
        // video ones, 3 to 5 for video_rtp, 6 to 8 for video_rtcp. A stun candidate has level 1,
        // so its bit is 2, or 16 as video_rtp, or 128 as video_rtcp.
        const int32_t bit = 1 << level;
        const view name = attr(candidate, "name");
        kinds |= name == view("video_rtp") ? bit << 3 : name == view("video_rtcp") ? bit << 6 : bit;
    }
    // Either the lowest group is full, with rtp and rtcp counted together, or both video groups
    // are: 63 << 3 covers bits 3 to 8, so video needs every type for each component.
    return (kinds & 7) == 7 || (kinds & (63 << 3)) == (63 << 3);
}

// Empties the p2p transports of all contents and marks them as still expecting candidates, so that
// the other side doesn't take the empty list as final. The result tells whether there was such a
// transport.
bool withholdP2pCandidates(tree& jingle)
{
    bool found = false;
    for (tree& content : jingle.children) {
        if (!named(content, "jin:content"))
            continue;
        if (tree* p2p = child(content, "p2p:transport")) {
            setAttr(*p2p, fixed<"tessaron:expect-more-candidates">(), "true");
            p2p->children.clear();
            found = true;
        }
    }
    return found;
}

bool transportsDiffer(const tree& first, const tree& second)
{
    for (const char* kind : transportKinds) {
        const tree* a = child(first, kind);
        const tree* b = child(second, kind);
        // A kind present on one side only is a difference. When both have it, the whole elements
        // are compared, attributes and candidates included; a kind missing on both sides is equal.
        if (bool(a) != bool(b) || (a && !(*a == *b)))
            return true;
    }
    return false;
}
} // namespace JingleXml
} // namespace Xmpp

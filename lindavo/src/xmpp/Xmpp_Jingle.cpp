#include "xmpp/Xmpp_Jingle.h"

#include "core/qor_integer_text.h"
#include "core/qor_rb_tree_map.h"
#include "crypto/qor_hash_sha1.h"
#include "crypto/qor_random.h"
#include "xmpp/Xmpp_Settings.h"

#include <climits>
#include <initializer_list>
#include <utility>

namespace Xmpp
{
namespace
{
using view = qor::array_const_ref<char>;
using qor::stable_string;
using qor::sdp::connection;
using qor::sdp::media_description;
using qor::sdp::session_description;
using qor::xml::tree;
using qor::xml::trees;

constexpr char sessionIdAlphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
constexpr int32_t sessionIdLength = 12;
constexpr char expectMoreName[] = "tessaron:expect-more-candidates";

bool named(const tree& element, view name) noexcept
{
    return element.name.view() == name;
}

view attr(const tree& element, view key) noexcept
{
    return element.attributes.get(key).value.view();
}

bool hasAttr(const tree& element, view key) noexcept
{
    return element.attributes.find_index(key) < element.attributes.size();
}

// A literal as a template argument.
template <size_t N>
struct Literal
{
    constexpr Literal(const char (&text)[N]) noexcept
    {
        for (size_t i = 0; i < N; ++i)
            chars[i] = text[i];
    }
    char chars[N];
};

// The name made once: writing a jingle sets the same few names over and over, and the pool's lookup would
// cost more than the rest of the writing. For the same reason the values go outside the pool.
template <Literal L>
const stable_string& fixed()
{
    static const stable_string made = stable_string::permanent(view(L.chars, int32_t(sizeof L.chars - 1)));
    return made;
}

void setAttr(tree& element, const stable_string& key, view value)
{
    element.attributes[key] = stable_string::unshared(value);
}

// The first child of the name, or null.
const tree* child(const tree& element, view name) noexcept
{
    const int32_t index = element.children.find_next(name, -1);
    return index < 0 ? nullptr : &element.children[index];
}

tree* child(tree& element, view name) noexcept
{
    const int32_t index = element.children.find_next(name, -1);
    return index < 0 ? nullptr : &element.children[index];
}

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

// "false" in any case, or "0": the values that switch a flag of the peer off.
bool isOff(view value) noexcept
{
    return view::equals_nocase(value, "false") || value == view("0");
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

void setSingleConnection(media_description& media, view address)
{
    media.connections.clear();
    media.connections.push_back(makeConnection(address));
}

// The RTCP port, and its own address when it differs from the media's.
void setRtcp(media_description& media, view port, view address)
{
    media.attributes.rtcp.port.assign(port);
    const view mediaAddress = media.connections.empty() ? view() : view(media.connections[0]->address);
    if (!address.empty() && !(address == mediaAddress))
        media.attributes.rtcp.address = makeConnection(address);
}

struct SendersName
{
    qor::sdp::direction_kind::kind direction;
    const char* senders;
};

// Fixed whichever side initiated.
constexpr SendersName sendersNames[] = {
    {qor::sdp::direction_kind::sendrecv, "both"},
    {qor::sdp::direction_kind::sendonly, "initiator"},
    {qor::sdp::direction_kind::recvonly, "responder"},
    {qor::sdp::direction_kind::inactive, "none"},
};

view sendersOf(qor::sdp::direction_kind direction) noexcept
{
    for (const SendersName& entry : sendersNames)
        if (entry.direction == direction)
            return entry.senders;
    return {};
}

qor::sdp::direction_kind directionOf(view senders) noexcept
{
    for (const SendersName& entry : sendersNames)
        if (senders == view(entry.senders))
            return entry.direction;
    return qor::sdp::direction_kind::none;
}

// The first content of the jingle whose description has the media, or null.
const tree* contentOfMedia(const tree& jingle, view media) noexcept
{
    for (const tree& content : jingle.children) {
        if (!named(content, "jin:content"))
            continue;
        const tree* description = child(content, "rtp:description");
        if (description && attr(*description, "media") == media)
            return &content;
    }
    return nullptr;
}

// Takes the first parameter of the name (ignoring case) out of the list as an attribute.
void moveParameter(qor::mime::content_type& payload, view parameter, tree& element, const stable_string& attribute)
{
    const int32_t index = payload.parameters.index_of_nocase(parameter);
    if (index >= payload.parameters.size())
        return;
    element.attributes[attribute] = stable_string(payload.parameters.at(index).value);
    payload.parameters.erase(index);
}

void writePayloadTypes(tree& description, const media_description& media)
{
    for (const qor::string& format : media.line.formats) {
        qor::mime::content_type payload;
        if (!payload.parse(qor::sdp::payload_content_type(format, media)))
            continue;
        JingleXml::adjustOutgoingPayload(payload);
        tree& type = description.children.add(fixed<"rtp:payload-type">());
        setAttr(type, fixed<"id">(), format);
        if (payload.is_audio() && view::equals_nocase(payload.subtype, "iLBC"))
            setAttr(type, fixed<"name">(), "iLBC");
        else
            setAttr(type, fixed<"name">(), payload.subtype);
        moveParameter(payload, "channels", type, fixed<"channels">());
        moveParameter(payload, "rate", type, fixed<"clockrate">());
        moveParameter(payload, "ptime", type, fixed<"ptime">());
        moveParameter(payload, "maxptime", type, fixed<"maxptime">());
        for (const qor::mime::parameter_list::entry& parameter : payload.parameters) {
            tree& element = type.children.add(fixed<"rtp:parameter">());
            element.attributes[fixed<"name">()] = stable_string(parameter.key);
            element.attributes[fixed<"value">()] = stable_string(parameter.value);
        }
    }
}

// One payload type of a received description into the section; false when it names no usable format.
bool readPayloadType(media_description& media, const tree& type)
{
    const view id = attr(type, "id");
    view staticName;
    view staticRate;
    view staticChannels;
    qor::sdp::static_payload_type(id, staticName, staticRate, staticChannels);
    const view name = attr(type, "name");
    if (!staticName.empty() && !name.empty() && !view::equals_nocase(staticName, name)) {
        staticName = {};
        staticRate = {};
        staticChannels = {};
    }
    const view encoding = name.empty() ? staticName : name;
    if (encoding.empty())
        return false;
    qor::mime::content_type payload;
    payload.type.assign(media.line.media);
    payload.subtype.assign(encoding);
    view rate = attr(type, "clockrate");
    if (rate.empty())
        rate = staticRate;
    if (rate.empty())
        rate = qor::sdp::default_clock_rate(payload);
    if (rate.empty())
        return false;
    payload.parameters[fixed<"rate">()] = stable_string::unshared(rate);
    const view channels = attr(type, "channels").empty() ? staticChannels : attr(type, "channels");
    if (!channels.empty())
        payload.parameters[fixed<"channels">()] = stable_string::unshared(channels);
    for (const char* timing : {"ptime", "maxptime"})
        if (hasAttr(type, timing))
            payload.parameters.set(timing, stable_string(type.attributes.get(timing).value));
    for (const tree& parameter : type.children)
        if (named(parameter, "rtp:parameter"))
            payload.parameters.set(attr(parameter, "name"), stable_string(parameter.attributes.get("value").value));
    JingleXml::adjustIncomingPayload(payload);
    return media.add_payload_format(id, payload);
}

// The transport readers, in the order they are tried; the first that succeeds decides.
bool readTransports(media_description& media, const tree& content)
{
    if (const tree* p2p = child(content, "p2p:transport"); p2p && JingleXml::readP2pTransport(media, *p2p))
        return true;
    if (const tree* ice = child(content, "iudp:transport"); ice && JingleXml::readIceUdpTransport(media, *ice))
        return true;
    const tree* raw = child(content, "rudp:transport");
    return raw && JingleXml::readRawUdpTransport(media, *raw);
}

bool hasTransport(const tree& content) noexcept
{
    return child(content, "p2p:transport") || child(content, "iudp:transport") || child(content, "rudp:transport");
}

void appendSection(session_description& sdp, media_description&& section, view protocol)
{
    qor::sdp::value_ptr<media_description> made(new media_description(std::move(section)));
    made->line.proto.assign(protocol);
    sdp.media.push_back(std::move(made));
}

// The level of a candidate type in the table of its transport; -1 never becomes a default.
int32_t levelOf(view type, std::initializer_list<const char*> levels) noexcept
{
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
    const tree* rtp = nullptr;
    const tree* rtcp = nullptr;
    int32_t rtpLevel = -1;
    int32_t rtcpLevel = -1;

    void offer(const tree& candidate, view component, int32_t level) noexcept
    {
        if (level < 0)
            return;
        if (component == view("1")) {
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
        if (!rtp)
            return false;
        media.line.port.assign(attr(*rtp, "port"));
        setSingleConnection(media, attr(*rtp, addressKey));
        if (rtcp)
            setRtcp(media, attr(*rtcp, "port"), attr(*rtcp, addressKey));
        return true;
    }
};

qor::string generationText(int32_t generation)
{
    return qor::to_string(int64_t(generation));
}

// The candidate of the component, appended with its fixed id when missing.
tree& rawCandidate(tree& transport, view component, const qor::string& generation)
{
    if (tree* found = transport.children.find_with_attribute("rudp:candidate", "component", component))
        return *found;
    tree& made = transport.children.add(fixed<"rudp:candidate">());
    setAttr(made, fixed<"component">(), component);
    setAttr(made, fixed<"generation">(), generation);
    setAttr(made, fixed<"id">(), component);
    return made;
}

// Candidates of one transport matched by a key: a received one replaces ours of the same key in place, or
// is appended. The index keeps a transport-info of thousands of candidates from costing their square.
class CandidateMerge
{
public:
    using KeyOf = qor::string (*)(const tree& candidate);

    CandidateMerge(tree& ours, view name, KeyOf keyOf) : mOurs(ours), mName(name), mKeyOf(keyOf)
    {
        for (int32_t i = 0; i < ours.children.size(); ++i)
            if (named(ours.children[i], name))
                mIndex.insert(keyOf(ours.children[i]), i);
    }

    void take(const tree& received)
    {
        if (int32_t* index = mIndex.find(mKeyOf(received))) {
            mOurs.children[*index] = received;
            return;
        }
        mIndex.insert(mKeyOf(received), mOurs.children.size());
        mOurs.children.add(received);
    }

    void takeAll(const tree& transport, bool udpOnly)
    {
        for (const tree& candidate : transport.children)
            if (named(candidate, mName) && (!udpOnly || isUdp(candidate)))
                take(candidate);
    }

private:
    tree& mOurs;
    view mName;
    KeyOf mKeyOf;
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
    setAttr(ours, fixed<"tessaron:expect-more-candidates">(),
            hasAttr(received, expectMoreName) ? attr(received, expectMoreName) : view("true"));
}

bool expectsNoMore(const tree& transport) noexcept
{
    return hasAttr(transport, expectMoreName) && isOff(attr(transport, expectMoreName));
}

constexpr const char* transportKinds[] = {"p2p:transport", "rudp:transport", "iudp:transport"};
} // namespace

qor::string Jingle::newSessionId()
{
    qor::string sid;
    qor::random::fill_from_alphabet(sid, sessionIdLength, sessionIdAlphabet);
    return sid;
}

namespace JingleXml
{
qor::auto_ptr<tree> newJingle(view sid, view action)
{
    qor::auto_ptr<tree> jingle(new tree(fixed<"jin:jingle">()));
    setAttr(*jingle, fixed<"xmlns:jin">(), Ns::jingle);
    setAttr(*jingle, fixed<"action">(), action);
    setAttr(*jingle, fixed<"sid">(), sid);
    return jingle;
}

void writeContents(tree& jingle, const session_description& sdp, view creator, const tree* previous, int32_t generation)
{
    for (const char* mediaName : {"audio", "video"}) {
        const media_description* plain = nullptr;
        const media_description* secure = nullptr;
        for (const auto& media : sdp.media) {
            if (!(view(media->line.media) == view(mediaName)))
                continue;
            const media_description*& slot = media->attributes.crypto.empty() ? plain : secure;
            if (!slot)
                slot = media.get();
        }
        if (plain && plain->line.port == view("0"))
            plain = nullptr;
        if (secure && secure->line.port == view("0"))
            secure = nullptr;
        if (!plain && !secure)
            continue;
        tree& content = jingle.children.add(fixed<"jin:content">());
        if (const tree* earlier = previous ? contentOfMedia(*previous, mediaName) : nullptr) {
            content.attributes[fixed<"creator">()] = stable_string(earlier->attributes.get("creator").value);
            content.attributes[fixed<"name">()] = stable_string(earlier->attributes.get("name").value);
        } else {
            setAttr(content, fixed<"creator">(), creator);
            setAttr(content, fixed<"name">(), mediaName);
        }
        writeContent(content, sdp, secure ? *secure : *plain, plain == nullptr, generation);
    }
}

void writeContent(tree& content, const session_description& sdp, const media_description& media,
                  bool encryptionRequired, int32_t generation)
{
    const view senders = sendersOf(media.attributes.direction);
    if (senders.empty())
        content.attributes.remove("senders");
    else
        setAttr(content, fixed<"senders">(), senders);

    const stable_string descriptionName = fixed<"rtp:description">();
    const int32_t earlier = content.children.find_next(descriptionName, -1);
    if (earlier >= 0)
        content.children.extract(earlier);
    tree& description =
        earlier >= 0 ? content.children.insert(earlier, descriptionName) : content.children.add(descriptionName);
    setAttr(description, fixed<"xmlns:rtp">(), Ns::jingleRtp);
    setAttr(description, fixed<"media">(), media.line.media);
    writePayloadTypes(description, media);
    if (!media.attributes.crypto.empty()) {
        tree& encryption = description["rtp:encryption"];
        if (encryptionRequired)
            setAttr(encryption, fixed<"required">(), "true");
        writeCrypto(encryption, media);
    }

    tree& transport = content["transport"];
    if (!writeP2pTransport(transport, sdp, media, generation) &&
        !writeIceUdpTransport(transport, sdp, media, generation))
        writeRawUdpTransport(transport, sdp, media, generation);
}

void writeCrypto(tree& encryption, const media_description& media)
{
    for (const auto& line : media.attributes.crypto) {
        tree& crypto = encryption.children.add(fixed<"rtp:crypto">());
        setAttr(crypto, fixed<"tag">(), line->tag);
        setAttr(crypto, fixed<"crypto-suite">(), line->suite);
        qor::string keys;
        line->append_key_params(keys);
        crypto.attributes[fixed<"key-params">()] = stable_string::intern_moved(std::move(keys));
        qor::string params;
        line->append_session_params(params);
        const view trimmed = view(params).trim_left();
        if (!trimmed.empty())
            setAttr(crypto, fixed<"session-params">(), trimmed);
    }
}

void adjustOutgoingPayload(qor::mime::content_type& payload)
{
    if (payload.is_audio() && view::equals_nocase(payload.subtype, "iLBC")) {
        const view mode = payload.parameters.get("mode").value.view();
        if (mode == view("20"))
            payload.parameters[fixed<"bitrate">()] = fixed<"15200">();
        else if (mode == view("30"))
            payload.parameters[fixed<"bitrate">()] = fixed<"13300">();
    } else if (payload.is_video()) {
        payload.parameters[fixed<"width">()] = fixed<"640">();
        payload.parameters[fixed<"height">()] = fixed<"400">();
        payload.parameters[fixed<"framerate">()] = fixed<"30">();
    }
}

bool readSessionDescription(session_description& target, const tree& jingle)
{
    session_description sdp;
    sdp.version.assign("0");
    sdp.origin.username.assign("-");
    sdp.origin.session_id.assign(attr(jingle, "sid"));
    sdp.origin.session_version.assign("1");
    sdp.origin.network_type.assign("IN");
    sdp.origin.address_type.assign("IP4");
    sdp.origin.address.assign("127.0.0.1");
    sdp.session_name.assign("Jingle Call");
    qor::sdp::value_ptr<qor::sdp::timing> time(new qor::sdp::timing);
    time->start_time.assign("0");
    time->stop_time.assign("0");
    sdp.timings.push_back(std::move(time));

    for (const tree& content : jingle.children) {
        if (!named(content, "jin:content") || !hasTransport(content))
            continue;
        const tree* description = child(content, "rtp:description");
        if (!description || attr(*description, "media").empty())
            continue;
        media_description section;
        section.line.media.assign(attr(*description, "media"));
        for (const tree& type : description->children)
            if (named(type, "rtp:payload-type") && !attr(type, "id").empty())
                readPayloadType(section, type);
        if (section.line.formats.empty() || !readTransports(section, content))
            continue;
        section.attributes.direction = directionOf(attr(content, "senders"));
        const tree* encryption = child(*description, "rtp:encryption");
        if (!encryption) {
            appendSection(sdp, std::move(section), "RTP/AVP");
            continue;
        }
        const bool required = hasAttr(*encryption, "required") && !isOff(attr(*encryption, "required"));
        if (!required)
            appendSection(sdp, media_description(section), "RTP/AVP");
        readCrypto(section, *encryption);
        appendSection(sdp, std::move(section), "RTP/SAVP");
    }
    if (sdp.media.empty())
        return false;
    target.swap(sdp);
    return true;
}

void readCrypto(media_description& media, const tree& encryption)
{
    for (const tree& element : encryption.children) {
        if (!named(element, "rtp:crypto"))
            continue;
        qor::string text("crypto:");
        text.append(attr(element, "tag")).push_back(' ');
        text.append(attr(element, "crypto-suite")).push_back(' ');
        text.append(attr(element, "key-params"));
        if (hasAttr(element, "session-params"))
            text.append(" ").append(attr(element, "session-params"));
        qor::sdp::value_ptr<qor::sdp::crypto> line(new qor::sdp::crypto);
        if (line->parse(text))
            media.attributes.crypto.push_back(std::move(line));
    }
}

void adjustIncomingPayload(qor::mime::content_type& payload)
{
    if (!payload.is_audio() || !view::equals_nocase(payload.subtype, "iLBC") ||
        payload.parameters.find_index("mode") < payload.parameters.size())
        return;
    const view bitrate = payload.parameters.get("bitrate").value.view();
    const view ptime = payload.parameters.get("ptime").value.view();
    view mode;
    if (bitrate.size() == 5 && bitrate.slice(0, 3) == view("152"))
        mode = "20";
    else if (bitrate.size() == 5 && bitrate.slice(0, 3) == view("133"))
        mode = "30";
    else if (ptime == view("20") || ptime == view("40"))
        mode = "20";
    else if (ptime == view("30"))
        mode = "30";
    if (!mode.empty())
        payload.parameters.set("mode", stable_string::intern(mode));
}

bool writeP2pTransport(tree& transport, const session_description&, const media_description& media, int32_t generation)
{
    if (media.attributes.legacy_candidates.empty())
        return false;
    qor::string name("p2p:");
    name.append(transport.name.view());
    transport.name = stable_string::intern_moved(std::move(name));
    setAttr(transport, fixed<"xmlns:p2p">(), Ns::p2p);
    setAttr(transport, fixed<"xmlns:tessaron">(), Ns::tessaron);
    setAttr(transport, fixed<"tessaron:expect-more-candidates">(), "false");
    const bool video = media.line.media == view("video");
    const qor::string generationValue = generationText(generation);
    for (const qor::sdp::legacy_candidate& legacy : media.attributes.legacy_candidates) {
        tree& candidate = transport.children.add(fixed<"p2p:candidate">());
        const bool rtp = legacy.component == view("1");
        setAttr(candidate, fixed<"name">(), video ? (rtp ? "video_rtp" : "video_rtcp") : (rtp ? "rtp" : "rtcp"));
        setAttr(candidate, fixed<"username">(), legacy.username);
        setAttr(candidate, fixed<"password">(), legacy.password);
        setAttr(candidate, fixed<"protocol">(), withCase(legacy.protocol, false));
        setAttr(candidate, fixed<"preference">(), legacy.preference);
        setAttr(candidate, fixed<"address">(), legacy.address);
        setAttr(candidate, fixed<"port">(), legacy.port);
        setAttr(candidate, fixed<"type">(), legacy.type);
        setAttr(candidate, fixed<"network">(), legacy.network);
        setAttr(candidate, fixed<"generation">(), generationValue);
    }
    return true;
}

qor::string iceCandidateId(const media_description& media, const qor::sdp::candidate& candidate)
{
    qor::hash::sha1::computer_optimized sha1;
    for (view piece : {view(media.attributes.ice.ufrag), view(media.attributes.ice.pwd), view(candidate.component),
                       view(candidate.foundation), view(candidate.transport), view(candidate.type)})
        sha1.update(
            qor::array_const_ref<unsigned char>(reinterpret_cast<const unsigned char*>(piece.data()), piece.size()));
    qor::string id;
    id.append_hex(sha1.finish(), false);
    return id;
}

bool writeIceUdpTransport(tree& transport, const session_description&, const media_description& media,
                          int32_t generation)
{
    const qor::sdp::media_ice& ice = media.attributes.ice;
    if (ice.candidates.empty())
        return false;
    qor::string name("iudp:");
    name.append(transport.name.view());
    transport.name = stable_string::intern_moved(std::move(name));
    setAttr(transport, fixed<"xmlns:iudp">(), Ns::iceUdp);
    setAttr(transport, fixed<"xmlns:tessaron">(), Ns::tessaron);
    setAttr(transport, fixed<"tessaron:expect-more-candidates">(), "false");
    setAttr(transport, fixed<"ufrag">(), ice.ufrag);
    setAttr(transport, fixed<"pwd">(), ice.pwd);
    const qor::string generationValue = generationText(generation);
    for (const qor::sdp::candidate& ours : ice.candidates) {
        tree& candidate = transport.children.add(fixed<"iudp:candidate">());
        setAttr(candidate, fixed<"component">(), ours.component);
        setAttr(candidate, fixed<"foundation">(), ours.foundation);
        setAttr(candidate, fixed<"priority">(), ours.priority);
        setAttr(candidate, fixed<"protocol">(), withCase(ours.transport, false));
        setAttr(candidate, fixed<"ip">(), ours.address);
        setAttr(candidate, fixed<"port">(), ours.port);
        setAttr(candidate, fixed<"type">(), ours.type);
        setAttr(candidate, fixed<"id">(), iceCandidateId(media, ours));
        setAttr(candidate, fixed<"generation">(), generationValue);
        if (!ours.related_address.empty()) {
            setAttr(candidate, fixed<"rel-addr">(), ours.related_address);
            setAttr(candidate, fixed<"rel-port">(), ours.related_port);
        }
    }
    for (const qor::sdp::remote_candidate& remote : ice.remote_candidates) {
        tree& candidate = transport.children.add(fixed<"iudp:remote-candidate">());
        setAttr(candidate, fixed<"component">(), remote.component);
        setAttr(candidate, fixed<"ip">(), remote.address);
        setAttr(candidate, fixed<"port">(), remote.port);
    }
    return true;
}

bool writeRawUdpTransport(tree& transport, const session_description& sdp, const media_description& media,
                          int32_t generation)
{
    const connection* address = !media.connections.empty() ? media.connections[0].get() : sdp.connection.get();
    if (!address)
        return false;
    qor::string name("rudp:");
    name.append(transport.name.view());
    transport.name = stable_string::intern_moved(std::move(name));
    setAttr(transport, fixed<"xmlns:rudp">(), Ns::rawUdp);
    const qor::string generationValue = generationText(generation);
    tree& rtp = rawCandidate(transport, "1", generationValue);
    setAttr(rtp, fixed<"ip">(), address->address);
    setAttr(rtp, fixed<"port">(), media.line.port);
    tree& rtcp = rawCandidate(transport, "2", generationValue);
    const qor::sdp::rtcp_attribute& line = media.attributes.rtcp;
    setAttr(rtcp, fixed<"ip">(), line.address ? view(line.address->address) : view(address->address));
    if (!line.port.empty()) {
        setAttr(rtcp, fixed<"port">(), line.port);
    } else {
        int32_t port = 0;
        if (!qor::parse_int32(port, media.line.port))
            port = 0;
        setAttr(rtcp, fixed<"port">(), qor::to_string(int64_t(port) + 1));
    }
    return true;
}

bool readIceUdpTransport(media_description& media, const tree& transport)
{
    qor::sdp::media_ice& ice = media.attributes.ice;
    ice.ufrag.assign(attr(transport, "ufrag"));
    ice.pwd.assign(attr(transport, "pwd"));
    Defaults defaults;
    for (const tree& element : transport.children) {
        if (named(element, "iudp:candidate") && isUdp(element)) {
            qor::sdp::candidate& candidate = ice.candidates.emplace_back();
            candidate.foundation.assign(attr(element, "foundation"));
            candidate.component.assign(attr(element, "component"));
            candidate.transport = withCase(attr(element, "protocol"), true);
            candidate.priority.assign(attr(element, "priority"));
            candidate.address.assign(attr(element, "ip"));
            candidate.port.assign(attr(element, "port"));
            candidate.type.assign(attr(element, "type"));
            candidate.related_address.assign(attr(element, "rel-addr"));
            candidate.related_port.assign(attr(element, "rel-port"));
            defaults.offer(element, attr(element, "component"),
                           levelOf(attr(element, "type"), {"host", "srflx", "relay", "prflx"}));
        } else if (named(element, "iudp:remote-candidate")) {
            qor::sdp::remote_candidate& remote = ice.remote_candidates.emplace_back();
            remote.component.assign(attr(element, "component"));
            remote.address.assign(attr(element, "ip"));
            remote.port.assign(attr(element, "port"));
        }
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
    if (port == view("0"))
        return true;
    if (const tree* rtcp = transport.children.find_with_attribute("rudp:candidate", "component", "2"))
        setRtcp(media, attr(*rtcp, "port"), attr(*rtcp, "ip"));
    return true;
}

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
    CandidateMerge(ours, "iudp:candidate", idKey).takeAll(received, false);
    CandidateMerge(ours, "iudp:remote-candidate", componentKey).takeAll(received, false);
    dropOlderGenerations(ours);
}

void mergeP2pTransport(tree& ours, const tree& received)
{
    refreshExpectMore(ours, received);
    CandidateMerge(ours, "p2p:candidate", p2pKey).takeAll(received, true);
    dropOlderGenerations(ours);
}

void mergeRawUdpTransport(tree& ours, const tree& received)
{
    CandidateMerge(ours, "rudp:candidate", idKey).takeAll(received, false);
    dropOlderGenerations(ours);
}

void dropOlderGenerations(tree& transport)
{
    // Absent or empty: never dropped; not a number: the first to go.
    auto generationOf = [](const tree& element) {
        const view text = attr(element, "generation");
        int32_t value = 0;
        if (text.empty())
            return int64_t(INT_MAX) + 1;
        return qor::parse_int32(value, text) ? int64_t(value) : int64_t(INT_MIN) - 1;
    };
    bool anyValid = false;
    int64_t newest = INT_MIN;
    for (const tree& element : transport.children) {
        const int64_t value = generationOf(element);
        if (value >= INT_MIN && value <= INT_MAX) {
            anyValid = true;
            newest = value > newest ? value : newest;
        }
    }
    if (!anyValid)
        return;
    trees kept;
    kept.reserve(transport.children.size());
    for (int32_t i = 0; i < transport.children.size(); ++i)
        if (generationOf(transport.children[i]) >= newest)
            kept.push_back(std::move(transport.children.slot(i)));
    transport.children = std::move(kept);
}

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
        const int32_t bit = 1 << level;
        const view name = attr(candidate, "name");
        kinds |= name == view("video_rtp") ? bit << 3 : name == view("video_rtcp") ? bit << 6 : bit;
    }
    return (kinds & 7) == 7 || (kinds & (63 << 3)) == (63 << 3);
}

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
        if (bool(a) != bool(b) || (a && !(*a == *b)))
            return true;
    }
    return false;
}
} // namespace JingleXml
} // namespace Xmpp

#include "xmpp/Xmpp_Jingle.h"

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

// Attributes read in the order they are usually written: each search starts after the attribute found last.
class AttributeCursor
{
public:
    explicit AttributeCursor(const tree& element) noexcept : mAttributes(element.attributes) {}

    // Null when the element has no such attribute.
    const stable_string* find(view key) noexcept
    {
        const int32_t n = mAttributes.size();
        for (int32_t k = 0; k < n; ++k) {
            const int32_t i = mNext + k < n ? mNext + k : mNext + k - n;
            const qor::xml::attribute& entry = mAttributes.at(i);
            if (entry.key.view() == key) {
                mNext = i + 1 < n ? i + 1 : 0;
                return &entry.value;
            }
        }
        return nullptr;
    }
    // The empty text when the element has no such attribute.
    const stable_string& get(view key) noexcept
    {
        const stable_string* found = find(key);
        return found ? *found : qor::hidden::empty_small_string_map_entry().value;
    }

private:
    const qor::xml::attribute_map& mAttributes;
    int32_t mNext = 0;
};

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

// Whether the text is the literal ignoring case, compared inline: folding with 0x20 is exact for letters, whose
// two cases alone fold to the small one, so the literal must be small letters only.
template <Literal L>
[[gnu::always_inline]] inline bool isNocase(view text) noexcept
{
    constexpr size_t n = sizeof L.chars - 1;
    static_assert([] {
        for (size_t i = 0; i < n; ++i)
            if (L.chars[i] < 'a' || L.chars[i] > 'z')
                return false;
        return true;
    }());
    if (text.size() != int32_t(n))
        return false;
    unsigned differ = 0;
    for (size_t i = 0; i < n; ++i)
        differ |= (unsigned(static_cast<unsigned char>(text.data()[i])) | 0x20u) ^ unsigned(L.chars[i]);
    return differ == 0;
}

// The name made once: writing a jingle sets the same few names over and over, and the pool's lookup would
// cost more than the rest of the writing. For the same reason the values go outside the pool, and each use is
// inlined, its guard's test being cheaper than a call.
template <Literal L>
[[gnu::always_inline]] inline const stable_string& fixed()
{
    static const stable_string made = stable_string::permanent(view(L.chars, int32_t(sizeof L.chars - 1)));
    return made;
}

// The value's copy, through a view made anew from its parts: copying the caller's view whole, just after the
// caller stored it piece by piece, waits for those stores, which costs more than copying a short value.
stable_string copied(view value)
{
    return stable_string::unshared(view(value.data(), value.size()));
}

// The text as the first of the fixed ones it equals, else copied: most values are one of a few usual texts.
template <Literal... Usual>
stable_string usualOrCopied(view text)
{
    const stable_string* found = nullptr;
    // Sizes known here let each comparison inline rather than call.
    ((found = text.size() == int32_t(sizeof Usual.chars - 1) &&
                      std::memcmp(text.data(), Usual.chars, sizeof Usual.chars - 1) == 0
                  ? &fixed<Usual>()
                  : nullptr) ||
     ...);
    return found ? *found : copied(text);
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

// The protocol in lower case; the usual two without a text of their own.
stable_string protocolText(view protocol)
{
    if (isNocase<"udp">(protocol))
        return fixed<"udp">();
    if (isNocase<"tcp">(protocol))
        return fixed<"tcp">();
    return stable_string::unshared(withCase(protocol, false));
}

void setAttr(tree& element, const stable_string& key, stable_string&& value)
{
    element.attributes[key].value = std::move(value);
}

void setAttr(tree& element, const stable_string& key, view value)
{
    setAttr(element, key, copied(value));
}

// For an element being written, which cannot have the key yet.
void addAttr(tree& element, const stable_string& key, stable_string&& value)
{
    element.attributes.append_absent(stable_string(key), std::move(value));
}

void addAttr(tree& element, const stable_string& key, view value)
{
    addAttr(element, key, copied(value));
}

// A text held elsewhere is shared: a fixed one's permanent text, whose copies and ends touch no count.
void addShared(tree& element, const stable_string& key, const stable_string& value)
{
    element.attributes.append_absent(stable_string(key), stable_string(value));
}

void setShared(tree& element, const stable_string& key, const stable_string& value)
{
    element.attributes[key] = value;
}

// Payload type ids, components, foundations and generations are mostly small numbers: their decimal forms
// below this bound are made once, as permanent texts.
constexpr int32_t smallNumbers = 128;

// The permanent texts of the numbers below the bound, made on first use.
const stable_string* smallNumberTexts()
{
    static const auto made = [] {
        qor::array<stable_string> texts;
        texts.reserve(smallNumbers);
        for (int32_t n = 0; n < smallNumbers; ++n)
            texts.push_back(stable_string::permanent(qor::to_string(int64_t(n))));
        return texts;
    }();
    return made.data();
}

// The text as a small number's permanent text when it is one in its shortest form, else copied. Each length
// is tested on its own: the digits' values then need no loop, and a leading zero is a zero first digit.
stable_string numberText(view text)
{
    const int32_t n = text.size();
    const char* const d = text.data();
    const auto digit = [](char c) { return unsigned(static_cast<unsigned char>(c)) - unsigned('0'); };
    if (n == 1 && digit(d[0]) < 10)
        return smallNumberTexts()[digit(d[0])];
    if (n == 2 && digit(d[0]) - 1 < 9 && digit(d[1]) < 10)
        return smallNumberTexts()[digit(d[0]) * 10 + digit(d[1])];
    if (n == 3 && digit(d[0]) - 1 < 9 && digit(d[1]) < 10 && digit(d[2]) < 10) {
        const unsigned value = digit(d[0]) * 100 + digit(d[1]) * 10 + digit(d[2]);
        if (value < unsigned(smallNumbers))
            return smallNumberTexts()[value];
    }
    return copied(text);
}

// The transport's name with the prefix of its kind: "transport", as written, takes the fixed one.
template <Literal Prefixed>
void prefixTransportName(tree& transport, view prefix)
{
    if (transport.name.view() == view("transport")) {
        transport.name = fixed<Prefixed>();
        return;
    }
    qor::string name(prefix);
    name.append(transport.name.view());
    transport.name = stable_string::intern_moved(std::move(name));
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

// The child of the name, appended when missing; the name given is the element's own when it is appended.
tree& childNamed(tree& element, const stable_string& name)
{
    tree* found = child(element, name);
    return found ? *found : element.children.add(stable_string(name));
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
    // The name's permanent text.
    const stable_string& (*senders)();
};

// Fixed whichever side initiated.
constexpr SendersName sendersNames[] = {
    {qor::sdp::direction_kind::sendrecv, &fixed<"both">},
    {qor::sdp::direction_kind::sendonly, &fixed<"initiator">},
    {qor::sdp::direction_kind::recvonly, &fixed<"responder">},
    {qor::sdp::direction_kind::inactive, &fixed<"none">},
};

// Null for a direction without a name.
const stable_string* sendersOf(qor::sdp::direction_kind direction)
{
    for (const SendersName& entry : sendersNames)
        if (entry.direction == direction)
            return &entry.senders();
    return nullptr;
}

qor::sdp::direction_kind directionOf(view senders)
{
    for (const SendersName& entry : sendersNames)
        if (senders == entry.senders().view())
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

// Which of the parameters that become attributes of a payload type the key names (ignoring case), or -1.
int32_t attributeParameter(view key) noexcept
{
    switch (key.size()) {
    case 4:
        return isNocase<"rate">(key) ? 1 : -1;
    case 5:
        return isNocase<"ptime">(key) ? 2 : -1;
    case 8:
        return isNocase<"channels">(key) ? 0 : isNocase<"maxptime">(key) ? 3 : -1;
    default:
        return -1;
    }
}

// The picture size that every video payload type goes out with, replacing the format's own: which of its
// parameters the key names (ignoring case), or -1.
int32_t pictureParameter(view key) noexcept
{
    switch (key.size()) {
    case 5:
        return isNocase<"width">(key) ? 0 : -1;
    case 6:
        return isNocase<"height">(key) ? 1 : -1;
    case 9:
        return isNocase<"framerate">(key) ? 2 : -1;
    default:
        return -1;
    }
}

constexpr int32_t pictureParameters = 3;

[[gnu::always_inline]] inline const stable_string& pictureName(int32_t which)
{
    return which == 0 ? fixed<"width">() : which == 1 ? fixed<"height">() : fixed<"framerate">();
}

[[gnu::always_inline]] inline const stable_string& pictureValue(int32_t which)
{
    return which == 0 ? fixed<"640">() : which == 1 ? fixed<"400">() : fixed<"30">();
}

// The changes of a payload type on its way out, the kind of its type known.
void adjustOutgoing(qor::mime::content_type& payload, bool audio, bool video)
{
    if (audio && isNocase<"ilbc">(payload.subtype)) {
        const view mode = payload.parameters.get("mode").value.view();
        if (mode == view("20"))
            payload.parameters[fixed<"bitrate">()] = fixed<"15200">();
        else if (mode == view("30"))
            payload.parameters[fixed<"bitrate">()] = fixed<"13300">();
    } else if (video) {
        // Those of the picture's parameters that the format sets already take the value in place, and the
        // others are appended in their order.
        int32_t at[pictureParameters] = {-1, -1, -1};
        for (int32_t i = 0; i < payload.parameters.size(); ++i) {
            const int32_t which = pictureParameter(payload.parameters.at(i).key);
            if (which >= 0)
                at[which] = i;
        }
        for (int32_t k = 0; k < pictureParameters; ++k) {
            if (at[k] >= 0)
                payload.parameters.at(at[k]).value = pictureValue(k);
            else
                payload.parameters.append_absent(stable_string(pictureName(k)), stable_string(pictureValue(k)));
        }
    }
}

void writePayloadTypes(tree& description, const media_description& media)
{
    // A format's content type mostly has the section's media as its type: its kind is known once.
    const view sectionMedia = media.line.media;
    const bool sectionAudio = isNocase<"audio">(sectionMedia);
    const bool sectionVideo = !sectionAudio && isNocase<"video">(sectionMedia);
    description.children.reserve(description.children.size() + media.line.formats.size());
    const stable_string* const attributeNames[] = {&fixed<"channels">(), &fixed<"clockrate">(), &fixed<"ptime">(),
                                                   &fixed<"maxptime">()};
    // One value for all the formats, so that its texts keep their storage.
    qor::mime::content_type payload;
    qor::sdp::section_payload_types types(media);
    for (const qor::string& format : media.line.formats) {
        if (!types.content_type(payload, format))
            continue;
        const bool ofSection = qor::sdp::hidden::equal_short(payload.type, sectionMedia);
        const bool audio = ofSection ? sectionAudio : payload.is_audio();
        // A video type's picture size goes straight into its elements, as adjustOutgoing would set it.
        const bool video = !audio && (ofSection ? sectionVideo : payload.is_video());
        adjustOutgoing(payload, audio, false);
        qor::mime::parameter_list& parameters = payload.parameters;
        // Keys are unique ignoring case, so each of those parameters occurs once at most.
        int32_t moved[] = {-1, -1, -1, -1};
        bool pictureSet[pictureParameters] = {};
        int32_t left = parameters.size();
        for (int32_t i = 0; i < parameters.size(); ++i) {
            const int32_t which = attributeParameter(parameters.at(i).key);
            if (which >= 0) {
                moved[which] = i;
                --left;
            } else if (video) {
                const int32_t picture = pictureParameter(parameters.at(i).key);
                if (picture >= 0)
                    pictureSet[picture] = true;
            }
        }
        const int32_t pictureAdded = video ? pictureParameters - pictureSet[0] - pictureSet[1] - pictureSet[2] : 0;
        tree& type = description.children.add(fixed<"rtp:payload-type">());
        type.attributes.reserve(2 + parameters.size() - left);
        addAttr(type, fixed<"id">(), numberText(format));
        if (audio && isNocase<"ilbc">(payload.subtype))
            addShared(type, fixed<"name">(), fixed<"iLBC">());
        else
            addAttr(type, fixed<"name">(), payload.subtype);
        for (int32_t k = 0; k < 4; ++k)
            if (moved[k] >= 0)
                addAttr(type, *attributeNames[k], std::move(parameters.at(moved[k]).value));
        // The rest become child elements in their order, then the picture size's missing ones; the scratch
        // list gives its texts up to them.
        if (left + pictureAdded > 0)
            type.children.reserve(left + pictureAdded);
        const auto addParameter = [&type](stable_string&& name, stable_string&& value) {
            tree& element = type.children.add(fixed<"rtp:parameter">());
            element.attributes.reserve(2);
            element.attributes.append_absent(stable_string(fixed<"name">()), std::move(name));
            element.attributes.append_absent(stable_string(fixed<"value">()), std::move(value));
        };
        for (int32_t i = 0; i < parameters.size(); ++i) {
            if (i == moved[0] || i == moved[1] || i == moved[2] || i == moved[3])
                continue;
            qor::mime::parameter_list::entry& parameter = parameters.at(i);
            const int32_t picture = video ? pictureParameter(parameter.key) : -1;
            addParameter(std::move(parameter.key),
                         picture >= 0 ? stable_string(pictureValue(picture)) : std::move(parameter.value));
        }
        for (int32_t k = 0; k < pictureParameters; ++k)
            if (video && !pictureSet[k])
                addParameter(stable_string(pictureName(k)), stable_string(pictureValue(k)));
        parameters.clear();
    }
}

// One payload type of a received description into the section; false when it names no usable format. The
// content type is the caller's scratch, kept across the payload types so that its storage is reused.
bool readPayloadType(media_description& media, const tree& type, qor::mime::content_type& payload)
{
    AttributeCursor at(type);
    const view id = at.get("id");
    view staticName;
    view staticRate;
    view staticChannels;
    qor::sdp::static_payload_type(id, staticName, staticRate, staticChannels);
    const view name = at.get("name");
    if (!staticName.empty() && !name.empty() && !view::equals_nocase(staticName, name)) {
        staticName = {};
        staticRate = {};
        staticChannels = {};
    }
    const view encoding = name.empty() ? staticName : name;
    if (encoding.empty())
        return false;
    payload.parameters.clear();
    payload.type.assign(media.line.media);
    payload.subtype.assign(encoding);
    // The element's own texts are shared rather than copied.
    const stable_string& channels = at.get("channels");
    const stable_string& clockrate = at.get("clockrate");
    view rate = clockrate;
    if (rate.empty())
        rate = staticRate;
    if (rate.empty())
        rate = qor::sdp::default_clock_rate(payload);
    if (rate.empty())
        return false;
    payload.parameters.append_absent(stable_string(fixed<"rate">())).value =
        clockrate.empty() ? stable_string::unshared(rate) : clockrate;
    if (!channels.empty())
        payload.parameters[fixed<"channels">()] = channels;
    else if (!staticChannels.empty())
        payload.parameters[fixed<"channels">()] = stable_string::unshared(staticChannels);
    if (const stable_string* ptime = at.find("ptime"))
        payload.parameters[fixed<"ptime">()] = *ptime;
    if (const stable_string* maxptime = at.find("maxptime"))
        payload.parameters[fixed<"maxptime">()] = *maxptime;
    for (const tree& parameter : type.children)
        if (named(parameter, "rtp:parameter"))
            payload.parameters[parameter.attributes.get("name").value] = parameter.attributes.get("value").value;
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

stable_string generationText(int32_t generation)
{
    return numberText(qor::to_string(int64_t(generation)));
}

// The candidate of the component, appended with its fixed id when missing.
tree& rawCandidate(tree& transport, const stable_string& component, const stable_string& generation)
{
    if (tree* found = transport.children.find_with_attribute("rudp:candidate", "component", component))
        return *found;
    tree& made = transport.children.add(fixed<"rudp:candidate">());
    made.attributes.reserve(5);
    addShared(made, fixed<"component">(), component);
    addShared(made, fixed<"generation">(), generation);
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
        const int32_t index = find(key);
        if (index >= 0) {
            mOurs.children[index] = received;
            return;
        }
        if (mIndexed)
            mIndex.insert(std::move(key), mOurs.children.size());
        mOurs.children.add(received);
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
    jingle->attributes.reserve(3);
    addShared(*jingle, fixed<"xmlns:jin">(), fixed<Ns::jingle>());
    addAttr(*jingle, fixed<"action">(), action);
    addAttr(*jingle, fixed<"sid">(), sid);
    return jingle;
}

void writeContents(tree& jingle, const session_description& sdp, view creator, const tree* previous, int32_t generation)
{
    // The many small lists and texts of the contents are carved from a few slabs; they keep their slabs after
    // the carver goes.
    const qor::xml::tree_carving carving;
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
        content.attributes.reserve(3);
        if (const tree* earlier = previous ? contentOfMedia(*previous, mediaName) : nullptr) {
            addShared(content, fixed<"creator">(), earlier->attributes.get("creator").value);
            addShared(content, fixed<"name">(), earlier->attributes.get("name").value);
        } else {
            addAttr(content, fixed<"creator">(), usualOrCopied<"initiator", "responder">(creator));
            addAttr(content, fixed<"name">(), usualOrCopied<"audio", "video">(mediaName));
        }
        writeContent(content, sdp, secure ? *secure : *plain, plain == nullptr, generation);
    }
}

void writeContent(tree& content, const session_description& sdp, const media_description& media,
                  bool encryptionRequired, int32_t generation)
{
    const stable_string* senders = sendersOf(media.attributes.direction);
    if (!senders)
        content.attributes.remove("senders");
    else
        setShared(content, fixed<"senders">(), *senders);

    const stable_string descriptionName = fixed<"rtp:description">();
    const int32_t earlier = content.children.find_next(descriptionName, -1);
    if (earlier >= 0)
        content.children.extract(earlier);
    tree& description =
        earlier >= 0 ? content.children.insert(earlier, descriptionName) : content.children.add(descriptionName);
    description.attributes.reserve(2);
    addShared(description, fixed<"xmlns:rtp">(), fixed<Ns::jingleRtp>());
    addAttr(description, fixed<"media">(), usualOrCopied<"audio", "video">(media.line.media));
    writePayloadTypes(description, media);
    if (!media.attributes.crypto.empty()) {
        tree& encryption = childNamed(description, fixed<"rtp:encryption">());
        if (encryptionRequired)
            setShared(encryption, fixed<"required">(), fixed<"true">());
        writeCrypto(encryption, media);
    }

    tree& transport = childNamed(content, fixed<"transport">());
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
    adjustOutgoing(payload, payload.is_audio(), payload.is_video());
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

    qor::mime::content_type payload;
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
                readPayloadType(section, type, payload);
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
    prefixTransportName<"p2p:transport">(transport, "p2p:");
    setShared(transport, fixed<"xmlns:p2p">(), fixed<Ns::p2p>());
    setShared(transport, fixed<"xmlns:tessaron">(), fixed<Ns::tessaron>());
    setShared(transport, fixed<"tessaron:expect-more-candidates">(), fixed<"false">());
    const bool video = media.line.media == view("video");
    const stable_string generationValue = generationText(generation);
    for (const qor::sdp::legacy_candidate& legacy : media.attributes.legacy_candidates) {
        tree& candidate = transport.children.add(fixed<"p2p:candidate">());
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
    explicit CandidateIds(const media_description& media) noexcept
        : mUfrag(media.attributes.ice.ufrag), mPwd(media.attributes.ice.pwd)
    {
        if (mUfrag.size() + mPwd.size() <= IdHash::one_block_message) {
            for (unsigned char* block : {mBlock, mSecond}) {
                std::memcpy(block, mUfrag.data(), size_t(mUfrag.size()));
                std::memcpy(block + mUfrag.size(), mPwd.data(), size_t(mPwd.size()));
            }
            mPrefix = mUfrag.size() + mPwd.size();
        }
    }
    CandidateIds(const CandidateIds&) = delete;
    CandidateIds& operator=(const CandidateIds&) = delete;
    // The blocks hold the credentials.
    ~CandidateIds()
    {
        qor::hidden::wipe_64_bytes(mBlock);
        qor::hidden::wipe_64_bytes(mSecond);
    }

    stable_string of(const qor::sdp::candidate& candidate)
    {
        const int32_t used = fill(mBlock, candidate);
        if (used >= 0)
            return digestText(IdHash::digest_of_one_block(mBlock, used));
        IdHash sha1;
        hashPieces(sha1, {mUfrag, mPwd});
        for (view piece : pieces(candidate))
            hashPieces(sha1, {piece});
        return digestText(sha1.finish());
    }

    // The id of the list's candidate at `index`, asked for in the list's order.
    stable_string ofListed(qor::array_const_ref<qor::sdp::candidate> list, int32_t index)
    {
        if (index == mNextIndex) {
            mNextIndex = -1;
            return std::move(mNext);
        }
        if (index + 1 < list.size()) {
            const int32_t first = fill(mBlock, list[index]);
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
        candidate.attributes.reserve(ours.related_address.empty() ? 9 : 11);
        addAttr(candidate, fixed<"component">(), numberText(ours.component));
        addAttr(candidate, fixed<"foundation">(), numberText(ours.foundation));
        addAttr(candidate, fixed<"priority">(), ours.priority);
        addAttr(candidate, fixed<"protocol">(), protocolText(ours.transport));
        addAttr(candidate, fixed<"ip">(), ours.address);
        addAttr(candidate, fixed<"port">(), ours.port);
        addAttr(candidate, fixed<"type">(), usualOrCopied<"host", "srflx", "relay", "prflx">(ours.type));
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
    const connection* address = !media.connections.empty() ? media.connections[0].get() : sdp.connection.get();
    if (!address)
        return false;
    prefixTransportName<"rudp:transport">(transport, "rudp:");
    setShared(transport, fixed<"xmlns:rudp">(), fixed<Ns::rawUdp>());
    const stable_string generationValue = generationText(generation);
    tree& rtp = rawCandidate(transport, fixed<"1">(), generationValue);
    setAttr(rtp, fixed<"ip">(), address->address);
    setAttr(rtp, fixed<"port">(), media.line.port);
    tree& rtcp = rawCandidate(transport, fixed<"2">(), generationValue);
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
        if (!named(element, "iudp:candidate")) {
            if (named(element, "iudp:remote-candidate")) {
                qor::sdp::remote_candidate& remote = ice.remote_candidates.emplace_back();
                remote.component.assign(attr(element, "component"));
                remote.address.assign(attr(element, "ip"));
                remote.port.assign(attr(element, "port"));
            }
            continue;
        }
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
    int64_t oldest = INT_MAX + int64_t(1);
    for (const tree& element : transport.children) {
        const int64_t value = generationOf(element);
        oldest = value < oldest ? value : oldest;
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

int32_t findContent(const tree& jingle, view name, view creator) noexcept
{
    for (int32_t i = 0; i < jingle.children.size(); ++i) {
        const tree& content = jingle.children[i];
        if (named(content, "jin:content") && attr(content, "name") == name && attr(content, "creator") == creator)
            return i;
    }
    return jingle.children.size();
}

void mergeContents(tree& ours, const tree& received)
{
    for (const tree& content : received.children) {
        const view name = attr(content, "name");
        const view creator = attr(content, "creator");
        if (!named(content, "jin:content") || name.empty() || creator.empty())
            continue;
        const int32_t index = findContent(ours, name, creator);
        if (index == ours.children.size()) {
            tree& added = ours.children.add(content.name);
            added.attributes = content.attributes;
        }
        mergeTransports(ours.children[index], content);
    }
}

int32_t selectUsableContents(tree& jingle)
{
    for (int32_t i = jingle.children.size() - 1; i >= 0; --i) {
        const tree& content = jingle.children[i];
        const bool session = !hasAttr(content, "disposition") || attr(content, "disposition") == view("session");
        const bool transported =
            child(content, "p2p:transport") || child(content, "iudp:transport") || child(content, "rudp:transport");
        if (!named(content, "jin:content") || !session || !transported)
            jingle.children.extract(i);
    }
    bool audio = false;
    bool video = false;
    for (int32_t i = 0; i < jingle.children.size();) {
        const tree* description = child(jingle.children[i], "rtp:description");
        const view media = description ? attr(*description, "media") : view();
        bool& seen = media == view("audio") ? audio : video;
        if ((media == view("audio") || media == view("video")) && !seen) {
            seen = true;
            ++i;
        } else {
            jingle.children.extract(i);
        }
    }
    return jingle.children.size();
}

namespace
{
// What stripping the transports leaves: a disabled content or anything else whole, of a live content its
// descriptions.
bool strippedWhole(const tree& child)
{
    return !named(child, "jin:content") || isContentDisabled(child);
}

bool keptOfContent(const tree& part)
{
    return named(part, "rtp:description");
}
} // namespace

void stripTransports(tree& jingle)
{
    for (tree& content : jingle.children) {
        if (strippedWhole(content))
            continue;
        for (int32_t i = content.children.size() - 1; i >= 0; --i)
            if (!keptOfContent(content.children[i]))
                content.children.extract(i);
    }
}

void removeDisabledContents(tree& jingle)
{
    for (int32_t i = jingle.children.size() - 1; i >= 0; --i)
        if (named(jingle.children[i], "jin:content") && isContentDisabled(jingle.children[i]))
            jingle.children.extract(i);
}

void disableContent(tree& content)
{
    tree marker(fixed<"rudp:transport">());
    setAttr(marker, fixed<"xmlns:rudp">(), Ns::rawUdp);
    tree& candidate = marker.children.add(fixed<"rudp:candidate">());
    setAttr(candidate, fixed<"component">(), "1");
    setAttr(candidate, fixed<"ip">(), "0.0.0.0");
    setAttr(candidate, fixed<"port">(), "0");
    content.children.erase_by_name("p2p:transport");
    content.children.erase_by_name("iudp:transport");
    if (tree* raw = child(content, "rudp:transport"))
        *raw = std::move(marker);
    else
        content.children.add(std::move(marker));
}

bool isContentDisabled(const tree& content) noexcept
{
    const tree* raw = child(content, "rudp:transport");
    const tree* candidate = raw ? child(*raw, "rudp:candidate") : nullptr;
    return candidate && attr(*candidate, "port") == view("0");
}

bool transportsChanged(const tree& first, const tree& second)
{
    for (const tree& content : first.children) {
        const view name = attr(content, "name");
        const view creator = attr(content, "creator");
        if (!named(content, "jin:content") || name.empty() || creator.empty())
            continue;
        const int32_t index = findContent(second, name, creator);
        if (index < second.children.size() && transportsDiffer(content, second.children[index]))
            return true;
    }
    return false;
}

void emptyContent(tree& content)
{
    for (int32_t i = content.children.size() - 1; i >= 0; --i) {
        tree& part = content.children[i];
        const view name = part.name.view();
        const bool transport =
            name == view("transport") || (name.size() > 10 && name.slice(name.size() - 10) == view(":transport"));
        if (transport || name == view("rtp:description"))
            part.children.clear();
        else
            content.children.extract(i);
    }
}

bool maskSecrets(tree& element)
{
    bool found = false;
    for (const char* key : {"key-params", "pwd"}) {
        const int32_t index = element.attributes.find_index(view(key));
        if (index < element.attributes.size()) {
            element.attributes[view(key)] = fixed<"********">();
            found = true;
        }
    }
    for (tree& part : element.children)
        found = maskSecrets(part) || found;
    return found;
}

bool hasSecrets(const tree& element) noexcept
{
    if (hasAttr(element, "key-params") || hasAttr(element, "pwd"))
        return true;
    for (const tree& part : element.children)
        if (hasSecrets(part))
            return true;
    return false;
}

qor::string loggedXml(const tree& element)
{
    tree copy(element);
    maskSecrets(copy);
    return copy.to_pretty_string(2, 0, true);
}
} // namespace JingleXml
} // namespace Xmpp

// ---- Sessions

namespace Xmpp
{
namespace
{
using Session = Jingle::Session;
using JingleXml::findContent;
using JingleXml::isContentDisabled;
using JingleXml::mergeContents;

constexpr int32_t settleDelay = 2000;
constexpr int32_t candidateDelay = 10000;

constexpr const char* terminateReasonNames[] = {
    "alternative-session",
    "busy",
    "cancel",
    "connectivity-error",
    "decline",
    "expired",
    "failed-application",
    "failed-transport",
    "general-error",
    "gone",
    "incompatible-parameters",
    "media-error",
    "security-error",
    "success",
    "timeout",
    "unsupported-applications",
    "unsupported-transports",
};
constexpr const char* infoKindNames[] = {"active", "hold", "unhold", "mute", "unmute", "ringing"};

// Node, domain and resource byte for byte: the peer of a session is one entity.
bool sameFullJid(const Jid& a, const Jid& b) noexcept
{
    return view(a.node) == view(b.node) && view(a.domain) == view(b.domain) && view(a.resource) == view(b.resource);
}

// Whether the text is node@domain/resource of the JID as Jid::parse reads it back: the node holds none of
// "/", "@" and ":" and the domain no "/".
bool writtenAs(view text, const Jid& jid) noexcept
{
    const view node = jid.node;
    const view domain = jid.domain;
    const view resource = jid.resource;
    const int32_t bare = node.size() + 1 + domain.size();
    if (text.size() != bare + 1 + resource.size() || text[node.size()] != '@' || text[bare] != '/')
        return false;
    for (int32_t i = 0; i < bare; ++i)
        if (text[i] == '/' || (i < node.size() && (text[i] == '@' || text[i] == ':')))
            return false;
    return text.slice(0, node.size()) == node && text.slice(node.size() + 1, domain.size()) == domain &&
           text.slice(bare + 1) == resource;
}

bool fromJid(const tree& request, const Jid& expected)
{
    const view from = attr(request, "from");
    // The usual sender is written as the record wrote its peer, which needs no parsing.
    return writtenAs(from, expected) || sameFullJid(Jid::parse(from), expected);
}

// As a copy given to JingleXml::stripTransports, made without copying the transports it would drop.
tree stripped(const tree& jingle)
{
    tree copy(jingle.name, jingle.text);
    copy.attributes = jingle.attributes;
    copy.children.reserve(jingle.children.size());
    for (const tree& content : jingle.children) {
        if (JingleXml::strippedWhole(content)) {
            copy.children.add(content);
            continue;
        }
        tree& kept = copy.children.add(content.name, content.text);
        kept.attributes = content.attributes;
        for (const tree& part : content.children)
            if (JingleXml::keptOfContent(part))
                kept.children.add(part);
    }
    return copy;
}

// Our answer to their offer as a session-accept jingle (with `responder` when one is given); the record keeps
// what it agreed: our transports, the negotiated contents, and their offer as what this exchange took from
// them (later transport-info is compared with it, and a refused offer falls back to it).
qor::auto_ptr<tree> writeAnswer(Jingle::Session& record, view sid, const session_description& answer,
                                const Jid* responder)
{
    const qor::xml::tree_carving carving;
    qor::auto_ptr<tree> jingle = JingleXml::newJingle(sid, "session-accept");
    if (responder)
        setAttr(*jingle, fixed<"responder">(), responder->full());
    JingleXml::writeContents(*jingle, answer, record.mRoleName, &record.mTheirJingle, 0);
    mergeContents(record.mOurTransports, *jingle);
    JingleXml::removeDisabledContents(record.mOurTransports);
    record.mNegotiated = stripped(*jingle);
    mergeContents(record.mTheirAccepted, record.mTheirJingle);
    JingleXml::removeDisabledContents(record.mTheirAccepted);
    record.mTheirJingle = record.mNegotiated;
    return jingle;
}

// The content of the same name and creator replaced by a copy, or the copy appended; returns the copy.
tree& putContent(tree& jingle, const tree& content)
{
    const int32_t index = findContent(jingle, attr(content, "name"), attr(content, "creator"));
    if (index == jingle.children.size())
        return jingle.children.add(content);
    jingle.children[index] = content;
    return jingle.children[index];
}

// Namespace declarations say nothing about a description, and the stream's reader moves them behind the
// other attributes: both sides are compared without them.
void dropDeclarations(tree& element)
{
    for (int32_t i = element.attributes.size() - 1; i >= 0; --i) {
        const view key = element.attributes.at(i).key.view();
        if (key == view("xmlns") || (key.size() > 6 && key.slice(0, 6) == view("xmlns:")))
            element.attributes.erase(i);
    }
    for (tree& part : element.children)
        dropDeclarations(part);
}

bool sameDescription(const tree& a, const tree& b)
{
    tree first = a.children.get("rtp:description");
    tree second = b.children.get("rtp:description");
    dropDeclarations(first);
    dropDeclarations(second);
    return first == second;
}

bool trying(const Call* call) noexcept
{
    return call && (call->mState == Call::Trying || call->mState == Call::Ringing);
}

bool established(const Call* call) noexcept
{
    return call && call->mState == Call::Established;
}

qor::string loggedSdp(const qor::sdp::session_description& sdp)
{
    return Rtp::Session::loggedDescription(sdp);
}

void sendTo(tree& iq, const Session* record)
{
    if (record)
        iq.attributes.set("to", stable_string::unshared(record->mPeer.full()));
}

void finishPhase(Jingle& service, Session& record);
void becomeIdle(Jingle&, Session& record)
{
    record.mState = Session::Idle;
}

const Jingle::StepChecks initiateChecks = {
    Call::Trying,
    "Call not in Trying state.",
    Session::Initiating,
    "Session not in Initiating state.",
    "Unsuccessful session-initiate.",
    "Xmpp::Jingle::IqSessionInitiate::doFinish",
    "\nBailing out in response to our session-initiate.",
    nullptr,
};
const Jingle::StepChecks acceptChecks = {
    Call::Established,
    "Call not in Established state.",
    Session::Accepting,
    "Session not in Accepting state.",
    "Unsuccessful session-accept.",
    "Xmpp::Jingle::IqSessionAccept::doFinish",
    "\nBailing out in response to our session-accept.",
    becomeIdle,
};
const Jingle::StepChecks addChecks = {
    Call::Established,
    "Call not in Established state.",
    Session::MakingOffer,
    "Session not in MakingOffer state.",
    "Unsuccessful content-add.",
    "Xmpp::Jingle::IqContentAdd::doFinish",
    "\nBailing out in response to our content-add.",
    nullptr,
};
const Jingle::StepChecks replaceChecks = {
    Call::Established,
    "Call not in Established state.",
    Session::MakingOffer,
    "Session not in MakingOffer state.",
    "Unsuccessful content-replace.",
    "Xmpp::Jingle::IqContentReplace::doFinish",
    "\nBailing out in response to our content-replace.",
    nullptr,
};
const Jingle::StepChecks removeChecks = {
    Call::Established,
    "Call not in Established state.",
    Session::MakingOffer,
    "Session not in MakingOffer state.",
    "Unsuccessful content-remove.",
    "Xmpp::Jingle::IqContentRemove::doFinish",
    "\nBailing out in response to our content-remove.",
    finishPhase,
};
} // namespace

view Jingle::terminateReasonName(int32_t reason) noexcept
{
    return reason >= 0 && reason < int32_t(std::size(terminateReasonNames)) ? view(terminateReasonNames[reason])
                                                                            : view();
}

view Jingle::infoKindName(int32_t kind) noexcept
{
    return kind >= 0 && kind < int32_t(std::size(infoKindNames)) ? view(infoKindNames[kind]) : view();
}

Session::Session(view role, view sid, State state, const qor::shared_ptr<qor::message::dispatcher>& loop)
    : mSid(sid),
      mRoleName(role),
      mState(state),
      mNegotiated(std::move(*JingleXml::newJingle(sid, "description-info"))),
      mOurTransports(std::move(*JingleXml::newJingle(sid, "transport-info"))),
      mTheirAccepted(mNegotiated),
      mTheirCurrent(fixed<"jin:jingle">()),
      mOfferDoneSlot(loop),
      mSettleSlot(loop),
      mCandidatesSlot(loop)
{
}

// ---- Requests

Jingle::IqJingle::IqJingle(view sid, qor::auto_ptr<tree> jingle) : Iq(set), mSid(sid), mJingle(std::move(jingle)) {}

void Jingle::IqJingle::fillRequest(tree& iq, Shared& account)
{
    sendTo(iq, account.mJingle.session(mSid));
    if (mJingle)
        iq.children.push_back(std::move(mJingle));
}

void Jingle::IqJingle::doFinish(tree&, Shared&) {}

void Jingle::IqStep::doFinish(tree& answer, Shared& account)
{
    Jingle& service = account.mJingle;
    Call* call = service.call(mSid);
    Session* record = service.session(mSid);
    const char* reason = nullptr;
    if (!call)
        reason = "Call not found.";
    else if (!record)
        reason = "Session not found.";
    else if (call->mState != mChecks.callState)
        reason = mChecks.callStateReason;
    else if (record->mState != mChecks.sessionState)
        reason = mChecks.sessionStateReason;
    else if (attr(answer, "type") != view("result"))
        reason = mChecks.unsuccessful;
    if (!reason) {
        if (mChecks.succeeded)
            mChecks.succeeded(service, *record);
        return;
    }
    service.log(mChecks.origin, mChecks.line, mSid, reason);
    if (call && call->mState == mChecks.callState)
        call->setStateError(reason);
    service.removeSession(mSid);
}

Jingle::IqSessionInitiate::IqSessionInitiate(view sid, qor::auto_ptr<tree> jingle)
    : IqStep(sid, std::move(jingle), initiateChecks)
{
}

Jingle::IqSessionAccept::IqSessionAccept(view sid, qor::auto_ptr<tree> jingle)
    : IqStep(sid, std::move(jingle), acceptChecks)
{
}

Jingle::IqContentAdd::IqContentAdd(view sid, qor::auto_ptr<tree> jingle) : IqStep(sid, std::move(jingle), addChecks) {}

Jingle::IqContentReplace::IqContentReplace(view sid, qor::auto_ptr<tree> jingle)
    : IqStep(sid, std::move(jingle), replaceChecks)
{
}

Jingle::IqContentRemove::IqContentRemove(view sid, qor::auto_ptr<tree> jingle)
    : IqStep(sid, std::move(jingle), removeChecks)
{
}

namespace
{
void finishPhase(Jingle& service, Session& record)
{
    service.finishOurOfferPhase(record);
}

void phaseAnswered(Shared& account, view sid)
{
    Session* record = account.mJingle.session(sid);
    if (record && record->mState == Session::MakingOffer)
        account.mJingle.finishOurOfferPhase(*record);
}
} // namespace

void Jingle::IqContentModify::doFinish(tree&, Shared& account)
{
    phaseAnswered(account, mSid);
}

void Jingle::IqTransportInfo::fillRequest(tree& iq, Shared& account)
{
    const Session* record = account.mJingle.session(mSid);
    sendTo(iq, record);
    if (record)
        iq.children.add(record->mOurTransports);
}

void Jingle::IqTransportInfo::doFinish(tree&, Shared& account)
{
    phaseAnswered(account, mSid);
}

void Jingle::IqSessionTerminate::fillRequest(tree& iq, Shared& account)
{
    sendTo(iq, account.mJingle.session(mSid));
    qor::auto_ptr<tree> jingle = JingleXml::newJingle(mSid, "session-terminate");
    // The condition is in the Jingle namespace, as the reason holding it.
    qor::string condition("jin:");
    condition.append(terminateReasonName(mReason));
    (*jingle)["jin:reason"].children.add(stable_string::intern_moved(std::move(condition)));
    iq.children.push_back(std::move(jingle));
}

void Jingle::IqSessionTerminate::doFinish(tree&, Shared& account)
{
    account.mJingle.removeSession(mSid);
}

void Jingle::IqSessionInfo::fillRequest(tree& iq, Shared&)
{
    iq.attributes.set("to", stable_string::unshared(mPeer.full()));
    tree& jingle = iq.children.add(fixed<"jin:jingle">());
    setAttr(jingle, fixed<"xmlns:jin">(), Ns::jingle);
    setAttr(jingle, fixed<"action">(), "session-info");
    setAttr(jingle, fixed<"sid">(), mSid);
    // Peers of this system read the bare name, the namespace declared beside it.
    tree& info = jingle.children.add(stable_string::intern(infoKindName(mKind)));
    setAttr(info, fixed<"xmlns:rtp">(), Ns::jingleRtpInfo);
    if (!mName.empty())
        setAttr(info, fixed<"name">(), mName);
}

namespace JingleXml
{
namespace
{
void addFailedApplication(tree& jingle)
{
    jingle["jin:reason"]["jin:failed-application"];
}
} // namespace

bool sendContentAccept(Shared& account, const Jingle::Session& record, const tree& ours, qor::xml::trees& listed)
{
    if (listed.empty())
        return false;
    qor::auto_ptr<tree> answer = newJingle(record.mSid, "content-accept");
    bool allDisabled = true;
    for (tree& theirs : listed) {
        const qor::string creator(theirs.attributes[fixed<"creator">()].value.view());
        const qor::string name(theirs.attributes[fixed<"name">()].value.view());
        const int32_t index = findContent(ours, name, creator);
        // Our answer wrote no content for a medium it gave up: that one counts as refused.
        if (index == ours.children.size())
            continue;
        const tree& copy = answer->children.add(ours.children[index]);
        allDisabled = allDisabled && isContentDisabled(copy);
    }
    listed.clear();
    if (allDisabled) {
        setAttr(*answer, fixed<"action">(), "content-reject");
        for (tree& content : answer->children)
            emptyContent(content);
        addFailedApplication(*answer);
        account.sendIq(qor::auto_ptr<Iq>(new Jingle::IqContentReject(record.mSid, std::move(answer))));
        return false;
    }
    const bool withheld = withholdP2pCandidates(*answer);
    account.sendIq(qor::auto_ptr<Iq>(new Jingle::IqContentAccept(record.mSid, std::move(answer))));
    return withheld;
}

void sendContentReject(Shared& account, const Jingle::Session& record, qor::xml::trees& listed)
{
    if (listed.empty())
        return;
    qor::auto_ptr<tree> reject = newJingle(record.mSid, "content-reject");
    for (tree& content : listed)
        emptyContent(reject->children.add(std::move(content)));
    listed.clear();
    addFailedApplication(*reject);
    account.sendIq(qor::auto_ptr<Iq>(new Jingle::IqContentReject(record.mSid, std::move(reject))));
}
} // namespace JingleXml

// ---- The service

Jingle::Jingle(Shared& account) : Service(account) {}

Jingle::~Jingle()
{
    while (!mQueuedIqs.empty())
        mQueuedIqs.take();
    mSessions.clear();
    mCalls.clear();
    mIncomingCalls.clear();
    mIncomingCallHandler = nullptr;
}

Session* Jingle::session(view sid) noexcept
{
    auto* found = mSessions.find_entry(sid);
    return found ? found->value.get() : nullptr;
}

void Jingle::removeSession(view sid) noexcept
{
    const int32_t index = mSessions.find_index(sid);
    if (index == mSessions.size())
        return;
    // The record goes after it has left the map, so that nothing finds it half destroyed.
    qor::auto_ptr<Session> gone = std::move(mSessions.at(index).value);
    mSessions.erase(index);
}

Call* Jingle::call(view sid) const noexcept
{
    return mCalls.find(sid);
}

void Jingle::log(view where, view line, view sid, view reason) const
{
    if (qor::incident::hidden::log entry = qor::incident::log_debug(QOR_LOCATION, mAccount->logOrigin()); entry.entry)
        entry.message(where).message(line).attribute("Session Id", sid).attribute("Reason", reason);
}

// The texts are made only when the entry is taken: SDP and XML are written out for it.
void Jingle::logSdp(view where, view line, view sid, const session_description& sdp) const
{
    if (qor::incident::hidden::log entry = qor::incident::log_debug(QOR_LOCATION, mAccount->logOrigin()); entry.entry)
        entry.message(where).message(line).message("\n").message(loggedSdp(sdp)).attribute("Session Id", sid);
}

void Jingle::logXml(view where, view line, view sid, const tree& jingle, view before) const
{
    qor::incident::hidden::log entry = qor::incident::log_debug(QOR_LOCATION, mAccount->logOrigin());
    if (!entry.entry)
        return;
    entry.message(where).message(line).message("\n");
    if (!before.empty())
        entry.message(before).message("\n");
    entry.message(JingleXml::loggedXml(jingle)).attribute("Session Id", sid);
}

void Jingle::refuse(tree& reply, const tree& request, StanzaError error, view where, view line, view sid, view reason)
{
    log(where, line, sid, reason);
    fillErrorReply(reply, request, error, *mAccount);
}

Session* Jingle::peerSession(tree& reply, const tree& request, view sid, view where, view line)
{
    Session* record = session(sid);
    if (!record) {
        refuse(reply, request, StanzaError::ItemNotFound, where, line, sid, "Session not found.");
        return nullptr;
    }
    // The sid alone would let anyone who learnt it move our media or end the call.
    if (!fromJid(request, record->mPeer)) {
        refuse(reply, request, StanzaError::ItemNotFound, where, line, sid, "Remote contact mismatch.");
        return nullptr;
    }
    return record;
}

void Jingle::sendQueued()
{
    while (!mQueuedIqs.empty())
        mAccount->sendIq(mQueuedIqs.take());
}

bool Jingle::handleIq(tree& request)
{
    const int32_t index = request.children.find_next("jin:jingle", -1);
    if (index < 0)
        return false;
    tree& jingle = request.children[index];
    static constexpr struct
    {
        const char* name;
        Action action;
    } actions[] = {
        {"content-accept", &Jingle::actionContentAccept},     {"content-add", &Jingle::actionContentAdd},
        {"content-modify", &Jingle::actionContentModify},     {"content-reject", &Jingle::actionContentReject},
        {"content-remove", &Jingle::actionContentRemove},     {"content-replace", &Jingle::actionContentReplace},
        {"session-accept", &Jingle::actionSessionAccept},     {"session-info", &Jingle::actionSessionInfo},
        {"session-initiate", &Jingle::actionSessionInitiate}, {"session-terminate", &Jingle::actionSessionTerminate},
        {"transport-info", &Jingle::actionTransportInfo},
    };
    tree reply;
    const qor::string sid(attr(jingle, "sid"));
    const view action = attr(jingle, "action");
    Action handler = nullptr;
    for (const auto& row : actions)
        if (action == view(row.name)) {
            handler = row.action;
            break;
        }
    if (handler)
        (this->*handler)(reply, request, jingle, sid);
    else
        fillErrorReply(reply, request, StanzaError::FeatureNotImplemented, *mAccount);
    mAccount->sendStanza(reply);
    sendQueued();
    return true;
}

void Jingle::actionSessionInitiate(tree& reply, const tree& request, tree& jingle, view sid)
{
    constexpr char where[] = "Xmpp::Jingle::actionSessionInitiate";
    constexpr char line[] = "\nRejecting their session-initiate.";
    if (session(sid)) {
        refuse(reply, request, StanzaError::Conflict, where, line, sid, "Session with the same sid already exists.");
        return;
    }
    if (!mIncomingCallHandler) {
        refuse(reply, request, StanzaError::ServiceUnavailable, where, line, sid,
               "Incoming call handler not installed.");
        return;
    }
    qor::auto_ptr<Session> made;
    {
        const qor::xml::tree_carving carving;
        made.reset(new Session("responder", sid, Session::Accepting, mAccount->dispatcher()));
    }
    made->mPeer = Jid::parse(attr(request, "from"));
    // The request is dropped once answered: its jingle moves rather than being copied.
    made->mTheirJingle = std::move(jingle);
    Session& record = *made;
    mSessions.set(sid, std::move(made));
    processTheirSessionInitiateOrAccept(reply, request, record);
}

void Jingle::actionSessionAccept(tree& reply, const tree& request, tree& jingle, view sid)
{
    Call* found = call(sid);
    Session* record = session(sid);
    const char* reason = nullptr;
    if (!found)
        reason = "Call not found.";
    else if (!record)
        reason = "Session not found.";
    else if (!trying(found))
        reason = "Call not in Trying or Ringing state.";
    else if (record->mState != Session::Initiating)
        reason = "Session not in Initiating state.";
    else if (!fromJid(request, record->mPeer))
        reason = "Remote contact mismatch.";
    if (reason) {
        refuse(reply, request, StanzaError::ItemNotFound, "Xmpp::Jingle::actionSessionAccept",
               "\nRejecting their session-accept.", sid, reason);
        if (trying(found))
            found->setStateError(reason);
        removeSession(sid);
        return;
    }
    record->mTheirJingle = std::move(jingle);
    processTheirSessionInitiateOrAccept(reply, request, *record);
}

void Jingle::actionSessionInfo(tree& reply, const tree& request, tree& jingle, view sid)
{
    constexpr char where[] = "Xmpp::Jingle::actionSessionInfo";
    constexpr char line[] = "\nRejecting their session-info.";
    Call* found = call(sid);
    if (!found) {
        refuse(reply, request, StanzaError::ItemNotFound, where, line, sid, "Call not found.");
        return;
    }
    if (!fromJid(request, found->mRemote)) {
        refuse(reply, request, StanzaError::ItemNotFound, where, line, sid, "Remote contact mismatch.");
        return;
    }
    if (jingle.children.empty()) {
        fillErrorReply(reply, request, StanzaError::BadRequest, *mAccount);
        return;
    }
    fillResultReply(reply, request, *mAccount);
    // Our own peers write the bare name; standard ones the name in the RTP info namespace.
    const view kind = jingle.children[0].name.view();
    if ((kind == view("ringing") || kind == view("rtpinfo:ringing")) && found->mState == Call::Trying)
        found->setState(Call::Ringing);
}

void Jingle::actionSessionTerminate(tree& reply, const tree& request, tree&, view sid)
{
    constexpr char where[] = "Xmpp::Jingle::actionSessionTerminate";
    constexpr char line[] = "\nRejecting their session-terminate.";
    Call* found = call(sid);
    const Session* record = session(sid);
    if (!fromJid(request, record ? record->mPeer : found ? found->mRemote : Jid::parse(attr(request, "from")))) {
        refuse(reply, request, StanzaError::ItemNotFound, where, line, sid, "Remote contact mismatch.");
        return;
    }
    if (record) {
        fillResultReply(reply, request, *mAccount);
        removeSession(sid);
    } else {
        refuse(reply, request, StanzaError::ItemNotFound, where, line, sid, "Session not found.");
    }
    // The caller gave up before we decided: its owner must hear of it, or the call rings on.
    if (IncomingCall* offered = mIncomingCalls.find(sid); offered && offered->mState == IncomingCall::Offered)
        offered->setState(IncomingCall::Ended);
    if (trying(found))
        found->setStateError("Call rejected by the other party.");
    else if (established(found))
        found->terminated("Call terminated by the other party.");
}

void Jingle::actionTransportInfo(tree& reply, const tree& request, tree& jingle, view sid)
{
    Session* record =
        peerSession(reply, request, sid, "Xmpp::Jingle::actionTransportInfo", "\nRejecting their transport-info.");
    if (!record)
        return;
    fillResultReply(reply, request, *mAccount);
    mergeContents(record->mTheirCurrent, jingle);
    if (record->mSettling)
        return;
    if (record->mAwaitingCandidates) {
        if (JingleXml::candidatesComplete(record->mTheirCurrent)) {
            record->mCandidatesSlot.cancel_all();
            record->mAwaitingCandidates = false;
            theirJingleChanged(*record);
        }
        return;
    }
    if (!JingleXml::transportsChanged(record->mTheirAccepted, record->mTheirCurrent))
        return;
    if (JingleXml::candidatesComplete(record->mTheirCurrent))
        theirJingleChanged(*record);
    else
        postCandidateWait(*record);
}

void Jingle::actionContentAccept(tree& reply, const tree& request, tree& jingle, view sid)
{
    constexpr char where[] = "Xmpp::Jingle::actionContentAccept";
    constexpr char line[] = "\nRejecting their content-accept.";
    Session* record = peerSession(reply, request, sid, where, line);
    if (!record)
        return;
    if (record->mState != Session::MakingOffer) {
        refuse(reply, request, StanzaError::ItemNotFound, where, line, sid, "Session not in MakingOffer state.");
        return;
    }
    fillResultReply(reply, request, *mAccount);
    for (const tree& content : jingle.children) {
        const int32_t index = findContent(record->mTheirJingle, attr(content, "name"), attr(content, "creator"));
        if (index < record->mTheirJingle.children.size())
            record->mTheirJingle.children[index] = content;
    }
    finishOurOfferPhase(*record);
}

void Jingle::actionContentReject(tree& reply, const tree& request, tree&, view sid)
{
    constexpr char where[] = "Xmpp::Jingle::actionContentReject";
    constexpr char line[] = "\nRejecting their content-reject.";
    Session* record = peerSession(reply, request, sid, where, line);
    if (!record)
        return;
    if (record->mState != Session::MakingOffer) {
        refuse(reply, request, StanzaError::ItemNotFound, where, line, sid, "Session not in MakingOffer state.");
        return;
    }
    fillResultReply(reply, request, *mAccount);
    finishOurOfferPhase(*record);
}

void Jingle::actionContentAdd(tree& reply, const tree& request, tree& jingle, view sid)
{
    contentAddOrReplace(reply, request, jingle, sid, false);
}

void Jingle::actionContentReplace(tree& reply, const tree& request, tree& jingle, view sid)
{
    contentAddOrReplace(reply, request, jingle, sid, true);
}

void Jingle::contentAddOrReplace(tree& reply, const tree& request, const tree& jingle, view sid, bool replace)
{
    const view where = replace ? view("Xmpp::Jingle::actionContentReplace") : view("Xmpp::Jingle::actionContentAdd");
    const view line = replace ? view("\nRejecting their content-replace.") : view("\nRejecting their content-add.");
    Session* record = peerSession(reply, request, sid, where, line);
    if (!record)
        return;
    fillResultReply(reply, request, *mAccount);
    if (record->mState != Session::Idle) {
        log(where, line, sid, "Session not in Idle state.");
        qor::auto_ptr<tree> reject = JingleXml::newJingle(sid, "content-reject");
        (*reject)["jin:reason"]["jin:failed-application"];
        for (const tree& content : jingle.children)
            if (named(content, "jin:content"))
                JingleXml::emptyContent(reject->children.add(content));
        mQueuedIqs.push(qor::auto_ptr<Iq>(new IqContentReject(sid, std::move(reject))));
        return;
    }
    qor::xml::trees& pending = replace ? record->mTheirPendingReplaces : record->mTheirPendingAdds;
    for (const tree& content : jingle.children) {
        if (!named(content, "jin:content"))
            continue;
        putContent(record->mTheirJingle, content);
        pending.add(content);
    }
    // Only what they sent: our stripped copies in their jingle would wipe the transports they gave before.
    mergeContents(record->mTheirCurrent, jingle);
    settle(*record);
}

void Jingle::actionContentModify(tree& reply, const tree& request, tree& jingle, view sid)
{
    contentModifyOrRemove(reply, request, jingle, sid, false);
}

void Jingle::actionContentRemove(tree& reply, const tree& request, tree& jingle, view sid)
{
    contentModifyOrRemove(reply, request, jingle, sid, true);
}

void Jingle::contentModifyOrRemove(tree& reply, const tree& request, const tree& jingle, view sid, bool remove)
{
    const view where = remove ? view("Xmpp::Jingle::actionContentRemove") : view("Xmpp::Jingle::actionContentModify");
    const view ignoring = remove ? view("\nIgnoring their content-remove.") : view("\nIgnoring their content-modify.");
    Session* record =
        peerSession(reply, request, sid, where,
                    remove ? view("\nRejecting their content-remove.") : view("\nRejecting their content-modify."));
    if (!record)
        return;
    fillResultReply(reply, request, *mAccount);
    if (record->mState != Session::Idle) {
        log(where, ignoring, sid, "Session not in Idle state.");
        return;
    }
    bool changed = false;
    for (const tree& content : jingle.children) {
        if (!named(content, "jin:content"))
            continue;
        const int32_t index = findContent(record->mTheirJingle, attr(content, "name"), attr(content, "creator"));
        if (index == record->mTheirJingle.children.size())
            continue;
        tree& match = record->mTheirJingle.children[index];
        if (remove) {
            if (!isContentDisabled(match)) {
                JingleXml::disableContent(match);
                changed = true;
            }
            continue;
        }
        const bool theirs = hasAttr(content, "senders");
        const bool ours = hasAttr(match, "senders");
        if (theirs && (!ours || attr(match, "senders") != attr(content, "senders"))) {
            setAttr(match, fixed<"senders">(), attr(content, "senders"));
            changed = true;
        } else if (!theirs && ours) {
            match.attributes.remove("senders");
            changed = true;
        }
    }
    if (changed)
        settle(*record);
    else
        log(where, ignoring, sid, "No changes detected.");
}

// ---- Offer and answer

bool Jingle::canMakeOffer(view sid) const noexcept
{
    const auto* found = mSessions.find_entry(sid);
    const Session* record = found ? found->value.get() : nullptr;
    return record && record->mState == Session::Idle && !record->mSettling && !record->mAwaitingCandidates;
}

void Jingle::sessionTerminate(view sid, int32_t reason)
{
    if (session(sid))
        mAccount->sendIq(qor::auto_ptr<Iq>(new IqSessionTerminate(sid, reason)));
}

void Jingle::sessionInfo(view sid, const Jid& peer, int32_t kind, view name)
{
    mAccount->sendIq(qor::auto_ptr<Iq>(new IqSessionInfo(sid, peer, kind, name)));
}

void Jingle::sessionInitiate(view sid, const Jid& peer, const session_description& offer)
{
    if (session(sid)) {
        if (Call* found = call(sid))
            found->setStateError("Session with the same sid already exists.");
        return;
    }
    logSdp("Xmpp::Jingle::sessionInitiate", "\nOur offer in SDP format:", sid, offer);
    qor::auto_ptr<tree> jingle;
    bool withheld = false;
    {
        const qor::xml::tree_carving carving;
        qor::auto_ptr<Session> made(new Session("initiator", sid, Session::Initiating, mAccount->dispatcher()));
        made->mPeer = peer;
        jingle = JingleXml::newJingle(sid, "session-initiate");
        setAttr(*jingle, fixed<"initiator">(), mAccount->mOwnJid.full());
        JingleXml::writeContents(*jingle, offer, made->mRoleName, nullptr, 0);
        mergeContents(made->mOurTransports, *jingle);
        mSessions.set(sid, std::move(made));
        withheld = JingleXml::withholdP2pCandidates(*jingle);
    }
    mAccount->sendIq(qor::auto_ptr<Iq>(new IqSessionInitiate(sid, std::move(jingle))));
    if (withheld)
        mAccount->sendIq(qor::auto_ptr<Iq>(new IqTransportInfo(sid)));
}

void Jingle::sessionAccept(view sid, const session_description& answer)
{
    Session* record = session(sid);
    if (!record) {
        if (Call* found = call(sid))
            found->setStateError("Session not found.");
        return;
    }
    logSdp("Xmpp::Jingle::sessionAccept", "\nOur answer in SDP format:", sid, answer);
    qor::auto_ptr<tree> jingle = writeAnswer(*record, sid, answer, &mAccount->mOwnJid);
    const bool withheld = JingleXml::withholdP2pCandidates(*jingle);
    mAccount->sendIq(qor::auto_ptr<Iq>(new IqSessionAccept(sid, std::move(jingle))));
    if (withheld)
        mAccount->sendIq(qor::auto_ptr<Iq>(new IqTransportInfo(sid)));
}

void Jingle::makeOffer(view sid, const session_description& offer)
{
    Session* record = session(sid);
    if (!record) {
        if (Call* found = call(sid))
            found->setStateError("Session not found.");
        return;
    }
    logSdp("Xmpp::Jingle::makeOffer", "\nOur updated offer in SDP format:", sid, offer);
    tree offered(fixed<"jin:jingle">());
    JingleXml::writeContents(offered, offer, record->mRoleName, &record->mNegotiated, 0);
    qor::auto_ptr<tree> adds;
    qor::auto_ptr<tree> removes;
    qor::auto_ptr<tree> replaces;
    qor::auto_ptr<tree> modifies;
    bool transportInfo = false;
    const auto into = [&](qor::auto_ptr<tree>& message, const char* action) -> tree& {
        if (!message)
            message = JingleXml::newJingle(sid, action);
        return *message;
    };
    for (const tree& content : offered.children) {
        const int32_t index = findContent(record->mNegotiated, attr(content, "name"), attr(content, "creator"));
        const tree* negotiated =
            index < record->mNegotiated.children.size() ? &record->mNegotiated.children[index] : nullptr;
        const bool enabled = !isContentDisabled(content);
        qor::auto_ptr<tree>* message = nullptr;
        const char* action = nullptr;
        if (!negotiated || (isContentDisabled(*negotiated) && enabled)) {
            message = &adds, action = "content-add";
        } else if (isContentDisabled(*negotiated)) {
            continue;
        } else if (!enabled) {
            message = &removes, action = "content-remove";
        } else if (!sameDescription(content, *negotiated)) {
            message = &replaces, action = "content-replace";
        } else {
            if (attr(content, "senders") != attr(*negotiated, "senders"))
                into(modifies, "content-modify").children.add(content.name).attributes = content.attributes;
            transportInfo = transportInfo || JingleXml::transportsDiffer(content, *negotiated);
            continue;
        }
        into(*message, action).children.add(content);
        JingleXml::disableContent(putContent(record->mTheirJingle, content));
    }
    mergeContents(record->mOurTransports, offered);
    JingleXml::removeDisabledContents(record->mOurTransports);
    record->mState = Session::MakingOffer;
    int32_t sent = 0;
    if (adds) {
        transportInfo = JingleXml::withholdP2pCandidates(*adds) || transportInfo;
        mAccount->sendIq(qor::auto_ptr<Iq>(new IqContentAdd(sid, std::move(adds)))), ++sent;
    }
    if (removes)
        mAccount->sendIq(qor::auto_ptr<Iq>(new IqContentRemove(sid, std::move(removes)))), ++sent;
    if (replaces) {
        transportInfo = JingleXml::withholdP2pCandidates(*replaces) || transportInfo;
        mAccount->sendIq(qor::auto_ptr<Iq>(new IqContentReplace(sid, std::move(replaces)))), ++sent;
    }
    if (modifies)
        mAccount->sendIq(qor::auto_ptr<Iq>(new IqContentModify(sid, std::move(modifies)))), ++sent;
    if (transportInfo)
        mAccount->sendIq(qor::auto_ptr<Iq>(new IqTransportInfo(sid))), ++sent;
    record->mOutstandingPhases += sent;
    if (sent == 0) {
        record->mOutstandingPhases = 1;
        record->mOfferDoneSlot.post(qor::make_fun_message(
            QOR_LOCATION, qor::callback<void(const qor::string&)>(this, &Jingle::offerDone), record->mSid));
    }
}

void Jingle::offerDone(const qor::string& sid)
{
    if (Session* record = session(sid))
        finishOurOfferPhase(*record);
    sendQueued();
}

void Jingle::acceptTheirOffer(view sid, const session_description& answer)
{
    logSdp("Xmpp::Jingle::acceptTheirOffer", "\nOur answer in SDP format:", sid, answer);
    Session* record = session(sid);
    if (!record) {
        if (Call* found = call(sid))
            found->setStateError("Session not found.");
        return;
    }
    qor::auto_ptr<tree> jingle = writeAnswer(*record, sid, answer, nullptr);
    const bool addsWithheld = JingleXml::sendContentAccept(*mAccount, *record, *jingle, record->mTheirPendingAdds);
    const bool replacesWithheld =
        JingleXml::sendContentAccept(*mAccount, *record, *jingle, record->mTheirPendingReplaces);
    if (addsWithheld || replacesWithheld)
        mAccount->sendIq(qor::auto_ptr<Iq>(new IqTransportInfo(sid)));
    // Our answer is out: either side may offer again.
    record->mState = Session::Idle;
}

void Jingle::rejectTheirOffer(view sid)
{
    Session* record = session(sid);
    if (!record) {
        if (Call* found = call(sid))
            found->setStateError("Session not found.");
        return;
    }
    JingleXml::sendContentReject(*mAccount, *record, record->mTheirPendingAdds);
    JingleXml::sendContentReject(*mAccount, *record, record->mTheirPendingReplaces);
    record->mTheirJingle = record->mNegotiated;
    record->mTheirCurrent = record->mTheirAccepted;
    record->mState = Session::Idle;
}

void Jingle::processTheirSessionInitiateOrAccept(tree& reply, const tree& request, Session& record)
{
    if (JingleXml::selectUsableContents(record.mTheirJingle) == 0) {
        qor::string line;
        qor::format_append(line, "\nRejecting their %{}.",
                           record.mState == Session::Accepting ? view("session-initiate") : view("session-accept"));
        refuse(reply, request, StanzaError::NotAcceptable, "Xmpp::Jingle::processTheirSessionInitiateOrAccept", line,
               record.mSid, "Could not understand their jingle content.");
        return;
    }
    fillResultReply(reply, request, *mAccount);
    {
        const qor::xml::tree_carving carving;
        mergeContents(record.mTheirCurrent, record.mTheirJingle);
    }
    if (JingleXml::candidatesComplete(record.mTheirCurrent))
        theirJingleChanged(record);
    else
        postCandidateWait(record);
}

void Jingle::postCandidateWait(Session& record)
{
    record.mCandidatesSlot.post_delayed(
        qor::make_fun_message(QOR_LOCATION, qor::callback<void(const qor::string&)>(this, &Jingle::timerFired),
                              record.mSid),
        candidateDelay);
    record.mAwaitingCandidates = true;
}

void Jingle::settle(Session& record)
{
    record.mSettleSlot.cancel_all();
    record.mCandidatesSlot.cancel_all();
    record.mSettling = false;
    record.mAwaitingCandidates = false;
    if (!JingleXml::candidatesComplete(record.mTheirCurrent)) {
        postCandidateWait(record);
        return;
    }
    record.mSettleSlot.post_delayed(
        qor::make_fun_message(QOR_LOCATION, qor::callback<void(const qor::string&)>(this, &Jingle::timerFired),
                              record.mSid),
        settleDelay);
    record.mSettling = true;
}

void Jingle::timerFired(const qor::string& sid)
{
    if (Session* record = session(sid)) {
        record->mSettling = false;
        record->mAwaitingCandidates = false;
        theirJingleChanged(*record);
    }
    sendQueued();
}

void Jingle::theirJingleChanged(Session& record)
{
    constexpr char where[] = "Xmpp::Jingle::theirJingleChanged";
    for (const tree& content : record.mTheirJingle.children) {
        if (!named(content, "jin:content") || !isContentDisabled(content))
            continue;
        const int32_t index = findContent(record.mTheirCurrent, attr(content, "name"), attr(content, "creator"));
        if (index < record.mTheirCurrent.children.size())
            record.mTheirCurrent.children.extract(index);
    }
    {
        const qor::xml::tree_carving carving;
        mergeContents(record.mTheirJingle, record.mTheirCurrent);
    }
    const view what = record.mState == Session::Idle        ? view("\nTheir updated offer:")
                      : record.mState == Session::Accepting ? view("\nTheir offer:")
                                                            : view("\nTheir answer:");
    logXml(where, what, record.mSid, record.mTheirJingle);
    const qor::string sid(record.mSid);
    Call* found = call(sid);
    qor::auto_ptr<session_description> sdp(new session_description);
    switch (record.mState) {
    case Session::Initiating: {
        const char* reason = !found           ? "Call not found."
                             : !trying(found) ? "Call not in Trying or Ringing state."
                             : !JingleXml::readSessionDescription(*sdp, record.mTheirJingle)
                                 ? "Could not understand their jingle content."
                                 : nullptr;
        if (reason) {
            log(where, "\nRejecting their session-accept.", sid, reason);
            if (trying(found))
                found->setStateError(reason);
            removeSession(sid);
            return;
        }
        record.mState = Session::Idle;
        logSdp(where, "\nTheir answer in SDP format:", sid, *sdp);
        {
            const qor::xml::tree_carving carving;
            mergeContents(record.mTheirAccepted, record.mTheirJingle);
            record.mNegotiated = stripped(record.mTheirJingle);
        }
        found->sessionAccepted(std::move(sdp));
        return;
    }
    case Session::Accepting:
        if (!JingleXml::readSessionDescription(*sdp, record.mTheirJingle)) {
            log(where, "\nRejecting their session-initiate.", sid, "Could not understand their jingle content.");
            mQueuedIqs.push(qor::auto_ptr<Iq>(new IqSessionTerminate(sid, FailedApplication)));
            return;
        }
        logSdp(where, "\nTheir offer in SDP format:", sid, *sdp);
        // Nobody takes calls any more: the caller hears so, and the record goes with that request's answer.
        if (!mIncomingCallHandler) {
            log(where, "\nRejecting their session-initiate.", sid, "Incoming call handler not installed.");
            mQueuedIqs.push(qor::auto_ptr<Iq>(new IqSessionTerminate(sid, Decline)));
            return;
        }
        mIncomingCallHandler(
            qor::auto_ptr<IncomingCall>(new IncomingCall(*mAccount, sid, record.mPeer, std::move(sdp))));
        return;
    case Session::Idle: {
        const char* reason = !found                ? "Call not found."
                             : !established(found) ? "Call not in Established state."
                             : !JingleXml::readSessionDescription(*sdp, record.mTheirJingle)
                                 ? "Could not understand their jingle content."
                                 : nullptr;
        if (reason) {
            log(where, "\nRejecting their updated offer.", sid, reason);
            if (established(found))
                found->setStateError(reason);
            removeSession(sid);
            return;
        }
        record.mState = Session::AnsweringTheirOffer;
        logSdp(where, "\nTheir updated offer in SDP format:", sid, *sdp);
        found->theirOfferReceived(std::move(sdp));
        return;
    }
    case Session::MakingOffer:
    case Session::AnsweringTheirOffer:
        return;
    }
}

void Jingle::finishOurOfferPhase(Session& record)
{
    constexpr char where[] = "Xmpp::Jingle::finishOurOfferPhase";
    if (--record.mOutstandingPhases > 0)
        return;
    record.mOutstandingPhases = 0;
    record.mState = Session::Idle;
    // Their transports first: the record keeps our stripped contents between exchanges, and selecting
    // before the merge would drop every content that has no transport yet.
    mergeContents(record.mTheirJingle, record.mTheirCurrent);
    JingleXml::selectUsableContents(record.mTheirJingle);
    const qor::string sid(record.mSid);
    Call* found = call(sid);
    qor::auto_ptr<session_description> sdp(new session_description);
    const char* reason = !found                ? "Call not found."
                         : !established(found) ? "Call not in Established state."
                         : !JingleXml::readSessionDescription(*sdp, record.mTheirJingle)
                             ? "Could not understand their jingle content."
                             : nullptr;
    if (reason) {
        logXml(where, "\nAll phases of our offer finished, but we are ignoring their answer:", sid, record.mTheirJingle,
               reason);
        if (established(found))
            found->setStateError(reason);
        removeSession(sid);
        return;
    }
    logXml(where, "\nAll phases of our offer finished. Their answer:", sid, record.mTheirJingle);
    logSdp(where, "\nTheir answer in SDP format:", sid, *sdp);
    mergeContents(record.mTheirAccepted, record.mTheirJingle);
    record.mNegotiated = stripped(record.mTheirJingle);
    found->ourOfferAnswered(std::move(sdp));
}
} // namespace Xmpp

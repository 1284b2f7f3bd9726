/*
 * Translates between a session description and the XML tree of a Jingle call. Going out,
 * writeContents picks one section for audio and one for video, and writeContent fills the content
 * element with direction, payload types, encryption and a transport. Coming in,
 * readSessionDescription turns a content that has a transport, a description and a usable payload
 * type into one section, or into a plain and an encrypted one. Payload types pass through a reused
 * content type and are adjusted both ways, so that the mode and bitrate of iLBC match. Transports
 * are tried in a fixed order: p2p, iudp, then rudp.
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
// The child of the name, appended when missing; the name given is the element's own when it is appended.
tree& childNamed(tree& element, const stable_string& name)
{
    tree* found = child(element, name);
    return found ? *found : element.children.add(stable_string(name));
}

// One table serves both lookups: sendersOf goes from direction to text, directionOf from text to
// direction. A text outside the table gives none, and none has no text, so writeContent removes
// the attribute for such a section instead of inventing a value.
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
    // The match is exact, so a text such as "Both" finds no entry and gives none.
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
        // A content without a description has no media to compare and is passed over.
        if (description && attr(*description, "media") == media)
            return &content;
    }
    return nullptr;
}

// Which of the parameters that become attributes of a payload type the key names (ignoring case), or -1.
int32_t attributeParameter(view key) noexcept
{
    // The length selects the few names worth comparing. The result indexes both the moved array
    // and attributeNames in writePayloadTypes, so the order channels, rate, ptime, maxptime must
    // stay the same in all of them; "rate" gives 1 and goes out under the name clockrate.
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

// The number of results pictureParameter can give besides -1. pictureName and pictureValue use the
// same numbering, 0 for width, 1 for height and 2 for framerate, and treat every other index as
// the framerate, so a new parameter needs a change in all of them.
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
    // The bitrate follows from the mode: 20 gives 15200 and 30 gives 13300, while another mode or
    // none leaves the parameters alone. adjustIncomingPayload makes the opposite step from the
    // first three digits.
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
        // Positions are collected before anything is changed. They stay valid in the next loop,
        // which replaces values in place or appends at the end and so moves no earlier entry.
        for (int32_t i = 0; i < payload.parameters.size(); ++i) {
            const int32_t which = pictureParameter(payload.parameters.at(i).key);
            if (which >= 0)
                at[which] = i;
        }
        // A position of -1 proves that the key is missing, which is what append_absent relies on.
        // With only a height set, the height becomes 400 where it stands, then width 640 and
        // framerate 30 follow at the end.
        for (int32_t k = 0; k < pictureParameters; ++k) {
            if (at[k] >= 0)
                payload.parameters.at(at[k]).value = pictureValue(k);
            else
                payload.parameters.append_absent(stable_string(pictureName(k)), stable_string(pictureValue(k)));
        }
    }
}

// Adds one rtp:payload-type element for each format whose content type can be determined, in the
// order of the media line. A first pass over the parameters counts and classifies them so that the
// lists can be reserved exactly; a second pass moves their texts into the element.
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
        // When the payload's type equals the section's media, the two answers worked out above are
        // reused; only a differing type is classified anew.
        const bool ofSection = qor::sdp::hidden::equal_short(payload.type, sectionMedia);
        const bool audio = ofSection ? sectionAudio : payload.is_audio();
        // A video type's picture size goes straight into its elements, as adjustOutgoing would set it.
        const bool video = !audio && (ofSection ? sectionVideo : payload.is_video());
        // Must run before the parameters are counted, since it can add a bitrate. Passing false
        // for video leaves the picture size to the loops below.
        adjustOutgoing(payload, audio, false);
        qor::mime::parameter_list& parameters = payload.parameters;
        // Keys are unique ignoring case, so each of those parameters occurs once at most.
        int32_t moved[] = {-1, -1, -1, -1};
        bool pictureSet[pictureParameters] = {};
        // Counts the parameters that stay child elements. A video format with rate, profile and
        // width has three; rate becomes an attribute, so left is 2.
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
        // The flags count as 0 or 1. With only the width set this is 3 - 1 - 0 - 0 = 2, so
        // together with a left of 2 four child elements are reserved: the format's two, then
        // height and framerate.
        const int32_t pictureAdded = video ? pictureParameters - pictureSet[0] - pictureSet[1] - pictureSet[2] : 0;
        tree& type = description.children.add(fixed<"rtp:payload-type">());
        // Two for id and name, plus one for each parameter that becomes an attribute.
        type.attributes.reserve(2 + parameters.size() - left);
        addAttr(type, fixed<"id">(), numberText(format));
        if (audio && isNocase<"ilbc">(payload.subtype))
            addShared(type, fixed<"name">(), fixed<"iLBC">());
        else
            addAttr(type, fixed<"name">(), payload.subtype);
        // The values are moved out here, which is why the loop over the remaining parameters has
        // to skip the same positions.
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
            // An unused entry of moved is -1 and matches no position, so only parameters already
            // written as attributes are skipped.
            if (i == moved[0] || i == moved[1] || i == moved[2] || i == moved[3])
                continue;
            qor::mime::parameter_list::entry& parameter = parameters.at(i);
            // A picture parameter of the format keeps its key and its place among the children,
            // but its value is replaced by the fixed one.
            const int32_t picture = video ? pictureParameter(parameter.key) : -1;
            addParameter(std::move(parameter.key),
                         picture >= 0 ? stable_string(pictureValue(picture)) : std::move(parameter.value));
        }
        for (int32_t k = 0; k < pictureParameters; ++k)
            if (video && !pictureSet[k])
                addParameter(stable_string(pictureName(k)), stable_string(pictureValue(k)));
        // The entries have given up their texts, so they are dropped before the next format uses
        // the same content type.
        parameters.clear();
    }
}

// One payload type of a received description into the section; false when it names no usable format. The
// content type is the caller's scratch, kept across the payload types so that its storage is reused.
bool readPayloadType(media_description& media, const tree& type, qor::mime::content_type& payload)
{
    // The attributes are asked for in the order in which writePayloadTypes sets them: id, name,
    // channels, clockrate, ptime, maxptime.
    AttributeCursor at(type);
    const view id = at.get("id");
    view staticName;
    view staticRate;
    view staticChannels;
    qor::sdp::static_payload_type(id, staticName, staticRate, staticChannels);
    const view name = at.get("name");
    // A name that contradicts the static encoding of the id wins, and the static rate and channels
    // go with the static name because they describe another encoding. Id 0 stands for PCMU; an
    // element with id 0 and the name "speex" must not inherit the values of PCMU.
    if (!staticName.empty() && !name.empty() && !view::equals_nocase(staticName, name)) {
        staticName = {};
        staticRate = {};
        staticChannels = {};
    }
    const view encoding = name.empty() ? staticName : name;
    if (encoding.empty())
        return false;
    // The scratch still holds the previous payload type. Its type and subtype have to be set
    // before default_clock_rate is asked, as that works from the payload.
    payload.parameters.clear();
    payload.type.assign(media.line.media);
    payload.subtype.assign(encoding);
    // The element's own texts are shared rather than copied.
    const stable_string& channels = at.get("channels");
    const stable_string& clockrate = at.get("clockrate");
    view rate = clockrate;
    // The rate comes from the first source that has one: the element's clockrate, the static
    // table, then the default of the encoding. Without any of them the payload type is refused.
    if (rate.empty())
        rate = staticRate;
    if (rate.empty())
        rate = qor::sdp::default_clock_rate(payload);
    if (rate.empty())
        return false;
    // The list was just cleared, so the rate cannot be present yet and becomes the first
    // parameter. A rate from the table or the default is only a view and gets a text of its own.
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
    // Child parameters come after the attributes, so one named ptime replaces the value taken from
    // the ptime attribute.
    for (const tree& parameter : type.children)
        if (named(parameter, "rtp:parameter"))
            payload.parameters[parameter.attributes.get("name").value] = parameter.attributes.get("value").value;
    // Needs the complete list, because it looks at mode, bitrate and ptime, which may come from
    // attributes or from children.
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

// A cheap test by name alone, made before any payload type is read. It doesn't promise that
// readTransports will succeed on the content.
bool hasTransport(const tree& content) noexcept
{
    return child(content, "p2p:transport") || child(content, "iudp:transport") || child(content, "rudp:transport");
}

void appendSection(session_description& sdp, media_description&& section, view protocol)
{
    // The section moves to the heap and the description takes ownership. The protocol is set here,
    // so that the plain and the encrypted copy of one section can differ in it.
    qor::sdp::value_ptr<media_description> made(new media_description(std::move(section)));
    made->line.proto.assign(protocol);
    sdp.media.push_back(std::move(made));
}
} // namespace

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
        // The first section of each sort counts, and later ones are ignored. Having crypto lines
        // is what makes a section secure; its protocol text is not looked at.
        for (const auto& media : sdp.media) {
            if (!(view(media->line.media) == view(mediaName)))
                continue;
            const media_description*& slot = media->attributes.crypto.empty() ? plain : secure;
            if (!slot)
                slot = media.get();
        }
        // Port 0 marks a disabled section. The test comes after the choice, so a later section of
        // the same sort doesn't step in for a disabled first one.
        if (plain && plain->line.port == view("0"))
            plain = nullptr;
        if (secure && secure->line.port == view("0"))
            secure = nullptr;
        if (!plain && !secure)
            continue;
        tree& content = jingle.children.add(fixed<"jin:content">());
        content.attributes.reserve(3);
        // Jingle identifies a content by its creator and name, so both are taken over from the
        // earlier jingle where it has this media. Otherwise the given creator is used and the
        // media serves as the name.
        if (const tree* earlier = previous ? contentOfMedia(*previous, mediaName) : nullptr) {
            addShared(content, fixed<"creator">(), earlier->attributes.get("creator").value);
            addShared(content, fixed<"name">(), earlier->attributes.get("name").value);
        } else {
            addAttr(content, fixed<"creator">(), usualOrCopied<"initiator", "responder">(creator));
            addAttr(content, fixed<"name">(), usualOrCopied<"audio", "video">(mediaName));
        }
        // The secure section is preferred. Encryption is required only when no plain section is
        // left: plain at port 4000 beside secure at 4002 writes the secure one with optional
        // encryption, and plain at port 0 makes it required.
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

    // An existing description is replaced rather than extended, so no old payload types or crypto
    // lines remain. The new one goes to the same position, which keeps the order of the children.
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

    // The element starts under the bare name "transport" and gets its prefix from the writer that
    // succeeds. A writer returns false before it touches the element, so the next one still finds
    // it unchanged.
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
        // The parameters are trimmed at the front, and when nothing is left the attribute is
        // omitted altogether instead of being written empty.
        const view trimmed = view(params).trim_left();
        if (!trimmed.empty())
            setAttr(crypto, fixed<"session-params">(), trimmed);
    }
}

void adjustOutgoingPayload(qor::mime::content_type& payload)
{
    adjustOutgoing(payload, payload.is_audio(), payload.is_video());
}

// Builds the description in a local object and swaps it into the target only when at least one
// section was made; on false the target is as it was. Contents that lack a transport, a media or a
// usable format are skipped without failing the whole.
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
        // Has to come before the payload types, since readPayloadType takes the type of each
        // payload from the section's media.
        section.line.media.assign(attr(*description, "media"));
        // The result of readPayloadType is not needed: a refused payload type adds no format, and
        // a section left without formats is dropped below.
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
        // Optional encryption gives two sections, the plain copy first. The copy has to be made
        // before readCrypto, because writeContents tells the two apart by their crypto lines.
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

// Puts each element back into the form of an SDP attribute and lets the SDP parser take it apart:
// tag 1, suite S and key parameters K become "crypto:1 S K", with session parameters after a
// further space. An element whose text doesn't parse is left out and the others are still read.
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

// Derives the missing mode of an iLBC payload. An existing mode is kept, and other encodings are
// not touched; find_index gives the size of the list when the key is absent.
void adjustIncomingPayload(qor::mime::content_type& payload)
{
    if (!payload.is_audio() || !view::equals_nocase(payload.subtype, "iLBC") ||
        payload.parameters.find_index("mode") < payload.parameters.size())
        return;
    const view bitrate = payload.parameters.get("bitrate").value.view();
    const view ptime = payload.parameters.get("ptime").value.view();
    view mode;
    // The bitrate is tried before ptime, and only its first three of five digits count: 13300 and
    // 13330 both give mode 30. Without a known bitrate, a ptime of 20 or 40 gives 20, since 40 ms
    // hold two whole 20 ms frames. Other values, such as 60, set no mode.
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
} // namespace JingleXml
} // namespace Xmpp

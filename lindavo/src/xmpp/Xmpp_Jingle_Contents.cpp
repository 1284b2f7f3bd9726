/*
 * Edits and compares the content sets of jingle trees in place, pairing contents of two trees by
 * their exact name and creator. A received jingle can be merged into a stored one, cut down to
 * usable audio and video, or compared for changed transports. A content is switched off by a raw
 * UDP candidate with port 0 rather than by a flag, so the functions that disable, test, strip and
 * remove contents all depend on that marker. The last functions mask keys and passwords in a copy
 * of a tree before it becomes log text.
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

namespace JingleXml
{
// A missing attribute reads as empty, so an empty name or creator would match a content lacking
// it; the callers here skip such contents first. The not-found result counts children of other
// names too, and must be checked before it is used as an index.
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
        // With two children and no match the index is 2, and the child added here lands at 2, so
        // the merge below reaches it without a second search.
        if (index == ours.children.size()) {
            tree& added = ours.children.add(content.name);
            added.attributes = content.attributes;
        }
        mergeTransports(ours.children[index], content);
    }
}

int32_t selectUsableContents(tree& jingle)
{
    // Walking backwards, an extraction shifts only children already visited.
    for (int32_t i = jingle.children.size() - 1; i >= 0; --i) {
        const tree& content = jingle.children[i];
        // A content without a disposition counts as "session".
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
        // For other media this refers to the video flag, but the media test below keeps it from
        // being set.
        bool& seen = media == view("audio") ? audio : video;
        if ((media == view("audio") || media == view("video")) && !seen) {
            seen = true;
            ++i;
        } else {
            // The index stays put because the next child moves into this place: for audio, audio,
            // video the second audio goes, video slides to 1 and is kept, and the result is 2.
            jingle.children.extract(i);
        }
    }
    return jingle.children.size();
}

void stripTransports(tree& jingle)
{
    for (tree& content : jingle.children) {
        // A disabled content must keep its raw transport, since without the port 0 candidate it
        // would read as live.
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
    // An existing raw transport is overwritten in place, so its earlier candidates cannot hide the
    // marker from the test, which reads only the first candidate.
    if (tree* raw = child(content, "rudp:transport"))
        *raw = std::move(marker);
    else
        content.children.add(std::move(marker));
}

bool isContentDisabled(const tree& content) noexcept
{
    const tree* raw = child(content, "rudp:transport");
    const tree* candidate = raw ? child(*raw, "rudp:candidate") : nullptr;
    // The port is compared as text, so a missing port does not count as disabled.
    return candidate && attr(*candidate, "port") == view("0");
}

// Contents found in only one of the trees are no change here; only pairs are compared.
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
    // Masking overwrites attributes, so it works on a copy and the caller's tree keeps its real
    // keys.
    tree copy(element);
    maskSecrets(copy);
    return copy.to_pretty_string(2, 0, true);
}
} // namespace JingleXml
} // namespace Xmpp

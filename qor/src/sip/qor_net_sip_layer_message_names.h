// The element and attribute names of SIP message trees as permanent texts, for the parsers, writers and builders.
#pragma once

#include "core/qor_array.h"
#include "core/qor_array_ref.h"
#include "core/qor_same_prefix.h"
#include "core/qor_stable_string.h"
#include "core/qor_string.h"
#include "text/qor_xml_tree.h"

#include <cstdint>
#include <cstring>

namespace qor::network::sip::layer::message::names
{
struct table
{
    stable_string request = stable_string::permanent("Request");
    stable_string response = stable_string::permanent("Response");
    stable_string headers = stable_string::permanent("Headers");
    stable_string body = stable_string::permanent("Body");
    stable_string params = stable_string::permanent("Params");
    stable_string method = stable_string::permanent("method");
    stable_string uri = stable_string::permanent("uri");
    stable_string version = stable_string::permanent("version");
    stable_string code = stable_string::permanent("code");
    stable_string phrase = stable_string::permanent("phrase");
    stable_string via_list = stable_string::permanent("Via-List");
    stable_string via = stable_string::permanent("Via");
    stable_string protocol = stable_string::permanent("protocol");
    stable_string transport = stable_string::permanent("transport");
    stable_string host = stable_string::permanent("host");
    stable_string port = stable_string::permanent("port");
    stable_string received = stable_string::permanent("received");
    stable_string display_name = stable_string::permanent("display-name");
    stable_string uri_element = stable_string::permanent("Uri");
    stable_string scheme = stable_string::permanent("scheme");
    stable_string user = stable_string::permanent("user");
    stable_string password = stable_string::permanent("password");
    stable_string uri_headers = stable_string::permanent("Headers");
    stable_string user_params = stable_string::permanent("UserParams");
    stable_string sip = stable_string::permanent("sip");
    stable_string sips = stable_string::permanent("sips");
    stable_string tel = stable_string::permanent("tel");
    stable_string cseq = stable_string::permanent("CSeq");
    stable_string rack = stable_string::permanent("RAck");
    stable_string rseq = stable_string::permanent("rseq");
    stable_string cseq_attribute = stable_string::permanent("cseq");
    stable_string content_length = stable_string::permanent("Content-Length");
    stable_string type = stable_string::permanent("type");
    stable_string package = stable_string::permanent("package");
    stable_string state = stable_string::permanent("state");
    stable_string call_id = stable_string::permanent("call-id");
    stable_string seconds = stable_string::permanent("seconds");
    stable_string reason_list = stable_string::permanent("Reason-List");
    stable_string reason = stable_string::permanent("Reason");
    stable_string call_info_list = stable_string::permanent("Call-Info-List");
    stable_string call_info = stable_string::permanent("Call-Info");
    stable_string retry_after = stable_string::permanent("Retry-After");
    stable_string replaces = stable_string::permanent("Replaces");
    stable_string authentication_info = stable_string::permanent("Authentication-Info");
    stable_string host_name = stable_string::permanent("host-name");
    stable_string maddr = stable_string::permanent("maddr");
    stable_string rport = stable_string::permanent("rport");
    stable_string from = stable_string::permanent("From");
    stable_string to = stable_string::permanent("To");
    stable_string call_id_header = stable_string::permanent("Call-ID");
    stable_string route_list = stable_string::permanent("Route-List");
    stable_string max_forwards = stable_string::permanent("Max-Forwards");
    stable_string timestamp = stable_string::permanent("Timestamp");
    stable_string ack = stable_string::permanent("ACK");
    stable_string sip_version = stable_string::permanent("SIP/2.0");
    stable_string default_port = stable_string::permanent("5060");
    stable_string default_max_forwards = stable_string::permanent("70");
    stable_string branch = stable_string::permanent("branch");
    stable_string tag = stable_string::permanent("tag");
    stable_string dns_srv_name = stable_string::permanent("dns-srv-name");
    stable_string this_field_was = stable_string::permanent("this-field-was");
    stable_string missing = stable_string::permanent("missing");
};

// Made on first use.
const table& get();

// The positions of a fixed list of texts, found by a hash of a few of their bytes (case-folded when `fold`)
// with open addressing over at least two slots per text, so that a lookup usually compares one text. Each
// slot holds the text's length and place in a copy of all the texts side by side, so that a lookup reads
// one slot and the bytes it compares.
class text_index
{
public:
    static constexpr int32_t slot_count = 256;

    // At most 128 texts of up to 255 bytes each.
    text_index(array_const_ref<array_const_ref<char>> texts, bool fold);

    // The position of the text, or -1.
    int32_t find(array_const_ref<char> text) const noexcept;

private:
    string m_bytes;
    bool m_fold;
    // The place in m_bytes (high 16 bits), position + 1 (8 bits) and length (low 8 bits); 0 is an empty slot.
    uint32_t m_slots[slot_count] = {};
};

namespace hidden
{
// The thread's recent short texts, in slots by a hash of the length and the first and last bytes (eight of each
// from eight bytes on), which tell apart the hosts, tags and URIs of a message. A hit is read inline: no call,
// no guard of a thread-local object and no lock of the process pool. Longer texts go to the pool directly, so
// the slots hold at most a few tens of kilobytes.
struct recent_texts
{
    static constexpr int32_t longest = 48;
    static constexpr int32_t slot_count = 1024;

    // Short texts are read in two overlapping words, or by their first, middle and last bytes: no loop.
    static int32_t slot_of(const char* text, int32_t n) noexcept
    {
        uint64_t head = 0;
        uint64_t tail = 0;
        if (n >= 8) {
            std::memcpy(&head, text, 8);
            std::memcpy(&tail, text + n - 8, 8);
        } else if (n >= 4) {
            uint32_t first = 0;
            uint32_t last = 0;
            std::memcpy(&first, text, 4);
            std::memcpy(&last, text + n - 4, 4);
            head = uint64_t(last) << 32 | first;
        } else if (n > 0) {
            head = uint64_t(uint8_t(text[0])) << 16 | uint64_t(uint8_t(text[n / 2])) << 8 | uint8_t(text[n - 1]);
        }
        const uint64_t hash = (head * 0x9E3779B97F4A7C15u) ^ ((tail + uint64_t(n)) * 0xC2B2AE3D27D4EB4Fu);
        return int32_t((hash ^ (hash >> 29)) >> 40) & (slot_count - 1);
    }
};

// The slots of the thread, made on its first miss and null again once they are destroyed at its end.
inline constinit thread_local stable_string* recent_slots = nullptr;

// A miss of the slots, or a text too long for them: the fixed table, then the pool; the slot takes the result.
stable_string intern_missed(array_const_ref<char> text);
} // namespace hidden

// The text interned; the texts that nearly every message carries (methods, the parts of a Via's protocol,
// common parameter names and values) come from a fixed table without a visit to the interning pool, and
// other short texts seen lately on the thread (hosts, tags, branches) from a small cache in front of it.
// Not for credentials, which the cache would keep.
inline stable_string intern(array_const_ref<char> text)
{
    const char* bytes = text.data();
    const int32_t n = text.size();
    stable_string* slots = hidden::recent_slots;
    if (slots && n <= hidden::recent_texts::longest) [[likely]] {
        const stable_string& slot = slots[hidden::recent_texts::slot_of(bytes, n)];
        if (slot.size() == n && qor::hidden::same_short_bytes(slot.data(), bytes, n)) [[likely]]
            return slot;
    }
    return hidden::intern_missed(text);
}

// A URI's text as an attribute value: interned, unless its user part carries a password, which then goes
// with the message rather than staying among the shared texts.
stable_string uri_text(array_const_ref<char> uri);

// The first child of that name, appended when there is none; the interned name is shared.
inline xml::tree& child(xml::tree& parent, const stable_string& name)
{
    const int32_t index = parent.children.find_next(name, -1);
    return index >= 0 ? parent.children[index] : parent.children.add(name);
}

// The attribute of that name; when the caller knows the element to lack it (a new element, given each name
// once), it is appended without the search.
inline xml::attribute& attribute(xml::tree& element, const stable_string& name, bool absent)
{
    return absent ? element.attributes.append_absent(stable_string(name)) : element.attributes[name];
}

// The first "Via" of the message's "Via-List", or null.
inline const xml::tree* top_via(const xml::tree& message)
{
    const table& n = get();
    const xml::tree* list = message.children.find_path(n.headers, n.via_list);
    if (!list)
        return nullptr;
    const int32_t index = list->children.find_next(n.via, -1);
    return index >= 0 ? &list->children[index] : nullptr;
}

// Appends a deep copy of the message's header element of that name. A missing one is left out rather than
// added as an element without a name, which would be written as a line without a header name.
inline void copy_header(xml::tree& headers, const xml::tree& message, const stable_string& name)
{
    const xml::tree& from = message.children.get(get().headers);
    const int32_t index = from.children.find_next(name, -1);
    if (index >= 0)
        headers.children.add(from.children[index]);
}
} // namespace qor::network::sip::layer::message::names

namespace qor::network::sip::layer::message
{
// As trim, inline: header names, values and parameters have a space or two around them at most.
inline array_const_ref<char> trimmed(array_const_ref<char> text) noexcept
{
    const char* start = text.data();
    const char* end = start + text.size();
    while (start != end && qor::hidden::is_ascii_space(static_cast<unsigned char>(*start)))
        ++start;
    while (end != start && qor::hidden::is_ascii_space(static_cast<unsigned char>(end[-1])))
        --end;
    return array_const_ref<char>(start, int32_t(end - start));
}
} // namespace qor::network::sip::layer::message

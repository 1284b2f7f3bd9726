/*
 * Compares SDP records field by field, swaps and clears them, translates direction and setup kinds
 * to and from their text, and blanks key material when a key parameter is destroyed. Comparison
 * runs from the top down: the session_description operator checks the session fields, then passes
 * each pair of media sections to equal_media, which reaches the ICE, MSRP, crypto and SSRC helpers
 * through the media_attributes operator. Lists go through equal_lists and owned objects through
 * equal_owned, and the first difference ends the walk. The only shared data are two constant name
 * tables, indexed by the enum values.
 */
#include "protocols/qor_sdp.h"

#include <utility>

namespace qor::sdp
{
namespace
{
using text = array_const_ref<char>;

bool equal_nocase(text a, text b) noexcept
{
    return text::equals_nocase(a, b);
}

// Same length and, index by index, equal under the element test.
template <typename T, typename Equal>
bool equal_lists(array_const_ref<T> a, array_const_ref<T> b, Equal equal) noexcept
{
    // The sizes must agree before the loop, because it is bounded by a alone: with three elements
    // against two, b[2] would be read out of range.
    if (a.size() != b.size())
        return false;
    for (int32_t i = 0; i < a.size(); ++i)
        if (!equal(a[i], b[i]))
            return false;
    return true;
}

// Order counts, so the lists "a", "b" and "b", "a" differ.
bool equal_texts(const text_list& a, const text_list& b) noexcept
{
    return equal_lists<string>(a, b, [](const string& x, const string& y) { return x == y; });
}

// Both null, or both present and equal.
template <typename T, typename Equal>
bool equal_owned(const value_ptr<T>& a, const value_ptr<T>& b, Equal equal) noexcept
{
    // One null and one present object are unequal, two nulls are equal. Past this test both
    // pointers can be dereferenced.
    if (!a || !b)
        return !a && !b;
    return equal(*a, *b);
}

// For types with their own operator==. The records timing, crypto and media_description declare
// none, so their callers pass a function to the three-argument form.
template <typename T>
bool equal_owned(const value_ptr<T>& a, const value_ptr<T>& b) noexcept
{
    return equal_owned(a, b, [](const T& x, const T& y) { return x == y; });
}

// Compares the objects and not their addresses, so a list and its deep copy can be equal.
template <typename T>
bool equal_owned_lists(const array<value_ptr<T>>& a, const array<value_ptr<T>>& b) noexcept
{
    return equal_lists<value_ptr<T>>(a, b,
                                     [](const value_ptr<T>& x, const value_ptr<T>& y) { return equal_owned(x, y); });
}

// The entries stand in key order, so walking both maps side by side is enough and the order of
// insertion has no effect.
bool equal_text_maps(const text_map& a, const text_map& b) noexcept
{
    return equal_lists<text_map::entry>(
        a.entries(), b.entries(), [](const auto& x, const auto& y) { return x.key == y.key && x.value == y.value; });
}

// The map orders its keys ignoring case and keeps the case first inserted, so the keys are
// compared the same way here: "BUNDLE" equals "bundle". The identifiers under a key stay exact and
// ordered.
bool equal_groups(const group_map& a, const group_map& b) noexcept
{
    return equal_lists<group_map::entry>(a.entries(), b.entries(), [](const auto& x, const auto& y) {
        return equal_nocase(x.key, y.key) && equal_texts(x.value, y.value);
    });
}

// Names ignoring case, values exact, entry by entry in order.
bool equal_parameters(const mime::parameter_list& a, const mime::parameter_list& b) noexcept
{
    if (a.size() != b.size())
        return false;
    for (int32_t i = 0; i < a.size(); ++i)
        if (!equal_nocase(a.at(i).key, b.at(i).key) || !(a.at(i).value == b.at(i).value))
            return false;
    return true;
}

bool equal_key_params(const array<key_param>& a, const array<key_param>& b) noexcept
{
    return equal_lists<key_param>(a, b, [](const key_param& x, const key_param& y) { return x == y; });
}

bool equal_timing(const timing& a, const timing& b) noexcept
{
    return a.start_time == b.start_time && a.stop_time == b.stop_time;
}

bool equal_crypto(const crypto& a, const crypto& b) noexcept
{
    return a.tag == b.tag && a.suite == b.suite && equal_key_params(a.key_params, b.key_params) &&
           a.session_params == b.session_params;
}

// The candidates are compared in list order, so the same candidates in another order count as a
// change.
bool equal_ice(const media_ice& a, const media_ice& b) noexcept
{
    return equal_lists<candidate>(a.candidates, b.candidates,
                                  [](const candidate& x, const candidate& y) { return x == y; }) &&
           equal_lists<remote_candidate>(a.remote_candidates, b.remote_candidates,
                                         [](const remote_candidate& x, const remote_candidate& y) {
                                             // Compared member by member because remote_candidate
                                             // has no operator==; a field added to that struct
                                             // must be added here too.
                                             return x.component == y.component && x.address == y.address &&
                                                    x.port == y.port;
                                         }) &&
           a.ufrag == b.ufrag && a.pwd == b.pwd && equal_texts(a.options, b.options) && a.mismatch == b.mismatch;
}

bool equal_msrp(const msrp_attributes& a, const msrp_attributes& b) noexcept
{
    return equal_texts(a.path, b.path) && equal_texts(a.accept_types, b.accept_types) &&
           equal_texts(a.accept_wrapped_types, b.accept_wrapped_types) && a.file == b.file;
}

// Sources are matched by identifier in map order; within one source the remaining attributes must
// also appear in the same order.
bool equal_ssrc(const array_map<string, ssrc_info>& a, const array_map<string, ssrc_info>& b) noexcept
{
    using entry = array_map<string, ssrc_info>::entry;
    return equal_lists<entry>(a.entries(), b.entries(), [](const entry& x, const entry& y) {
        return x.key == y.key && x.value.cname == y.value.cname && equal_text_maps(x.value.msid, y.value.msid) &&
               equal_texts(x.value.attributes, y.value.attributes);
    });
}

bool equal_media(const media_description& a, const media_description& b) noexcept
{
    return a.line == b.line && a.information == b.information && equal_owned_lists(a.connections, b.connections) &&
           a.attributes == b.attributes;
}

// Indexed by direction_kind::kind, so the order must follow the enum: sendonly is 2 and finds the
// third entry. The empty entry at 0 stands for none.
constexpr text direction_names[] = {"", "inactive", "sendonly", "recvonly", "sendrecv"};
// Indexed by setup_kind::kind in the same way. The entries carry the "setup:" prefix because the
// whole attribute text is matched and returned.
constexpr text setup_names[] = {"", "setup:active", "setup:passive", "setup:actpass", "setup:holdconn"};
} // namespace

bool direction_kind::matches(array_const_ref<char> text, kind k) noexcept
{
    // Excluding none keeps an empty text from matching the empty entry at index 0, and the upper
    // bound keeps the index inside the table; both tests must come before the lookup.
    return k != none && k <= sendrecv && equal_nocase(text, direction_names[k]);
}

bool setup_kind::matches(array_const_ref<char> text, kind k) noexcept
{
    return k != none && k <= holdconn && equal_nocase(text, setup_names[k]);
}

array_const_ref<char> direction_name(direction_kind kind) noexcept
{
    // A value above sendrecv, such as 5, gives an empty text instead of reading past the table;
    // none gives the empty entry.
    return kind <= direction_kind::sendrecv ? direction_names[kind] : text();
}

array_const_ref<char> setup_name(setup_kind kind) noexcept
{
    return kind <= setup_kind::holdconn ? setup_names[kind] : text();
}

// Tries the four named kinds in turn. On false the output keeps its old value, so a caller that
// needs none there must set it first.
bool parse_direction(direction_kind& kind, array_const_ref<char> text) noexcept
{
    for (auto k :
         {direction_kind::inactive, direction_kind::sendonly, direction_kind::recvonly, direction_kind::sendrecv}) {
        if (direction_kind::matches(text, k)) {
            kind = k;
            return true;
        }
    }
    return false;
}

// Needs the prefix: "setup:active" gives active, while "active" alone returns false and leaves the
// output untouched.
bool parse_setup(setup_kind& kind, array_const_ref<char> text) noexcept
{
    for (auto k : {setup_kind::active, setup_kind::passive, setup_kind::actpass, setup_kind::holdconn}) {
        if (setup_kind::matches(text, k)) {
            kind = k;
            return true;
        }
    }
    return false;
}

key_param::~key_param()
{
    // Through a volatile pointer, so that the blanks are stored although the text is released next.
    volatile char* bytes = key_salt.data();
    // Covers the current length of the key; an empty key makes no pass, so the pointer is not
    // dereferenced.
    for (int32_t i = 0; i < key_salt.size(); ++i)
        bytes[i] = ' ';
}

// The qualified std::swap goes through move construction and move assignment and does not call
// this member again, so there is no recursion. The other swap members work alike.
void file_selector::swap(file_selector& other) noexcept
{
    std::swap(*this, other);
}

// Assigning a fresh object resets each field, including any added to the struct later.
void file_attributes::clear() noexcept
{
    *this = file_attributes();
}

// Clears field by field, so a new field of the struct needs its own line here.
void msrp_attributes::clear() noexcept
{
    path.clear();
    accept_types.clear();
    accept_wrapped_types.clear();
    file.clear();
}

void msrp_attributes::swap(msrp_attributes& other) noexcept
{
    std::swap(*this, other);
}

void rtcp_attribute::swap(rtcp_attribute& other) noexcept
{
    std::swap(*this, other);
}

void media_ice::swap(media_ice& other) noexcept
{
    std::swap(*this, other);
}

void session_attributes::swap(session_attributes& that) noexcept
{
    std::swap(*this, that);
}

void media_attributes::swap(media_attributes& that) noexcept
{
    std::swap(*this, that);
}

void media_description::swap(media_description& other) noexcept
{
    std::swap(*this, other);
}

void session_description::swap(session_description& other) noexcept
{
    std::swap(*this, other);
}

// The session version takes part, so an origin that differs only in a raised version is unequal.
// Numbers are compared as text: "2" and "02" differ.
bool operator==(const origin& a, const origin& b) noexcept
{
    return a.username == b.username && a.session_id == b.session_id && a.session_version == b.session_version &&
           a.network_type == b.network_type && a.address_type == b.address_type && a.address == b.address;
}

bool operator==(const connection& a, const connection& b) noexcept
{
    return a.network_type == b.network_type && a.address_type == b.address_type && a.address == b.address;
}

// Only the hash name ignores case: "SHA-256" equals "sha-256", but the digits "AB" and "ab"
// differ.
bool operator==(const fingerprint& a, const fingerprint& b) noexcept
{
    return equal_nocase(a.hash_function, b.hash_function) && a.value == b.value;
}

bool operator==(const candidate& a, const candidate& b) noexcept
{
    return a.foundation == b.foundation && a.component == b.component && a.transport == b.transport &&
           a.priority == b.priority && a.address == b.address && a.port == b.port && a.type == b.type &&
           a.related_address == b.related_address && a.related_port == b.related_port && a.extensions == b.extensions;
}

bool operator==(const legacy_candidate& a, const legacy_candidate& b) noexcept
{
    return a.component == b.component && a.username == b.username && a.password == b.password &&
           a.protocol == b.protocol && a.address == b.address && a.port == b.port && a.type == b.type &&
           a.network == b.network && a.preference == b.preference && a.generation == b.generation;
}

bool operator==(const key_param& a, const key_param& b) noexcept
{
    return a.key_salt == b.key_salt && a.lifetime == b.lifetime && a.mki_value == b.mki_value &&
           a.mki_length == b.mki_length;
}

// The other parameters are compared in the order written, so swapping two of them makes the
// records unequal.
bool operator==(const crypto_session_params& a, const crypto_session_params& b) noexcept
{
    return a.kdr == b.kdr && a.wsh == b.wsh && a.fec_order == b.fec_order && equal_key_params(a.fec_key, b.fec_key) &&
           equal_texts(a.other, b.other);
}

// Type, subtype and parameter names ignore case, while the file name, size, hash and parameter
// values must match exactly.
bool operator==(const file_selector& a, const file_selector& b) noexcept
{
    return a.name == b.name && a.size == b.size && equal_nocase(a.type, b.type) && equal_nocase(a.subtype, b.subtype) &&
           equal_parameters(a.parameters, b.parameters) && a.hash == b.hash;
}

bool operator==(const file_attributes& a, const file_attributes& b) noexcept
{
    return a.selector == b.selector && equal_nocase(a.disposition.type, b.disposition.type) &&
           equal_parameters(a.disposition.parameters, b.disposition.parameters) && a.transfer_id == b.transfer_id &&
           a.icon == b.icon && a.range.start == b.range.start && a.range.stop == b.range.stop &&
           a.date.creation == b.date.creation && a.date.modification == b.date.modification &&
           a.date.read == b.date.read;
}

bool operator==(const media_line& a, const media_line& b) noexcept
{
    return a.media == b.media && a.port == b.port && a.port_count == b.port_count && a.proto == b.proto &&
           equal_texts(a.formats, b.formats);
}

// Goes through the fields one by one, so a field added to media_attributes has to be added here or
// its changes go unnoticed. An absent direction is none and differs from an explicit sendrecv. An
// rtcp attribute with the port alone has a null address and differs from one that names an
// address.
bool operator==(const media_attributes& a, const media_attributes& b) noexcept
{
    return a.fingerprint == b.fingerprint && equal_text_maps(a.fmtp, b.fmtp) && equal_ice(a.ice, b.ice) &&
           equal_lists<legacy_candidate>(a.legacy_candidates, b.legacy_candidates,
                                         [](const legacy_candidate& x, const legacy_candidate& y) { return x == y; }) &&
           a.direction == b.direction && a.maxptime == b.maxptime && a.mid == b.mid &&
           equal_text_maps(a.msid, b.msid) && equal_msrp(a.msrp, b.msrp) && a.ptime == b.ptime &&
           a.rtcp.port == b.rtcp.port && equal_owned(a.rtcp.address, b.rtcp.address) && a.rtcp_mux == b.rtcp_mux &&
           equal_text_maps(a.rtpmap, b.rtpmap) &&
           equal_lists<value_ptr<crypto>>(a.crypto, b.crypto,
                                          [](const value_ptr<crypto>& x, const value_ptr<crypto>& y) {
                                              // Passes equal_crypto explicitly because crypto has
                                              // no operator== for the two-argument form to use.
                                              return equal_owned(x, y, equal_crypto);
                                          }) &&
           a.setup == b.setup && equal_ssrc(a.ssrc, b.ssrc) && equal_groups(a.ssrc_groups, b.ssrc_groups) &&
           equal_texts(a.other, b.other);
}

// The session attributes are compared inline, since session_attributes has no operator== of its
// own; a new field there must be added to this chain. Media sections are matched by position, so
// moving a section counts as a change. The origin is included, so raising the session version
// alone makes two otherwise identical descriptions unequal.
bool operator==(const session_description& a, const session_description& b) noexcept
{
    const session_attributes& x = a.attributes;
    const session_attributes& y = b.attributes;
    return a.version == b.version && a.origin == b.origin && a.session_name == b.session_name &&
           equal_owned(a.connection, b.connection) &&
           equal_lists<value_ptr<timing>>(a.timings, b.timings,
                                          [](const value_ptr<timing>& p, const value_ptr<timing>& q) {
                                              return equal_owned(p, q, equal_timing);
                                          }) &&
           x.fingerprint == y.fingerprint && equal_groups(x.groups, y.groups) && x.ice.lite == y.ice.lite &&
           x.ice.ufrag == y.ice.ufrag && x.ice.pwd == y.ice.pwd && equal_texts(x.ice.options, y.ice.options) &&
           x.direction == y.direction && equal_groups(x.msid_semantics, y.msid_semantics) && x.setup == y.setup &&
           equal_texts(x.other, y.other) &&
           equal_lists<value_ptr<media_description>>(
               a.media, b.media, [](const value_ptr<media_description>& p, const value_ptr<media_description>& q) {
                   return equal_owned(p, q, equal_media);
               });
}
} // namespace qor::sdp

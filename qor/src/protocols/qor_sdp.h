// SDP session descriptions: the value records, their copies and comparisons, and the attribute value codecs.
#pragma once

#include "core/qor_array.h"
#include "core/qor_array_map.h"
#include "core/qor_array_ref.h"
#include "core/qor_auto_ptr.h"
#include "core/qor_default_comparator.h"
#include "core/qor_small_string_map.h"
#include "core/qor_string.h"
#include "crypto/qor_hash_computer.h"
#include "text/qor_mime_content_type.h"

#include <cstdint>
#include <utility>

namespace qor::sdp
{
// An owning pointer whose copy is a copy of the object; null stays null.
template <typename T>
class value_ptr : public auto_ptr<T>
{
public:
    value_ptr() noexcept = default;
    explicit value_ptr(T* object) noexcept : auto_ptr<T>(object) {}
    value_ptr(const value_ptr& other) : auto_ptr<T>(other ? new T(*other) : nullptr) {}
    value_ptr(value_ptr&& other) noexcept = default;
    value_ptr& operator=(const value_ptr& other)
    {
        if (this != &other)
            this->reset(other ? new T(*other) : nullptr);
        return *this;
    }
    value_ptr& operator=(value_ptr&& other) noexcept = default;
};

// Texts in order; the number, ports and times of SDP all stay text.
using text_list = array<string>;
// Keys ordered bytewise over the common length, then the shorter first: "101" before "8".
using text_map = array_map<string, string>;
// Semantics to identifiers; the semantics compare ignoring ASCII case and keep the case that inserted them.
using group_map = array_map<string, text_list, nocase_comparator>;

struct direction_kind
{
    enum kind : uint8_t
    {
        none = 0,
        inactive = 1,
        sendonly = 2,
        recvonly = 3,
        sendrecv = 4,
    };
    constexpr direction_kind(kind k = none) noexcept : value(k) {}
    constexpr operator kind() const noexcept { return value; }
    // The text has the kind's name, ignoring ASCII case; never true for none.
    static bool matches(array_const_ref<char> text, kind k) noexcept;

    kind value;
};

struct setup_kind
{
    enum kind : uint8_t
    {
        none = 0,
        active = 1,
        passive = 2,
        actpass = 3,
        holdconn = 4,
    };
    constexpr setup_kind(kind k = none) noexcept : value(k) {}
    constexpr operator kind() const noexcept { return value; }
    // The text is the whole attribute ("setup:active"), ignoring ASCII case; never true for none.
    static bool matches(array_const_ref<char> text, kind k) noexcept;

    kind value;
};

// "inactive", "sendonly", "recvonly", "sendrecv"; empty for none.
array_const_ref<char> direction_name(direction_kind kind) noexcept;
bool parse_direction(direction_kind& kind, array_const_ref<char> text) noexcept;
// "setup:active", "setup:passive", "setup:actpass", "setup:holdconn"; empty for none.
array_const_ref<char> setup_name(setup_kind kind) noexcept;
bool parse_setup(setup_kind& kind, array_const_ref<char> text) noexcept;
// "md5", "sha-1", "sha-224", "sha-256", "sha-384", "sha-512"; empty for any other kind.
array_const_ref<char> hash_name(hash::computer::algorithm kind) noexcept;

// The quoted form of file-transfer values: NUL, CR and LF dropped, quote, "%" and non-printable bytes as %XX.
string& append_quoted_encoded(string& out, array_const_ref<char> text);
// One enclosing quote dropped at each end, then every valid %XX decoded.
string& append_unquoted_decoded(string& out, array_const_ref<char> text);

struct origin
{
    string username;
    string session_id;
    string session_version;
    string network_type;
    string address_type;
    string address;

    friend bool operator==(const origin& a, const origin& b) noexcept;
};

struct connection
{
    string network_type;
    string address_type;
    // Any TTL or address-count suffix stays in the text.
    string address;

    friend bool operator==(const connection& a, const connection& b) noexcept;
};

struct timing
{
    string start_time;
    string stop_time;
};

// A DTLS certificate fingerprint: hexadecimal digits without separators, both texts in the case received.
struct fingerprint
{
    string hash_function;
    string value;

    // The hash name, a blank, then the digits upper-cased in colon-separated pairs.
    string& append_to(string& out) const;
    // Replaces the fingerprint when the value text is well formed; the digits are not validated.
    bool parse(array_const_ref<char> text);
    // Unspecified when the name is none of the six.
    hash::computer::algorithm hash_kind() const noexcept;
    void set(hash::computer::algorithm kind, array_const_ref<unsigned char> digest);

    friend bool operator==(const fingerprint& a, const fingerprint& b) noexcept;
};

struct candidate
{
    string foundation;
    string component;
    string transport;
    string priority;
    string address;
    string port;
    string type;
    string related_address;
    string related_port;
    // Further name and value pairs in order of appearance.
    small_string_map<> extensions;

    // The attribute text after "a=", from "candidate:" on; the candidate is unchanged on failure.
    bool parse(array_const_ref<char> text);

    friend bool operator==(const candidate& a, const candidate& b) noexcept;
};

struct remote_candidate
{
    string component;
    string address;
    string port;
};

// The candidates of Jingle's legacy transport; the SDP code only carries them.
struct legacy_candidate
{
    string component;
    string username;
    string password;
    string protocol;
    string address;
    string port;
    string type;
    string network;
    string preference;
    string generation;

    friend bool operator==(const legacy_candidate& a, const legacy_candidate& b) noexcept;
};

// An SDES key: the raw master key and salt, overwritten with blanks when the parameter is destroyed.
struct key_param
{
    string key_salt;
    string lifetime;
    string mki_value;
    string mki_length;

    key_param() = default;
    key_param(const key_param&) = default;
    key_param(key_param&&) noexcept = default;
    key_param& operator=(const key_param&) = default;
    key_param& operator=(key_param&&) noexcept = default;
    ~key_param();

    friend bool operator==(const key_param& a, const key_param& b) noexcept;
};

// Appends one record per ";"-separated "inline:" key; records before a bad piece stay appended.
bool parse_key_params(array<key_param>& out, array_const_ref<char> text);
string& append_key_params(string& out, array_const_ref<key_param> keys);

struct crypto_session_params
{
    string kdr;
    string wsh;
    string fec_order;
    array<key_param> fec_key;
    // Every other parameter as written, such as "UNENCRYPTED_SRTP".
    text_list other;

    // Reads the fourth and later of the attribute's tokens; unchanged on failure.
    bool parse(array_const_ref<array_const_ref<char>> tokens);
    bool unauthenticated_srtp() const noexcept;
    bool unencrypted_srtcp() const noexcept;
    bool unencrypted_srtp() const noexcept;

    friend bool operator==(const crypto_session_params& a, const crypto_session_params& b) noexcept;
};

struct crypto
{
    string tag;
    string suite;
    array<key_param> key_params;
    crypto_session_params session_params;

    // The attribute text with or without "a="; the record is replaced only on success.
    bool parse(array_const_ref<char> text);
    string& append_key_params(string& out) const;
    // Each parameter with its leading blank: KDR, WSH, FEC_ORDER, FEC_KEY, then the others.
    string& append_session_params(string& out) const;
};

struct file_selector
{
    // Unquoted and percent-decoded.
    string name;
    string size;
    string type;
    string subtype;
    mime::parameter_list parameters;
    // The SHA-1 digits without separators.
    string hash;

    string& append_to(string& out) const;
    string to_string() const;
    // Replaces the selector when at least one item was read.
    bool parse(array_const_ref<char> text);
    // Replaces type, subtype and parameters when the "type:" value is well formed.
    void parse_type(array_const_ref<char> text);
    void swap(file_selector& other) noexcept;

    friend bool operator==(const file_selector& a, const file_selector& b) noexcept;
};

struct file_range
{
    string start;
    string stop;

    string to_string() const;
};

// The dates as written, without their quotes; nothing converts them.
struct file_date
{
    string creation;
    string modification;
    string read;

    string to_string() const;
    bool parse(array_const_ref<char> text);
};

struct file_attributes
{
    file_selector selector;
    mime::content_disposition disposition;
    string transfer_id;
    string icon;
    file_range range;
    file_date date;

    void clear() noexcept;

    friend bool operator==(const file_attributes& a, const file_attributes& b) noexcept;
};

struct msrp_attributes
{
    text_list path;
    text_list accept_types;
    text_list accept_wrapped_types;
    file_attributes file;

    void clear() noexcept;
    void swap(msrp_attributes& other) noexcept;
};

struct rtcp_attribute
{
    string port;
    // Null when the attribute gave the port alone.
    value_ptr<connection> address;

    void swap(rtcp_attribute& other) noexcept;
};

struct ssrc_info
{
    string cname;
    text_map msid;
    // Every other source attribute: the whole text after the identifier and its blank.
    text_list attributes;
};

struct session_ice
{
    bool lite = false;
    string ufrag;
    string pwd;
    text_list options;
};

struct media_ice
{
    array<candidate> candidates;
    array<remote_candidate> remote_candidates;
    string ufrag;
    string pwd;
    text_list options;
    bool mismatch = false;

    void swap(media_ice& other) noexcept;
};

struct session_attributes
{
    sdp::fingerprint fingerprint;
    group_map groups;
    session_ice ice;
    direction_kind direction;
    group_map msid_semantics;
    setup_kind setup;
    // Every other attribute: the text after "a=", in order of appearance.
    text_list other;

    void swap(session_attributes& that) noexcept;
};

struct media_attributes
{
    sdp::fingerprint fingerprint;
    text_map fmtp;
    media_ice ice;
    array<legacy_candidate> legacy_candidates;
    direction_kind direction;
    string maxptime;
    string mid;
    text_map msid;
    msrp_attributes msrp;
    string ptime;
    rtcp_attribute rtcp;
    bool rtcp_mux = false;
    text_map rtpmap;
    array<value_ptr<sdp::crypto>> crypto;
    setup_kind setup;
    array_map<string, ssrc_info> ssrc;
    group_map ssrc_groups;
    text_list other;

    void swap(media_attributes& that) noexcept;

    friend bool operator==(const media_attributes& a, const media_attributes& b) noexcept;
};

struct media_line
{
    string media;
    string port;
    string port_count;
    string proto;
    text_list formats;

    friend bool operator==(const media_line& a, const media_line& b) noexcept;
};

struct media_description
{
    media_line line;
    string information;
    array<value_ptr<connection>> connections;
    media_attributes attributes;

    void swap(media_description& other) noexcept;
    // Lists the payload type with the rtpmap and fmtp of the content type; false, with nothing changed, for
    // an invalid content type, for audio/red, or for a type other than this section's media.
    bool add_payload_format(array_const_ref<char> payload_type, const mime::content_type& type);
};

// The static payload types of RFC 3551 (0 to 34): encoding name, clock rate and channels (empty for one
// channel); false, with the outputs untouched, for a number without an entry.
bool static_payload_type(int32_t number, array_const_ref<char>& encoding, array_const_ref<char>& clock_rate,
                         array_const_ref<char>& channels) noexcept;
// The same for a whole signed decimal text.
bool static_payload_type(array_const_ref<char> number, array_const_ref<char>& encoding,
                         array_const_ref<char>& clock_rate, array_const_ref<char>& channels) noexcept;
// True for the assigned numbers and every negative one, which no peer may map dynamically.
bool is_static_payload_type(int32_t number) noexcept;
bool is_static_payload_type(array_const_ref<char> number) noexcept;
// The RTP clock rate of an encoding named by a content type; empty for a type that is neither audio nor video.
array_const_ref<char> default_clock_rate(const mime::content_type& type) noexcept;
// "name/rate[/channels]" from the rtpmap, else from the static table; empty outside RTP profiles.
string payload_encoding(array_const_ref<char> payload_type, const media_description& media);
// The payload format as a content type such as "audio/PCMU; rate=8000; ptime=20"; empty when unknown.
string payload_content_type(array_const_ref<char> payload_type, const media_description& media);
// That content type as the value its text reads to; false, with `out` unchanged, when the text does not read.
bool payload_content_type(mime::content_type& out, array_const_ref<char> payload_type, const media_description& media);

struct session_description
{
    string version;
    sdp::origin origin;
    string session_name;
    value_ptr<sdp::connection> connection;
    array<value_ptr<timing>> timings;
    session_attributes attributes;
    // Released from the last to the first.
    array<value_ptr<media_description>> media;

    // The SDP text; CR and LF inside a field are never written.
    string to_string() const;
    // Moves the connection that the media sections share to the session level.
    session_description& consolidate_connections();
    void swap(session_description& other) noexcept;

    // Whether an offer changed: byte-exact but for the few names that compare ignoring case.
    friend bool operator==(const session_description& a, const session_description& b) noexcept;
};

// Reads SDP text in one strict pass; on failure the description is left as it was.
bool parse(session_description& description, array_const_ref<char> text);
} // namespace qor::sdp

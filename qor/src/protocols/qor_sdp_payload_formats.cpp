#include "protocols/qor_sdp_payload_formats.h"

#include "core/qor_integer_text.h"
#include "protocols/qor_sdp_text.h"

#include <algorithm>
#include <cstring>

namespace qor::sdp
{
namespace
{
using text = array_const_ref<char>;

struct static_entry
{
    text encoding;
    text clock_rate;
    text channels;
};

// By number 0 to 34; an empty encoding marks an unassigned slot.
constexpr static_entry static_table[] = {
    {"PCMU", "8000", {}},  // 0
    {},                    // 1
    {},                    // 2
    {"GSM", "8000", {}},   // 3
    {"G723", "8000", {}},  // 4
    {"DVI4", "8000", {}},  // 5
    {"DVI4", "16000", {}}, // 6
    {"LPC", "8000", {}},   // 7
    {"PCMA", "8000", {}},  // 8
    {"G722", "8000", {}},  // 9
    {"L16", "44100", "2"}, // 10
    {"L16", "44100", {}},  // 11
    {"QCELP", "8000", {}}, // 12
    {"CN", "8000", {}},    // 13
    {"MPA", "90000", {}},  // 14
    {"G728", "8000", {}},  // 15
    {"DVI4", "11025", {}}, // 16
    {"DVI4", "22050", {}}, // 17
    {"G729", "8000", {}},  // 18
    {},                    // 19
    {},                    // 20
    {},                    // 21
    {},                    // 22
    {},                    // 23
    {},                    // 24
    {"CelB", "90000", {}}, // 25
    {"JPEG", "90000", {}}, // 26
    {},                    // 27
    {"nv", "90000", {}},   // 28
    {},                    // 29
    {},                    // 30
    {"H261", "90000", {}}, // 31
    {"MPV", "90000", {}},  // 32
    {"MP2T", "90000", {}}, // 33
    {"H263", "90000", {}}, // 34
};
constexpr int32_t static_count = int32_t(sizeof static_table / sizeof static_table[0]);
static_assert(static_count == 35);

const static_entry* find_static(int32_t number) noexcept
{
    if (number < 0 || number >= static_count || static_table[number].encoding.empty())
        return nullptr;
    return &static_table[number];
}

bool is_rtp(const media_description& media) noexcept
{
    // The plain profile alone, asked of every format of a section, spares the searches.
    const text proto = media.line.proto;
    if (proto.size() == 7 && (proto == text("RTP/AVP") || text::equals_nocase(proto, "RTP/AVP")))
        return true;
    return text::contains_nocase(proto, "RTP/AVP") || text::contains_nocase(proto, "RTP/SAVP");
}

// Whether the section's media is a token; the usual names are, which spares the test of their bytes for every
// format of a section.
bool is_token_media(text media) noexcept
{
    // Compared as five bytes, which the compiler does in place; the text's equality calls out.
    if (media.size() == 5 && (std::memcmp(media.data(), "audio", 5) == 0 || std::memcmp(media.data(), "video", 5) == 0))
        return true;
    return mime::is_token(media);
}

bool any_nocase(text value, std::initializer_list<text> names) noexcept
{
    for (text name : names)
        if (text::equals_nocase(value, name))
            return true;
    return false;
}

// Whether the text's first byte is the small letter in either case: folding with 0x20 is exact for letters. Most
// encodings differ from a name there, which spares the call of the whole comparison.
bool starts_with_letter(text encoding, char small) noexcept
{
    return !encoding.empty() && (encoding[0] | 0x20) == small;
}

// Redundant audio (RFC 2198), whose fmtp names the formats it carries.
bool is_red(text encoding) noexcept
{
    return starts_with_letter(encoding, 'r') && text::begins_with_nocase(encoding, "red/");
}

bool is_telephone_event(text encoding) noexcept
{
    return starts_with_letter(encoding, 't') && text::begins_with_nocase(encoding, "telephone-event/");
}

const string* find_value(const text_map& map, text key) noexcept
{
    // A section has mostly one fmtp line or a few: comparing lengths first passes over them quicker than a
    // search that orders the bytes.
    constexpr int32_t scanned = 4;
    if (map.size() <= scanned) {
        for (const text_map::entry& entry : map)
            if (hidden::equal_short(entry.key, key))
                return &entry.value;
        return nullptr;
    }
    const text_map::entry* found = map.find_entry(key);
    return found ? &found->value : nullptr;
}

// The rtpmap entry of a format, tried first just past the one found last, then at the start again: the formats
// of a section mostly follow one another in the map's order, which is that of their texts, so "99" is followed
// by "100" at the start. Keys are unique, so a wrong guess costs a comparison and nothing more. Inline, the key
// by reference: a copy of the view would be loaded whole just after its pieces were stored.
[[gnu::always_inline]] inline const string* find_mapped(const text_map& rtpmap, const text& key, int32_t& last) noexcept
{
    const int32_t n = rtpmap.size();
    const int32_t next = last + 1 < n ? last + 1 : 0;
    if (next < n && hidden::equal_short(rtpmap.at(next).key, key)) {
        last = next;
        return &rtpmap.at(next).value;
    }
    const int32_t index = rtpmap.find_index(key);
    if (index >= n)
        return nullptr;
    last = index;
    return &rtpmap.at(index).value;
}

string& append_content_type(string& out, text payload_type, text encoding, const media_description& media);

// "name/rate[/channels]" split at its first three slashes, the last piece taking the rest, with each piece
// trimmed, and whether each piece is a token. The usual text, without white space, has nothing to trim: one
// pass splits it and tests its bytes.
int32_t split_encoding(text encoding, text (&pieces)[4], bool (&tokens)[4])
{
    int32_t count = 0;
    bool token = true;
    const char* const first = encoding.data();
    const char* const end = first + encoding.size();
    const char* start = first;
    for (const char* at = first;; ++at) {
        // The run of token bytes up to the next other one, in a loop of its own.
        while (at != end && mime::is_token_char(*at))
            ++at;
        if (at == end)
            break;
        const char c = *at;
        if (c == '/' && count < 3) {
            tokens[count] = token && at > start;
            pieces[count++] = encoding.slice(int32_t(start - first), int32_t(at - start));
            start = at + 1;
            token = true;
        } else if (c == ' ' || (c >= '\t' && c <= '\r')) {
            const int32_t trimmed = str::split_to_fixed_refs(encoding, pieces, 4, "/", true);
            for (int32_t k = 0; k < trimmed; ++k)
                tokens[k] = mime::is_token(pieces[k]);
            return trimmed;
        } else {
            token = false;
        }
    }
    tokens[count] = token && end > start;
    pieces[count++] = encoding.slice(int32_t(start - first), int32_t(end - start));
    return count;
}

// A nested content type inside the quotes of "pt": after the first character, a backslash before every
// backslash, and before every quote that does not follow one already.
string& append_escaped(string& out, text nested)
{
    for (int32_t i = 0; i < nested.size(); ++i) {
        const char c = nested[i];
        if (i > 0 && (c == '\\' || (c == '"' && nested[i - 1] != '\\')))
            out.push_back('\\');
        out.push_back(c);
    }
    return out;
}

// The redundant formats of a red fmtp: each number, and for a dynamic one its content type. A format that is
// itself red is written as its number alone, so that formats naming each other cannot nest without end.
string& append_redundant_formats(string& out, text fmtp, const media_description& media)
{
    out.append("; pt=\"");
    const hidden::split_pieces pieces(fmtp, "/", true);
    bool first = true;
    for (text piece : pieces) {
        if (!first)
            out.push_back(',');
        first = false;
        out.append(piece);
        int32_t number = 0;
        if (parse_int32(number, piece) && is_static_payload_type(number))
            continue;
        const string encoding = payload_encoding(piece, media);
        if (is_red(encoding))
            continue;
        string nested;
        append_content_type(nested, piece, encoding, media);
        if (nested.empty())
            continue;
        out.append("=\\\"");
        append_escaped(out, nested);
        out.append("\\\"");
    }
    return out.append("\"");
}

string& append_content_type(string& out, text payload_type, text encoding, const media_description& media)
{
    if (encoding.empty() || media.line.media.empty())
        return out;
    text pieces[4];
    const int32_t count = str::split_to_fixed_refs(encoding, pieces, 4, "/", true);
    out.append(media.line.media).push_back('/');
    out.append(pieces[0]);
    if (count >= 2)
        out.append("; rate=").append(pieces[1]);
    if (count >= 3 && text::equals_nocase(media.line.media, "audio"))
        out.append("; channels=").append(pieces[2]);
    const media_attributes& a = media.attributes;
    const bool telephone_event = is_telephone_event(encoding);
    if (!telephone_event) {
        if (!a.ptime.empty())
            out.append("; ptime=").append(a.ptime);
        if (!a.maxptime.empty())
            out.append("; maxptime=").append(a.maxptime);
    }
    const string* fmtp = find_value(a.fmtp, payload_type);
    if (!fmtp)
        return out;
    if (telephone_event)
        return out.append("; events=\"").append(*fmtp).append("\"");
    if (is_red(encoding))
        return append_redundant_formats(out, *fmtp, media);
    return out.append("; ").append(*fmtp);
}

// The rate as a permanent text when it is one of the usual clock rates, else null: most formats run at one of
// a few, and every write of a description asks for each of its formats.
const stable_string* usual_rate(text rate) noexcept
{
    static const stable_string usual[] = {stable_string::permanent("8000"),  stable_string::permanent("16000"),
                                          stable_string::permanent("90000"), stable_string::permanent("48000"),
                                          stable_string::permanent("32000"), stable_string::permanent("44100"),
                                          stable_string::permanent("11025"), stable_string::permanent("22050"),
                                          stable_string::permanent("24000"), stable_string::permanent("12000")};
    for (const stable_string& known : usual)
        if (hidden::equal_short(known, rate))
            return &known;
    return nullptr;
}

const stable_string& parameter(const mime::content_type& type, text name) noexcept
{
    return type.parameters.get(name).value;
}

bool has_parameter(const mime::content_type& type, text name) noexcept
{
    return type.parameters.find_index(name) < type.parameters.size();
}
} // namespace

bool static_payload_type(int32_t number, text& encoding, text& clock_rate, text& channels) noexcept
{
    const static_entry* entry = find_static(number);
    if (!entry)
        return false;
    encoding = entry->encoding;
    clock_rate = entry->clock_rate;
    channels = entry->channels;
    return true;
}

bool static_payload_type(text number, text& encoding, text& clock_rate, text& channels) noexcept
{
    int32_t value = 0;
    return parse_int32(value, number) && static_payload_type(value, encoding, clock_rate, channels);
}

bool is_static_payload_type(int32_t number) noexcept
{
    return number < 0 || find_static(number) != nullptr;
}

bool is_static_payload_type(text number) noexcept
{
    int32_t value = 0;
    return parse_int32(value, number) && is_static_payload_type(value);
}

text default_clock_rate(const mime::content_type& type) noexcept
{
    if (type.is_video())
        return "90000";
    if (!type.is_audio())
        return {};
    const text subtype = type.subtype;
    if (any_nocase(subtype, {"AMR-WB", "BV32", "G7221", "G7291", "IP-MR_V2.5", "PCMA-WB", "PCMU-WB", "VMR-WB"}))
        return "16000";
    if (any_nocase(subtype, {"L16", "ATRAC3"}))
        return "44100";
    if (text::equals_nocase(subtype, "G719"))
        return "48000";
    if (text::equals_nocase(subtype, "AMR-WB+"))
        return "72000";
    if (any_nocase(subtype, {"MPA", "MPA-ROBUST"}))
        return "90000";
    return "8000";
}

string payload_encoding(text payload_type, const media_description& media)
{
    string out;
    if (!is_rtp(media))
        return out;
    if (const string* mapped = find_value(media.attributes.rtpmap, payload_type)) {
        out.assign(*mapped);
        return out;
    }
    int32_t number = 0;
    if (!parse_int32(number, payload_type))
        return out;
    if (const static_entry* entry = find_static(number)) {
        out.append(entry->encoding).push_back('/');
        out.append(entry->clock_rate);
        if (!entry->channels.empty())
            out.append("/").append(entry->channels);
    }
    return out;
}

string payload_content_type(text payload_type, const media_description& media)
{
    // Built piece by piece: one block big enough for the usual type spares a regrowth at each piece.
    string out;
    out.reserve(96);
    append_content_type(out, payload_type, payload_encoding(payload_type, media), media);
    return out;
}

bool payload_content_type(mime::content_type& out, text payload_type, const media_description& media)
{
    return section_payload_types(media).content_type(out, payload_type);
}

section_payload_types::section_payload_types(const media_description& media) : m_media(media)
{
    const media_attributes& a = media.attributes;
    // Formats that need the quoting, splitting or nesting of the text form are read from that text, which
    // gives the same value; a section whose profile, media or packet times need it sends every format there.
    m_through_text = !is_rtp(media) || !is_token_media(media.line.media) ||
                     !(a.ptime.empty() || mime::is_token(a.ptime)) ||
                     !(a.maxptime.empty() || mime::is_token(a.maxptime));
    if (m_through_text)
        return;
    m_channels = text::equals_nocase(media.line.media, "audio");
    if (!a.ptime.empty())
        m_ptime = stable_string::unshared(a.ptime);
    if (!a.maxptime.empty())
        m_maxptime = stable_string::unshared(a.maxptime);
}

bool section_payload_types::through_text(mime::content_type& out, text payload_type) const
{
    return out.parse(payload_content_type(payload_type, m_media));
}

bool section_payload_types::content_type(mime::content_type& out, text payload_type_given)
{
    // The view made anew from its parts: loading the caller's view whole, just after the caller stored it piece
    // by piece, would wait for those stores.
    const text payload_type(payload_type_given.data(), payload_type_given.size());
    if (m_through_text)
        return through_text(out, payload_type);
    text pieces[4];
    bool tokens[4] = {};
    int32_t count = 0;
    if (const string* mapped = find_mapped(m_media.attributes.rtpmap, payload_type, m_last)) {
        if (is_red(*mapped) || is_telephone_event(*mapped))
            return through_text(out, payload_type);
        count = split_encoding(*mapped, pieces, tokens);
    } else {
        int32_t number = 0;
        const static_entry* entry = parse_int32(number, payload_type) ? find_static(number) : nullptr;
        if (!entry)
            return false;
        pieces[0] = entry->encoding;
        pieces[1] = entry->clock_rate;
        pieces[2] = entry->channels;
        count = entry->channels.empty() ? 2 : 3;
        // The table's texts are all tokens.
        tokens[0] = tokens[1] = tokens[2] = true;
    }
    const bool channels = count >= 3 && m_channels;
    // A usual rate is a token already.
    const stable_string* const rate = count >= 2 ? usual_rate(pieces[1]) : nullptr;
    if (count < 1 || !tokens[0] || (count >= 2 && !rate && !tokens[1]) || (channels && !tokens[2]))
        return through_text(out, payload_type);

    static const stable_string rate_name = stable_string::permanent("rate");
    static const stable_string channels_name = stable_string::permanent("channels");
    static const stable_string ptime_name = stable_string::permanent("ptime");
    static const stable_string maxptime_name = stable_string::permanent("maxptime");
    const text media = m_media.line.media;
    // A value reused across the formats of a section mostly has its type already.
    if (!hidden::equal_short(out.type, media))
        out.type.assign(media);
    out.subtype.assign(pieces[0]);
    out.parameters.clear();
    if (count >= 2)
        out.parameters.append_absent(stable_string(rate_name),
                                     rate ? stable_string(*rate) : stable_string::unshared(pieces[1]));
    if (channels)
        out.parameters.append_absent(stable_string(channels_name), stable_string::unshared(pieces[2]));
    if (!m_ptime.empty())
        out.parameters.append_absent(stable_string(ptime_name), stable_string(m_ptime));
    if (!m_maxptime.empty())
        out.parameters.append_absent(stable_string(maxptime_name), stable_string(m_maxptime));
    if (const string* fmtp = find_value(m_media.attributes.fmtp, payload_type))
        mime::parse_parameter_list(out.parameters, *fmtp);
    return true;
}

bool media_description::add_payload_format(text payload_type, const mime::content_type& type)
{
    if (!type.is_valid() || (type.is_audio() && text::equals_nocase(type.subtype, "red")))
        return false;
    if (!line.media.empty() && !text::equals_nocase(line.media, type.type))
        return false;

    // The rtpmap's clock rate and channel count are numbers: other text would change what the line says.
    const auto number = [](text value) {
        return !value.empty() && std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    string rtpmap(type.subtype);
    if (has_parameter(type, "rate")) {
        if (!number(parameter(type, "rate")) ||
            (has_parameter(type, "channels") && !number(parameter(type, "channels"))))
            return false;
        rtpmap.append("/").append(parameter(type, "rate"));
        if (has_parameter(type, "channels"))
            rtpmap.append("/").append(parameter(type, "channels"));
    }
    string fmtp;
    if (type.is_audio() && text::equals_nocase(type.subtype, "telephone-event")) {
        fmtp.assign(parameter(type, "events"));
    } else {
        for (const mime::parameter_list::entry& p : type.parameters) {
            if (any_nocase(p.key, {"rate", "channels", "ptime", "maxptime"}))
                continue;
            const int32_t separator = fmtp.size();
            if (separator > 0)
                fmtp.append("; ");
            // A parameter that the writer drops leaves no separator behind.
            if (mime::format_parameter(fmtp, p.key, p.value).size() == separator + (separator > 0 ? 2 : 0))
                fmtp.resize(separator);
        }
    }

    if (line.media.empty())
        line.media.assign(type.type);
    line.formats.push_back(string(payload_type));
    attributes.rtpmap.set(payload_type, std::move(rtpmap));
    if (attributes.ptime.empty() && has_parameter(type, "ptime"))
        attributes.ptime.assign(parameter(type, "ptime"));
    if (attributes.maxptime.empty() && has_parameter(type, "maxptime"))
        attributes.maxptime.assign(parameter(type, "maxptime"));
    if (!fmtp.empty())
        attributes.fmtp.set(payload_type, std::move(fmtp));
    return true;
}
} // namespace qor::sdp

// The SDP reader: one pass over the text, the line order enforced by states, attributes typed at their line end.
#include "core/qor_str_utils.h"
#include "protocols/qor_sdp.h"
#include "protocols/qor_sdp_text.h"

#include <cstring>
#include <utility>

namespace qor::sdp
{
namespace
{
using hidden::begins_with;
using hidden::index_of;
using text = array_const_ref<char>;

// The states that take the type letter at the start of a line.
enum class parse_state : uint8_t
{
    expect_version,
    expect_origin,
    expect_name,
    after_name,
    after_information,
    after_uri,
    after_email,
    after_phone,
    session_bandwidth,
    expect_timing,
    after_timing,
    after_timings,
    after_zone,
    session_attribute,
    expect_media,
    media_information,
    media_connection,
    media_bandwidth,
    media_attribute,
};

// What a line holds: skipped lines are ignored up to their end, the others are read after their "=".
enum class line_kind : uint8_t
{
    failed,
    skip,
    version,
    origin,
    session_name,
    session_connection,
    timing,
    session_attribute,
    media,
    media_information,
    media_connection,
    media_attribute,
};

struct parse_context
{
    session_description description;
    parse_state state = parse_state::expect_version;
};

bool ends_with(text t, text suffix) noexcept
{
    return t.size() >= suffix.size() &&
           std::memcmp(t.data() + t.size() - suffix.size(), suffix.data(), size_t(suffix.size())) == 0;
}

// Splits at the first blank; without one the second part is empty and false is returned.
bool split_first(text value, text& first, text& rest) noexcept
{
    const int32_t blank = index_of(value, ' ');
    first = value.slice(0, blank);
    rest = blank == npos ? text() : value.slice(blank + 1);
    return blank != npos;
}

// Exactly `count` fields separated by single blanks: fewer blanks end the line too early, more put one
// inside the last field.
template <int32_t count>
bool split_fields(text value, text (&fields)[count]) noexcept
{
    int32_t start = 0;
    for (int32_t i = 0; i < count - 1; ++i) {
        const int32_t blank = index_of(value, ' ', start);
        if (blank == npos)
            return false;
        fields[i] = value.slice(start, blank - start);
        start = blank + 1;
    }
    fields[count - 1] = value.slice(start);
    return index_of(value, ' ', start) == npos;
}

void split_into(text_list& out, text value)
{
    out.clear();
    str::split_to_strings(value, out, " ", -1, true);
}

// "group:" and "ssrc-group:": the semantics' entry is refilled; without identifiers the line is dropped.
void read_group(group_map& groups, text value)
{
    text semantics;
    text identifiers;
    if (split_first(value, semantics, identifiers))
        split_into(groups[semantics], identifiers);
}

// "fmtp:" and "rtpmap:": the payload type, a blank, the whole rest.
void read_payload_map(text_map& map, text value)
{
    text key;
    text rest;
    if (split_first(value, key, rest))
        map.set(key, rest);
}

void read_msid(text_map& map, text value)
{
    text id;
    text data;
    split_first(value, id, data);
    map.set(id, data);
}

void read_ice_common(text attribute, text value, string& ufrag, string& pwd, text_list& options, bool& matched)
{
    matched = true;
    if (begins_with(attribute, "ice-options:"))
        split_into(options, value);
    else if (begins_with(attribute, "ice-pwd:"))
        pwd.assign(attribute.slice(8));
    else if (begins_with(attribute, "ice-ufrag:"))
        ufrag.assign(attribute.slice(10));
    else
        matched = false;
}

// The value of an attribute after its keyword, without leading white space.
text value_after(text attribute, int32_t keyword_length) noexcept
{
    return attribute.slice(keyword_length).trim_left();
}

void dispatch_session_attribute(session_attributes& attributes, text t)
{
    if (begins_with(t, "fingerprint:")) {
        attributes.fingerprint.parse(value_after(t, 12));
        return;
    }
    if (begins_with(t, "group:")) {
        read_group(attributes.groups, value_after(t, 6));
        return;
    }
    if (t == text("ice-lite")) {
        attributes.ice.lite = true;
        return;
    }
    bool matched;
    read_ice_common(t, value_after(t, 12), attributes.ice.ufrag, attributes.ice.pwd, attributes.ice.options, matched);
    if (matched)
        return;
    if (begins_with(t, "msid-semantic:")) {
        text semantic;
        text identifiers;
        split_first(value_after(t, 14), semantic, identifiers);
        text_list& entry = attributes.msid_semantics[semantic];
        entry.clear();
        if (!identifiers.empty())
            split_into(entry, identifiers);
        return;
    }
    if (parse_direction(attributes.direction, t) || parse_setup(attributes.setup, t))
        return;
    attributes.other.emplace_back(t);
}

void read_ssrc(array_map<string, ssrc_info>& sources, text value)
{
    text id;
    text rest;
    if (!split_first(value, id, rest))
        return;
    ssrc_info& source = sources[id];
    if (begins_with(rest, "cname:"))
        source.cname.assign(rest.slice(6).trim_left());
    else if (begins_with(rest, "msid:"))
        read_msid(source.msid, value_after(rest, 5));
    else
        source.attributes.emplace_back(rest);
}

void read_rtcp(rtcp_attribute& rtcp, text value)
{
    hidden::split_pieces pieces(value, " ", true);
    for (const text& piece : pieces)
        if (piece.empty())
            return;
    if (pieces.size() == 1) {
        rtcp.port.assign(pieces[0]);
    } else if (pieces.size() == 4) {
        rtcp.port.assign(pieces[0]);
        rtcp.address.reset(new connection{string(pieces[1]), string(pieces[2]), string(pieces[3])});
    }
}

void read_file_range(file_range& range, text value)
{
    const int32_t hyphen = index_of(value, '-');
    if (hyphen == npos)
        return;
    const text start = value.slice(0, hyphen).trim();
    const text stop = value.slice(hyphen + 1).trim();
    if (!start.empty() && !stop.empty()) {
        range.start.assign(start);
        range.stop.assign(stop);
    }
}

// The typed attributes of a media section, tried in a fixed order; the prefixes are case-sensitive.
bool dispatch_typed_media_attribute(media_description& media, text t)
{
    media_attributes& a = media.attributes;
    file_attributes& file = a.msrp.file;
    switch (t.empty() ? '\0' : t[0]) {
    case 'c':
        if (begins_with(t, "candidate:")) {
            if (!a.ice.candidates.emplace_back().parse(t))
                a.ice.candidates.pop_back();
            return true;
        }
        if (begins_with(t, "crypto:")) {
            value_ptr<crypto> read(new crypto);
            if (read->parse(t))
                a.crypto.push_back(std::move(read));
            return true;
        }
        return false;
    case 'f':
        if (begins_with(t, "file-date:"))
            file.date.parse(value_after(t, 10));
        else if (begins_with(t, "file-disposition:"))
            file.disposition.type.assign(value_after(t, 17));
        else if (begins_with(t, "file-icon:"))
            file.icon.assign(value_after(t, 10));
        else if (begins_with(t, "file-range:"))
            read_file_range(file.range, value_after(t, 11));
        else if (begins_with(t, "file-selector:"))
            file.selector.parse(value_after(t, 14));
        else if (begins_with(t, "file-transfer-id:"))
            file.transfer_id.assign(value_after(t, 17));
        else if (begins_with(t, "fingerprint:"))
            a.fingerprint.parse(value_after(t, 12));
        else if (begins_with(t, "fmtp:"))
            read_payload_map(a.fmtp, value_after(t, 5));
        else
            return false;
        return true;
    case 'i': {
        if (t == text("ice-mismatch")) {
            a.ice.mismatch = true;
            return true;
        }
        bool matched;
        read_ice_common(t, value_after(t, 12), a.ice.ufrag, a.ice.pwd, a.ice.options, matched);
        return matched;
    }
    case 'l':
        if (begins_with(t, "legacy-candidate:")) {
            array<string> pieces;
            str::split_to_strings(value_after(t, 17), pieces, " ", -1, true);
            if (pieces.size() == 10) {
                a.legacy_candidates.push_back(legacy_candidate{
                    std::move(pieces[0]), std::move(pieces[1]), std::move(pieces[2]), std::move(pieces[3]),
                    std::move(pieces[4]), std::move(pieces[5]), std::move(pieces[6]), std::move(pieces[7]),
                    std::move(pieces[8]), std::move(pieces[9])});
            }
            return true;
        }
        return false;
    case 'p':
        if (begins_with(t, "ptime:")) {
            a.ptime.assign(value_after(t, 6));
            return true;
        }
        return false;
    case 'm':
        if (begins_with(t, "maxptime:"))
            a.maxptime.assign(value_after(t, 9));
        else if (begins_with(t, "mid:"))
            a.mid.assign(value_after(t, 4));
        else if (begins_with(t, "msid:"))
            read_msid(a.msid, value_after(t, 5));
        else
            return false;
        return true;
    case 'r':
        if (begins_with(t, "remote-candidates:")) {
            hidden::split_pieces pieces(value_after(t, 18), " ", true);
            if (pieces.size() % 3 == 0) {
                for (int32_t i = 0; i < pieces.size(); i += 3)
                    a.ice.remote_candidates.push_back(
                        remote_candidate{string(pieces[i]), string(pieces[i + 1]), string(pieces[i + 2])});
            }
        } else if (begins_with(t, "rtcp:")) {
            read_rtcp(a.rtcp, value_after(t, 5));
        } else if (t == text("rtcp-mux")) {
            a.rtcp_mux = true;
        } else if (begins_with(t, "rtpmap:")) {
            read_payload_map(a.rtpmap, value_after(t, 7));
        } else {
            return false;
        }
        return true;
    case 's':
        if (begins_with(t, "ssrc:"))
            read_ssrc(a.ssrc, value_after(t, 5));
        else if (begins_with(t, "ssrc-group:"))
            read_group(a.ssrc_groups, value_after(t, 11));
        else
            return false;
        return true;
    default:
        return false;
    }
}

void dispatch_media_attribute(media_description& media, text t)
{
    media_attributes& a = media.attributes;
    if (dispatch_typed_media_attribute(media, t) || parse_direction(a.direction, t) || parse_setup(a.setup, t))
        return;
    if (ends_with(media.line.proto, "/MSRP")) {
        if (begins_with(t, "accept-types:")) {
            split_into(a.msrp.accept_types, value_after(t, 13));
            return;
        }
        if (begins_with(t, "accept-wrapped-types:")) {
            split_into(a.msrp.accept_wrapped_types, value_after(t, 21));
            return;
        }
        if (begins_with(t, "path:")) {
            split_into(a.msrp.path, value_after(t, 5));
            return;
        }
    }
    a.other.emplace_back(t);
}

bool read_connection(value_ptr<connection>& out, text value)
{
    text fields[3];
    if (!split_fields(value, fields))
        return false;
    out.reset(new connection{string(fields[0]), string(fields[1]), string(fields[2])});
    return true;
}

// Media type, port and protocol each end at a blank; every further blank starts another format.
bool read_media_line(session_description& description, text value)
{
    text fields[3];
    int32_t start = 0;
    for (text& field : fields) {
        const int32_t blank = index_of(value, ' ', start);
        if (blank == npos)
            return false;
        field = value.slice(start, blank - start);
        start = blank + 1;
    }
    value_ptr<media_description> media(new media_description);
    media_line& line = media->line;
    line.media.assign(fields[0]);
    const int32_t slash = index_of(fields[1], '/');
    line.port.assign(fields[1].slice(0, slash));
    if (slash != npos)
        line.port_count.assign(fields[1].slice(slash + 1));
    line.proto.assign(fields[2]);
    str::split_to_strings(value.slice(start), line.formats, " ", -1, false);
    description.media.push_back(std::move(media));
    return true;
}

bool read_line(session_description& d, line_kind kind, text value)
{
    switch (kind) {
    case line_kind::version:
        if (index_of(value, ' ') != npos)
            return false;
        d.version.assign(value);
        return true;
    case line_kind::origin: {
        text fields[6];
        if (!split_fields(value, fields))
            return false;
        string* targets[] = {&d.origin.username,     &d.origin.session_id,   &d.origin.session_version,
                             &d.origin.network_type, &d.origin.address_type, &d.origin.address};
        for (int32_t i = 0; i < 6; ++i)
            targets[i]->assign(fields[i]);
        return true;
    }
    case line_kind::session_name:
        d.session_name.assign(value);
        return true;
    case line_kind::session_connection:
        return read_connection(d.connection, value);
    case line_kind::timing: {
        text fields[2];
        if (!split_fields(value, fields))
            return false;
        d.timings.push_back(value_ptr<timing>(new timing{string(fields[0]), string(fields[1])}));
        return true;
    }
    case line_kind::session_attribute:
        dispatch_session_attribute(d.attributes, value);
        return true;
    case line_kind::media:
        return read_media_line(d, value);
    case line_kind::media_information:
        d.media.back()->information.assign(value);
        return true;
    case line_kind::media_connection: {
        value_ptr<connection> read;
        if (!read_connection(read, value))
            return false;
        d.media.back()->connections.push_back(std::move(read));
        return true;
    }
    case line_kind::media_attribute:
        dispatch_media_attribute(*d.media.back(), value);
        return true;
    default:
        return false;
    }
}

// The transition for a type letter: what the line holds, with the state set to the one after it.
line_kind take_letter(parse_context& context, char letter)
{
    parse_state& state = context.state;
    const session_description& d = context.description;
    for (;;) {
        switch (state) {
        case parse_state::expect_version:
            state = parse_state::expect_origin;
            return letter == 'v' ? line_kind::version : line_kind::failed;
        case parse_state::expect_origin:
            state = parse_state::expect_name;
            return letter == 'o' ? line_kind::origin : line_kind::failed;
        case parse_state::expect_name:
            state = parse_state::after_name;
            return letter == 's' ? line_kind::session_name : line_kind::failed;
        case parse_state::after_name:
            if (letter == 'i') {
                state = parse_state::after_information;
                return line_kind::skip;
            }
            state = parse_state::after_information;
            continue;
        case parse_state::after_information:
            if (letter == 'u') {
                state = parse_state::after_uri;
                return line_kind::skip;
            }
            state = parse_state::after_uri;
            continue;
        case parse_state::after_uri:
            if (letter == 'e') {
                state = parse_state::after_email;
                return line_kind::skip;
            }
            state = parse_state::after_email;
            continue;
        case parse_state::after_email:
            if (letter == 'p') {
                state = parse_state::after_phone;
                return line_kind::skip;
            }
            state = parse_state::after_phone;
            continue;
        case parse_state::after_phone:
            if (letter == 'c') {
                state = parse_state::session_bandwidth;
                return line_kind::session_connection;
            }
            state = parse_state::session_bandwidth;
            continue;
        case parse_state::session_bandwidth:
            if (letter == 'b')
                return line_kind::skip;
            state = parse_state::expect_timing;
            continue;
        case parse_state::expect_timing:
            if (letter == 't') {
                state = parse_state::after_timing;
                return line_kind::timing;
            }
            if (d.timings.empty())
                return line_kind::failed;
            state = parse_state::after_timings;
            continue;
        case parse_state::after_timing:
            if (letter == 'r')
                return line_kind::skip;
            state = parse_state::expect_timing;
            continue;
        case parse_state::after_timings:
            if (letter == 'z') {
                state = parse_state::after_zone;
                return line_kind::skip;
            }
            state = parse_state::after_zone;
            continue;
        case parse_state::after_zone:
            if (letter == 'k') {
                state = parse_state::session_attribute;
                return line_kind::skip;
            }
            state = parse_state::session_attribute;
            continue;
        case parse_state::session_attribute:
            if (letter == 'a')
                return line_kind::session_attribute;
            state = parse_state::expect_media;
            continue;
        case parse_state::expect_media:
            state = parse_state::media_information;
            return letter == 'm' ? line_kind::media : line_kind::failed;
        case parse_state::media_information:
            state = parse_state::media_connection;
            if (letter == 'i')
                return line_kind::media_information;
            continue;
        case parse_state::media_connection: {
            if (letter == 'c')
                return line_kind::media_connection;
            const media_description& media = *d.media.back();
            if (media.connections.empty() && !d.connection && !(media.line.port == text("0")))
                return line_kind::failed;
            state = parse_state::media_bandwidth;
            continue;
        }
        case parse_state::media_bandwidth:
            if (letter == 'b')
                return line_kind::skip;
            if (letter == 'k') {
                state = parse_state::media_attribute;
                return line_kind::skip;
            }
            state = parse_state::media_attribute;
            continue;
        case parse_state::media_attribute:
            if (letter == 'a')
                return line_kind::media_attribute;
            state = parse_state::expect_media;
            continue;
        }
        return line_kind::failed;
    }
}
} // namespace

bool parse(session_description& description, array_const_ref<char> text)
{
    if (text.empty())
        return false;
    parse_context context;
    const char* const begin = text.data();
    const char* const end = begin + text.size();
    const char* p = begin;
    while (p < end) {
        const char letter = *p;
        if (letter == '\r' || letter == '\n') {
            ++p;
            continue;
        }
        const line_kind kind = take_letter(context, letter);
        if (kind == line_kind::failed)
            return false;
        ++p;
        // The line, and with it any value, ends at CR or LF; the end of the text ends it as a CR would.
        const char* line_end = static_cast<const char*>(std::memchr(p, '\n', size_t(end - p)));
        if (!line_end)
            line_end = end;
        if (const void* cr = std::memchr(p, '\r', size_t(line_end - p)))
            line_end = static_cast<const char*>(cr);
        if (kind != line_kind::skip) {
            if (p == line_end || *p != '=')
                return false;
            const int32_t length = int32_t(line_end - p - 1);
            if (length > string::max_length)
                return false;
            if (!read_line(context.description, kind, array_const_ref<char>(p + 1, length)))
                return false;
        }
        p = line_end;
    }
    description.swap(context.description);
    return true;
}
} // namespace qor::sdp

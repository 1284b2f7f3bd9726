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
    // The order of the states is used: take_letter compares with < against expect_timing and
    // expect_media to choose the function for a letter. A new state has to stand in the group
    // whose function has a case for it, or that function's default rejects the text.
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
    // The one kind whose "=" is not checked: parse() steps over the line without looking at its
    // content.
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
    // Not a line: the letter goes to the state now set.
    pass,
};

// State and partial result travel together because some transitions ask what has been read:
// expect_timing looks at the timings, media_connection at the connections and the port.
struct parse_context
{
    session_description description;
    parse_state state = parse_state::expect_version;
};

bool ends_with(text t, text suffix) noexcept
{
    // The size test comes first so that the subtraction cannot point before the text. The
    // comparison is by bytes, so case counts: "TCP/TLS/MSRP" ends with "/MSRP", "TCP/msrp" does
    // not.
    return t.size() >= suffix.size() &&
           std::memcmp(t.data() + t.size() - suffix.size(), suffix.data(), size_t(suffix.size())) == 0;
}

// Splits at the first blank; without one the second part is empty and false is returned.
bool split_first(text value, text& first, text& rest) noexcept
{
    // Only the first blank counts: "96 a b" gives "96" and "a b". Both parts are views into the
    // value, so nothing is copied until a caller assigns them.
    const int32_t blank = index_of(value, ' ');
    first = value.slice(0, blank);
    rest = blank == npos ? text() : value.slice(blank + 1);
    return blank != npos;
}

// Exactly `count` fields separated by single blanks: fewer blanks end the line too early, more put one
// inside the last field.
template <size_t count>
bool split_fields(text value, text (&fields)[count]) noexcept
{
    int32_t start = 0;
    for (int32_t i = 0; i < int32_t(count) - 1; ++i) {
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
    // Clearing first makes a repeated attribute replace the earlier list instead of adding to it.
    out.clear();
    str::split_to_strings(value, out, " ", -1, true);
}

// "group:" and "ssrc-group:": the semantics' entry is refilled; without identifiers the line is dropped.
void read_group(group_map& groups, text value)
{
    text semantics;
    text identifiers;
    // The map is touched only after the split succeeds, since indexing it would otherwise leave an
    // entry with an empty list behind.
    if (split_first(value, semantics, identifiers))
        split_into(groups[semantics], identifiers);
}

// "fmtp:" and "rtpmap:": the payload type, a blank, the whole rest.
void read_payload_map(text_map& map, text value)
{
    text key;
    text rest;
    // The rest may hold blanks of its own, as format parameters often do, and is stored unsplit
    // under the payload type.
    if (split_first(value, key, rest))
        map.set(key, rest);
}

void read_msid(text_map& map, text value)
{
    text id;
    text data;
    // The result is ignored on purpose of the format: an identifier without data is stored too,
    // with empty data, where read_payload_map would drop the line.
    split_first(value, id, data);
    map.set(id, data);
}

// Shared by the session and the media attributes. The value matters to "ice-options:" alone, for
// whose 12 characters both callers cut it; the password and the user fragment are cut from the
// attribute itself, after 8 and 10 characters, and keep any leading white space.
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
    // The length includes the colon, 4 for "mid:", and has to agree with the keyword the caller
    // has just matched, as nothing here checks it. White space at the end of the value stays.
    return attribute.slice(keyword_length).trim_left();
}

// Tries the typed attributes one after another and keeps what none of them takes. It has no
// failure to report, so a malformed attribute value does not reject the description.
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
    // A flag without a value is compared whole, so "ice-lite:1" does not set it.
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
        // The white space after the colon must be gone before this split: in "msid-semantic: WMS
        // *" the blank before "WMS" would otherwise yield an empty semantic. Here the result is
        // "WMS" with the list "*".
        split_first(value_after(t, 14), semantic, identifiers);
        // Unlike a group, a semantic without identifiers still gets its entry, with an empty list.
        text_list& entry = attributes.msid_semantics[semantic];
        entry.clear();
        if (!identifiers.empty())
            split_into(entry, identifiers);
        return;
    }
    if (parse_direction(attributes.direction, t) || parse_setup(attributes.setup, t))
        return;
    // Kept with its keyword, so that the attribute can still be recognised from this list.
    attributes.other.emplace_back(t);
}

void read_ssrc(array_map<string, ssrc_info>& sources, text value)
{
    text id;
    text rest;
    if (!split_first(value, id, rest))
        return;
    // Several lines may describe one source: "1234 cname:x" and "1234 msid:s t" fill the same
    // entry. An identifier with nothing after it has returned above and creates none.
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
    // All pieces are checked before the first assignment, so a value with an empty piece leaves
    // the attribute as it was.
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
    // The first hyphen divides: "1-*" gives "1" and "*", while "1-2-3" would give "1" and "2-3".
    const int32_t hyphen = index_of(value, '-');
    if (hyphen == npos)
        return;
    const text start = value.slice(0, hyphen).trim();
    const text stop = value.slice(hyphen + 1).trim();
    // Start and stop are set together or not at all, so a range is never left with one new end and
    // one old.
    if (!start.empty() && !stop.empty()) {
        range.start.assign(start);
        range.stop.assign(stop);
    }
}

// The steps of a media section's typed attributes. Each takes the attributes it knows, even when their value
// does not read, and says whether it knew the attribute; no keyword begins another, so the order does not
// matter. Keywords are case-sensitive.

bool read_ice_attribute(media_attributes& a, text t)
{
    if (begins_with(t, "candidate:")) {
        // Parsed in place at the end of the list and removed again on failure, so no half-read
        // candidate remains. The parser gets the attribute with its keyword.
        if (!a.ice.candidates.emplace_back().parse(t))
            a.ice.candidates.pop_back();
        return true;
    }
    if (t == text("ice-mismatch")) {
        a.ice.mismatch = true;
        return true;
    }
    if (begins_with(t, "remote-candidates:")) {
        hidden::split_pieces pieces(value_after(t, 18), " ", true);
        // Each remote candidate takes three pieces: six make two candidates, five make none. The
        // test also keeps i + 2 within the pieces.
        if (pieces.size() % 3 == 0) {
            for (int32_t i = 0; i < pieces.size(); i += 3)
                a.ice.remote_candidates.push_back(
                    remote_candidate{string(pieces[i]), string(pieces[i + 1]), string(pieces[i + 2])});
        }
        return true;
    }
    if (begins_with(t, "legacy-candidate:")) {
        array<string> pieces;
        str::split_to_strings(value_after(t, 17), pieces, " ", -1, true);
        // Exactly ten pieces, moved into the members in the order they stand in the line; with
        // another count the attribute is consumed but nothing is added.
        if (pieces.size() == 10) {
            a.legacy_candidates.push_back(
                legacy_candidate{std::move(pieces[0]), std::move(pieces[1]), std::move(pieces[2]), std::move(pieces[3]),
                                 std::move(pieces[4]), std::move(pieces[5]), std::move(pieces[6]), std::move(pieces[7]),
                                 std::move(pieces[8]), std::move(pieces[9])});
        }
        return true;
    }
    bool matched;
    read_ice_common(t, value_after(t, 12), a.ice.ufrag, a.ice.pwd, a.ice.options, matched);
    return matched;
}

bool read_security_attribute(media_attributes& a, text t)
{
    if (begins_with(t, "crypto:")) {
        // Read into an object of its own, which joins the list only if it parses; otherwise the
        // pointer frees it on leaving the block.
        value_ptr<crypto> read(new crypto);
        if (read->parse(t))
            a.crypto.push_back(std::move(read));
        return true;
    }
    if (begins_with(t, "fingerprint:")) {
        a.fingerprint.parse(value_after(t, 12));
        return true;
    }
    return false;
}

// Payload formats, packet times, RTCP, sources and stream identities.
bool read_rtp_attribute(media_attributes& a, text t)
{
    // The colon is part of each keyword and keeps neighbours apart: "ssrc:" does not match an
    // "ssrc-group:" line, nor "rtcp:" the flag "rtcp-mux".
    if (begins_with(t, "rtpmap:"))
        read_payload_map(a.rtpmap, value_after(t, 7));
    else if (begins_with(t, "fmtp:"))
        read_payload_map(a.fmtp, value_after(t, 5));
    else if (begins_with(t, "ptime:"))
        a.ptime.assign(value_after(t, 6));
    else if (begins_with(t, "maxptime:"))
        a.maxptime.assign(value_after(t, 9));
    else if (begins_with(t, "rtcp:"))
        read_rtcp(a.rtcp, value_after(t, 5));
    else if (t == text("rtcp-mux"))
        a.rtcp_mux = true;
    else if (begins_with(t, "ssrc:"))
        read_ssrc(a.ssrc, value_after(t, 5));
    else if (begins_with(t, "ssrc-group:"))
        read_group(a.ssrc_groups, value_after(t, 11));
    else if (begins_with(t, "mid:"))
        a.mid.assign(value_after(t, 4));
    else if (begins_with(t, "msid:"))
        read_msid(a.msid, value_after(t, 5));
    else
        return false;
    return true;
}

bool read_file_attribute(file_attributes& file, text t)
{
    // One comparison turns away everything that is no file attribute. An unknown name with this
    // prefix still returns false below and can end among the other attributes.
    if (!begins_with(t, "file-"))
        return false;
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
    else
        return false;
    return true;
}

bool dispatch_typed_media_attribute(media_description& media, text t)
{
    media_attributes& a = media.attributes;
    // The first reader that knows the attribute ends the chain. File attributes are read here
    // whatever the section's protocol, unlike the three MSRP attributes in
    // dispatch_media_attribute.
    return read_rtp_attribute(a, t) || read_ice_attribute(a, t) || read_security_attribute(a, t) ||
           read_file_attribute(a.msrp.file, t);
}

void dispatch_media_attribute(media_description& media, text t)
{
    media_attributes& a = media.attributes;
    if (dispatch_typed_media_attribute(media, t) || parse_direction(a.direction, t) || parse_setup(a.setup, t))
        return;
    // The protocol is known by now, because the media line is read before the section's
    // attributes. In sections with another protocol these three keywords fall through to the other
    // attributes.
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
    // Set only once all three fields are read, so a failure leaves the caller's pointer alone. A
    // suffix such as "/127" stays part of the address.
    out.reset(new connection{string(fields[0]), string(fields[1]), string(fields[2])});
    return true;
}

// Media type, port and protocol each end at a blank; every further blank starts another format.
bool read_media_line(session_description& description, text value)
{
    // "video 49170/2 RTP/AVP 31 32" gives the fields "video", "49170/2" and "RTP/AVP", with start
    // at the "31". Since the protocol too must end at a blank, a line that stops right after it is
    // rejected.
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
    // "49170/2" becomes port "49170" and count "2"; without a slash the count stays empty.
    const int32_t slash = index_of(fields[1], '/');
    line.port.assign(fields[1].slice(0, slash));
    if (slash != npos)
        line.port_count.assign(fields[1].slice(slash + 1));
    line.proto.assign(fields[2]);
    str::split_to_strings(value.slice(start), line.formats, " ", -1, false);
    // From here on this section is media.back(), where read_line puts the lines that follow until
    // the next media line.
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
        // The targets stand in the order of the fields on the line; swapping two would silently
        // swap their values.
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
        // The states yield this and the other kinds within a section only after a media line has
        // been read, so back() has an element.
        d.media.back()->information.assign(value);
        return true;
    case line_kind::media_connection: {
        value_ptr<connection> read;
        if (!read_connection(read, value))
            return false;
        // Added to a list, because the state stays at media_connection while "c" lines follow.
        d.media.back()->connections.push_back(std::move(read));
        return true;
    }
    case line_kind::media_attribute:
        dispatch_media_attribute(*d.media.back(), value);
        return true;
    // Reached by no kind that parse() passes on: it handles failed and skip itself, and
    // take_letter resolves pass.
    default:
        return false;
    }
}

// A line that must stand here.
line_kind required_line(parse_state& state, char letter, char wanted, parse_state next, line_kind kind) noexcept
{
    // The state moves on even when the letter is wrong, which does no harm as parse() gives up on
    // failed.
    state = next;
    return letter == wanted ? kind : line_kind::failed;
}

// A line that may stand here once; any other letter passes to the next state.
line_kind optional_line(parse_state& state, char letter, char wanted, parse_state next, line_kind kind) noexcept
{
    // Moving on in both cases is what allows the line only once. A second "i" directly after the
    // first passes every optional state up to expect_timing, which rejects it because no timing
    // has been read.
    state = next;
    return letter == wanted ? kind : line_kind::pass;
}

// Lines that may repeat here; any other letter passes to the next state.
line_kind repeated_lines(parse_state& state, char letter, char wanted, parse_state next, line_kind kind) noexcept
{
    // On a match the state stays, so the next line of the same letter is taken here again.
    if (letter == wanted)
        return kind;
    state = next;
    return line_kind::pass;
}

// The session's lines up to its bandwidths.
line_kind take_session_letter(parse_state& state, char letter) noexcept
{
    switch (state) {
    case parse_state::expect_version:
        return required_line(state, letter, 'v', parse_state::expect_origin, line_kind::version);
    case parse_state::expect_origin:
        return required_line(state, letter, 'o', parse_state::expect_name, line_kind::origin);
    case parse_state::expect_name:
        return required_line(state, letter, 's', parse_state::after_name, line_kind::session_name);
    case parse_state::after_name:
        return optional_line(state, letter, 'i', parse_state::after_information, line_kind::skip);
    case parse_state::after_information:
        return optional_line(state, letter, 'u', parse_state::after_uri, line_kind::skip);
    case parse_state::after_uri:
        return optional_line(state, letter, 'e', parse_state::after_email, line_kind::skip);
    case parse_state::after_email:
        return optional_line(state, letter, 'p', parse_state::after_phone, line_kind::skip);
    case parse_state::after_phone:
        return optional_line(state, letter, 'c', parse_state::session_bandwidth, line_kind::session_connection);
    case parse_state::session_bandwidth:
        return repeated_lines(state, letter, 'b', parse_state::expect_timing, line_kind::skip);
    default:
        return line_kind::failed;
    }
}

// The time descriptions, at least one, then the session's zone adjustments, key and attributes.
line_kind take_time_letter(parse_context& context, char letter) noexcept
{
    parse_state& state = context.state;
    switch (state) {
    case parse_state::expect_timing:
        if (letter == 't') {
            state = parse_state::after_timing;
            return line_kind::timing;
        }
        // Letters other than "t" arrive here both before the first timing and after a finished
        // one; the list, filled by read_line, tells the two apart.
        if (context.description.timings.empty())
            return line_kind::failed;
        state = parse_state::after_timings;
        return line_kind::pass;
    case parse_state::after_timing:
        // Going back to expect_timing lets a timing and its repeat lines occur again: "t", "r",
        // "r", "t" is accepted.
        return repeated_lines(state, letter, 'r', parse_state::expect_timing, line_kind::skip);
    case parse_state::after_timings:
        return optional_line(state, letter, 'z', parse_state::after_zone, line_kind::skip);
    case parse_state::after_zone:
        return optional_line(state, letter, 'k', parse_state::session_attribute, line_kind::skip);
    case parse_state::session_attribute:
        // The next state takes nothing but "m", so an unknown letter after the session's
        // attributes ends in failure there.
        return repeated_lines(state, letter, 'a', parse_state::expect_media, line_kind::session_attribute);
    default:
        return line_kind::failed;
    }
}

// A media description; a section without a connection of its own needs the session's, unless disabled.
line_kind take_media_letter(parse_context& context, char letter) noexcept
{
    parse_state& state = context.state;
    const session_description& d = context.description;
    switch (state) {
    case parse_state::expect_media:
        return required_line(state, letter, 'm', parse_state::media_information, line_kind::media);
    case parse_state::media_information:
        return optional_line(state, letter, 'i', parse_state::media_connection, line_kind::media_information);
    case parse_state::media_connection: {
        if (letter == 'c')
            return line_kind::media_connection;
        const media_description& media = *d.media.back();
        // Tested when the first letter other than "c" arrives, as only then is it known that the
        // section has no connection of its own. Disabled means the port text is exactly "0".
        if (media.connections.empty() && !d.connection && !(media.line.port == text("0")))
            return line_kind::failed;
        state = parse_state::media_bandwidth;
        return line_kind::pass;
    }
    case parse_state::media_bandwidth:
        if (letter == 'b')
            return line_kind::skip;
        // Bandwidth lines may repeat before this point; a key line or any other letter closes
        // them.
        return optional_line(state, letter, 'k', parse_state::media_attribute, line_kind::skip);
    case parse_state::media_attribute:
        return repeated_lines(state, letter, 'a', parse_state::expect_media, line_kind::media_attribute);
    default:
        return line_kind::failed;
    }
}

// The transition for a type letter: what the line holds, with the state set to the one after it.
line_kind take_letter(parse_context& context, char letter)
{
    // One letter may cross several states: "m" right after "t" passes after_timing, expect_timing,
    // after_timings, after_zone and session_attribute before expect_media takes it. The loop ends
    // because passes lead forward, except from after_timing to expect_timing, which never passes
    // back.
    for (;;) {
        const parse_state state = context.state;
        const line_kind kind = state < parse_state::expect_timing  ? take_session_letter(context.state, letter)
                               : state < parse_state::expect_media ? take_time_letter(context, letter)
                                                                   : take_media_letter(context, letter);
        if (kind != line_kind::pass)
            return kind;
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
        // Skips the line end left by the previous round, the second character of a CR LF pair, and
        // blank lines.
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
        // Searching for CR only up to the LF handles all three endings. In "v=0\r\n" the LF is at
        // 4 and the CR at 3, so the line ends at 3.
        if (const void* cr = std::memchr(p, '\r', size_t(line_end - p)))
            line_end = static_cast<const char*>(cr);
        if (kind != line_kind::skip) {
            // The end is tested before the character is read, since a lone letter at the end of
            // the text leaves p at its end.
            if (p == line_end || *p != '=')
                return false;
            // Leaves out the "=": in "v=0" p is 1 and the line end 3, so the length is 1. A length
            // of 0, as in "s=", is allowed here.
            const int32_t length = int32_t(line_end - p - 1);
            // Values are copied into strings, so a longer one is refused before any of its fields
            // is stored.
            if (length > string::max_length)
                return false;
            if (!read_line(context.description, kind, array_const_ref<char>(p + 1, length)))
                return false;
        }
        p = line_end;
    }
    // Everything was built in the context, so each failure above leaves the caller's description
    // unchanged, and success replaces its old content as a whole.
    description.swap(context.description);
    return true;
}
} // namespace qor::sdp

// The SDP writer and the consolidation of shared connection lines.
#include "protocols/qor_sdp.h"
#include "protocols/qor_sdp_text.h"

#include <utility>

namespace qor::sdp
{
namespace
{
using text = array_const_ref<char>;
using hidden::append_field;

// One SDP line: the literal start, a field, the line end.
void write_line(string& out, text start, text field)
{
    // The appending calls hand back the string, so one chain builds the line. The start may also
    // continue a line the caller has begun, as " cname:" does after "a=ssrc:1".
    append_field(out.append(start), field).append("\r\n");
}

// The first item after the keyword, each further one after a blank.
void write_list_line(string& out, text start, const text_list& items)
{
    // An empty list would leave the bare keyword as a line, so the callers test for that first.
    out.append(start);
    for (int32_t i = 0; i < items.size(); ++i) {
        if (i > 0)
            out.push_back(' ');
        append_field(out, items[i]);
    }
    out.append("\r\n");
}

// Serves the session level and the media level. It writes its three fields unconditionally;
// whether there is a line at all is decided by the caller's null test.
void write_connection(string& out, const connection& c)
{
    append_field(out.append("c="), c.network_type);
    append_field(out.append(" "), c.address_type);
    append_field(out.append(" "), c.address);
    out.append("\r\n");
}

void write_groups(string& out, text name, const group_map& groups)
{
    // One line per map entry: the name "group" with key "BUNDLE" and ids "0" and "1" gives
    // "a=group:BUNDLE 0 1". An entry without ids still gets a line with its key, and an empty map
    // writes nothing.
    for (const auto& group : groups) {
        out.append("a=").append(name).push_back(':');
        append_field(out, group.key);
        for (const string& id : group.value)
            append_field(out.append(" "), id);
        out.append("\r\n");
    }
}

void write_fingerprint(string& out, const fingerprint& f)
{
    // One filled part is enough for a line; it is left out only when both are empty.
    if (f.hash_function.empty() && f.value.empty())
        return;
    f.append_to(out.append("a=fingerprint:")).append("\r\n");
}

void write_direction_and_setup(string& out, direction_kind direction, setup_kind setup)
{
    // The value none means the attribute is not set, so it writes nothing. The two lines do not
    // depend on each other.
    if (direction != direction_kind::none)
        out.append("a=").append(direction_name(direction)).append("\r\n");
    if (setup != setup_kind::none)
        out.append("a=").append(setup_name(setup)).append("\r\n");
}

void write_ice_credentials(string& out, const text_list& options, const string& ufrag, const string& pwd)
{
    if (!options.empty())
        write_list_line(out, "a=ice-options:", options);
    if (!ufrag.empty())
        write_line(out, "a=ice-ufrag:", ufrag);
    if (!pwd.empty())
        write_line(out, "a=ice-pwd:", pwd);
}

// Each entry holds everything after "a=", name and value together, and goes out in list order.
void write_others(string& out, const text_list& other)
{
    for (const string& attribute : other)
        write_line(out, "a=", attribute);
}

void write_candidate(string& out, const candidate& c)
{
    append_field(out.append("a=candidate:"), c.foundation);
    // A reader tells these fields by position, so none is skipped or moved, not even an empty one.
    for (const string* field : {&c.component, &c.transport, &c.priority, &c.address, &c.port})
        append_field(out.append(" "), *field);
    append_field(out.append(" typ "), c.type);
    // From here on a keyword marks each part, so the related address and port can be left out
    // separately.
    if (!c.related_address.empty())
        append_field(out.append(" raddr "), c.related_address);
    if (!c.related_port.empty())
        append_field(out.append(" rport "), c.related_port);
    for (const auto& extension : c.extensions) {
        append_field(out.append(" "), extension.key);
        append_field(out.append(" "), extension.value);
    }
    out.append("\r\n");
}

// Also ends an "a=ssrc:" line the caller has begun, which is why the start is a parameter. Without
// data the id stands alone, with no trailing blank.
void write_msid(string& out, text start, text id, const string& data)
{
    append_field(out.append(start), id);
    if (!data.empty())
        append_field(out.append(" "), data);
    out.append("\r\n");
}

// Each source once: first those of the groups in group order, then the rest of the map in key order.
void write_ssrc_lines(string& out, const media_attributes& a)
{
    // Holds views of the ids inside the attributes, not copies, so those must not change while the
    // list is in use. With a group naming 30 and 10 and a map of 10, 20 and 30, the order is 30,
    // 10, 20.
    array<text> order;
    auto add = [&order](text id) {
        for (const text& known : order)
            if (known == id)
                return;
        order.push_back(id);
    };
    for (const auto& group : a.ssrc_groups)
        for (const string& id : group.value)
            add(id);
    for (const auto& source : a.ssrc)
        add(source.key);
    for (const text& id : order) {
        // A group may name a source the map does not hold. It has already appeared in the group
        // line, and there is nothing more to write for it.
        const auto* source = a.ssrc.find_entry(id);
        if (!source)
            continue;
        const ssrc_info& info = source->value;
        if (!info.cname.empty()) {
            // Every attribute of a source repeats the "a=ssrc:" prefix with the id, so a cname and
            // two streams take three lines.
            append_field(out.append("a=ssrc:"), id);
            write_line(out, " cname:", info.cname);
        }
        for (const auto& stream : info.msid) {
            append_field(out.append("a=ssrc:"), id);
            write_msid(out, " msid:", stream.key, stream.value);
        }
        for (const string& attribute : info.attributes) {
            append_field(out.append("a=ssrc:"), id);
            write_line(out, " ", attribute);
        }
    }
}

// SDP fixes the order of line types within a media block: "m=", then "i=", then "c=", then the
// attributes. A new line type has to go in at its place, not at the end.
void write_media(string& out, const media_description& m)
{
    const media_line& line = m.line;
    append_field(out.append("m="), line.media);
    append_field(out.append(" "), line.port);
    // The count follows the port after a slash: port 5000 and count 2 give "5000/2".
    if (!line.port_count.empty())
        append_field(out.append("/"), line.port_count);
    append_field(out.append(" "), line.proto);
    for (const string& format : line.formats)
        append_field(out.append(" "), format);
    out.append("\r\n");
    if (!m.information.empty())
        write_line(out, "i=", m.information);
    for (const auto& c : m.connections)
        if (c)
            write_connection(out, *c);

    const media_attributes& a = m.attributes;
    // The port decides whether there is a line; an address without a port is not written. The
    // address adds its three fields or nothing.
    if (!a.rtcp.port.empty()) {
        append_field(out.append("a=rtcp:"), a.rtcp.port);
        if (a.rtcp.address) {
            append_field(out.append(" "), a.rtcp.address->network_type);
            append_field(out.append(" "), a.rtcp.address->address_type);
            append_field(out.append(" "), a.rtcp.address->address);
        }
        out.append("\r\n");
    }
    if (a.rtcp_mux)
        out.append("a=rtcp-mux\r\n");
    for (const auto& entry : a.rtpmap) {
        append_field(out.append("a=rtpmap:"), entry.key);
        write_line(out, " ", entry.value);
    }
    for (const auto& entry : a.fmtp) {
        append_field(out.append("a=fmtp:"), entry.key);
        write_line(out, " ", entry.value);
    }
    const msrp_attributes& msrp = a.msrp;
    if (!msrp.path.empty())
        write_list_line(out, "a=path:", msrp.path);
    if (!msrp.accept_types.empty())
        write_list_line(out, "a=accept-types:", msrp.accept_types);
    if (!msrp.accept_wrapped_types.empty())
        write_list_line(out, "a=accept-wrapped-types:", msrp.accept_wrapped_types);
    const file_attributes& file = msrp.file;
    const file_selector& selector = file.selector;
    if (!selector.name.empty() || !selector.size.empty() || !selector.type.empty() || !selector.subtype.empty() ||
        !selector.hash.empty()) {
        // A selector whose every item is left out (a hash of 39 digits alone) writes no line: an empty one would
        // read as no selector.
        const text start_of_line = "a=file-selector:";
        // The position to cut back to. If the size was 200 and is 216 after the 16 characters of
        // the keyword, the selector added nothing and the text goes back to 200. The test must
        // come before the line end is appended.
        const int32_t start = out.size();
        selector.append_to(out.append(start_of_line));
        if (out.size() == start + start_of_line.size())
            out.resize(start);
        else
            out.append("\r\n");
    }
    if (!file.disposition.type.empty())
        file.disposition.format(out.append("a=file-disposition:")).append("\r\n");
    if (!file.transfer_id.empty())
        write_line(out, "a=file-transfer-id:", file.transfer_id);
    if (!file.date.creation.empty() || !file.date.modification.empty() || !file.date.read.empty())
        out.append("a=file-date:").append(file.date.to_string()).append("\r\n");
    if (!file.icon.empty())
        write_line(out, "a=file-icon:", file.icon);
    if (!file.range.start.empty() || !file.range.stop.empty())
        out.append("a=file-range:").append(file.range.to_string()).append("\r\n");
    for (const auto& c : a.crypto) {
        if (!c)
            continue;
        append_field(out.append("a=crypto:"), c->tag);
        // The blank separates the suite from the key parameters, which append themselves directly
        // after it.
        append_field(out.append(" "), c->suite).push_back(' ');
        c->append_key_params(out);
        c->append_session_params(out).append("\r\n");
    }
    if (a.ice.mismatch)
        out.append("a=ice-mismatch\r\n");
    write_ice_credentials(out, a.ice.options, a.ice.ufrag, a.ice.pwd);
    for (const candidate& c : a.ice.candidates)
        write_candidate(out, c);
    // All remote candidates share one line as triples of component, address and port, so the loop
    // puts a blank between triples and the line end follows only after the last.
    if (!a.ice.remote_candidates.empty()) {
        out.append("a=remote-candidates:");
        for (int32_t i = 0; i < a.ice.remote_candidates.size(); ++i) {
            const remote_candidate& r = a.ice.remote_candidates[i];
            if (i > 0)
                out.push_back(' ');
            append_field(out, r.component);
            append_field(out.append(" "), r.address);
            append_field(out.append(" "), r.port);
        }
        out.append("\r\n");
    }
    for (const legacy_candidate& l : a.legacy_candidates) {
        append_field(out.append("a=legacy-candidate:"), l.component);
        for (const string* field : {&l.username, &l.password, &l.protocol, &l.address, &l.port, &l.type, &l.network,
                                    &l.preference, &l.generation})
            append_field(out.append(" "), *field);
        out.append("\r\n");
    }
    if (!a.ptime.empty())
        write_line(out, "a=ptime:", a.ptime);
    if (!a.maxptime.empty())
        write_line(out, "a=maxptime:", a.maxptime);
    if (!a.mid.empty())
        write_line(out, "a=mid:", a.mid);
    for (const auto& stream : a.msid)
        write_msid(out, "a=msid:", stream.key, stream.value);
    write_others(out, a.other);
    write_direction_and_setup(out, a.direction, a.setup);
    write_fingerprint(out, a.fingerprint);
    // The group lines come just before the source lines, which then follow the same group order.
    write_groups(out, "ssrc-group", a.ssrc_groups);
    write_ssrc_lines(out, a);
}

// True only for exactly one connection whose slot is filled. Callers rely on it before they
// dereference the first slot.
bool is_single(const media_description* m) noexcept
{
    return m && m->connections.size() == 1 && m->connections[0];
}
} // namespace

// Writes the session part in the order SDP demands, "v=", "o=", "s=", "c=", "t=" and attributes,
// and then the media blocks. Attributes written after the first "m=" line would belong to that
// media block.
string session_description::to_string() const
{
    string out;
    // Only a starting capacity that saves regrowth; longer descriptions still grow the string.
    out.reserve(1024);
    write_line(out, "v=", version);
    append_field(out.append("o="), origin.username);
    for (const string* field :
         {&origin.session_id, &origin.session_version, &origin.network_type, &origin.address_type, &origin.address})
        append_field(out.append(" "), *field);
    out.append("\r\n");
    write_line(out, "s=", session_name);
    if (connection)
        write_connection(out, *connection);
    for (const auto& t : timings) {
        if (!t)
            continue;
        append_field(out.append("t="), t->start_time);
        write_line(out, " ", t->stop_time);
    }
    const session_attributes& a = attributes;
    write_groups(out, "group", a.groups);
    write_groups(out, "msid-semantic", a.msid_semantics);
    if (a.ice.lite)
        out.append("a=ice-lite\r\n");
    write_ice_credentials(out, a.ice.options, a.ice.ufrag, a.ice.pwd);
    write_others(out, a.other);
    write_direction_and_setup(out, a.direction, a.setup);
    write_fingerprint(out, a.fingerprint);
    for (const auto& m : media)
        if (m)
            write_media(out, *m);
    return out;
}

// Moves the connection used by most media up to the session level and drops the media lines that
// repeat it. Media with a different connection keep their own line, which overrides the session
// one.
session_description& session_description::consolidate_connections()
{
    const int32_t count = media.size();
    if (count == 0)
        return *this;
    if (count == 1) {
        if (is_single(media[0].get())) {
            // Replaces any session connection, which this media's own line overrode anyway. The
            // clear then removes the slot the move has emptied.
            connection = std::move(media[0]->connections[0]);
            media[0]->connections.clear();
        }
        return *this;
    }

    // A distinct connection and how many media use it. The pointer refers into the media list, so
    // it holds only until the connections there are moved or cleared.
    struct candidate_connection
    {
        const sdp::connection* value;
        int32_t count;
    };
    array<candidate_connection> shared;
    for (int32_t i = count; i-- > 0;) {
        const media_description* m = media[i].get();
        // A media block without a connection relies on the session one, and changing that would
        // change its address. The method stops here, and since this loop only reads, the
        // description is still untouched.
        if (!m || m->connections.empty())
            return *this;
        // Media with several connections take no part in the count and keep all their lines.
        if (!is_single(m))
            continue;
        const sdp::connection& c = *m->connections[0];
        bool counted = false;
        for (candidate_connection& entry : shared) {
            if (*entry.value == c) {
                ++entry.count;
                counted = true;
                break;
            }
        }
        if (!counted && !(m->line.port == text("0")) && !(c.address == text("0.0.0.0")))
            shared.push_back({&c, 1});
    }

    if (shared.empty()) {
        for (int32_t i = count; i-- > 0;) {
            media_description& m = *media[i];
            if (!is_single(&m))
                continue;
            // Only an object to fill is needed here; its old values do not matter, because the
            // fields are assigned below.
            if (!connection)
                connection = std::move(m.connections[0]);
            m.connections.clear();
        }
        // No single connection anywhere and none at the session level: there is no connection to set.
        if (!connection)
            return *this;
        connection->network_type.assign("IN");
        connection->address_type.assign("IP4");
        connection->address.assign("0.0.0.0");
        return *this;
    }

    int32_t best = 0;
    // The strict comparison keeps the earlier entry on a tie. As the entries were gathered from
    // the back, two media with different connections give the session that of the last one.
    for (int32_t i = 1; i < shared.size(); ++i)
        if (shared[i].count > shared[best].count)
            best = i;
    // A copy, because the loop below moves or clears the very connection the pointer refers to,
    // while still comparing against it.
    const sdp::connection chosen = *shared[best].value;
    // Emptied so that the first match below fills it; further matches are just cleared.
    connection.reset();
    for (int32_t i = count; i-- > 0;) {
        media_description& m = *media[i];
        if (!is_single(&m))
            continue;
        if (*m.connections[0] == chosen) {
            if (!connection)
                connection = std::move(m.connections[0]);
            m.connections.clear();
        } else if (m.line.port == text("0")) {
            // A block with port 0 carries no media, so it needs no line of its own even where its
            // connection differs.
            m.connections.clear();
        }
    }
    return *this;
}
} // namespace qor::sdp

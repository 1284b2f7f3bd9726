// Fuzzes what a peer's SDP reaches beyond the reader: the content type of every payload format, the ICE
// candidates, remote candidates and credentials, a check list formed against a fixed local list and carried
// over to a second one, and the dumps of it all.
#include "qor_fuzz_support.h"

#include "protocols/qor_net_ice.h"
#include "protocols/qor_sdp.h"

#include <cstdint>

namespace
{
namespace ice = qor::network::ice;
namespace sdp = qor::sdp;
using text = qor::array_const_ref<char>;

// Builds one entry of the fixed local list. A null base leaves the related address unset. The
// priority and foundation are computed last because they derive from the fields set before them.
ice::ref<ice::candidate> local_candidate(ice::candidate_type type, const char* numeric, uint16_t port,
                                         int32_t component, const ice::ref<ice::candidate>& base)
{
    ice::ref<ice::candidate> c = ice::candidate::create();
    c->type = type;
    c->component = component;
    ice::parse_numeric_address(c->address, numeric);
    c->address.port = port;
    c->base = base;
    if (base)
        c->related_address = base->address;
    // Every candidate passes the same preference, so their priorities differ only through their
    // other fields.
    c->priority = c->compute_priority(65535);
    c->foundation = c->compute_foundation();
    return c;
}

// Hosts for RTP and RTCP over IPv4 and IPv6, a server-reflexive candidate on the first and a relayed one.
const ice::candidate_list& local_candidates()
{
    // Built on the first call and shared by all later inputs. The list is const, but its entries
    // are references, so a change to a candidate would carry over into the next input.
    static const ice::candidate_list list = [] {
        ice::candidate_list out;
        const ice::ref<ice::candidate> host = local_candidate(ice::candidate_type::host, "192.0.2.1", 5000, 1, nullptr);
        out.push_back(host);
        out.push_back(local_candidate(ice::candidate_type::host, "192.0.2.1", 5001, 2, nullptr));
        out.push_back(local_candidate(ice::candidate_type::host, "2001:db8::1", 5000, 1, nullptr));
        out.push_back(local_candidate(ice::candidate_type::server_reflexive, "198.51.100.7", 40000, 1, host));
        out.push_back(local_candidate(ice::candidate_type::relayed, "203.0.113.5", 50000, 1, nullptr));
        return out;
    }();
    return list;
}

// Writes the whole state as XML and each pair as text. Only emptiness is checked; the point is
// that the writers cope with whatever the peer's values produced.
void dump(const ice::check_list& list, const ice::candidate_list& remote, const ice::pair_list& valid,
          const ice::credentials& credentials)
{
    qor::xml::tree document(qor::stable_string::intern("IceState"));
    list.to_xml(document["CheckList"]);
    valid.valid_list_to_xml(document["ValidList"]);
    credentials.to_xml(document["Credentials"]);
    for (const auto& c : remote)
        c->to_xml(document["RemoteCandidates"].children.add(qor::stable_string::intern("Candidate")), true);
    QOR_FUZZ_CHECK(!document.to_pretty_string(2, 0, true).empty());
    for (const auto& p : list.pairs)
        QOR_FUZZ_CHECK(!p->to_string(1).empty());
}

// Takes one media section from its attributes to two check lists and their dumps. The session is
// needed only for its own ICE attributes.
void media_state(const sdp::session_description& d, const sdp::media_description& m)
{
    for (const qor::string& format : m.line.formats)
        sdp::payload_content_type(format, m);

    ice::candidate_list remote;
    remote.assign_from_sdp(m.attributes.ice.candidates);
    // Runs before the redundant candidates are removed, so that every accepted one is checked.
    // Each must be in range and survive being written to SDP and read back with the same priority
    // and address.
    for (const auto& c : remote) {
        QOR_FUZZ_CHECK(c->component >= 1 && c->component <= 256 && c->priority >= 1);
        sdp::candidate written;
        c->to_sdp(written);
        ice::ref<ice::candidate> back = ice::candidate::create();
        QOR_FUZZ_CHECK(back->from_sdp(written));
        QOR_FUZZ_CHECK(back->priority == c->priority && back->address == c->address);
    }
    remote.remove_redundant();
    remote.find_default(1, ice::default_candidate_merits());
    ice::remote_candidate_list remote_candidates;
    remote_candidates.assign_from_sdp(m.attributes.ice.remote_candidates);
    ice::credentials credentials;
    // ICE credentials can stand in the media section or at session level, so both are passed.
    credentials.from_sdp(m.attributes.ice, d.attributes.ice);

    ice::check_list list;
    list.pairs = ice::form_check_list(local_candidates(), remote, ice::role::controlling);
    list.pairs.unfreeze_first_of_each_foundation();
    ice::pair_list valid;
    // Without a usable remote candidate there may be no pair at all; the valid list then stays
    // empty and the rest still runs.
    if (!list.pairs.empty()) {
        list.pairs[0]->state = ice::pair_state::succeeded;
        valid.push_back(list.pairs[0]);
        // Plays the outcome of a successful check: the valid list holds the checked pair and a
        // second one of the same candidates that names the first as its generating pair.
        valid.push_back(
            ice::candidate_pair::create(list.pairs[0]->local, list.pairs[0]->remote, ice::role::controlling));
        valid[1]->generating_pair = list.pairs[0];
    }
    // Pairs must come in descending priority, equal neighbours allowed. Starting at 1 lets lists
    // of no pair or one pair pass.
    for (int32_t i = 1; i < list.pairs.size(); ++i)
        QOR_FUZZ_CHECK(list.pairs[i - 1]->priority >= list.pairs[i]->priority);
    ice::check_list renewed;
    renewed.pairs = ice::form_check_list(local_candidates(), remote, ice::role::controlled);
    // Needs the states and the valid list set above, since these are what the second list takes
    // over.
    renewed.pairs.inherit_states(valid, list.pairs, ice::pair_state::frozen);
    // The list was formed as controlled. Pair priorities depend on the role, so switching to
    // controlling means computing them again.
    renewed.recompute_priorities(ice::role::controlling);
    dump(list, remote, valid, credentials);
    dump(renewed, remote, valid, credentials);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The shift binds first, so the limit is 65536 bytes and an input of exactly that size still
    // runs.
    if (size > 1 << 16)
        return 0;
    sdp::session_description d;
    if (!sdp::parse(d, qor_fuzz::as_text(data, size)))
        return 0;
    for (const auto& m : d.media)
        if (m)
            media_state(d, *m);
    return 0;
}

#include "sip/qor_net_sip_layer_message.h"

#include "sip/qor_net_sip_layer_message_names.h"

#include "core/qor_block_cache.h"
#include "text/qor_xml_tree_carving.h"

namespace qor::network::sip::layer::message
{
namespace
{
using view = array_const_ref<char>;

// Code, phrase and the next hop's four; the five copied headers and a Timestamp or a header the caller adds.
constexpr int32_t response_attributes = 6;
constexpr int32_t response_headers = 6;

void copy_attribute(xml::tree& to, const xml::tree& from, const stable_string& key)
{
    to.attributes[key] = from.attributes.get(key).value;
}

// The value of a parameter the Via has, or null.
const stable_string* via_param(const xml::attribute_map& params, const stable_string& key)
{
    const int32_t index = params.find_index(key);
    return index < params.size() ? &params.at(index).value : nullptr;
}
} // namespace

auto_ptr<xml::tree> create_response(view code, view phrase, const xml::tree& request)
{
    const names::table& n = names::get();
    // Mostly sent and dropped whole: its elements and lists share a few slabs.
    const xml::tree_carving carving;
    auto_ptr<xml::tree> response(new xml::tree(n.response));
    // Room for all its attributes and headers in the carved first storage.
    response->attributes.reserve(response_attributes);
    // Codes and phrases recur: the thread's cache serves them without the pool.
    response->attributes[n.code] = names::intern(code);
    response->attributes[n.phrase] = names::intern(phrase);
    const stable_string& transport = request.attributes.get(n.transport).value;
    const xml::tree* via = names::top_via(request);
    if (via && transport.view() == view("udp")) {
        // Over an unreliable transport the response follows the top Via (RFC 3261 section 18.2.2, RFC 3581).
        const xml::attribute_map& params = via->children.get(n.params).attributes;
        const stable_string* host = via_param(params, n.maddr);
        if (!host)
            host = via_param(params, n.received);
        response->attributes[n.host] = host ? *host : via->attributes.get(n.host).value;
        const stable_string* port = via_param(params, n.rport);
        if (!port)
            port = via_param(via->attributes, n.port);
        response->attributes[n.port] = port ? *port : n.default_port;
    } else {
        copy_attribute(*response, request, n.host_name);
        copy_attribute(*response, request, n.host);
        copy_attribute(*response, request, n.port);
    }
    response->attributes[n.transport] = transport;
    xml::tree& headers = response->children.add(n.headers);
    headers.children.reserve(response_headers);
    for (const stable_string* name : {&n.from, &n.call_id_header, &n.cseq, &n.via_list, &n.to})
        names::copy_header(headers, request, *name);
    return response;
}

auto_ptr<xml::tree> create_trying_response(const xml::tree& request)
{
    const names::table& n = names::get();
    auto_ptr<xml::tree> response = create_response("100", "Trying", request);
    names::copy_header(response->children[0], request, n.timestamp);
    return response;
}

auto_ptr<xml::tree> create_ack(const xml::tree& invite, const xml::tree& response)
{
    const names::table& n = names::get();
    auto_ptr<xml::tree> ack(new xml::tree(n.request));
    ack->attributes[n.method] = n.ack;
    ack->attributes[n.version] = n.sip_version;
    copy_attribute(*ack, invite, n.host);
    copy_attribute(*ack, invite, n.port);
    const stable_string& transport = invite.attributes.get(n.transport).value;
    ack->attributes[n.transport] = transport.empty() ? response.attributes.get(n.transport).value : transport;
    xml::tree& headers = ack->children.add(n.headers);
    headers.children.add(n.max_forwards, n.default_max_forwards);
    names::copy_header(headers, invite, n.call_id_header);
    names::copy_header(headers, invite, n.from);
    copy_attribute(*ack, invite, n.uri);
    // The peer's tag is in the response's To.
    names::copy_header(headers, response, n.to);
    xml::tree& vias = headers.children.add(n.via_list);
    if (const xml::tree* via = names::top_via(invite))
        vias.children.add(*via);
    const xml::tree& invite_headers = invite.children.get(n.headers);
    const int32_t cseq = invite_headers.children.find_next(n.cseq, -1);
    if (cseq >= 0)
        headers.children.add(invite_headers.children[cseq]).attributes[n.method] = n.ack;
    names::copy_header(headers, invite, n.route_list);
    return ack;
}
} // namespace qor::network::sip::layer::message

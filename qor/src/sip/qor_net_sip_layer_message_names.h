// The element and attribute names of SIP message trees, interned once for the parsers, writers and builders.
#pragma once

#include "core/qor_stable_string.h"
#include "text/qor_xml_tree.h"

namespace qor::network::sip::layer::message::names
{
struct table
{
    stable_string request = stable_string::intern("Request");
    stable_string response = stable_string::intern("Response");
    stable_string headers = stable_string::intern("Headers");
    stable_string body = stable_string::intern("Body");
    stable_string params = stable_string::intern("Params");
    stable_string method = stable_string::intern("method");
    stable_string uri = stable_string::intern("uri");
    stable_string version = stable_string::intern("version");
    stable_string code = stable_string::intern("code");
    stable_string phrase = stable_string::intern("phrase");
    stable_string via_list = stable_string::intern("Via-List");
    stable_string via = stable_string::intern("Via");
    stable_string protocol = stable_string::intern("protocol");
    stable_string transport = stable_string::intern("transport");
    stable_string host = stable_string::intern("host");
    stable_string port = stable_string::intern("port");
    stable_string received = stable_string::intern("received");
    stable_string display_name = stable_string::intern("display-name");
    stable_string uri_element = stable_string::intern("Uri");
    stable_string scheme = stable_string::intern("scheme");
    stable_string user = stable_string::intern("user");
    stable_string password = stable_string::intern("password");
    stable_string uri_headers = stable_string::intern("Headers");
    stable_string user_params = stable_string::intern("UserParams");
    stable_string sip = stable_string::intern("sip");
    stable_string sips = stable_string::intern("sips");
    stable_string tel = stable_string::intern("tel");
    stable_string cseq = stable_string::intern("CSeq");
    stable_string rack = stable_string::intern("RAck");
    stable_string rseq = stable_string::intern("rseq");
    stable_string cseq_attribute = stable_string::intern("cseq");
    stable_string content_length = stable_string::intern("Content-Length");
    stable_string type = stable_string::intern("type");
    stable_string package = stable_string::intern("package");
    stable_string state = stable_string::intern("state");
    stable_string call_id = stable_string::intern("call-id");
    stable_string seconds = stable_string::intern("seconds");
    stable_string reason_list = stable_string::intern("Reason-List");
    stable_string reason = stable_string::intern("Reason");
    stable_string call_info_list = stable_string::intern("Call-Info-List");
    stable_string call_info = stable_string::intern("Call-Info");
    stable_string retry_after = stable_string::intern("Retry-After");
    stable_string replaces = stable_string::intern("Replaces");
    stable_string authentication_info = stable_string::intern("Authentication-Info");
    stable_string host_name = stable_string::intern("host-name");
    stable_string maddr = stable_string::intern("maddr");
    stable_string rport = stable_string::intern("rport");
    stable_string from = stable_string::intern("From");
    stable_string to = stable_string::intern("To");
    stable_string call_id_header = stable_string::intern("Call-ID");
    stable_string route_list = stable_string::intern("Route-List");
    stable_string max_forwards = stable_string::intern("Max-Forwards");
    stable_string timestamp = stable_string::intern("Timestamp");
    stable_string ack = stable_string::intern("ACK");
    stable_string sip_version = stable_string::intern("SIP/2.0");
    stable_string default_port = stable_string::intern("5060");
    stable_string default_max_forwards = stable_string::intern("70");
    stable_string branch = stable_string::intern("branch");
    stable_string tag = stable_string::intern("tag");
    stable_string dns_srv_name = stable_string::intern("dns-srv-name");
    stable_string this_field_was = stable_string::intern("this-field-was");
    stable_string missing = stable_string::intern("missing");
};

// Made on first use.
const table& get();

// The first child of that name, appended when there is none; the interned name is shared.
inline xml::tree& child(xml::tree& parent, const stable_string& name)
{
    const int32_t index = parent.children.find_next(name, -1);
    return index >= 0 ? parent.children[index] : parent.children.add(name);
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

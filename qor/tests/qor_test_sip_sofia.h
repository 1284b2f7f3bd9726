// The differential check against the comparison SIP parser: the fields that both parsers must agree on.
//
// Left out where our rules differ on purpose: a start line that does not begin with "SIP" is a request
// ("XYZ/1.0 200 OK"); a name-addr header keeps only its first item; the Request-URI, like every URI
// text, is kept as written, so URIs are compared after the comparison parser has rewritten both forms; a
// Contact of "*" gives no "Contact-List"; the top Via's "received" is held without brackets.
#pragma once

#include "qor_test_sip.h"

#include <sofia-sip/msg.h>
#include <sofia-sip/sip.h>
#include <sofia-sip/sip_header.h>
#include <sofia-sip/url.h>

#include <string>
#include <vector>

namespace qor_test::sip
{
struct comparison
{
    bool ours = false;
    bool theirs = false;
    // Each field on which the two disagree, as "field: ours | theirs".
    std::vector<std::string> differences;
};

namespace hidden
{
inline std::string text(const char* s)
{
    return s ? s : "";
}

inline std::string text(const qor::stable_string& s)
{
    return std::string(s.data(), size_t(s.size()));
}

// The comparison parser's own rendering of a URL.
inline std::string rendered(const url_t* url)
{
    char buffer[4096];
    const issize_t n = url_e(buffer, sizeof buffer, url);
    return n < 0 || size_t(n) >= sizeof buffer ? "<unrenderable>" : std::string(buffer, size_t(n));
}

// Our URI text as the comparison parser renders it.
inline std::string rendered(const std::string& uri)
{
    std::string copy = uri;
    url_t url[1];
    if (url_d(url, copy.data()) < 0)
        return "<refused: " + uri + ">";
    return rendered(url);
}

inline const qor::xml::tree& path(const qor::xml::tree& t, std::initializer_list<const char*> names)
{
    const qor::xml::tree* at = &t;
    for (const char* n : names)
        at = &at->children.get(n);
    return *at;
}

inline std::string attribute(const qor::xml::tree& t, const char* key)
{
    return text(t.attributes.get(key).value);
}
} // namespace hidden

// The fields of our tree (null: we refused the message) against what the comparison parser reads from the wire.
inline comparison compare_tree_with_sofia(const qor::xml::tree* tree, const std::string& wire)
{
    using hidden::attribute;
    using hidden::path;
    using hidden::rendered;
    using hidden::text;
    comparison result;
    result.ours = tree != nullptr;
    msg_t* msg = msg_make(sip_default_mclass(), 0, wire.data(), ssize_t(wire.size()));
    const sip_t* sip = msg ? sip_object(msg) : nullptr;
    result.theirs = sip && !msg_has_error(msg) && (sip->sip_request || sip->sip_status);
    if (!result.ours || !result.theirs) {
        if (msg)
            msg_destroy(msg);
        return result;
    }
    auto check = [&](const std::string& field, const std::string& ours, const std::string& theirs) {
        if (ours != theirs)
            result.differences.push_back(field + ": " + ours + " | " + theirs);
    };
    const qor::xml::tree& headers = tree->children.get("Headers");
    if (sip->sip_request) {
        check("method", attribute(*tree, "method"), text(sip->sip_request->rq_method_name));
        check("Request-URI", rendered(attribute(*tree, "uri")), rendered(sip->sip_request->rq_url));
    } else {
        check("status", attribute(*tree, "code"), std::to_string(sip->sip_status->st_status));
    }
    check("Call-ID", text(headers.children.get("Call-ID").text), sip->sip_call_id ? text(sip->sip_call_id->i_id) : "");
    const qor::xml::tree& cseq = headers.children.get("CSeq");
    check("CSeq", text(cseq.text) + " " + attribute(cseq, "method"),
          sip->sip_cseq ? std::to_string(sip->sip_cseq->cs_seq) + " " + text(sip->sip_cseq->cs_method_name) : " ");
    const qor::xml::tree& via = path(headers, {"Via-List", "Via"});
    if (sip->sip_via) {
        check("Via host", attribute(via, "host"), text(sip->sip_via->v_host));
        check("Via port", attribute(via, "port"), text(sip->sip_via->v_port));
        check("Via branch", attribute(via.children.get("Params"), "branch"), text(sip->sip_via->v_branch));
        std::string received = text(sip->sip_via->v_received);
        if (received.size() >= 2 && received.front() == '[' && received.back() == ']')
            received = received.substr(1, received.size() - 2);
        check("Via received", attribute(via.children.get("Params"), "received"), received);
    } else {
        check("Via", hidden::text(via.name), "");
    }
    for (const auto& [name, header] : {std::pair{"From", sip->sip_from}, std::pair{"To", sip->sip_to}}) {
        const qor::xml::tree& address = headers.children.get(name);
        check(std::string(name) + " URI", address.name.empty() ? "" : rendered(attribute(address, "uri")),
              header ? rendered(header->a_url) : "");
        check(std::string(name) + " tag", attribute(address.children.get("Params"), "tag"),
              header ? text(header->a_tag) : "");
    }
    std::string ours_contacts;
    for (const qor::xml::tree& contact : headers.children.get("Contact-List").children)
        ours_contacts += rendered(attribute(contact, "uri")) + " ";
    std::string theirs_contacts;
    for (const sip_contact_t* m = sip->sip_contact; m; m = m->m_next)
        if (!(m->m_url->url_type == url_any))
            theirs_contacts += rendered(m->m_url) + " ";
    check("Contact URIs", ours_contacts, theirs_contacts);
    const std::string body = text(tree->children.get("Body").text);
    check("body", body,
          sip->sip_payload ? std::string(sip->sip_payload->pl_data, sip->sip_payload->pl_len) : std::string());
    msg_destroy(msg);
    return result;
}

// Both parsers on the same wire; ours must find exactly one message.
inline comparison compare_with_sofia(const std::string& wire)
{
    auto messages = read_messages(wire);
    return compare_tree_with_sofia(messages.size() == 1 && messages[0]->tree ? messages[0]->tree.get() : nullptr, wire);
}
} // namespace qor_test::sip

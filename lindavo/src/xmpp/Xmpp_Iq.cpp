/*
 * Builds and matches the `iq` stanzas of an account: it numbers our requests, writes them, decides
 * whether an answer counts, and fills the replies to requests that came in. Iq::send lets the
 * derived request add its payload, remembers the `to` that was chosen and hands the element to the
 * account; answeredBy later compares the answer's sender with that remembered name, so send must
 * have run first. Replies take their addresses and id from the request they answer. JIDs are split
 * and joined here as well, and Disco answers service discovery with these parts.
 */
#include "xmpp/Xmpp_Iq.h"

#include "text/qor_xml_tree_carving.h"
#include "xmpp/Xmpp.h"

#include <atomic>

namespace Xmpp
{
namespace
{
// One row for each StanzaError, found by its numeric value, so a new condition must go in at the
// same position in the enum and in the table. Gone is 4, for example, and row 4 holds "gone" with
// the type "modify".
struct ConditionEntry
{
    const char* condition;
    const char* type;
};
constexpr ConditionEntry conditions[] = {
    {"bad-request", "modify"},
    {"conflict", "cancel"},
    {"feature-not-implemented", "cancel"},
    {"forbidden", "auth"},
    {"gone", "modify"},
    {"internal-server-error", "wait"},
    {"item-not-found", "cancel"},
    {"jid-malformed", "modify"},
    {"not-acceptable", "modify"},
    {"not-allowed", "cancel"},
    {"not-authorized", "auth"},
    {"payment-required", "auth"},
    {"recipient-unavailable", "wait"},
    {"redirect", "modify"},
    {"registration-required", "auth"},
    {"remote-server-not-found", "cancel"},
    {"remote-server-timeout", "wait"},
    {"resource-constraint", "wait"},
    {"service-unavailable", "cancel"},
    {"subscription-required", "auth"},
    {"undefined-condition", "cancel"},
    {"unexpected-request", "wait"},
};

const ConditionEntry& entryOf(StanzaError error) noexcept
{
    const int32_t index = int32_t(error);
    // A value outside the table is read as UndefinedCondition, so the reference returned is to a
    // real row whatever number was cast to the enum.
    return conditions[index >= 0 && index < int32_t(std::size(conditions)) ? index
                                                                           : int32_t(StanzaError::UndefinedCondition)];
}

// The ids of all accounts of the process; never reset.
std::atomic<uint32_t> nextIqId{1};

// Gathers the digits from last to first and writes them back in reverse: 305 is collected as 5, 0,
// 3 and comes out as "305". The largest uint32_t has ten digits, which the buffer of twelve holds,
// and the do loop gives "0" for zero.
qor::string decimal(uint32_t value)
{
    char digits[12];
    int32_t n = 0;
    do {
        digits[n++] = char('0' + value % 10);
        value /= 10;
    } while (value != 0);
    qor::string out;
    while (n > 0)
        out.push_back(digits[--n]);
    return out;
}

int32_t indexOf(qor::array_const_ref<char> text, char c, int32_t from = 0) noexcept
{
    for (int32_t i = from; i < text.size(); ++i)
        if (text[i] == c)
            return i;
    return -1;
}

bool sameJid(const Jid& a, const Jid& b) noexcept
{
    using view = qor::array_const_ref<char>;
    return view::equals_nocase(a.node, b.node) && view::equals_nocase(a.domain, b.domain) &&
           view(a.resource) == view(b.resource);
}

// The names every request and reply carries, made once: the pool's lookup would cost more than the building.
struct IqNames
{
    static const IqNames& get()
    {
        // Built at the first call and not at program start, so the names do not depend on the
        // order in which static objects of other sources are initialised.
        static const IqNames names;
        return names;
    }
    const qor::stable_string iq = qor::stable_string::permanent("iq");
    const qor::stable_string id = qor::stable_string::permanent("id");
    const qor::stable_string type = qor::stable_string::permanent("type");
    const qor::stable_string from = qor::stable_string::permanent("from");
    const qor::stable_string to = qor::stable_string::permanent("to");
    const qor::stable_string setType = qor::stable_string::permanent("set");
    const qor::stable_string getType = qor::stable_string::permanent("get");
    const qor::stable_string resultType = qor::stable_string::permanent("result");
    const qor::stable_string errorType = qor::stable_string::permanent("error");
};

void fillReply(qor::xml::tree& reply, const qor::xml::tree& request, const Shared& account,
               qor::array_const_ref<char> type)
{
    const IqNames& n = IqNames::get();
    reply.name = n.iq;
    const qor::stable_string& to = request.attributes.get("to").value;
    if (!to.empty())
        reply.attributes[n.from].value = to;
    else if (!account.mOwnJid.empty())
        reply.attributes[n.from].value = qor::stable_string::intern(account.mOwnJid.full());
    const qor::stable_string& from = request.attributes.get("from").value;
    if (!from.empty())
        reply.attributes[n.to].value = from;
    reply.attributes[n.id].value = request.attributes.get("id").value;
    reply.attributes[n.type].value = type == qor::array_const_ref<char>("result")  ? n.resultType
                                     : type == qor::array_const_ref<char>("error") ? n.errorType
                                                                                   : qor::stable_string::intern(type);
}
} // namespace

Jid Jid::parse(qor::array_const_ref<char> text)
{
    Jid out;
    const int32_t slash = indexOf(text, '/');
    const int32_t bareEnd = slash < 0 ? text.size() : slash;
    if (slash >= 0 && slash + 1 < text.size())
        out.resource.assign(text.slice(slash + 1));
    const int32_t at = indexOf(text.slice(0, bareEnd), '@');
    const int32_t nodeEnd = at < 0 ? bareEnd : at;
    const int32_t colon = indexOf(text, ':');
    // A colon ends a scheme only when it stands before the end of the node; one in the domain or
    // the resource stays part of it.
    const int32_t nodeStart = colon >= 0 && colon < nodeEnd ? colon + 1 : 0;
    out.node.assign(text.slice(nodeStart, nodeEnd - nodeStart));
    if (at >= 0 && at + 1 < bareEnd)
        out.domain.assign(text.slice(at + 1, bareEnd - at - 1));
    return out;
}

qor::string Jid::toString(qor::array_const_ref<char> withResource) const
{
    qor::string out(node);
    out.push_back('@').append(domain);
    if (!withResource.empty())
        out.push_back('/').append(withResource);
    return out;
}

qor::array_const_ref<char> stanzaErrorCondition(StanzaError error) noexcept
{
    return entryOf(error).condition;
}

qor::array_const_ref<char> stanzaErrorType(StanzaError error) noexcept
{
    return entryOf(error).type;
}

void fillResultReply(qor::xml::tree& reply, const qor::xml::tree& request, const Shared& account)
{
    fillReply(reply, request, account, "result");
}

void fillErrorReply(qor::xml::tree& reply, const qor::xml::tree& request, StanzaError error, const Shared& account)
{
    fillReply(reply, request, account, "error");
    qor::xml::tree& e = reply.children.add(qor::stable_string::intern("error"));
    e.attributes.set("type", qor::stable_string::intern(stanzaErrorType(error)));
    e.children.add(qor::stable_string::intern(stanzaErrorCondition(error)))
        .attributes.set("xmlns", qor::stable_string::intern(Ns::stanzas));
}

Iq::Iq(int32_t requestKind) : id(decimal(nextIqId.fetch_add(1))), kind(requestKind) {}

Iq::~Iq() = default;

void Iq::send(Shared& account)
{
    const IqNames& n = IqNames::get();
    qor::xml::tree iq;
    {
        // The request is dropped once written: its parts share a few slabs, and its id, which no other
        // request repeats, stays out of the pool.
        const qor::xml::tree_carving carving;
        iq.name = n.iq;
        // The element is fresh, so neither key can be there yet.
        iq.attributes.append_absent(qor::stable_string(n.id), qor::stable_string::unshared(id));
        iq.attributes.append_absent(qor::stable_string(n.type),
                                    qor::stable_string(kind == set ? n.setType : n.getType));
        fillRequest(iq, account);
    }
    // Read back only now, because fillRequest is what sets `to`. It stays empty for a request
    // without one, which answeredBy treats apart.
    mTo.assign(iq.attributes.get("to").value);
    account.sendStanza(iq);
}

bool Iq::answeredBy(const qor::xml::tree& answer, const Shared& account) const
{
    const qor::array_const_ref<char> from = answer.attributes.get("from").value;
    // The usual answer names its sender as the request named it, which needs no parsing.
    if (!mTo.empty())
        return !from.empty() && (from == qor::array_const_ref<char>(mTo) || sameJid(Jid::parse(from), Jid::parse(mTo)));
    if (from.empty())
        return true;
    const Jid sender = Jid::parse(from);
    // For a request without `to`, a sender with a resource is a client and not the server, so even
    // another resource of the own account is refused.
    if (!sender.resource.empty())
        return false;
    using view = qor::array_const_ref<char>;
    // Before binding the own JID is the account's.
    const Jid& own = account.mOwnJid;
    // Both choices hang on the own domain, so node and domain come from the same source and are
    // not mixed from the settings and the bound JID.
    const view domain = own.domain.empty() ? view(account.settings().domain) : view(own.domain);
    const view node = own.domain.empty() ? view(account.settings().username) : view(own.node);
    // A bare domain parses as a node without a domain.
    if (sender.domain.empty())
        return view::equals_nocase(sender.node, domain);
    return view::equals_nocase(sender.node, node) && view::equals_nocase(sender.domain, domain);
}

Service::~Service() = default;

bool Disco::handleIq(qor::xml::tree& request)
{
    // Only a `get` whose first child is the discovery query is taken; for anything else false is
    // returned before a reply is begun.
    if (request.attributes.get("type").value.view() != qor::array_const_ref<char>("get") || request.children.empty() ||
        request.children[0].name.view() != qor::array_const_ref<char>("disco:query"))
        return false;
    qor::xml::tree reply;
    fillResultReply(reply, request, *mAccount);
    qor::xml::tree& query = reply.children.add(qor::stable_string::intern("disco:query"));
    query.attributes.set("xmlns:disco", qor::stable_string::intern(Ns::discoInfo));
    qor::xml::tree& identity = query.children.add(qor::stable_string::intern("disco:identity"));
    identity.attributes.set("category", qor::stable_string::intern("client"));
    identity.attributes.set("type", qor::stable_string::intern("phone"));
    identity.attributes.set("name", qor::stable_string::intern("Tessaron"));
    query.children.add(qor::stable_string::intern("disco:feature"))
        .attributes.set("var", qor::stable_string::intern(Ns::discoInfo));
    query.children.add(qor::stable_string::intern("disco:feature"))
        .attributes.set("var", qor::stable_string::intern(Ns::receipts));
    // A reply awaits no answer, so it goes out as a plain stanza and not through sendIq.
    mAccount->sendStanza(reply);
    return true;
}
} // namespace Xmpp

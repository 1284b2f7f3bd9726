#include "sipua/Sip_Shared.h"

#include <utility>

namespace Sip
{
namespace
{
using qor::array_const_ref;
using qor::stable_string;
using qor::string;
using qor::xml::tree;

const array_const_ref<char> anyCallId = "*";

// The member under the key, taken out of the map; null when there is none.
qor::auto_ptr<Shared::AuthMember> takeMember(Shared::AuthMembers& members, array_const_ref<char> key)
{
    const int32_t index = members.find_index(key);
    if (index == members.size())
        return {};
    qor::auto_ptr<Shared::AuthMember> member = std::move(members.at(index).value);
    members.erase(index);
    return member;
}

string inviteKey(const tree& headers)
{
    string key(headers.children.get("Call-ID").text);
    key.append("+").append(headers.children.get("CSeq").text);
    return key;
}
} // namespace

Shared::AuthMember::AuthMember(int32_t memberKind, const Settings& accountSettings, array_const_ref<char> logOrigin)
    : kind(memberKind), settings(&accountSettings), origin(logOrigin)
{
    if (accountSettings.optional.interopVariant == Settings::InteropVariant::IpMultimediaSubsystem) {
        qor::auto_ptr<Entry> entry(new Entry);
        entry->authentication.reset(new AuthenticationDigest(kind, accountSettings, origin));
        entries.set(stable_string::intern("Digest"), std::move(entry));
    }
}

void Shared::AuthMember::authorize(tree& message)
{
    for (auto& entry : entries)
        entry.value->authentication->authorize(message);
}

void Shared::AuthMember::authorized(const tree& response)
{
    for (auto& entry : entries)
        entry.value->authentication->authorized(response);
}

bool Shared::AuthMember::handleUnauthorized(const tree& request, tree& response)
{
    tree& list = response["Headers"][kind == 1 ? "Proxy-Authenticate-List" : "WWW-Authenticate-List"];
    for (auto& entry : entries)
        entry.value->pending.clear();
    for (tree& challenge : list.children) {
        qor::small_string_map_entry& scheme = challenge.attributes["method"];
        auto* found = entries.find_entry(scheme.value);
        if (!found) {
            if (!array_const_ref<char>::equals_nocase(scheme.value, "Digest"))
                continue;
            qor::auto_ptr<Entry> entry(new Entry);
            entry->authentication.reset(new AuthenticationDigest(kind, *settings, origin));
            entries.set(scheme.value, std::move(entry));
            found = entries.find_entry(scheme.value);
        }
        found->value->pending.push_back(&challenge["Params"]);
    }
    bool again = false;
    for (auto& entry : entries) {
        if (!entry.value->pending.empty() &&
            entry.value->authentication->handleChallenges(request, entry.value->pending))
            again = true;
        // The challenges live in the response, which the caller keeps only for this answer.
        entry.value->pending.clear();
    }
    return again;
}

array_const_ref<char> Shared::authIdOf(const tree& message)
{
    enter("Sip::Shared::authIdOf");
    return message.children.get("Headers").children.get("Call-ID").text;
}

void Shared::messageAuthenticate(tree& message)
{
    enter("Sip::Shared::messageAuthenticate");
    const bool request = message.name == array_const_ref<char>("Request");
    const array_const_ref<char> method = message.attributes.get("method").value;
    const bool invite = request && method == array_const_ref<char>("INVITE");
    const bool ack = request && method == array_const_ref<char>("ACK");
    tree& headers = message["Headers"];
    if (ack) {
        if (const auto* saved = mInviteCredentials.find_entry(inviteKey(headers))) {
            for (const char* name : {"Authorization-List", "Proxy-Authorization-List"}) {
                const int32_t at = saved->value->children.find_next(name, -1);
                if (at >= 0)
                    headers[name] = saved->value->children[at];
            }
        }
        return;
    }
    const string id(authIdOf(message));
    for (AuthMembers* members : {&mWwwAuthMembers, &mProxyAuthMembers}) {
        if (auto* member = members->find_entry(id)) {
            member->value->authorize(message);
        } else if (request) {
            qor::auto_ptr<AuthMember> adopted = takeMember(*members, anyCallId);
            if (adopted) {
                adopted->authorize(message);
                members->set(id, std::move(adopted));
            }
        }
    }
    if (invite && mSettings.optional.sendAuthenticationPreemptively) {
        qor::auto_ptr<tree> saved(new tree(stable_string::intern("Headers")));
        for (const char* name : {"Authorization-List", "Proxy-Authorization-List"}) {
            const int32_t at = headers.children.find_next(name, -1);
            if (at >= 0)
                saved->children.add(headers.children[at]);
        }
        if (!saved->children.empty())
            mInviteCredentials.set(inviteKey(headers), std::move(saved));
    }
    authMemberChanged();
}

void Shared::authMemberChanged()
{
    enter("Sip::Shared::authMemberChanged");
    if (mSettings.optional.interopVariant == Settings::InteropVariant::IpMultimediaSubsystem &&
        !mWwwAuthMembers.contains(anyCallId))
        mWwwAuthMembers.set(anyCallId, qor::auto_ptr<AuthMember>(new AuthMember(0, mSettings, mCorrelationId)));
}

void Shared::authorizedHandler(const tree& request, const tree& response)
{
    enter("Sip::Shared::authorizedHandler");
    const string id(authIdOf(request));
    for (AuthMembers* members : {&mWwwAuthMembers, &mProxyAuthMembers}) {
        qor::auto_ptr<AuthMember> member = takeMember(*members, id);
        if (member && mSettings.optional.sendAuthenticationPreemptively) {
            member->authorized(response);
            members->set(anyCallId, std::move(member));
        }
    }
    authMemberChanged();
}

bool Shared::unauthorizedHandler(const tree& request, tree& response)
{
    enter("Sip::Shared::unauthorizedHandler");
    const string id(authIdOf(request));
    const bool server = response.attributes.get("code").value == array_const_ref<char>("401");
    AuthMembers& members = server ? mWwwAuthMembers : mProxyAuthMembers;
    auto* found = members.find_entry(id);
    if (!found) {
        members.set(id, qor::auto_ptr<AuthMember>(new AuthMember(server ? 0 : 1, mSettings, mCorrelationId)));
        if (server)
            authMemberChanged();
        found = members.find_entry(id);
    }
    return found->value->handleUnauthorized(request, response);
}

void Shared::dropAuthMembers()
{
    enter("Sip::Shared::dropAuthMembers");
    mWwwAuthMembers.clear();
    mProxyAuthMembers.clear();
    authMemberChanged();
}
} // namespace Sip

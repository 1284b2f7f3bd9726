#include "Account/Registrator_Account.h"
#include "Messaging/Messaging_Gateways.h"
#include "OAuth/OAuth_AccountManager.h"
#include "core/qor_format.h"
#include "text/qor_uri.h"

namespace Softphone::Messaging
{
namespace
{
using view = qor::array_const_ref<char>;

// The gateway's web domain: the account's host without a leading "sip.", lower-cased.
qor::string domainOf(const Registrator::Account& account)
{
    qor::string host = account.host.host_text();
    if (view::begins_with_nocase(host, "sip."))
        host = qor::string(view(host).slice(4));
    for (char* c = host.data(); c != host.data() + host.size(); ++c)
        if (*c >= 'A' && *c <= 'Z')
            *c = char(*c - 'A' + 'a');
    return host;
}
} // namespace

namespace OutgoingTransport
{
namespace Gateway
{
qor::string recipientText(const Base& transport, TransportHost& host)
{
    const MessagePointer& message = transport.currentMessage();
    if (!message || transport.pendingRecipients().empty())
        return {};
    return Http::rewriteRecipientNumber(host, message->accountId, transport.pendingRecipients()[0].address);
}

qor::string messageText(const Base& transport)
{
    const MessagePointer& message = transport.currentMessage();
    return message ? qor::string(message->attributes.text("body")) : qor::string();
}

void appendField(qor::string& out, view name, view value)
{
    if (!out.empty() && out[out.size() - 1] != '?')
        out.push_back('&');
    out.append(name);
    out.push_back('=');
    qor::uri::append_encoded(out, value);
}

WebService::Request literalRequest(view url, view body, view contentType)
{
    WebService::Request request;
    // The values are final: none of them may read as a placeholder of the agent's templates.
    request.url = OAuth::literalTemplate(url);
    request.postData = OAuth::literalTemplate(body);
    request.contentType = qor::string(contentType);
    request.complete();
    return request;
}
} // namespace Gateway

Betamax::Betamax(EventHistory::Storage* storage, const Registrator::Account& account)
    : Http(kindToken, storage, account)
{
    readAccount(account);
}

Betamax::~Betamax() = default;

void Betamax::setAccount(const Registrator::Account& account)
{
    Http::setAccount(account);
    readAccount(account);
}

void Betamax::readAccount(const Registrator::Account& account)
{
    mGatewayAccountId = account.id;
    mDomain = domainOf(account);
    mUsername = account.username;
    mPassword = account.password;
    mFrom = account.userCallerId.empty() ? account.username : account.userCallerId;
    // The gateway takes messages only: no typing, no notifications.
    setServiceCapabilities(false, 0, isLocalDeleteSupported(), isRemoteDeleteSupported());
}

WebService::Request Betamax::sendRequest()
{
    // The gateway speaks only this: every field in the query of an HTTPS GET.
    qor::string url = qor::formatted("https://www.%{}/myaccount/sendsms.php?", mDomain);
    Gateway::appendField(url, "username", mUsername);
    Gateway::appendField(url, "password", mPassword);
    Gateway::appendField(url, "from", mFrom);
    Gateway::appendField(url, "to", Gateway::recipientText(*this, host()));
    Gateway::appendField(url, "text", Gateway::messageText(*this));
    return Gateway::literalRequest(url, {}, "application/x-www-form-urlencoded");
}

bool Betamax::processSendResponse(WebService::Response& response)
{
    if (!response.isSuccess()) {
        setError(response);
        return false;
    }
    const qor::xml::tree& reply = response.toXml();
    if (reply.name.empty()) {
        setError(response);
        return false;
    }
    const view result = reply.children.get("result").text;
    if (result == view("1")) {
        requestBalanceRefresh(mGatewayAccountId);
        return true;
    }
    setError(qor::formatted("%{}: %{}", result, reply.children.get("description").text));
    return false;
}
} // namespace OutgoingTransport
} // namespace Softphone::Messaging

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

SmsGateway::SmsGateway(TransportKind kind, EventHistory::Storage* storage, const Registrator::Account& account)
    : Http(kind, storage, account)
{
    readSharedTexts(account);
}

void SmsGateway::setAccount(const Registrator::Account& account)
{
    Http::setAccount(account);
    readSharedTexts(account);
    readAccount(account);
}

void SmsGateway::readSharedTexts(const Registrator::Account& account)
{
    mAccountId = account.id;
    mUsername = account.username;
    mPassword = account.password;
    // The gateways take messages only: no typing, no notifications.
    setServiceCapabilities(false, 0, isLocalDeleteSupported(), isRemoteDeleteSupported());
}

qor::string SmsGateway::recipientText()
{
    if (!mCurrentMessage || mPendingRecipients.empty())
        return {};
    return rewriteRecipientNumber(host(), mCurrentMessage->accountId, mPendingRecipients[0].address);
}

qor::string SmsGateway::messageText() const
{
    return mCurrentMessage ? qor::string(mCurrentMessage->attributes.text("body")) : qor::string();
}

const qor::xml::tree* SmsGateway::replyDocument(WebService::Response& response)
{
    if (response.isValid() && response.isSuccess())
        if (const qor::xml::tree& reply = response.toXml(); !reply.name.empty())
            return &reply;
    setError(response);
    return nullptr;
}

bool SmsGateway::succeeded()
{
    requestBalanceRefresh(mAccountId);
    return true;
}

Betamax::Betamax(EventHistory::Storage* storage, const Registrator::Account& account)
    : SmsGateway(kindToken, storage, account)
{
    readAccount(account);
}

Betamax::~Betamax() = default;

void Betamax::readAccount(const Registrator::Account& account)
{
    mDomain = domainOf(account);
    mFrom = account.userCallerId.empty() ? account.username : account.userCallerId;
}

WebService::Request Betamax::sendRequest()
{
    // The gateway speaks only this: every field in the query of an HTTPS GET.
    qor::string url = qor::formatted("https://www.%{}/myaccount/sendsms.php?", mDomain);
    Gateway::appendField(url, "username", mUsername);
    Gateway::appendField(url, "password", mPassword);
    Gateway::appendField(url, "from", mFrom);
    Gateway::appendField(url, "to", recipientText());
    Gateway::appendField(url, "text", messageText());
    return Gateway::literalRequest(url, {}, "application/x-www-form-urlencoded");
}

bool Betamax::processSendResponse(WebService::Response& response)
{
    const qor::xml::tree* document = replyDocument(response);
    if (!document)
        return false;
    const qor::xml::tree& reply = *document;
    const view result = reply.children.get("result").text;
    if (result == view("1"))
        return succeeded();
    setError(qor::formatted("%{}: %{}", result, reply.children.get("description").text));
    return false;
}
} // namespace OutgoingTransport
} // namespace Softphone::Messaging

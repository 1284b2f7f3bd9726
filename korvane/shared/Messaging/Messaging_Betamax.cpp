#include "Account/Registrator_Account.h"
#include "Messaging/Messaging_Gateways.h"
#include "WebService/WebService_UrlTemplate.h"
#include "core/qor_format.h"
#include "core/qor_percent_encoding.h"

#include <array>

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

// What appendLiteralField does with each byte: 0 escaped, 1 kept, 2 kept and doubled; the kept ones are
// qor::uri::append_encoded's.
constexpr unsigned char escaped = 0;
constexpr unsigned char kept = 1;
constexpr unsigned char doubled = 2;

const std::array<unsigned char, 256>& literalClasses()
{
    static const std::array<unsigned char, 256> table = [] {
        std::array<unsigned char, 256> classes{};
        for (unsigned c = 0; c < 256; ++c)
            classes[c] = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ? kept : escaped;
        for (const char c : qor::percent_encoding::options().extra)
            classes[static_cast<unsigned char>(c)] = kept;
        classes['*'] = doubled;
        return classes;
    }();
    return table;
}
} // namespace

namespace OutgoingTransport
{
namespace Gateway
{
void appendLiteralField(qor::string& out, view name, view value)
{
    if (!out.empty() && out[out.size() - 1] != '?')
        out.push_back('&');
    out.append(name);
    out.push_back('=');
    // The encoding and the doubling in one pass, each byte at most "%%XX".
    static constexpr char digits[] = "0123456789ABCDEF";
    const std::array<unsigned char, 256>& classes = literalClasses();
    const int32_t start = out.size();
    out.resize(start + 4 * value.size());
    char* to = out.data() + start;
    for (const char c : value) {
        const unsigned char byte = static_cast<unsigned char>(c);
        const unsigned char kind = classes[byte];
        if (kind == escaped) {
            to[0] = '%';
            to[1] = '%';
            to[2] = digits[byte >> 4];
            to[3] = digits[byte & 15];
            to += 4;
        } else {
            to[0] = c;
            to[1] = c;
            to += kind;
        }
    }
    out.resize(int32_t(to - out.data()));
}

WebService::Request literalRequest(view url, view body, view contentType)
{
    // The values are final: none of them may read as a placeholder of the agent's templates.
    return templateRequest(WebService::literalTemplate(url), WebService::literalTemplate(body), contentType);
}

WebService::Request templateRequest(qor::string url, qor::string body, view contentType)
{
    WebService::Request request;
    request.url = std::move(url);
    request.postData = std::move(body);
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

view SmsGateway::messageText() const
{
    return mCurrentMessage ? view(mCurrentMessage->attributes.text("body")) : view();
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
    mUrlStart = WebService::literalTemplate(qor::formatted("https://www.%{}/myaccount/sendsms.php?", mDomain));
}

WebService::Request Betamax::sendRequest()
{
    // The gateway speaks only this: every field in the query of an HTTPS GET.
    const qor::string to = recipientText();
    const view text = messageText();
    qor::string url;
    // Room for every value at its longest, so that the query is never moved while it grows.
    url.reserve(mUrlStart.size() + 40 +
                4 * (mUsername.size() + mPassword.size() + mFrom.size() + to.size() + text.size()));
    url.append(mUrlStart);
    Gateway::appendLiteralField(url, "username", mUsername);
    Gateway::appendLiteralField(url, "password", mPassword);
    Gateway::appendLiteralField(url, "from", mFrom);
    Gateway::appendLiteralField(url, "to", to);
    Gateway::appendLiteralField(url, "text", text);
    return Gateway::templateRequest(std::move(url), {}, "application/x-www-form-urlencoded");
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

#include "Account/Registrator_Account.h"
#include "Messaging/Messaging_Gateways.h"
#include "Softphone/Softphone_BetamaxHosts.h"
#include "WebService/WebService_UrlTemplate.h"
#include "core/qor_format.h"
#include "crypto/qor_hash_md5.h"
#include "text/qor_xml_tree.h"

namespace Softphone::Messaging::OutgoingTransport
{
using view = qor::array_const_ref<char>;

Sipme::Sipme(EventHistory::Storage* storage, const Registrator::Account& account)
    : SmsGateway(kindToken, storage, account)
{
}

Sipme::~Sipme() = default;

qor::string Sipme::passwordHash(view password)
{
    qor::hash::md5::computer_optimized md5;
    md5.update(
        qor::array_const_ref<unsigned char>(reinterpret_cast<const unsigned char*>(password.data()), password.size()));
    qor::string out;
    out.append_hex(md5.finish().view(), true);
    return out;
}

WebService::Request Sipme::sendRequest()
{
    qor::string body;
    Gateway::appendLiteralField(body, "from", mUsername);
    Gateway::appendLiteralField(body, "to", recipientText());
    Gateway::appendLiteralField(body, "hash", passwordHash(mPassword));
    Gateway::appendLiteralField(body, "message", messageText());
    return Gateway::templateRequest(
        WebService::literalTemplate(qor::formatted("https://%{}/Tessaronsms.aspx", sipmeHost())), std::move(body), {});
}

bool Sipme::processSendResponse(WebService::Response& response)
{
    const qor::xml::tree* reply = replyDocument(response);
    if (!reply)
        return false;
    if (reply->children.get("resultCode").text == view("200"))
        return succeeded();
    setError(reply->children.get("errorString").text);
    return false;
}
} // namespace Softphone::Messaging::OutgoingTransport

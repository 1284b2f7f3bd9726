#include "Account/Registrator_Account.h"
#include "Messaging/Messaging_Gateways.h"
#include "Softphone/Softphone_BetamaxHosts.h"
#include "core/qor_format.h"
#include "crypto/qor_hash_md5.h"
#include "text/qor_xml_tree.h"

namespace Softphone::Messaging::OutgoingTransport
{
using view = qor::array_const_ref<char>;

Sipme::Sipme(EventHistory::Storage* storage, const Registrator::Account& account) : Http(kindToken, storage, account)
{
    readAccount(account);
}

Sipme::~Sipme() = default;

void Sipme::setAccount(const Registrator::Account& account)
{
    Http::setAccount(account);
    readAccount(account);
}

void Sipme::readAccount(const Registrator::Account& account)
{
    mAccountId = account.id;
    mUsername = account.username;
    mPassword = account.password;
    // The gateway takes messages only: no typing, no notifications.
    setServiceCapabilities(false, 0, isLocalDeleteSupported(), isRemoteDeleteSupported());
}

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
    Gateway::appendField(body, "from", mUsername);
    Gateway::appendField(body, "to", Gateway::recipientText(*this, host()));
    Gateway::appendField(body, "hash", passwordHash(mPassword));
    Gateway::appendField(body, "message", Gateway::messageText(*this));
    return Gateway::literalRequest(qor::formatted("https://%{}/Tessaronsms.aspx", sipmeHost()), body, {});
}

bool Sipme::processSendResponse(WebService::Response& response)
{
    if (!response.isValid() || !response.isSuccess()) {
        setError(response);
        return false;
    }
    const qor::xml::tree& reply = response.toXml();
    if (reply.name.empty()) {
        setError(response);
        return false;
    }
    if (reply.children.get("resultCode").text == view("200")) {
        requestBalanceRefresh(mAccountId);
        return true;
    }
    setError(reply.children.get("errorString").text);
    return false;
}
} // namespace Softphone::Messaging::OutgoingTransport

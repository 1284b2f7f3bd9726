#include "Account/Registrator_Account.h"
#include "Messaging/Messaging_Gateways.h"
#include "Softphone/Softphone_BetamaxHosts.h"
#include "WebService/SoapEnvelope.h"
#include "WebService/WebCallback_Agent.h"
#include "WebService/WebService_UrlTemplate.h"
#include "core/qor_format.h"
#include "text/qor_xml_tree.h"

namespace Softphone::Messaging::OutgoingTransport
{
Pennytel::Pennytel(EventHistory::Storage* storage, const Registrator::Account& account, bool formApi)
    : SmsGateway(kindToken, storage, account), mFormApi(formApi)
{
    readAccount(account);
}

Pennytel::~Pennytel() = default;

void Pennytel::readAccount(const Registrator::Account& account)
{
    mSender = account.userCallerId;
}

qor::string Pennytel::getDomain() const
{
    return qor::string(pennytelFormHost());
}

WebService::Request Pennytel::sendRequest()
{
    const qor::string recipient = recipientText();
    const qor::array_const_ref<char> text = messageText();
    if (mFormApi) {
        qor::string body;
        Gateway::appendLiteralField(body, "user", mUsername);
        Gateway::appendLiteralField(body, "password", mPassword);
        Gateway::appendLiteralField(body, "sender", mSender);
        Gateway::appendLiteralField(body, "destination", recipient);
        Gateway::appendLiteralField(body, "text", text);
        return Gateway::templateRequest(
            WebService::literalTemplate(qor::formatted("https://%{}/sms", pennytelFormHost())), std::move(body), {});
    }
    qor::xml::trees parameters;
    SoapEnvelope::addParameter(parameters, "id", "xsd:string", mUsername);
    SoapEnvelope::addParameter(parameters, "password", "xsd:string", mPassword);
    SoapEnvelope::addParameter(parameters, "type", "xsd:int", "1");
    SoapEnvelope::addParameter(parameters, "to", "xsd:string", recipient);
    SoapEnvelope::addParameter(parameters, "message", "xsd:string", text);
    SoapEnvelope::addParameter(parameters, "date", "xsd:dateTime", "2000-01-01T00:00:00");
    return Gateway::literalRequest(
        qor::formatted("https://%{}/pennytelapi/services/PennyTelAPI", pennytelServiceHost()),
        SoapEnvelope(pennytelNamespace()).build("sendSMS", parameters), "text/xml; charset=utf-8");
}

void Pennytel::prepareHttpClient(qor::network::http::client_options& options)
{
    // Neither call sends the "Accept" of the other transports; the post still leaves without delay.
    options.request_options.socket_options.no_delay = true;
    if (!mFormApi)
        options.request_options.default_headers.set("SOAPAction", "");
}

bool Pennytel::processSendResponse(WebService::Response& response)
{
    if (mFormApi) {
        if (!response.isReceived() || response.getStatusCode()[0] != '2') {
            setError(response.getReasonPhrase());
            return false;
        }
    } else {
        if (!response.isValid() || !response.isSuccess()) {
            setError(response);
            return false;
        }
        qor::string fault;
        if (!WebCallback::readPennytelAnswer(response.getBody(), fault)) {
            setError(response);
            return false;
        }
        if (!fault.empty()) {
            setError(fault);
            return false;
        }
    }
    return succeeded();
}
} // namespace Softphone::Messaging::OutgoingTransport

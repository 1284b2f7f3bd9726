#include "Logging/Logging_Facility.h"
#include "Softphone/Softphone_BetamaxHosts.h"
#include "Softphone/Softphone_HttpClient.h"
#include "WebService/SoapEnvelope.h"
#include "WebService/WebCallback_Agent.h"

namespace Softphone::WebCallback::Agents
{
using text = qor::array_const_ref<char>;

qor::string Pennytel::requestText(const qor::xml::tree& account, text number)
{
    qor::xml::trees parameters;
    SoapEnvelope::addParameter(parameters, "id", "xsd:string", account.children.get("username").text);
    SoapEnvelope::addParameter(parameters, "password", "xsd:string", account.children.get("password").text);
    SoapEnvelope::addParameter(parameters, "leg1", "xsd:string", account.children.get("callbackNumber").text);
    SoapEnvelope::addParameter(parameters, "leg2", "xsd:string", providerNumber(number));
    SoapEnvelope::addParameter(parameters, "date", "xsd:dateTime", "2000-01-01T00:00:00");
    return SoapEnvelope(pennytelNamespace()).build("triggerCallback", parameters);
}

bool Pennytel::start(text number, Completion completion, const qor::xml::tree&)
{
    const qor::xml::tree* account = startable(number);
    if (!account)
        return false;
    mCompletion = std::move(completion);
    mClient = makeXmlHttpClient(mEngine, *account, "WebCallback");
    qor::network::http::client_options options = mClient->options();
    options.request_options.default_headers.set("SOAPAction", "");
    mClient->reconfigure(options);
    qor::string url("https://");
    url.append(pennytelServiceHost());
    url.append("/pennytelapi/services/PennyTelAPI");
    const qor::string body = requestText(*account, number);
    qor::array<unsigned char> bytes(
        qor::array_const_ref<unsigned char>(reinterpret_cast<const unsigned char*>(body.data()), body.size()));
    if (!mClient->post(url, std::move(bytes), qor::network::http::client::completion(this, &Pennytel::onFinished))) {
        cancel();
        return false;
    }
    return true;
}

void Pennytel::onFinished(qor::network::http::client& client)
{
    const text body(reinterpret_cast<const char*>(client.response_body().data()), client.response_body().size());
    const bool answered = client.succeeded() && !body.empty();
    bool ok = false;
    qor::string fault;
    if (answered)
        ok = readPennytelAnswer(body, fault) && fault.empty();
    retireClient();
    if (!answered)
        Logging::log("Web callback POST request failed\n");
    complete(ok, fault);
}
} // namespace Softphone::WebCallback::Agents

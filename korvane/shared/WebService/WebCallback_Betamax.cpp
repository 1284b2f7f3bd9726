#include "Logging/Logging_Facility.h"
#include "Softphone/Softphone_HttpClient.h"
#include "WebService/WebCallback_Agent.h"
#include "text/qor_uri.h"

namespace Softphone::WebCallback::Agents
{
namespace
{
using text = qor::array_const_ref<char>;

void appendQueryValue(qor::string& url, text name, text value)
{
    url.append(name);
    url.append("=");
    qor::uri::append_encoded(url, value);
}
} // namespace

qor::string Betamax::pageUrl(const qor::xml::tree& account, text number)
{
    text host = account.children.get("host").text;
    if (text::begins_with_nocase(host, "sip."))
        host = host.slice(4);
    qor::string url("https://www.");
    for (char c : host)
        url.append(c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c, 1);
    url.append("/myaccount/makecall.php?");
    appendQueryValue(url, "username", account.children.get("username").text);
    appendQueryValue(url, "&password", account.children.get("password").text);
    appendQueryValue(url, "&from", account.children.get("callbackNumber").text);
    appendQueryValue(url, "&to", providerNumber(number));
    return url;
}

bool Betamax::start(text number, Completion completion, const qor::xml::tree&)
{
    const qor::xml::tree* account = startable(number);
    if (!account)
        return false;
    mCompletion = std::move(completion);
    mClient = makeHttpClient(mEngine, *account, "WebCallback");
    // The address carries the credentials: it is never logged.
    if (!sendHttpRequest(*mClient, "GET", pageUrl(*account, number), {},
                         qor::network::http::client::completion(this, &Betamax::onFinished))) {
        cancel();
        return false;
    }
    return true;
}

void Betamax::onFinished(qor::network::http::client& client)
{
    const bool answered = client.state() == qor::network::http::client::done && !client.status_code().empty();
    const bool ok = answered && isBetamaxSuccess(text(reinterpret_cast<const char*>(client.response_body().data()),
                                                      client.response_body().size()));
    retireClient();
    if (!answered)
        Logging::log("Web callback GET request failed\n");
    complete(ok, qor::string());
}
} // namespace Softphone::WebCallback::Agents

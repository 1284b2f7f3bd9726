#include "WebService/CallThrough_PlacetelAgent.h"

#include "Logging/Logging_Facility.h"
#include "PreferenceKeys/PreferenceKeys_Settings.h"
#include "Softphone/Softphone_Engine.h"
#include "Softphone/Softphone_HttpClient.h"
#include "Softphone/Softphone_LogFormatted.h"
#include "WebService/WebService_UrlTemplate.h"
#include "core/qor_format.h"
#include "text/qor_uri.h"

#include <utility>

namespace Softphone::CallThrough::Agents
{
using view = qor::array_const_ref<char>;

PlacetelAgent::PlacetelAgent(Softphone::Engine& engine, view accountId, view dialString, view wsUrl)
    : mEngine(engine), mAccountId(accountId), mDialString(dialString), mWsUrl(wsUrl)
{
}

PlacetelAgent::~PlacetelAgent() = default;

void PlacetelAgent::doUpdateAccount(const Registrator::Account&)
{
    // The fields were read when the agent was made; a change of them makes a new agent.
}

qor::string PlacetelAgent::address(const qor::xml::tree& account, bool revealSecrets) const
{
    WebService::Parameters values;
    values.set("targetNumber", qor::stable_string::intern(mTarget));
    return mEngine.replaceUrlParameters(mWsUrl, revealSecrets, WebService::Encoding::Url, account, &values);
}

bool PlacetelAgent::doCallThrough(view number, Completion completion, const qor::xml::tree&)
{
    PreferenceKeys::Settings* settings = mEngine.getSettings();
    const qor::xml::tree* account = settings ? settings->findAccount(mAccountId) : nullptr;
    if (mHttpClient || !account)
        return false;
    mCompletion = std::move(completion);
    mTarget = qor::string(number);
    // The secrets go only over https; the log never shows them.
    const qor::string url = address(*account, view::begins_with_nocase(mWsUrl, "https"));
    logFormatted("Starting web call-through, url:\n%{}\n", address(*account, false));
    mHttpClient = makeContextHttpClient(mEngine, "CallThrough");
    if (!sendHttpRequest(*mHttpClient, "GET", url, {},
                         qor::network::http::client::completion(this, &PlacetelAgent::onFinished))) {
        mHttpClient.reset();
        mCompletion = {};
        return false;
    }
    return true;
}

void PlacetelAgent::doCancel()
{
    mHttpClient.reset();
    mCompletion = {};
}

void PlacetelAgent::onFinished(qor::network::http::client& client)
{
    const bool done = client.state() == qor::network::http::client::done;
    const bool succeeded = client.succeeded();
    const qor::string status(client.status_code());
    const qor::string body(
        view(reinterpret_cast<const char*>(client.response_body().data()), client.response_body().size()));
    retireHttpClient(mRetired, mHttpClient);
    if (done) {
        logFormatted("Web Callthrough GET request result code: %{}\n", status);
        if (succeeded) {
            PreferenceKeys::Settings* settings = mEngine.getSettings();
            if (const qor::xml::tree* account = settings ? settings->findAccount(mAccountId) : nullptr)
                trigger(*account, body, true);
            return;
        }
    } else {
        Logging::log("Web Callthrough GET request failed\n");
    }
    Completion completion = std::move(mCompletion);
    mCompletion = {};
    if (completion)
        completion(false, qor::string());
}

void PlacetelAgent::trigger(const qor::xml::tree& account, view accessNumber, bool immediate)
{
    logFormatted("CallThrough triggerGsmCall to template %{}\n", mTarget);
    if (!mCompletion)
        return;
    WebService::Parameters values;
    values.set("targetNumber", qor::stable_string::intern(mTarget));
    values.set("accessNumber", qor::stable_string::intern(accessNumber));
    qor::string dialled;
    qor::uri::append_decoded(
        dialled, mEngine.replaceUrlParameters(mDialString, false, WebService::Encoding::Url, account, &values));
    Logging::log(qor::formatted("CallThrough triggerGsmCall to number %{} immediate=%{}, cb ready\n", dialled,
                                immediate ? "1" : "0"));
    deliver(mCompletion, dialled, immediate);
}
} // namespace Softphone::CallThrough::Agents

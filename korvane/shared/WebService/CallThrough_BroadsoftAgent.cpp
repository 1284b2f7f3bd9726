#include "WebService/CallThrough_BroadsoftAgent.h"

#include "Logging/Logging_Facility.h"
#include "PreferenceKeys/PreferenceKeys_Settings.h"
#include "Softphone/Softphone_Engine.h"
#include "Softphone/Softphone_LogFormatted.h"
#include "WebService/WebService_Agent.h"
#include "WebService/WebService_Response.h"
#include "net/qor_http_client.h"

#include <utility>

namespace Softphone::CallThrough::Agents
{
using view = qor::array_const_ref<char>;

BroadsoftAgent::BroadsoftAgent(Softphone::Engine& engine, const Settings& settings) : mEngine(engine)
{
    configure(settings);
}

BroadsoftAgent::~BroadsoftAgent() = default;

void BroadsoftAgent::configure(const Settings& settings)
{
    mAccountId = settings.accountId;
    mMyNumber = settings.phoneNumber;
    mUsername = settings.username;
    mRequest = WebService::Request();
    mRequest.url = settings.url;
    mRequest.url.append("/com.broadsoft.xsi-actions/v2.0/user/%username%/calls/imrn");
    mRequest.method = WebService::Method::Post;
    mRequest.contentType = qor::string("application/xml; charset=UTF-8");
    mRequest.authUsername = settings.username;
    mRequest.authPassword = settings.password;
    mRequest.valid = true;
}

bool BroadsoftAgent::doCallThrough(view number, Completion completion, const qor::xml::tree& parameters)
{
    if (mWebAgent && mWebAgent->isRunning())
        return false;
    mCompletion = std::move(completion);
    WebService::Parameters values;
    values.set("targetNumber", qor::stable_string::intern(number));
    values.set("myNumber", qor::stable_string::intern(mMyNumber));
    values.set("username", qor::stable_string::intern(mUsername));
    WebService::addTreeParameters(values, parameters);
    WebService::Request request = mRequest;
    request.url.append("?callingPartyAddress=%myNumber%&calledPartyAddress=%targetNumber%");
    mWebAgent.reset();
    mWebAgent = qor::auto_ptr<WebService::Agent>(new WebService::Agent(mEngine.getAgentContext(), request, mAccountId));
    // A server that moves the action answers 302; the request goes there again as the same POST.
    mWebAgent->setPreRequestHook(qor::callback<void(qor::network::http::client_options&)>(
        [](qor::network::http::client_options& options) { options.change_post_to_get = false; }));
    if (!mWebAgent->start(WebService::Agent::Completion(this, &BroadsoftAgent::onResponse), &values)) {
        mCompletion = {};
        return false;
    }
    return true;
}

void BroadsoftAgent::doCancel()
{
    mWebAgent.reset();
    mCompletion = {};
}

void BroadsoftAgent::onResponse(WebService::Response& response)
{
    PreferenceKeys::Settings* settings = mEngine.getSettings();
    const bool account = settings && settings->findAccount(mAccountId);
    if (response.isValid() && response.isSuccess() && account) {
        const qor::xml::tree& body = response.toXml();
        const view imrn = body.children.get("imrn").text.view();
        logFormatted("BroadsoftAgent CallThrough triggerGsmCall to template %{}\n", imrn);
        // A success without a number to dial is no success: the dialler would be told to call nothing.
        if (!imrn.empty()) {
            if (mCompletion)
                logFormatted("BroadsoftAgent CallThrough triggerGsmCall to number %{}, immediate=1, cb ready\n", imrn);
            deliver(mCompletion, imrn, true);
            return;
        }
    }
    Completion completion = std::move(mCompletion);
    mCompletion = {};
    if (completion) {
        const qor::string summary(response.toXml().children.get("summary").text.view());
        completion(false, summary);
    }
}
} // namespace Softphone::CallThrough::Agents

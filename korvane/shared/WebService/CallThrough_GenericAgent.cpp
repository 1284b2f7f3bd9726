#include "WebService/CallThrough_GenericAgent.h"

#include "Logging/Logging_Facility.h"
#include "Mergeable/Mergeable_Merge.h"
#include "Mergeable/Mergeable_Source.h"
#include "PreferenceKeys/PreferenceKeys_Settings.h"
#include "Softphone/Softphone_Engine.h"
#include "Softphone/Softphone_LogFormatted.h"
#include "WebService/WebService_Agent.h"
#include "WebService/WebService_Response.h"
#include "core/qor_format.h"

#include <utility>

namespace Softphone::CallThrough::Agents
{
using view = qor::array_const_ref<char>;

GenericAgent::GenericAgent(Softphone::Engine& engine, view accountId, view dialString,
                           const WebService::Request& request)
    : mEngine(engine), mAccountId(accountId), mDialString(dialString), mRequest(request)
{
}

GenericAgent::~GenericAgent() = default;

WebService::Parameters GenericAgent::targetParameters(view number)
{
    WebService::Parameters values;
    values.set("targetNumber", qor::stable_string::intern(number));
    qor::string plusTo00(number), zeroesToPlus(number);
    if (view::begins_with_nocase(number, "+")) {
        plusTo00 = qor::string("00");
        plusTo00.append(number.slice(1));
    }
    if (view::begins_with_nocase(number, "00")) {
        zeroesToPlus = qor::string("+");
        zeroesToPlus.append(number.slice(2));
    }
    values.set("targetNumberPlusTo00", qor::stable_string::intern(plusTo00));
    values.set("targetNumber00ToPlus", qor::stable_string::intern(zeroesToPlus));
    return values;
}

qor::string GenericAgent::expand(Softphone::Engine& engine, view pattern, const qor::xml::tree& account, view number,
                                 bool revealSecrets)
{
    const WebService::Parameters values = targetParameters(number);
    return engine.replaceUrlParameters(pattern, revealSecrets, WebService::Encoding::None, account, &values);
}

void GenericAgent::doUpdateAccount(const Registrator::Account&)
{
    // The fields were read when the agent was made; a change of them makes a new agent.
}

bool GenericAgent::doNeedsDataNetwork() const
{
    return mRequest.valid && mDialString.empty();
}

bool GenericAgent::doCallThrough(view number, Completion completion, const qor::xml::tree& parameters)
{
    if (mWebAgent && mWebAgent->isRunning())
        return false;
    mCompletion = std::move(completion);
    if (mRequest.valid) {
        mLastTarget = qor::string(number);
        WebService::Parameters values;
        values.set("targetNumber", qor::stable_string::intern(number));
        WebService::addTreeParameters(values, parameters);
        mWebAgent.reset();
        mWebAgent =
            qor::auto_ptr<WebService::Agent>(new WebService::Agent(mEngine.getAgentContext(), mRequest, mAccountId));
        if (mWebAgent->start(WebService::Agent::Completion(this, &GenericAgent::onResponse), &values))
            return true;
    }
    if (!mDialString.empty()) {
        PreferenceKeys::Settings* settings = mEngine.getSettings();
        const qor::xml::tree* account = settings ? settings->findAccount(mAccountId) : nullptr;
        if (account) {
            qor::xml::tree tagged(account->name);
            Mergeable::assignTagged(tagged, *account, Mergeable::Source::byDefault());
            trigger(tagged, number, mDialString, false);
            return true;
        }
    }
    mCompletion = {};
    return false;
}

void GenericAgent::doCancel()
{
    mWebAgent.reset();
    mCompletion = {};
}

void GenericAgent::onResponse(WebService::Response& response)
{
    PreferenceKeys::Settings* settings = mEngine.getSettings();
    const qor::xml::tree* account = settings ? settings->findAccount(mAccountId) : nullptr;
    const bool success = response.isValid() && response.isSuccess();
    if (success && account) {
        const qor::json::value* answered = response.toJson().find("dialString");
        const qor::string pattern = answered ? answered->to_string() : mDialString;
        trigger(*account, mLastTarget, pattern, true);
        return;
    }
    if (!success && account && !mDialString.empty()) {
        trigger(*account, mLastTarget, mDialString, false);
        return;
    }
    Completion completion = std::move(mCompletion);
    mCompletion = {};
    if (completion)
        completion(false, response.getMessage());
}

void GenericAgent::trigger(const qor::xml::tree& account, view number, view pattern, bool immediate)
{
    logFormatted("CallThrough triggerGsmCall to template %{}\n", pattern);
    if (!mCompletion)
        return;
    const qor::string dialled = expand(mEngine, pattern, account, number, true);
    Logging::log(qor::formatted("CallThrough triggerGsmCall to number %{}, immediate=%{}, cb ready\n",
                                expand(mEngine, pattern, account, number, false), immediate ? "1" : "0"));
    deliver(mCompletion, dialled, immediate);
}
} // namespace Softphone::CallThrough::Agents

#include "Messaging/Messaging_ActivationAgent.h"

#include "PreferenceKeys/PreferenceKeys_Container.h"
#include "PreferenceKeys/PreferenceKeys_KeysBase.h"
#include "core/qor_integer_text.h"
#include "core/qor_location.h"
#include "core/qor_time.h"
#include "text/qor_json.h"

#include <utility>

namespace Softphone::Messaging
{
namespace
{
using view = qor::array_const_ref<char>;

constexpr view stateNames[] = {"disabled", "inactive", "active"};
} // namespace

ActivationAgentContextFree::ActivationState ActivationAgentContextFree::stateFromName(view name) noexcept
{
    for (int32_t i = 0; i < 3; ++i) {
        if (name == stateNames[i])
            return ActivationState(i);
    }
    return Invalid;
}

view ActivationAgentContextFree::stateName(int32_t state) noexcept
{
    return state >= 0 && state < 3 ? stateNames[state] : view("invalid");
}

ActivationAgentContextFree::ActivationAgentContextFree(qor::network::communicator2& network,
                                                       const WebService::Request& request, view accountId,
                                                       ActivationState state)
    : mWebServiceAgent(new WebService::Agent(network, request, accountId)), mState(state), mRequest(request)
{
}

ActivationAgentContextFree::~ActivationAgentContextFree() = default;

void ActivationAgentContextFree::changed() const
{
    const qor::callback<void()> told = onChanged;
    if (told)
        told();
}

bool ActivationAgentContextFree::start()
{
    mStatus = Requesting;
    changed();
    return mWebServiceAgent->start(
        WebService::Agent::Completion([this](WebService::Response& response) { onRequestFinished(response); }));
}

void ActivationAgentContextFree::onRequestFinished(WebService::Response& response)
{
    const bool succeeded = response.isValid() && response.isReceived() && response.isSuccess();
    mStatus = succeeded ? Succeeded : Failed;
    mLastCompletionTime = qor::time::absolute_time::now();
    if (succeeded) {
        const qor::json::dict& answer = response.toJson();
        if (const qor::json::value* found = answer.find("msgActivationState");
            found && found->kind() == qor::json::value_kind::string)
            mState = stateFromName(found->get_string());
        if (mState == Inactive)
            mActivationPageUrl = answer.get("activationUrl").get_string();
        saveState();
    }
    changed();
}

void ActivationAgentContextFree::cancel()
{
    mWebServiceAgent->resetClient();
    mStatus = Idle;
    changed();
}

void ActivationAgentContextFree::checkRefresh()
{
    if (mLastCompletionTime == 0)
        return;
    const double now = qor::time::absolute_time::now();
    const double since = now - mLastCompletionTime;
    if ((mStatus == Failed && since > retryAfterFailureSeconds) || since > refreshSeconds)
        start();
}

void ActivationAgentContextFree::saveState() {}

WebService::Request ActivationAgent::requestFromSettings(const PreferenceKeys::KeysBase& keys)
{
    const auto& group = keys.messagingActivation;
    WebService::Request request;
    request.url = qor::string(group.msgActivationEndpointUrl.getString());
    request.postData = qor::string(group.msgActivationEndpointPostData.getString());
    request.contentType = qor::string(group.msgActivationEndpointContentType.getString());
    request.customHeaders = qor::string(group.msgActivationEndpointCustomHeaders.getString());
    request.authUsername = qor::string(group.msgActivationEndpointAuthUsername.getString());
    request.authPassword = qor::string(group.msgActivationEndpointAuthPassword.getString());
    int32_t timeout = 0;
    if (qor::parse_int32(timeout, group.msgActivationEndpointTimeout.getString()))
        request.timeout = timeout;
    request.method = WebService::methodFromText(group.msgActivationEndpointMethod.getString());
    request.complete();
    return request;
}

ActivationAgent::ActivationAgent(qor::network::communicator2& network, PreferenceKeys::KeysBase& keys, view accountId)
    : ActivationAgentContextFree(network, requestFromSettings(keys), accountId,
                                 stateFromName(keys.messagingActivation.msgActivationState.getString())),
      mKeys(keys)
{
}

void ActivationAgent::saveState()
{
    mKeys.messagingActivation.msgActivationState.setString(stateName(mState));
    mKeys.messagingActivation.msgActivationPageUrl.setString(mActivationPageUrl);
    mKeys.getContainer().scheduleSettingsCommit();
}
} // namespace Softphone::Messaging

/*
 * Turns a batch of invitees into a JSON POST and reports its outcome through one completion. send
 * fills a request from describe into a new agent and passes the token as a parameter; the agent's
 * answer comes back to onResponse, which runs the stored completion. A running agent marks the
 * object as busy, so batches never overlap.
 */
#include "WebService/WebService_InvitationRequest.h"

#include "core/qor_message_loop.h"
#include "core/qor_small_string_map.h"

#include <utility>

namespace Softphone
{
InvitationRequest::InvitationRequest(qor::network::communicator2& communicator, qor::string baseUrl)
    : mCommunicator(communicator), mBaseUrl(std::move(baseUrl))
{
}

InvitationRequest::~InvitationRequest()
{
    qor::message_loop::cancel_all_for(this);
    // Dropping the agent ends a request in flight without a report, so onResponse is not called on
    // a dying object.
    mAgent = {};
    mOnDone = {};
}

WebService::Request InvitationRequest::describe(qor::array_const_ref<char> baseUrl,
                                                const qor::array<qor::string>& invitees)
{
    qor::json::dict body;
    qor::json::array& list = body["invitations"].as_array();
    for (const qor::string& invitee : invitees) {
        qor::json::dict entry;
        entry["invitee"] = qor::json::value(invitee);
        list.push_back(qor::json::value(std::move(entry)));
    }
    WebService::Request request;
    request.url = qor::string(baseUrl);
    // The path is appended as it stands, so the base URL should come without a trailing slash.
    request.url.append("/invitations");
    request.postData = qor::json::writer(body, "").text();
    request.contentType = "application/json";
    // The description carries just the placeholder; send supplies the value when it starts the
    // agent.
    request.customHeaders = "x-vq-auth-token:%token%";
    request.method = WebService::Method::Post;
    request.timeout = 0;
    request.logging = WebService::LogLevel::Debug;
    request.valid = true;
    return request;
}

bool InvitationRequest::send(qor::array_const_ref<char> token, const qor::array<qor::string>& invitees,
                             qor::array_const_ref<char> message, Completion onDone)
{
    if ((mAgent && mAgent->isRunning()) || token.empty() || !onDone || invitees.empty() || mBaseUrl.empty())
        return false;
    // The invitees are part of the description, so each batch needs its own agent, which replaces
    // the finished one.
    mAgent = qor::auto_ptr<WebService::Agent>(new WebService::Agent(mCommunicator, describe(mBaseUrl, invitees)));
    WebService::Parameters parameters;
    parameters.set("token", qor::stable_string::intern(token));
    parameters.set("message", qor::stable_string::intern(message));
    if (!mAgent->start(WebService::AgentContextFree::Completion(this, &InvitationRequest::onResponse), &parameters)) {
        mAgent = {};
        return false;
    }
    // Storing it after the start is early enough, because the response arrives later from a posted
    // message.
    mOnDone = std::move(onDone);
    return true;
}

void InvitationRequest::onResponse(WebService::Response& response)
{
    // The fallback also serves a successful answer without an "invitations" array, so a failure
    // never reports an empty error text.
    const qor::string error = response.getMessage().empty() ? qor::string("Request failed") : response.getMessage();
    // Taken first: the completion may drop the request.
    const Completion onDone = std::move(mOnDone);
    if (response.isValid() && response.isReceived() && response.isSuccess()) {
        const qor::json::value* invitations = response.toJson().find("invitations");
        if (invitations && invitations->kind() == qor::json::value_kind::array) {
            onDone(qor::string(), invitations->get_array());
            return;
        }
    }
    onDone(error, qor::json::array());
}
} // namespace Softphone

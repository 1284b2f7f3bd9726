// The web request that invites the user's friends to the provider's service.
#pragma once

#include "WebService/WebService_Agent.h"
#include "WebService/WebService_Request.h"
#include "core/qor_array.h"
#include "core/qor_array_ref.h"
#include "core/qor_auto_ptr.h"
#include "core/qor_callback.h"
#include "core/qor_string.h"
#include "text/qor_json.h"

namespace qor::network
{
class communicator2;
}

namespace Softphone
{
// Sends one batch of invitations at a time to the contact-sync service's "/invitations" and hands back the
// invitations the service reports. Made by the engine context's inviteFriends and owned by its pending handle, whose
// end abandons the batch; used on the main thread. It writes nothing to the log: the token travels only in the
// request's "x-vq-auth-token" header.
class InvitationRequest
{
public:
    // The outcome of a batch: an empty error text and the service's invitations, or the error and none.
    using Completion = qor::callback<void(const qor::string& error, const qor::json::array& invitations)>;

    InvitationRequest(qor::network::communicator2& communicator, qor::string baseUrl);
    virtual ~InvitationRequest();

    // The batch goes out with the token; the completion is called once, later. False, the completion dropped
    // uncalled, while a batch is under way, without a token, a completion, an invitee or a base URL (the token would
    // go to no known host), or when the request does not start.
    virtual bool send(qor::array_const_ref<char> token, const qor::array<qor::string>& invitees,
                      qor::array_const_ref<char> message, Completion onDone);

    const qor::string& baseUrl() const noexcept { return mBaseUrl; }
    // The request description of a batch, the body holding the invitees in their order.
    static WebService::Request describe(qor::array_const_ref<char> baseUrl, const qor::array<qor::string>& invitees);

private:
    void onResponse(WebService::Response& response);

    qor::network::communicator2& mCommunicator;
    qor::string mBaseUrl;
    Completion mOnDone;
    qor::auto_ptr<WebService::Agent> mAgent;
};
} // namespace Softphone

// The web request that invites the user's friends to the service.
#pragma once

#include "core/qor_array.h"
#include "core/qor_array_ref.h"
#include "core/qor_callback.h"
#include "core/qor_string.h"

namespace qor::network
{
class communicator2;
}

namespace Softphone
{
// Made by the engine context's inviteFriends for one invitation and owned by its pending handle; used on the
// main thread.
class InvitationRequest
{
public:
    // The outcome of the invitation: whether the service took it.
    using Completion = qor::callback<void(bool)>;

    InvitationRequest(qor::network::communicator2& communicator, qor::string address);
    virtual ~InvitationRequest();

    // Sends the invitation with the single sign-on token; true when it went out, and then the completion, taken
    // from the caller, will be called. The engine services give it its service: until then it sends nothing and
    // leaves the completion with the caller.
    virtual bool start(qor::array_const_ref<char> token, qor::array_const_ref<char> text,
                       const qor::array<qor::string>& recipients, Completion& completion);

    const qor::string& address() const noexcept { return mAddress; }

protected:
    // What the service that sends the invitation sends it through.
    qor::network::communicator2& communicator() const noexcept { return mCommunicator; }

private:
    qor::network::communicator2& mCommunicator;
    qor::string mAddress;
};
} // namespace Softphone

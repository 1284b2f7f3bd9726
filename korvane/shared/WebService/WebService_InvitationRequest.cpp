#include "WebService/WebService_InvitationRequest.h"

#include <utility>

namespace Softphone
{
InvitationRequest::InvitationRequest(qor::network::communicator2& communicator, qor::string address)
    : mCommunicator(communicator), mAddress(std::move(address))
{
}

InvitationRequest::~InvitationRequest() = default;

bool InvitationRequest::start(qor::array_const_ref<char>, qor::array_const_ref<char>, const qor::array<qor::string>&,
                              Completion&)
{
    return false;
}
} // namespace Softphone

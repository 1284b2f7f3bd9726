#include "Registrator/Registrator_AgentForGsm.h"

#include "FileTransfer/FileTransfer_Base.h"

namespace Registrator
{
AgentForGsm::AgentForGsm(Softphone::Engine& context, qor::array_const_ref<char> id, AgentController* controller,
                         const Account& account)
    : AgentBase(kindGsm, id, context, controller, account), AgentWithGsmFunctions(static_cast<AgentBase&>(*this))
{
}

AgentForGsm::~AgentForGsm()
{
    cancelPosted();
}

qor::auto_ptr<Call::Base> AgentForGsm::makeCall(CallEventPointer, const Call::DesiredMedia&)
{
    checkThread("Registrator::AgentForGsm::makeCall");
    return {};
}

qor::auto_ptr<Call::Base> AgentForGsm::readIncomingCall()
{
    checkThread("Registrator::AgentForGsm::readIncomingCall");
    return {};
}
} // namespace Registrator

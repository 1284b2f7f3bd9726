/*
 * Places a call at once: the agents make it, the repository takes it over, and its group becomes
 * the active one. With a missing context, event or call nothing happens, and the caller is not
 * told.
 */
#include "Call/Call_Handler.h"
#include "Call/Call_Repository.h"
#include "Context/Softphone_Context.h"
#include "Registrator/Registrator_Agents.h"

void EmptyCallHandlerAppInterface::placeCallNow(Call::CallEventPointer event, const Call::DesiredMedia& media)
{
    Softphone::Context* context = Softphone::Context::current();
    Registrator::Agents* agents = context ? context->getAgents() : nullptr;
    Call::Repository* calls = context ? context->getCallRepository() : nullptr;
    if (!agents || !calls || !event)
        return;
    qor::auto_ptr<Call::Base> made = agents->makeCall(event, media);
    if (!made)
        return;
    const Call::CallEventPointer added = calls->add(std::move(made));
    if (added)
        calls->setActiveGroup(calls->groupIdOf(*added));
}

#include "Call/Call_Dummy.h"

#include "Logging/Logging_Facility.h"

namespace Call
{
Dummy::Dummy()
    : mEvent(Softphone::EventHistory::Event::create(Softphone::EventHistory::EventType::call,
                                                    Softphone::EventHistory::RemoteUser{}))
{
}

qor::shared_ptr<Group::Base> Dummy::createGroup()
{
    return dummyGroup();
}

Dummy& dummyCall()
{
    Logging::log("Something went wrong, accessing dummy call record\n");
    static Dummy placeholder;
    return placeholder;
}

qor::shared_ptr<Group::Base> dummyGroup()
{
    Logging::log("Something went wrong, accessing dummy call group record\n");
    static const qor::shared_ptr<Group::Base> placeholder = qor::make_shared<Group::Dummy>();
    return placeholder;
}
} // namespace Call

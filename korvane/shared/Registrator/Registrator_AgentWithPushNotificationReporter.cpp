#include "Registrator/Registrator_AgentWithPushNotificationReporter.h"

#include "Account/Registrator_Account.h"
#include "Registrator/Registrator_AgentBase.h"
#include "Softphone/Softphone_Engine.h"

namespace Registrator
{
AgentWithPushNotificationReporter::AgentWithPushNotificationReporter(AgentBase& agent) : mAgent(agent)
{
    mAgent.setAccountChangedListener(
        this, AgentBase::AccountChangedListener(this, &AgentWithPushNotificationReporter::onAccountChanged));
}

AgentWithPushNotificationReporter::~AgentWithPushNotificationReporter()
{
    mAgent.removeAccountChangedListener(this);
    mReporter.reset();
}

void AgentWithPushNotificationReporter::onAccountChanged(const Account* previous, const Account& next, bool)
{
    mDescriptionChanged = !previous || !(previous->pushNotificationReporter == next.pushNotificationReporter);
}

void AgentWithPushNotificationReporter::update()
{
    if (mDescriptionChanged)
        makeReporter();
    mDescriptionChanged = false;
}

void AgentWithPushNotificationReporter::makeReporter()
{
    mReporter.reset();
    mReporter = Softphone::PushNotificationReporter::registrations().create(mAgent.getContext(), mAgent.getAccount());
    if (mReporter)
        mReporter->resume();
}

void AgentWithPushNotificationReporter::reportPushNotification(const qor::json::dict& notification)
{
    if (!mReporter)
        makeReporter();
    if (mReporter)
        mReporter->report(notification);
}
} // namespace Registrator

// The root's notifications sub-interface, with the push sub-interface it owns: the missed-call badge, the tokens, the
// pushes and the push tests.
#include "Interface/Softphone_Implementation.h"

#include "Logging/Logging_Facility.h"
#include "PushNotificationProcessor/PushNotificationProcessor_Base.h"
#include "PushNotificationProcessor/PushNotificationProcessor_Nuvel.h"
#include "Registrator/Registrator_Agents.h"
#include "Softphone/Softphone_Badges.h"
#include "WebService/WebService_RequestLog.h"
#include "core/qor_base64.h"
#include "core/qor_format.h"

#include <utility>

namespace Softphone
{
namespace
{
PushNotificationProcessor::Base* processorOf(Context& context)
{
    return dynamic_cast<PushNotificationProcessor::Base*>(context.getPushNotificationProcessor().get());
}

// The relay processor when it is the engine's.
PushNotificationProcessor::Nuvel* relayProcessorOf(Context& context)
{
    PushNotificationProcessor::Base* processor = processorOf(context);
    return processor && processor->typeName() == qor::array_const_ref<char>("pnpNuvel")
               ? dynamic_cast<PushNotificationProcessor::Nuvel*>(processor)
               : nullptr;
}

// A push under way as the application holds it: dropping it drops the processing.
class PushHandle final : public qor::handle
{
public:
    explicit PushHandle(qor::auto_ptr<PushNotificationProcessor::CancelableHandle> processing)
        : mProcessing(std::move(processing))
    {
    }

private:
    qor::auto_ptr<PushNotificationProcessor::CancelableHandle> mProcessing;
};

// The push sub-interface of the running root, if any: a push test's result comes on a later turn, when the root
// that asked may be gone.
Implementation::Notifications::Push* runningPush() noexcept
{
    Implementation* root = Implementation::instance();
    return root && root->notifications && root->notifications->push
               ? static_cast<Implementation::Notifications::Push*>(root->notifications->push.get())
               : nullptr;
}

// The payload as its log line shows it: secret values masked.
qor::string loggedPayload(const qor::xml::tree& payload)
{
    return WebService::maskSecretFields(payload.to_string(true));
}

qor::auto_ptr<qor::handle> handOver(Context& context, const qor::xml::tree& payload, PushToken::Usage type,
                                    Instance::Notifications::Push::Completion done)
{
    PushNotificationProcessor::Base* processor = processorOf(context);
    if (!processor)
        return {};
    PushNotificationProcessor::Completion completion;
    if (done)
        completion = [done](PushNotificationProcessor::Base&,
                            const PushNotificationProcessor::PushNotificationCompletionInfo& info) { done(info); };
    qor::auto_ptr<PushNotificationProcessor::CancelableHandle> processing =
        processor->handlePushNotification(payload, type, std::move(completion));
    if (!processing)
        return {};
    return qor::auto_ptr<qor::handle>(new PushHandle(std::move(processing)));
}
} // namespace

Implementation::Notifications::Notifications(Implementation& root) : SubInterface(root, "notifications")
{
    push = qor::auto_ptr<Instance::Notifications::Push>(new Push(root));
    if (BadgeManager* badges = context().getBadgeManager())
        badges->addObserver(this, BadgeManager::Observer(this, &Notifications::onBadgeCountChanged));
    if (PushNotificationProcessor::Base* processor = processorOf(context()))
        collect(processor->addMessageObserver(
            PushNotificationProcessor::Base::ParseResultListener(this, &Notifications::onPushMessage)));
}

Implementation::Notifications::~Notifications()
{
    if (BadgeManager* badges = context().getBadgeManager())
        badges->removeObserver(this);
    push = {};
}

uint32_t Implementation::Notifications::missedCallBadge()
{
    const BadgeManager* badges = context().getBadgeManager();
    return badges ? badges->channelTotal(BadgeChannel::calls) : 0;
}

void Implementation::Notifications::resetMissedCallBadge()
{
    if (BadgeManager* badges = context().getBadgeManager())
        badges->resetChannel(BadgeChannel::calls);
}

Call::CallEventPointer Implementation::Notifications::trackCallNotification(const qor::string& callId,
                                                                            const qor::string& displayName,
                                                                            const qor::string& remote, int64_t time,
                                                                            const qor::string& accountId)
{
    PushNotificationProcessor::Base* processor = processorOf(context());
    if (!processor)
        return {};
    bool handled = false;
    Call::CallEventPointer event = processor->trackCall(callId, displayName, remote, time, accountId, handled);
    return handled ? Call::CallEventPointer() : event;
}

void Implementation::Notifications::onBadgeCountChanged()
{
    root().toObserver(
        QOR_LOCATION, [](Observer& observer) { observer.onBadgeCountChanged(); }, [] {},
        "handling badge count changed");
}

void Implementation::Notifications::onPushMessage(
    const PushNotificationProcessor::PushMessageVariantParseResult& message)
{
    root().toObserver(
        QOR_LOCATION, [&](Observer& observer) { observer.onPushMessage(message); }, [] {}, "handling push message");
}

Implementation::Notifications::Push::Push(Implementation& root) : SubInterface(root, "push")
{
    if (PushNotificationProcessor::Nuvel* relay = relayProcessorOf(context()))
        relay->setPushTestObserver(PushNotificationProcessor::Nuvel::PushTestObserver(this, &Push::onPushTestArrived));
}

Implementation::Notifications::Push::~Push()
{
    if (PushNotificationProcessor::Nuvel* relay = relayProcessorOf(context()))
        relay->setPushTestObserver({});
}

void Implementation::Notifications::Push::setRegistrationId(qor::array_const_ref<char> token, PushToken::Usage type)
{
    qor::string encoded;
    qor::base64::append_encoded(
        encoded,
        qor::array_const_ref<unsigned char>(reinterpret_cast<const unsigned char*>(token.data()), token.size()),
        qor::base64::standard_alphabet);
    Logging::log(
        qor::formatted("PUSH NOTIFICATION\n\tregistration ID set to %{} for %{}", encoded, PushToken::usageText(type)));
    context().setPushToken(encoded, uint32_t(type));
}

qor::auto_ptr<qor::handle> Implementation::Notifications::Push::handle(const qor::xml::tree& payload,
                                                                       PushToken::Usage type, Completion done)
{
    Logging::log(qor::formatted("PUSH NOTIFICATION\n\treceived %{} notification:\n%{}", PushToken::usageText(type),
                                loggedPayload(payload)));
    return handOver(context(), payload, type, std::move(done));
}

bool Implementation::Notifications::Push::handleLegacy(const qor::xml::tree& payload)
{
    Logging::log(qor::formatted("PUSH NOTIFICATION\n\treceived notification:\n%{}", loggedPayload(payload)));
    return bool(handOver(context(), payload, PushToken::Usage::Other, {}));
}

bool Implementation::Notifications::Push::schedulePushTest(qor::array_const_ref<char> accountId, int32_t parameter)
{
    Registrator::Agents* agents = context().getAgents();
    return agents && agents->pushTest(accountId, parameter, [](const qor::string& account, int32_t result) {
        if (Push* running = runningPush())
            running->onPushTestScheduled(account, result);
    });
}

void Implementation::Notifications::Push::onPushTestArrived(const qor::string& accountId)
{
    root().toObserver(
        QOR_LOCATION, [&](Observer& observer) { observer.onPushTestArrived(accountId); }, [] {},
        "handling push test arrival on account %{}", accountId);
}

void Implementation::Notifications::Push::onPushTestScheduled(const qor::string& accountId, int32_t result)
{
    root().toObserver(
        QOR_LOCATION,
        [&](Observer& observer) { observer.onPushTestScheduled(accountId, PushTestScheduleResult::Type(result)); },
        [] {}, "handling push test scheduled on account %{}", accountId);
}
} // namespace Softphone

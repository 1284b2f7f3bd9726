// The application object's first reaction to a new event of the engine: immediate do-not-disturb, the test
// switch that answers chosen callers at once and the unread-message check; and the push entry points.
// The engine's headers come before Qt's, whose keyword macros ("slots", "emit") would rewrite them.
#include "Interface/Softphone_Implementation.h"

#include "EngineBridge/ApplicationInterface.h"
#include "EventHistory/EventHistory_Event.h"
#include "Logging/Logging_Facility.h"
#include "PushToken/PushToken_Usage.h"
#include "Storage/PreferenceStorage.h"
#include "core/qor_format.h"

#include "DesktopApplication/DesktopApplication.h"
#include "Utils/QtText.h"

namespace
{
const QString extensionPrefix = QStringLiteral("Extension ");
const QString autoAnswerSwitch = QStringLiteral("/autoanswer=");

// The engine's push interface while the engine context exists.
Softphone::Instance::Notifications::Push* pushInterface()
{
    Softphone::Instance* root = Softphone::Implementation::instance();
    return root && root->notifications ? root->notifications->push.get() : nullptr;
}
} // namespace

bool DesktopApplication::isOnText(const QString& value)
{
    return value.compare(QStringLiteral("on"), Qt::CaseInsensitive) == 0 || value == QStringLiteral("1");
}

bool DesktopApplication::autoAnswers(const QStringList& arguments, const QString& displayName)
{
    if (!displayName.startsWith(extensionPrefix))
        return false;
    const QStringView extension = QStringView(displayName).mid(extensionPrefix.size());
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        if (!arguments[i].startsWith(autoAnswerSwitch))
            continue;
        // Only the first switch counts.
        for (const QString& item : arguments[i].mid(autoAnswerSwitch.size()).split(u','))
            if (extension.startsWith(item))
                return true;
        return false;
    }
    return false;
}

void DesktopApplication::onNewEvent(Softphone::EventHistory::EventPointer<Softphone::EventHistory::Event> event)
{
    if (isOnText(QtText::fromUtf8(PreferenceStorage().readString("immediateDnd")))) {
        Logging::log("Ignoring Incoming Call or Message Event as application is in ImmediateDND Mode");
        return;
    }
    if (const Call::CallEventPointer call(event); call)
        emitIncomingCallEvent(call);
    else if (const Softphone::EventHistory::EventPointer<Softphone::EventHistory::MessageEvent> message(event); message)
        onNewMessageEvent(message);
}

void DesktopApplication::emitIncomingCallEvent(const Call::CallEventPointer& callEvent)
{
    const Softphone::EventHistory::RemoteUser* user = callEvent->firstRemoteUser();
    const QString name = user ? QtText::fromUtf8(user->displayName) : QString();
    Softphone::ApplicationInterface* application = Softphone::ApplicationInterface::instance();
    if (application && autoAnswers(arguments(), name)) {
        application->answerCall(callEvent);
        return;
    }
    emit hasIncomingCallEvent(callEvent);
}

qor::auto_ptr<qor::xml::tree> DesktopApplication::pushPayloadTree(const QString& payload)
{
    const qor::string text = QtText::toUtf8(payload);
    qor::auto_ptr<qor::xml::tree> tree(new qor::xml::tree);
    if (text.empty() || !tree->parse(text))
        return {};
    return tree;
}

void DesktopApplication::onPushTokenChanged(const QString& token)
{
    Logging::log("Push token changed");
    if (Softphone::Instance::Notifications::Push* push = pushInterface())
        push->setRegistrationId(QtText::toUtf8(token), Softphone::PushToken::Usage::All);
}

void DesktopApplication::onPushFailedToRegister(const QString& error)
{
    Logging::log(qor::formatted("Push failed to register '%{s}'\n", QtText::toUtf8(error)));
}

void DesktopApplication::onPushPayloadArrived(const QString& payload)
{
    Logging::log(qor::formatted("Push payload arrived '%{s}'\n", QtText::toUtf8(payload)));
    const qor::auto_ptr<qor::xml::tree> tree = pushPayloadTree(payload);
    if (!tree)
        return;
    if (Softphone::Instance::Notifications::Push* push = pushInterface())
        push->handleLegacy(*tree);
}

// The application object's first reaction to a new event of the engine: immediate do-not-disturb and the test
// switch that answers chosen callers at once.
#include "EngineBridge/ApplicationInterface.h"
#include "EventHistory/EventHistory_Event.h"
#include "Logging/Logging_Facility.h"
#include "Storage/PreferenceStorage.h"

#include "DesktopApplication/DesktopApplication.h"
#include "Utils/QtText.h"

namespace
{
const QString extensionPrefix = QStringLiteral("Extension ");
const QString autoAnswerSwitch = QStringLiteral("/autoanswer=");
} // namespace

bool DesktopApplication::isImmediateDnd(const QString& value)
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
    if (isImmediateDnd(QtText::fromUtf8(PreferenceStorage().readString("immediateDnd")))) {
        Logging::log("Ignoring Incoming Call or Message Event as application is in ImmediateDND Mode");
        return;
    }
    if (const Call::CallEventPointer call(event); call)
        emitIncomingCallEvent(call);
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

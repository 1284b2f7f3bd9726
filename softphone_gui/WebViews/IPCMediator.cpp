/*
 * Turns the text a web page posts into Qt signals: onIPCMessage checks the page's address, parses
 * the JSON, screens the type by mode and emits the signal that matches. The view that creates the
 * object connects those signals to its own slots and sends its answers back through the
 * sendIPCMessage signal. setTrust has to run before messages arrive, since without an origin they
 * are dropped. The screen-share request is answered right here, without passing through the view.
 */
#include "Logging/Logging_Facility.h"
#include "PreferenceKeys/PreferenceKeys_KeyAccess.h"
#include "Softphone/Softphone_LogFormatted.h"
#include "core/qor_incident.h"

#include "WebViews/IPCMediator.h"

#include "Utils/QtText.h"
#include "WebViews/IPCMessage.h"

#include <QtDebug>

#include <utility>

namespace
{
using view = qor::array_const_ref<char>;

// The types only the full mode answers.
constexpr const char* fullModeTypes[] = {"JOINING ROOM", "LEAVING ROOM", "OAUTH TOKEN", "OPEN URL",
                                         "SCREENSHARE SOURCE"};

bool sameType(view type, const char* catalogued)
{
    return view::equals_nocase(type, view(catalogued));
}

bool isOn(const char* preference)
{
    const PreferenceKeys::BasicKey* key = PreferenceKeys::findKeyByName(view(preference));
    return key && PreferenceKeys::isKeyOn(*key);
}
} // namespace

IPCMediator::IPCMediator(int mode) : mMode(mode) {}

void IPCMediator::setTrust(const TrustedOrigin& origin, std::function<QUrl()> pageUrl)
{
    mOrigin = origin;
    mPageUrl = std::move(pageUrl);
}

// The address is asked for again on each call, so a page that has navigated away from the origin
// loses its access with the next message.
bool IPCMediator::fromTrustedPage() const
{
    const QUrl address = mPageUrl ? mPageUrl() : QUrl();
    if (mOrigin.isSet() && mOrigin.isTrusted(address))
        return true;
    if (qor::incident::hidden::log log = qor::incident::log_info(QOR_LOCATION); log.entry)
        log.message("IPCMediator::onIPCMessage message from an untrusted page ignored")
            .attribute("Url", QtText::toUtf8(address.toString(QUrl::RemoveQuery | QUrl::RemoveUserInfo)));
    return false;
}

void IPCMediator::onIPCMessage(QString message)
{
    const qor::string text = QtText::toUtf8(message);
    if (isOn("webviewDebug"))
        Softphone::logFormatted("IPCMediator::onIPCMessage received IPC message:\n%{}\n", text);
    if (!fromTrustedPage())
        return;
    // Parsing comes after the origin check, so text from a refused page never reaches the parser
    // or the signals.
    qor::json::dict parsed;
    if (!parsed.parse(text)) {
        Logging::log("IPCMediator::onIPCMessage message could not be parsed\n");
        qDebug().noquote() << "Could not parse message: " + message;
        return;
    }
    // A missing type or one of another kind is turned into an empty text. It matches no name
    // below, so such a message ends without a signal. The view of the text is taken only after
    // this change.
    qor::json::value& type = parsed["type"];
    if (type.kind() != qor::json::value_kind::string)
        type.as_string().clear();
    const view typeText = type.get_string();
    // The conferencing view's types are refused in the default mode whatever their case, as the catalogue below
    // matches them in any case.
    if (mMode == DefaultMode) {
        // For example, "open url" matches "OPEN URL" here and returns, so the chain below never
        // sees it. A new type meant for the full mode alone has to be added to this table as well
        // as to the chain.
        for (const char* refused : fullModeTypes) {
            if (sameType(typeText, refused)) {
                Softphone::logFormatted(
                    "IPCMediator::onIPCMessage %{} message has been received but will be ignored in default mode\n",
                    type.get_string());
                return;
            }
        }
    }
    if (sameType(typeText, "HELLO"))
        emit onHelloMessage(parsed);
    else if (sameType(typeText, "TOKEN"))
        emit onTokenMessage(parsed);
    else if (sameType(typeText, "JOINING ROOM"))
        emit onEnteringConference();
    else if (sameType(typeText, "LEAVING ROOM"))
        emit onLeavingConference();
    else if (sameType(typeText, "OAUTH TOKEN"))
        emit onOAuthToken(parsed);
    else if (sameType(typeText, "OPEN URL"))
        emit onOpenURL(parsed);
    else if (sameType(typeText, "SCREENSHARE SOURCE"))
        emit sendIPCMessage(QtText::fromUtf8(IPCMessage::screenShareSourceReply(parsed)));
    else if (sameType(typeText, "BADGE UPDATE"))
        emit onBadgeUpdate(parsed);
    else if (sameType(typeText, "REQUEST CONTACT"))
        emit onRequestContact(parsed);
}

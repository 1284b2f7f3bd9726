/*
 * Passes the call handler's requests on to the application. Each method gives `forward` the name
 * of the application's operation, a lambda that calls it and the answer to use when nobody can be
 * asked. The lambda has run by the time `forward` returns, which is why the methods may capture
 * their parameters by reference and move out of them. No state is kept here.
 */
#include "Interface/Softphone_DefaultCallHandlerAppInterface.h"

#include "Interface/Softphone_Implementation.h"
#include "Messaging/Messaging_Outgoing.h"

#include <utility>

namespace Softphone
{
namespace
{
// The request to the application interface of the running root, or the neutral answer without either.
template <typename Call, typename Neutral>
auto forward(const char* request, Call&& call, Neutral&& neutral)
{
    // Looked up anew for each request, so one that comes before the root is made or after it is
    // gone takes the neutral answer. The name is used only in the note added to an exception on
    // its way through.
    Implementation* root = Implementation::instance();
    return root
               ? root->toAppInterface(QOR_LOCATION, call, neutral, "forwarding the call handler's request %{}", request)
               : neutral();
}
// The neutral answer must have the lambda's result type, because both come out of the same return:
// `nothing` goes with lambdas that return nothing, the other two with those that return a bool.
constexpr auto nothing = [] {};
constexpr auto done = [] { return true; };
constexpr auto refused = [] { return false; };
} // namespace

void DefaultCallHandlerAppInterface::maxCallsReached(int32_t limit)
{
    forward(
        "showCallLimitReached", [limit](AppInterface& app) { app.showCallLimitReached(limit); }, nothing);
}

void DefaultCallHandlerAppInterface::noNetwork(Call::CallEventPointer)
{
    // The event is not passed on; its reference ends with the parameter.
    forward(
        "showNoNetworkConnection", [](AppInterface& app) { app.showNoNetworkConnection(); }, nothing);
}

void DefaultCallHandlerAppInterface::noMicrophone()
{
    forward(
        "showMicrophoneNotFound", [](AppInterface& app) { app.showMicrophoneNotFound(); }, nothing);
}

void DefaultCallHandlerAppInterface::requestPermissions(qor::array<PermissionType> missing, Completion completion)
{
    // The list and the completion are moved only inside the lambda. Without an application
    // interface they are destroyed with the parameters and the completion is not run here.
    forward(
        "showPermissionsMissing",
        [&](AppInterface& app) { app.showPermissionsMissing(std::move(missing), std::move(completion)); }, nothing);
}

void DefaultCallHandlerAppInterface::registrationRequired()
{
    forward(
        "showAccountNotRegistered", [](AppInterface& app) { app.showAccountNotRegistered(); }, nothing);
}

void DefaultCallHandlerAppInterface::waitingForLocation(Call::CallEventPointer, const Call::DesiredMedia&)
{
    forward(
        "showFetchingLocation", [](AppInterface& app) { app.showFetchingLocation(); }, nothing);
}

void DefaultCallHandlerAppInterface::confirmDeleteAllAccounts()
{
    forward(
        "confirmDeleteAllAccounts", [](AppInterface& app) { app.confirmDeleteAllAccounts(); }, nothing);
}

void DefaultCallHandlerAppInterface::locationAlert(bool)
{
    // The braces drop the application's bool, so that the lambda returns nothing and matches
    // `nothing`. The handler's flag is not passed on either.
    forward(
        "showLocationDataMissing", [](AppInterface& app) { app.showLocationDataMissing(); }, nothing);
}

void DefaultCallHandlerAppInterface::locationWaitFinished()
{
    forward(
        "hideFetchingLocation", [](AppInterface& app) { app.hideFetchingLocation(); }, nothing);
}

void DefaultCallHandlerAppInterface::showCallOptions(CallOptions options)
{
    // The chooser gets a reference to this method's own copy, so what it changes in the options
    // does not come back to the handler through the parameter.
    forward(
        "showDialActionChooser", [&options](AppInterface& app) { app.showDialActionChooser(options); }, nothing);
}

void DefaultCallHandlerAppInterface::callPlaced(Call::CallEventPointer event)
{
    forward(
        "showCall", [&event](AppInterface& app) { app.showCall(event); }, nothing);
}

void DefaultCallHandlerAppInterface::openMessageComposer(MessageEventPointer event)
{
    // Moved, not copied: the application's parameter takes over the reference held here.
    forward(
        "composeMessageTo", [&event](AppInterface& app) { app.composeMessageTo(std::move(event)); }, nothing);
}

bool DefaultCallHandlerAppInterface::eventQuery(EventHistory::EventPointer<EventHistory::Event> event)
{
    // With no application to ask, false tells the handler that no conversation was opened.
    return forward(
        "composeMessageToIfAddressed",
        [&event](AppInterface& app) { return app.composeMessageToIfAddressed(std::move(event)); }, refused);
}

void DefaultCallHandlerAppInterface::messageSent(Messaging::OutgoingTransport::Base* transport,
                                                 MessageEventPointer event, bool sent)
{
    forward(
        "onMessageSendResult",
        [&](AppInterface& app) {
            // A null transport has no error to ask for and gives an empty text. That temporary
            // string lives only until the call ends, so an application that wants to keep the
            // error must copy it. The error is passed whatever `sent` says.
            app.onMessageSendResult(std::move(event), sent, transport ? transport->getLastError() : qor::string());
        },
        nothing);
}

bool DefaultCallHandlerAppInterface::copyNumber(qor::array_const_ref<char> number)
{
    // The captured view is only a pointer and a length; the characters stay the caller's for the
    // whole request.
    return forward(
        "copyToClipboard", [number](AppInterface& app) { return app.copyToClipboard(number); }, done);
}

bool DefaultCallHandlerAppInterface::openUrl(qor::array_const_ref<char> url)
{
    return forward(
        "openUrl", [url](AppInterface& app) { return app.openUrl(url); }, done);
}

void DefaultCallHandlerAppInterface::webCallbackStarting(Call::CallEventPointer, qor::array_const_ref<char>, bool)
{
    // The application learns only that a callback started, not for which event or account.
    forward(
        "showWebCallbackStarted", [](AppInterface& app) { app.showWebCallbackStarted(); }, nothing);
}

void DefaultCallHandlerAppInterface::webCallbackFinished()
{
    forward(
        "hideWebCallbackNotification", [](AppInterface& app) { app.hideWebCallbackNotification(); }, nothing);
}

void DefaultCallHandlerAppInterface::webCallbackResult(qor::array_const_ref<char> accountId, bool succeeded,
                                                       qor::array_const_ref<char> text)
{
    forward(
        "showWebCallbackResult", [&](AppInterface& app) { app.showWebCallbackResult(accountId, succeeded, text); },
        nothing);
}

bool DefaultCallHandlerAppInterface::hasPermission(PermissionType permission)
{
    // Here `done` means granted: with no application to ask, the handler goes on as if it had the
    // permission.
    return forward(
        "isPermissionGranted", [permission](AppInterface& app) { return app.isPermissionGranted(permission); }, done);
}

void DefaultCallHandlerAppInterface::confirmWipeAllSettings()
{
    // Only asks for the confirmation; the user's decision is not returned to the handler.
    forward(
        "confirmWipeSettings", [](AppInterface& app) { app.confirmWipeSettings(); }, nothing);
}
} // namespace Softphone

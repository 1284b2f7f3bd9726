// What the engine asks the application to do for the user: the application interface.
#pragma once

#include "Call/Call_Base.h"
#include "Call/Call_Handler.h"
#include "EventHistory/EventHistory_Event.h"
#include "EventHistory/EventHistory_EventPointer.h"
#include "Softphone/Softphone_PermissionManager.h"
#include "core/qor_array.h"
#include "core/qor_array_ref.h"

#include <cstdint>

namespace Softphone
{
// The application's side of the engine's requests: messages and confirmations to show, a call to bring forward, a
// message to compose, text to copy, an address to open, a permission to tell. Nearly all come from the call handler
// through `DefaultCallHandlerAppInterface`. Main thread; implemented by the application, owned by the SDK root once
// registered.
//
// Its operations stand in a fixed order. A request that shows a message or a confirmation returns once the user
// closed it; one that takes an event pointer by value holds one reference and lets it go when it returns.
class AppInterface
{
public:
    using CallEventPointer = Call::CallEventPointer;
    using Completion = CallHandlerAppInterface::Completion;

    virtual ~AppInterface();

    // No further call may start: `limit` calls are active.
    virtual void showCallLimitReached(int32_t limit) = 0;
    virtual void showNoNetworkConnection() = 0;
    virtual void showMicrophoneNotFound() = 0;
    // The application's permission dialog; `completion` runs when it closes.
    virtual void showPermissionsMissing(qor::array<PermissionType> missing, Completion completion) = 0;
    virtual void showAccountNotRegistered() = 0;
    // The call handler waits for location data before it places or answers a call.
    virtual void showFetchingLocation() = 0;
    // On the user's consent every account goes, the last first.
    virtual void confirmDeleteAllAccounts() = 0;
    // New translations take effect after a restart; the UTF-8 text says so. Nothing here.
    virtual void showRestartPrompt(qor::array_const_ref<char> text);
    // Location data that the policy needs are missing, or their subscription failed.
    virtual bool showLocationDataMissing() = 0;
    virtual void hideFetchingLocation() = 0;
    // The ways to reach the number that the dial action offers.
    virtual void showDialActionChooser(CallOptions& options) = 0;
    // Brings the call's group to the front.
    virtual void showCall(const CallEventPointer& event) = 0;
    // A conversation in compose mode with the new message event's remote address.
    virtual void composeMessageTo(MessageEventPointer event) = 0;
    // The same for the event's remote address; false, and nothing opened, when it has none.
    virtual bool composeMessageToIfAddressed(EventHistory::EventPointer<EventHistory::Event> event) = 0;
    // Failed: no transport took the message, or the one that did gave the error text (empty when it gave none).
    virtual void onMessageSendResult(MessageEventPointer event, bool succeeded, qor::array_const_ref<char> error) = 0;
    // True once the text is on the clipboard.
    virtual bool copyToClipboard(qor::array_const_ref<char> text) = 0;
    // Whether the desktop's handler opened it.
    virtual bool openUrl(qor::array_const_ref<char> url) = 0;
    virtual bool reservedAppQuery18() = 0;
    virtual void showWebCallbackStarted() = 0;
    // Whether the notification was removed.
    virtual bool hideWebCallbackNotification() = 0;
    // The account's web callback finished, or failed to start (not succeeded, no text).
    virtual void showWebCallbackResult(qor::array_const_ref<char> accountId, bool succeeded,
                                       qor::array_const_ref<char> message) = 0;
    virtual bool isPermissionGranted(PermissionType permission) = 0;
    // On the user's consent the application starts its reset.
    virtual void confirmWipeSettings() = 0;
};
} // namespace Softphone

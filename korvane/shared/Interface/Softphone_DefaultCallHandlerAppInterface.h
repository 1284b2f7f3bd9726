// The call handler's application interface over the SDK root: its requests forwarded to the application.
#pragma once

#include "Call/Call_Handler.h"
#include "core/qor_array.h"
#include "core/qor_array_ref.h"

#include <cstdint>

namespace Softphone
{
// Forwards the call handler's requests to the application interface registered with the running SDK root, found at
// each request. Without a root or an application interface a request without result does nothing, the permission
// check, the copy and the opening of an address count as done and the other questions answer false; the handler's
// other requests keep the empty interface's answers. Event pointers are let go in every case. Main thread; made and
// owned by the product's engine context, which hands it to the call handler.
class DefaultCallHandlerAppInterface final : public EmptyCallHandlerAppInterface
{
public:
    void webCallbackStarting(Call::CallEventPointer event, qor::array_const_ref<char> accountId, bool flag) override;
    void webCallbackFinished() override;
    void waitingForLocation(Call::CallEventPointer event, const Call::DesiredMedia& media) override;
    void locationAlert(bool failed) override;
    void locationWaitFinished() override;
    void maxCallsReached(int32_t limit) override;
    void noMicrophone() override;
    void requestPermissions(qor::array<PermissionType> missing, Completion completion) override;
    void noNetwork(Call::CallEventPointer event) override;
    void registrationRequired() override;
    void webCallbackResult(qor::array_const_ref<char> accountId, bool succeeded,
                           qor::array_const_ref<char> text) override;
    void showCallOptions(CallOptions options) override;
    void callPlaced(Call::CallEventPointer event) override;
    void openMessageComposer(MessageEventPointer event) override;
    bool eventQuery(EventHistory::EventPointer<EventHistory::Event> event) override;
    bool copyNumber(qor::array_const_ref<char> number) override;
    void messageSent(Messaging::OutgoingTransport::Base* transport, MessageEventPointer event, bool sent) override;
    bool openUrl(qor::array_const_ref<char> url) override;
    void confirmDeleteAllAccounts() override;
    bool hasPermission(PermissionType permission) override;
    void confirmWipeAllSettings() override;
};
} // namespace Softphone

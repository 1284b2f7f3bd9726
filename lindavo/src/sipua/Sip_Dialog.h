// The owning handle of one SIP dialog: its user sends and answers through it, and destroying it closes the dialog.
#pragma once

#include "sipua/Sip_Shared.h"

#include "core/qor_array.h"
#include "core/qor_auto_ptr.h"
#include "core/qor_message.h"
#include "core/qor_string.h"
#include "text/qor_xml_tree.h"

#include <cstdint>

namespace Sip
{
// The owning handle of one dialog: its user sends and answers through it, and destroying it closes the dialog. Runs on
// the engine's loop thread; its user owns it (a call, an incoming call, a subscription).
class Dialog
{
public:
    // A request of the peer in the dialog, with the id of its server transaction. A value, queued on the handle until
    // its user takes it.
    struct ServerRequest
    {
        int32_t id = 0;
        qor::auto_ptr<qor::xml::tree> request;
    };

    Dialog(Shared& agent, qor::string id);
    Dialog(const Dialog&) = delete;
    Dialog& operator=(const Dialog&) = delete;
    // Sends the close request, and drops the queued requests unanswered.
    ~Dialog();

    Shared& agent() const noexcept { return *mAgent; }
    const qor::string& id() const noexcept { return mId; }

    // Replaces the request sent when the handle goes (a call's BYE).
    void setCloseRequest(qor::auto_ptr<qor::xml::tree> request);
    void setLocalUri(const qor::xml::tree& uri);
    qor::auto_ptr<Shared::ClientRequestId> writeClientRequest(qor::auto_ptr<qor::xml::tree> request,
                                                              Shared::ResponseCallback onResponse,
                                                              Shared::ErrorCallback onError);

    // The ACK of a 2xx to an INVITE of the dialog, which the user may give a body; null once a newer dialog took
    // the id.
    qor::auto_ptr<qor::xml::tree> createACK(const qor::xml::tree& invite, const qor::xml::tree& response);
    // Sends the ACK, kept with its 2xx so that a retransmission of it gets the same ACK.
    void writeACK(qor::auto_ptr<qor::xml::tree> response, qor::auto_ptr<qor::xml::tree> ack);

    // Queues a request of the peer, oldest read first, and fires the armed notification.
    void writeServerRequest(int32_t id, qor::auto_ptr<qor::xml::tree> request);
    // Arms the notification, posted at most once; at once when requests wait.
    void notifyServerRequest(qor::auto_ptr<qor::message> notification);
    // The oldest queued request; an empty one (no request) when nothing is queued.
    ServerRequest readServerRequest();
    int32_t queuedServerRequests() const noexcept { return mServerRequests.size(); }
    void writeServerResponse(int32_t id, qor::auto_ptr<qor::xml::tree> response);
    // Outside any transaction, such as a 2xx sent again.
    void writeMessage(qor::auto_ptr<qor::xml::tree> message);
    // Drops the request without a response.
    void cancelServerRequest(int32_t id);

private:
    Shared::Reference mAgent;
    qor::string mId;
    qor::auto_ptr<qor::xml::tree> mCloseRequest;
    // The newest first.
    qor::array<ServerRequest> mServerRequests;
    qor::message::notifier mNotifier;
};
} // namespace Sip

/*
 * Passes a dialog's traffic to the agent and holds the peer's requests until the owner takes them.
 * writeServerRequest queues a request and fires the armed notification; the owner then calls
 * readServerRequest, arms again with notifyServerRequest, and answers by request id. Destruction
 * hands the close request to the agent and cancels whatever is still queued.
 */
#include "sipua/Sip_Dialog.h"

#include "core/qor_incident.h"

#include <utility>

namespace Sip
{
using qor::array_const_ref;
using qor::xml::tree;

Dialog::Dialog(Shared& agent, qor::string id) : mAgent(&agent), mId(std::move(id)), mNotifier(agent.dispatcher()) {}

Dialog::~Dialog()
{
    // Done while the handle is still whole, as the agent is given a reference to it. The request
    // is null if none was set or it was cleared.
    mAgent->closeDialog(*this, std::move(mCloseRequest));
    mNotifier.cancel();
    // Their server transactions end now rather than wait unanswered.
    for (const ServerRequest& entry : mServerRequests)
        mAgent->cancelServerRequest(entry.id);
}

void Dialog::setCloseRequest(qor::auto_ptr<tree> request)
{
    // The last call wins, and null means closing without a request.
    mCloseRequest = std::move(request);
}

void Dialog::setLocalUri(const tree& uri)
{
    mAgent->setDialogLocalUri(*this, uri);
}

qor::auto_ptr<Shared::ClientRequestId> Dialog::writeClientRequest(qor::auto_ptr<tree> request,
                                                                  Shared::ResponseCallback onResponse,
                                                                  Shared::ErrorCallback onError)
{
    // The request and both callbacks are handed over; the caller keeps the returned id of the
    // request.
    return mAgent->writeClientRequest(*this, std::move(request), std::move(onResponse), std::move(onError));
}

qor::auto_ptr<tree> Dialog::createACK(const tree& invite, const tree& response)
{
    return mAgent->createACK(*this, invite, response);
}

void Dialog::writeACK(qor::auto_ptr<tree> response, qor::auto_ptr<tree> ack)
{
    mAgent->writeACK(*this, std::move(response), std::move(ack));
}

void Dialog::writeServerRequest(int32_t id, qor::auto_ptr<tree> request)
{
    // New entries go to the front and reading takes from the back: ids 7, 8, 9 are stored as 9, 8,
    // 7 and 7 is read first. The log below relies on this when it looks at entry 0.
    mServerRequests.insert(0, ServerRequest{id, std::move(request)});
    if (qor::incident::hidden::log log = qor::incident::log_debug(QOR_LOCATION, mAgent->correlationId()); log.entry)
        log.message("Sip::Dialog::writeServerRequest\nDialog request queued.")
            .attribute("Request Id", id)
            .attribute("Method", mServerRequests[0].request->attributes.get("method").value)
            .attribute("Queue Size", mServerRequests.size())
            .attribute("Notifying", mNotifier.waiting() ? array_const_ref<char>("Yes") : array_const_ref<char>("No"));
    // Comes after the insert, so that the woken owner finds the request in the queue.
    mNotifier.notify();
}

void Dialog::notifyServerRequest(qor::auto_ptr<qor::message> notification)
{
    if (qor::incident::hidden::log log = qor::incident::log_debug(QOR_LOCATION, mAgent->correlationId()); log.entry)
        log.message("Sip::Dialog::notifyServerRequest")
            .attribute("Invariant Holds",
                       mNotifier.waiting() ? array_const_ref<char>("No") : array_const_ref<char>("Yes"))
            .attribute("Queue Size", mServerRequests.size());
    // Requests may have arrived while nothing was armed, so a queue that is not empty fires at
    // once. With two waiting, the owner reads one, arms again, and is woken here for the second.
    mNotifier.set(std::move(notification));
    if (!mServerRequests.empty())
        mNotifier.notify();
}

// The caller takes over the request and the duty to answer or cancel its id, since the destructor
// covers only entries still in the queue.
Dialog::ServerRequest Dialog::readServerRequest()
{
    // Callers recognise this case by the null request, not by the id of 0.
    if (mServerRequests.empty())
        return ServerRequest();
    const int32_t last = mServerRequests.size() - 1;
    ServerRequest entry = std::move(mServerRequests[last]);
    mServerRequests.pop_back();
    if (qor::incident::hidden::log log = qor::incident::log_debug(QOR_LOCATION, mAgent->correlationId()); log.entry)
        log.message("Sip::Dialog::readServerRequest\nDialog request dispatched.")
            .attribute("Request Id", entry.id)
            .attribute("Method", entry.request->attributes.get("method").value);
    return entry;
}

void Dialog::writeServerResponse(int32_t id, qor::auto_ptr<tree> response)
{
    if (qor::incident::hidden::log log = qor::incident::log_debug(QOR_LOCATION, mAgent->correlationId()); log.entry)
        log.message("Sip::Dialog::writeServerResponse").attribute("Request Id", id);
    mAgent->writeServerResponse(*this, id, std::move(response));
}

void Dialog::writeMessage(qor::auto_ptr<tree> message)
{
    mAgent->writeMessage(*this, std::move(message));
}

void Dialog::cancelServerRequest(int32_t id)
{
    if (qor::incident::hidden::log log = qor::incident::log_debug(QOR_LOCATION, mAgent->correlationId()); log.entry)
        log.message("Sip::Dialog::cancelServerRequest").attribute("Request Id", id);
    // Acts on the agent's transaction alone and leaves the queue here untouched.
    mAgent->cancelServerRequest(id);
}
} // namespace Sip

#include "sipua/Sip_Dialog.h"
#include "sipua/Sip_Shared.h"

#include "core/qor_incident.h"
#include "core/qor_number_text.h"

#include <utility>

namespace Sip
{
using qor::array_const_ref;
using qor::string;
using qor::xml::tree;

namespace
{
const char earlyHandler[] = "Sip::Shared::createDialogResponseHandlerForEarlySessionUpdates";

array_const_ref<char> codeOf(const tree& response) noexcept
{
    return response.attributes.get("code").value;
}

bool isProvisional(const tree& response) noexcept
{
    const array_const_ref<char> code = codeOf(response);
    return !code.empty() && code[0] == '1';
}

bool is2xx(const tree& response) noexcept
{
    const array_const_ref<char> code = codeOf(response);
    return !code.empty() && code[0] == '2';
}

bool hasChild(const tree& element, array_const_ref<char> name) noexcept
{
    return element.children.find_next(name, -1) >= 0;
}

string decimal(uint64_t value)
{
    string text;
    qor::format_append(text, "%{}", value);
    return text;
}

// Nothing of it reaches the user; the dialog it made closes when the handle goes.
qor::shared_ptr<const qor::error_stack> noDialogError()
{
    qor::shared_ptr<qor::error_stack> errors(new qor::error_stack);
    errors->entries.push_back(qor::error_stack::entry{
        qor::error_code(qor::network::sip::error::transaction_timed_out, qor::network::sip::error::get_domain()),
        QOR_LOCATION, string()});
    return errors;
}
} // namespace

Shared::CreateDialogRequest::~CreateDialogRequest()
{
    if (id)
        id->mAgent = nullptr;
}

bool Shared::isReliableProvisional(const tree& response)
{
    // RFC 3262: 100 Trying is never sent reliably.
    const tree& headers = response.children.get("Headers");
    return isProvisional(response) && !(codeOf(response) == array_const_ref<char>("100")) &&
           hasChild(headers.children.get("Require-List"), "100rel") && hasChild(headers, "RSeq");
}

void Shared::startCreateDialogRequest(qor::auto_ptr<CreateDialogRequest> record)
{
    enter("Sip::Shared::startCreateDialogRequest");
    updateContactHeader(*record->request);
    const int32_t transactionId = startClientTransaction(*record->request);
    mCreateDialogRequests.set(transactionId, std::move(record));
}

void Shared::createDialogResponseHandlerForEarlySessionUpdates(int32_t index, qor::auto_ptr<tree> response)
{
    enter(earlyHandler);
    const int32_t transactionId = mCreateDialogRequests.at(index).key;
    CreateDialogRequest& record = *mCreateDialogRequests.at(index).value;
    if (isProvisional(*response)) {
        record.provisionalReceived = true;
        if (record.cancelState == 1) {
            writeCancelFor(transactionId, record);
            record.cancelState = 2;
        }
        if (record.cancelState != 0)
            return;
        const tree& contact = response->children.get("Headers").children.get("Contact-List").children.get("Contact");
        if (hasChild(contact, "Uri"))
            record.provisionalContact.reset(new tree(contact));
        if (isReliableProvisional(*response))
            handleReliableProvisional(index, std::move(response));
        else if (record.id)
            record.id->mSender.post(qor::make_handing_message(QOR_LOCATION, record.onResponse, qor::auto_ptr<Dialog>(),
                                                              qor::auto_ptr<tree>(), std::move(response)));
        return;
    }

    // The record leaves the table however the final response ends, an exception included.
    struct FinalErase
    {
        Shared& agent;
        int32_t transactionId;
        ~FinalErase()
        {
            const int32_t at = agent.mCreateDialogRequests.find_index(transactionId);
            if (at == agent.mCreateDialogRequests.size())
                return;
            qor::auto_ptr<CreateDialogRequest> finished = agent.finalEraseAt(agent.mCreateDialogRequests, at);
            agent.releaseEarlyDialog(*finished);
        }
    } erase{*this, transactionId};

    qor::auto_ptr<Dialog> created;
    const bool attempt = !record.earlyDialog && is2xx(*response);
    if (attempt) {
        created = createDialogFromResponse(record, *response, earlyHandler,
                                           "The response to a dialog establishing request is missing the mandatory "
                                           "Contact field.");
        if (created) {
            DialogData* state = ownedState(*created);
            state->createRequest = &record;
            record.earlyDialog = state;
        }
    }
    if (record.cancelState != 0) {
        if (record.earlyDialog)
            finishEarlyDialog(record, std::move(response));
        return;
    }
    if (attempt && !created) {
        if (record.id)
            record.id->mSender.post(qor::make_handing_message(QOR_LOCATION, record.onError, noDialogError()));
        return;
    }
    if (DialogData* early = record.earlyDialog) {
        if (early->owner)
            early->owner->setCloseRequest(std::move(record.closeRequest));
        else
            finishEarlyDialog(record, response->clone());
    }
    if (record.id)
        record.id->mSender.post(qor::make_handing_message(QOR_LOCATION, record.onResponse, std::move(created),
                                                          record.request->clone(), std::move(response)));
}

void Shared::handleReliableProvisional(int32_t index, qor::auto_ptr<tree> response)
{
    enter("Sip::Shared::handleReliableProvisional");
    CreateDialogRequest& record = *mCreateDialogRequests.at(index).value;
    if (!acceptRSeq(record, *response))
        return;
    qor::auto_ptr<Dialog> created;
    if (!record.earlyDialog) {
        created = createDialogFromResponse(record, *response, earlyHandler,
                                           "The response to a dialog establishing request is missing the mandatory "
                                           "Contact field.");
        if (!created) {
            if (record.id)
                record.id->mSender.post(qor::make_handing_message(QOR_LOCATION, record.onError, noDialogError()));
            return;
        }
        DialogData* state = ownedState(*created);
        state->createRequest = &record;
        record.earlyDialog = state;
    }
    writePrack(record);
    if (record.id)
        record.id->mSender.post(qor::make_handing_message(QOR_LOCATION, record.onResponse, std::move(created),
                                                          qor::auto_ptr<tree>(), std::move(response)));
}

bool Shared::acceptRSeq(CreateDialogRequest& record, const tree& response)
{
    const array_const_ref<char> text = response.children.get("Headers").children.get("RSeq").text;
    uint64_t number = 0;
    array_const_ref<char> rest;
    const char* reason = nullptr;
    if (!qor::parse_unsigned_decimal(number, 1, UINT32_MAX, text, &rest) || !rest.empty())
        reason = "Invalid RSeq header value.";
    else if (record.lastRSeq && number != uint64_t(*record.lastRSeq) + 1)
        reason = "The response is either a retransmission or out of order.";
    if (reason) {
        if (qor::incident::hidden::log log = qor::incident::log_debug(QOR_LOCATION, mCorrelationId); log.entry)
            log.message(earlyHandler).message("\nIgnoring reliable provisional response.").attribute("Reason", reason);
        return false;
    }
    record.lastRSeq = uint32_t(number);
    return true;
}

void Shared::writePrack(CreateDialogRequest& record)
{
    // RFC 3262 section 7.2: RAck names the response by its RSeq and the request's CSeq.
    qor::auto_ptr<tree> prack = newRequest("PRACK");
    tree& rack = (*prack)["Headers"]["RAck"];
    rack.attributes["rseq"] = array_const_ref<char>(decimal(*record.lastRSeq));
    rack.attributes["cseq"] = record.request->children.get("Headers").children.get("CSeq").text;
    rack.attributes["method"] = record.request->attributes.get("method").value;
    DialogData& dialog = *record.earlyDialog;
    dialog.ownedRequestIds.push_back(writeOwnRequest(dialog, std::move(prack)));
}

void Shared::finishEarlyDialog(CreateDialogRequest& record, qor::auto_ptr<tree> response)
{
    enter("Sip::Shared::finishEarlyDialog");
    DialogData& dialog = *record.earlyDialog;
    if (record.request->attributes.get("method").value == array_const_ref<char>("INVITE") && is2xx(*response))
        writeAckFor2xx(dialog, *record.request, std::move(response));
    if (record.closeRequest)
        dialog.closeRequestId = writeOwnRequest(dialog, std::move(record.closeRequest));
}

void Shared::releaseEarlyDialog(CreateDialogRequest& record)
{
    DialogData* early = record.earlyDialog;
    if (!early)
        return;
    early->createRequest = nullptr;
    record.earlyDialog = nullptr;
    const int32_t index = mDialogs.find_index(dialogId(early->callId, early->localTag, early->remoteTag));
    if (index < mDialogs.size() && mDialogs.at(index).value.get() == early)
        removeIfFinished(index);
}

void Shared::writeAckFor2xx(DialogData& dialog, const tree& invite, qor::auto_ptr<tree> response)
{
    enter("Sip::Shared::writeAckFor2xx");
    qor::auto_ptr<tree> ack(new tree(qor::stable_string::intern("Request")));
    ack->attributes["method"] = array_const_ref<char>("ACK");
    ack->attributes["version"] = array_const_ref<char>("SIP/2.0");
    tree& headers = (*ack)["Headers"];
    headers["Max-Forwards"].text = array_const_ref<char>("70");
    headers["To"] = dialog.remoteUri;
    headers["From"] = dialog.localUri;
    headers["Call-ID"].text = array_const_ref<char>(dialog.callId);
    headers["Via-List"]["Via"]["Params"].attributes["branch"] = response->children.get("Headers")
                                                                    .children.get("Via-List")
                                                                    .children.get("Via")
                                                                    .children.get("Params")
                                                                    .attributes.get("branch")
                                                                    .value;
    tree& cseq = headers["CSeq"];
    cseq.text = invite.children.get("Headers").children.get("CSeq").text;
    cseq.attributes["method"] = array_const_ref<char>("ACK");
    routeInDialog(dialog, *ack);
    dialog.last2xx = std::move(response);
    dialog.lastAck = std::move(ack);
    writeMessage(dialog.lastAck->clone());
}

void Shared::writeCancelFor(int32_t transactionId, const CreateDialogRequest& record)
{
    enter("Sip::Shared::writeCancelFor");
    qor::auto_ptr<tree> cancel = mLayer.create_cancel_request(transactionId);
    if (!cancel)
        return;
    const Reason& reason = record.cancelReason;
    if (!reason.protocol.empty() || !reason.cause.empty() || !reason.text.empty())
        reason.addTo(*cancel);
    record.cancelWarning.addTo(*cancel);
    mLayer.start_client_transaction(std::move(cancel));
}

void Shared::createDialogResponseError(int32_t index, const qor::shared_ptr<const qor::error_stack>& errors)
{
    enter("Sip::Shared::createDialogResponseError");
    qor::auto_ptr<CreateDialogRequest> record = finalEraseAt(mCreateDialogRequests, index);
    if (record->cancelState == 0 && record->id)
        record->id->mSender.post(qor::make_handing_message(QOR_LOCATION, std::move(record->onError), errors));
    releaseEarlyDialog(*record);
}

qor::auto_ptr<Shared::CreateDialogRequest> Shared::finalEraseAt(CreateDialogRequests& requests, int32_t index)
{
    enter("Sip::Shared::finalEraseAt");
    qor::auto_ptr<CreateDialogRequest> record = std::move(requests.at(index).value);
    requests.erase(index);
    requestFinished(*record->request);
    return record;
}
} // namespace Sip

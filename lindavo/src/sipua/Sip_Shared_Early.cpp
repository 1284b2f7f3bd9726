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

bool is2xx(const tree& response) noexcept
{
    const array_const_ref<char> code = response.attributes.get("code").value;
    return !code.empty() && code[0] == '2';
}

string decimal(uint64_t value)
{
    string text;
    qor::format_append(text, "%{}", value);
    return text;
}
} // namespace

void Shared::handleReliableProvisional(int32_t index, qor::auto_ptr<tree> response)
{
    enter("Sip::Shared::handleReliableProvisional");
    CreateDialogRequest& record = *mCreateDialogRequests.at(index).value;
    if (!acceptRSeq(record, *response))
        return;
    qor::auto_ptr<Dialog> created;
    if (!record.earlyDialog) {
        created = createDialogFromResponse(
            *response, record.callId, record.localTag, record.sequenceNumber,
            record.provisionalContact ? record.provisionalContact->clone() : qor::auto_ptr<tree>(), earlyHandler,
            "The response to a dialog establishing request is missing the mandatory "
            "Contact field.");
        if (!created) {
            // The user hears of the failure once: the INVITE is cancelled, and a 2xx still to come is closed.
            record.id->mSender.post(qor::make_handing_message(
                QOR_LOCATION, record.onError, sipError(qor::network::sip::error::transaction_timed_out, "")));
            abandonCreateDialog(index, Reason(), Warning());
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
    // A final response other than 2xx ended the early dialog: there is nothing to close in it.
    if (!is2xx(*response))
        return;
    DialogData& dialog = *record.earlyDialog;
    if (record.request->attributes.get("method").value == array_const_ref<char>("INVITE"))
        acknowledge(dialog, *record.request, std::move(response));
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
} // namespace Sip

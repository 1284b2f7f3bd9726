#include "sipua/Sip_Dialog.h"
#include "sipua/Sip_Shared.h"

#include "core/qor_incident.h"

#include <utility>

namespace Sip
{
using qor::array_const_ref;
using qor::stable_string;
using qor::xml::tree;

namespace
{
const tree& topVia(const tree& message) noexcept
{
    return message.children.get("Headers").children.get("Via-List").children.get("Via");
}

// The same response again: next hop, status, CSeq and top Via branch.
bool sameResponse(const tree& a, const tree& b) noexcept
{
    for (const char* name : {"host", "port", "transport", "version", "code", "phrase"}) {
        if (!(a.attributes.get(name).value == b.attributes.get(name).value))
            return false;
    }
    const tree& aCSeq = a.children.get("Headers").children.get("CSeq");
    const tree& bCSeq = b.children.get("Headers").children.get("CSeq");
    return aCSeq.text == bCSeq.text && aCSeq.attributes.get("method").value == bCSeq.attributes.get("method").value &&
           topVia(a).children.get("Params").attributes.get("branch").value ==
               topVia(b).children.get("Params").attributes.get("branch").value;
}
} // namespace

bool Reason::isCallCompletedElsewhere(const Reason& reason) noexcept
{
    return array_const_ref<char>::equals_nocase(reason.protocol, "SIP") &&
           array_const_ref<char>::equals_nocase(reason.cause, "200");
}

qor::auto_ptr<tree> Shared::createACK(const Dialog& dialog, const tree& invite, const tree& response)
{
    enter("Sip::Shared::createACK");
    const DialogData* state = ownedState(dialog);
    return state ? createACK(*state, invite, response) : qor::auto_ptr<tree>();
}

qor::auto_ptr<tree> Shared::createACK(const DialogData& dialog, const tree& invite, const tree& response)
{
    enter("Sip::Shared::createACK");
    qor::auto_ptr<tree> ack(new tree(stable_string::intern("Request")));
    ack->attributes["method"] = array_const_ref<char>("ACK");
    ack->attributes["version"] = array_const_ref<char>("SIP/2.0");
    for (const char* name : {"host-name", "host", "port", "transport"})
        ack->attributes[name] = invite.attributes.get(name).value;
    if (ack->attributes.get("transport").value.empty())
        ack->attributes["transport"] = response.attributes.get("transport").value;

    tree& headers = (*ack)["Headers"];
    headers["Max-Forwards"].text = array_const_ref<char>("70");
    headers["To"] = dialog.remoteUri;
    headers["From"] = dialog.localUri;
    headers["Call-ID"].text = array_const_ref<char>(dialog.callId);
    // The stored ACK keeps the 2xx's branch; sending outside a transaction gives each copy a fresh one.
    headers["Via-List"]["Via"]["Params"].attributes["branch"] =
        topVia(response).children.get("Params").attributes.get("branch").value;
    tree& cseq = headers["CSeq"];
    cseq = invite.children.get("Headers").children.get("CSeq");
    cseq.name = stable_string::intern("CSeq");
    cseq.attributes["method"] = array_const_ref<char>("ACK");

    const tree& nextHop = applyDialogRoute(dialog, *ack);
    // The legacy behaviour sends the ACK where the INVITE went, whatever the dialog says.
    if (!mSettings.optional.enableIncorrectLegacy2xxAckBehavior)
        updateHostPortTransport(*ack, nextHop);
    return ack;
}

void Shared::writeACK(const Dialog& dialog, qor::auto_ptr<tree> response, qor::auto_ptr<tree> ack)
{
    enter("Sip::Shared::writeACK");
    DialogData* state = ownedState(dialog);
    if (!state || !response || !ack)
        return;
    state->last2xx = std::move(response);
    state->lastAck = std::move(ack);
    writeMessage(state->lastAck->clone());
}

void Shared::acknowledge(DialogData& dialog, const tree& invite, qor::auto_ptr<tree> response)
{
    dialog.last2xx = std::move(response);
    dialog.lastAck = createACK(dialog, invite, *dialog.last2xx);
    writeMessage(dialog.lastAck->clone());
}

void Shared::resendAckFor(const DialogData& dialog, const tree& response)
{
    if (dialog.last2xx && dialog.lastAck && sameResponse(*dialog.last2xx, response))
        writeMessage(dialog.lastAck->clone());
}

void Shared::createAndWriteCancelRequestFor(int32_t transactionId, const Reason& reason, const Warning& warning)
{
    enter("Sip::Shared::createAndWriteCancelRequestFor");
    qor::auto_ptr<tree> cancel = mLayer.create_cancel_request(transactionId);
    if (!cancel)
        return;
    if (!reason.protocol.empty() || !reason.cause.empty() || !reason.text.empty())
        reason.addTo(*cancel);
    warning.addTo(*cancel);
    // Straight to the layer: no credentials, no Contact, never held back.
    mCancelTransactions.insert(mLayer.start_client_transaction(std::move(cancel)));
}
} // namespace Sip

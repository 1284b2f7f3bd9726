#include "sipua/Sip_Dialog.h"
#include "sipua/Sip_Shared.h"

#include "core/qor_incident.h"
#include "core/qor_number_text.h"

#include <utility>

namespace Sip
{
using qor::array_const_ref;
using qor::stable_string;
using qor::string;
using qor::xml::tree;

namespace
{
using Log = qor::incident::hidden::log;

array_const_ref<char> codeOf(const tree& response) noexcept
{
    return response.attributes.get("code").value;
}

bool isSuccess(const tree& response) noexcept
{
    const array_const_ref<char> code = codeOf(response);
    return !code.empty() && code[0] == '2';
}

bool isInvite(const tree& request) noexcept
{
    return request.attributes.get("method").value == array_const_ref<char>("INVITE");
}

array_const_ref<char> toTagOf(const tree& response) noexcept
{
    return response.children.get("Headers").children.get("To").children.get("Params").attributes.get("tag").value;
}

// RFC 3262: a reliable provisional response requires "100rel" and is numbered by RSeq; 100 never is.
bool isReliableProvisional(const tree& response) noexcept
{
    const array_const_ref<char> code = codeOf(response);
    const tree& headers = response.children.get("Headers");
    return !(code == array_const_ref<char>("100")) &&
           headers.children.get("Require-List").children.find_next("100rel", -1) >= 0 &&
           headers.children.find_next("RSeq", -1) >= 0;
}
} // namespace

CreateDialogRequestId::CreateDialogRequestId(Shared& agent) : mAgent(&agent), mSender(agent.dispatcher()) {}

CreateDialogRequestId::~CreateDialogRequestId()
{
    if (mAgent)
        mAgent->cancelCreateDialog(*this, cancelReason, cancelWarning);
}

Shared::CreateDialogRequest::CreateDialogRequest(CreateDialogRequestId& requestId,
                                                 CreateDialogResponseCallback response, ErrorCallback error)
    : id(&requestId), onResponse(std::move(response)), onError(std::move(error))
{
}

Shared::CreateDialogRequest::~CreateDialogRequest()
{
    if (id)
        id->mAgent = nullptr;
}

qor::auto_ptr<CreateDialogRequestId> Shared::createDialog(qor::auto_ptr<tree> request, qor::auto_ptr<tree> closeRequest,
                                                          CreateDialogResponseCallback onResponse,
                                                          ErrorCallback onError)
{
    enter("Sip::Shared::createDialog");
    startGlobalContactDiscovery(DiscoveryPurpose::GlobalContact);
    qor::auto_ptr<CreateDialogRequestId> id(new CreateDialogRequestId(*this));
    qor::auto_ptr<CreateDialogRequest> record(new CreateDialogRequest(*id, std::move(onResponse), std::move(onError)));

    tree& headers = (*request)["Headers"];
    qor::xml::attribute_map& fromParams = headers["From"]["Params"].attributes;
    if (const array_const_ref<char> tag = fromParams.get("tag").value; !tag.empty()) {
        record->localTag = tag;
    } else {
        record->localTag = newTag();
        fromParams["tag"] = array_const_ref<char>(record->localTag);
    }
    tree& callId = headers["Call-ID"];
    if (!callId.text.empty()) {
        record->callId = callId.text;
    } else {
        record->callId = newCallId();
        callId.text = array_const_ref<char>(record->callId);
    }
    tree& cseq = headers["CSeq"];
    cseq.attributes["method"] = request->attributes.get("method").value;
    cseq.text = qor::formatted("%{}", record->sequenceNumber++);
    applyOutboundRoutes(mCurrentRouteSet, *request);

    record->request = std::move(request);
    record->closeRequest = std::move(closeRequest);
    if (isDelayingRequestsWaitingForGlobalContact() || isDelayingRequestsWaitingForRegistration())
        holdCreateDialogRequest(std::move(record));
    else
        startPending(std::move(record), mCreateDialogRequests);
    return id;
}

void Shared::holdCreateDialogRequest(qor::auto_ptr<CreateDialogRequest> record)
{
    // A registration that never comes must not hold the request for ever.
    if (isDelayingRequestsWaitingForRegistration()) {
        CreateDialogRequestId* id = record->id;
        startRegistrationWait(record->registrationWait,
                              qor::callback<void()>([this, id] { createDialogRegistrationWaitEnded(id); }));
    }
    mDelayedCreateDialogRequests.insert(0, std::move(record));
}

void Shared::createDialogRegistrationWaitEnded(CreateDialogRequestId* id)
{
    enter("Sip::Shared::createDialogRegistrationWaitEnded");
    failWaitingForRegistration(mDelayedCreateDialogRequests, id);
}

void Shared::releaseDelayedCreateDialogRequests()
{
    while (!mDelayedCreateDialogRequests.empty()) {
        qor::auto_ptr<CreateDialogRequest> record = std::move(mDelayedCreateDialogRequests.back());
        mDelayedCreateDialogRequests.pop_back();
        startPending(std::move(record), mCreateDialogRequests);
    }
}

void Shared::failDelayedCreateDialogRequests(const qor::shared_ptr<const qor::error_stack>& error)
{
    while (!mDelayedCreateDialogRequests.empty()) {
        qor::auto_ptr<CreateDialogRequest> record = std::move(mDelayedCreateDialogRequests.back());
        mDelayedCreateDialogRequests.pop_back();
        if (record->id && record->onError)
            record->id->mSender.post(qor::make_handing_message(QOR_LOCATION, std::move(record->onError), error));
    }
}

bool Shared::retryCreateDialogRequest(int32_t transactionId, tree& response)
{
    const int32_t index = mCreateDialogRequests.find_index(transactionId);
    if (index == mCreateDialogRequests.size())
        return false;
    CreateDialogRequest& record = *mCreateDialogRequests.at(index).value;
    if (record.cancelState != CancelState::None || ++record.authenticationAttempts >= maxAuthenticationAttempts ||
        !unauthorizedHandler(*record.request, response))
        return false;
    (*record.request)["Headers"]["CSeq"].text = qor::formatted("%{}", record.sequenceNumber++);
    const int32_t retry = startClientTransaction(*record.request);
    qor::auto_ptr<CreateDialogRequest> moved = std::move(mCreateDialogRequests.at(index).value);
    mCreateDialogRequests.erase(index);
    mCreateDialogRequests.set(retry, std::move(moved));
    return true;
}

void Shared::cancelCreateDialog(CreateDialogRequestId& id, const Reason& reason, const Warning& warning)
{
    enter("Sip::Shared::cancelCreateDialog");
    id.mAgent = nullptr;
    id.mSender.cancel_all();
    for (int32_t index = 0; index < mCreateDialogRequests.size(); ++index) {
        if (mCreateDialogRequests.at(index).value->id != &id)
            continue;
        abandonCreateDialog(index, reason, warning);
        return;
    }
    for (int32_t index = 0; index < mDelayedCreateDialogRequests.size(); ++index) {
        if (mDelayedCreateDialogRequests[index]->id != &id)
            continue;
        mDelayedCreateDialogRequests[index]->id = nullptr;
        mDelayedCreateDialogRequests.erase(index);
        return;
    }
}

void Shared::abandonCreateDialog(int32_t index, const Reason& reason, const Warning& warning)
{
    CreateDialogRequest& record = *mCreateDialogRequests.at(index).value;
    if (record.id)
        record.id->mAgent = nullptr;
    record.id = nullptr;
    record.cancelState = CancelState::Requested;
    record.cancelReason = reason;
    record.cancelWarning = warning;
    // RFC 3261 section 9.1: no CANCEL before the peer has answered provisionally.
    if (record.provisionalReceived) {
        createAndWriteCancelRequestFor(mCreateDialogRequests.at(index).key, reason, warning);
        record.cancelState = CancelState::Sent;
    }
}

void Shared::createDialogResponseHandler(int32_t index, qor::auto_ptr<tree> response)
{
    enter(mSettings.optional.enableEarlySessionUpdates
              ? "Sip::Shared::createDialogResponseHandlerForEarlySessionUpdates"
              : "Sip::Shared::createDialogResponseHandler");
    const array_const_ref<char> code = codeOf(*response);
    if (!code.empty() && code[0] == '1') {
        handleProvisional(index, std::move(response));
        return;
    }
    qor::auto_ptr<CreateDialogRequest> record = finalEraseAt(mCreateDialogRequests, index);
    // The early dialog stops waiting for the record however this ends.
    struct Release
    {
        Shared& agent;
        CreateDialogRequest& record;
        ~Release() { agent.releaseEarlyDialog(record); }
    } release{*this, *record};

    const bool success = isSuccess(*response);
    // A 2xx of another fork than the early dialog's ends that one: the call follows the first 2xx.
    if (success && record->earlyDialog &&
        !array_const_ref<char>::equals_nocase(toTagOf(*response), record->earlyDialog->remoteTag)) {
        releaseEarlyDialog(*record);
        // The Contact of a provisional response may be the other fork's.
        record->provisionalContact.reset();
    }
    DialogData* early = record->earlyDialog;
    qor::auto_ptr<Dialog> dialog;
    // RFC 3261 section 13.2.2.4: the 2xx confirms the early dialog of its To tag, names where its ACK and later
    // requests go and gives its route set anew.
    if (success && early) {
        refreshRemoteTarget(*early, *response);
        early->routeSet = routeSetFromResponse(*response);
    }
    // An early dialog is the dialog of the 2xx: no second one is made.
    if (success && !early) {
        dialog = createDialogFromResponse(
            *response, record->callId, record->localTag, record->sequenceNumber, std::move(record->provisionalContact),
            "Sip::Shared::createDialogResponseHandler",
            "The final response to a dialog establishing request is missing the mandatory Contact field.");
        if (dialog)
            dialog->setCloseRequest(std::move(record->closeRequest));
    }
    if (record->cancelState != CancelState::None) {
        if (dialog)
            finishUnwantedDialog(std::move(dialog), *record->request, std::move(response));
        else if (early)
            finishEarlyDialog(*record, std::move(response));
        return;
    }
    qor::message::sender& sender = record->id->mSender;
    if (success && !early && !dialog) {
        sender.post(qor::make_handing_message(QOR_LOCATION, std::move(record->onError),
                                              sipError(qor::network::sip::error::transaction_timed_out, "")));
        return;
    }
    // A final response other than 2xx ended the early dialog: nothing is closed in it.
    if (early && success) {
        if (early->owner)
            early->owner->setCloseRequest(std::move(record->closeRequest));
        else
            finishEarlyDialog(*record, response->clone());
    }
    sender.post(qor::make_handing_message(QOR_LOCATION, std::move(record->onResponse), std::move(dialog),
                                          std::move(record->request), std::move(response)));
}

void Shared::handleProvisional(int32_t index, qor::auto_ptr<tree> response)
{
    CreateDialogRequest& record = *mCreateDialogRequests.at(index).value;
    if (const tree* contact = response->children.find_path("Headers", "Contact-List", "Contact"))
        record.provisionalContact = contact->clone();
    record.provisionalReceived = true;
    if (record.cancelState == CancelState::Requested) {
        createAndWriteCancelRequestFor(mCreateDialogRequests.at(index).key, record.cancelReason, record.cancelWarning);
        record.cancelState = CancelState::Sent;
        return;
    }
    if (record.cancelState == CancelState::Sent)
        return;
    if (mSettings.optional.enableEarlySessionUpdates && isReliableProvisional(*response) && isInvite(*record.request)) {
        handleReliableProvisional(index, std::move(response));
        return;
    }
    record.id->mSender.post(qor::make_handing_message(QOR_LOCATION, CreateDialogResponseCallback(record.onResponse),
                                                      qor::auto_ptr<Dialog>(), qor::auto_ptr<tree>(),
                                                      std::move(response)));
}

void Shared::createDialogResponseError(int32_t index, const qor::shared_ptr<const qor::error_stack>& errors)
{
    enter("Sip::Shared::createDialogResponseError");
    qor::auto_ptr<CreateDialogRequest> record = finalEraseAt(mCreateDialogRequests, index);
    if (record->cancelState == CancelState::None)
        record->id->mSender.post(qor::make_handing_message(QOR_LOCATION, std::move(record->onError), errors));
    releaseEarlyDialog(*record);
}

qor::auto_ptr<Shared::CreateDialogRequest> Shared::finalEraseAt(CreateDialogRequests& requests, int32_t index)
{
    enter("Sip::Shared::finalEraseAt");
    qor::auto_ptr<CreateDialogRequest> record = std::move(requests.at(index).value);
    requests.erase(index);
    requestFinished(*record->request);
    if (record->postponedRequests.empty())
        return record;
    if (Log log = qor::incident::log_warning(QOR_LOCATION, mCorrelationId); log.entry)
        log.message("Sip::Shared::finalEraseAt\nReactivating postponed early server transaction request(s).")
            .attribute("Call-ID", record->callId)
            .attribute("Request Count", record->postponedRequests.size());
    // Posted, so that they find the dialog that this final response is about to create.
    for (auto& postponed : record->postponedRequests)
        mSender.post(qor::make_handing_message(QOR_LOCATION, ServerRequestHandler(this, &Shared::requestHandler),
                                               postponed.key, std::move(postponed.value)));
    record->postponedRequests.clear();
    return record;
}

bool Shared::postponeRacingRequest(int32_t serverId, qor::auto_ptr<tree>& request)
{
    const array_const_ref<char> callId = request->children.get("Headers").children.get("Call-ID").text;
    for (CreateDialogRequests::entry& pending : mCreateDialogRequests) {
        if (!(array_const_ref<char>(pending.value->callId) == callId))
            continue;
        if (Log log = qor::incident::log_warning(QOR_LOCATION, mCorrelationId); log.entry)
            log.message("Sip::Shared::requestHandler\nRace condition detected!\nReceived in-dialog request before "
                        "final response to the dialog establishing request.\nPostponing handling of the current "
                        "request until a final response arrives.")
                .attribute("Call-ID", callId);
        pending.value->postponedRequests.set(serverId, std::move(request));
        return true;
    }
    return false;
}

tree Shared::routeSetFromResponse(const tree& response)
{
    const tree& recordRoutes = response.children.get("Headers").children.get("Record-Route-List");
    tree routes(stable_string::intern("Route-List"));
    for (int32_t at = recordRoutes.children.size(); at-- > 0;) {
        tree& route = routes.children.add(recordRoutes.children[at]);
        route.name = stable_string::intern("Route");
    }
    return routes;
}

qor::auto_ptr<Dialog> Shared::createDialogFromResponse(const tree& response, const string& callId,
                                                       const string& localTag, uint32_t sequenceNumber,
                                                       qor::auto_ptr<tree> fallbackContact,
                                                       array_const_ref<char> handler,
                                                       array_const_ref<char> missingContactReason)
{
    qor::auto_ptr<DialogData> state(new DialogData);
    const tree& headers = response.children.get("Headers");
    state->routeSet = routeSetFromResponse(response);
    if (const tree* contact = response.children.find_path("Headers", "Contact-List", "Contact")) {
        state->remoteTarget = *contact;
    } else {
        if (fallbackContact) {
            state->remoteTarget = std::move(*fallbackContact);
        } else {
            for (const tree& route : mCurrentRouteSet) {
                state->remoteTarget = route;
                break;
            }
            state->remoteTarget.name = stable_string::intern("Contact");
        }
        if (Log log = qor::incident::log_debug(QOR_LOCATION, mCorrelationId); log.entry)
            log.message(handler)
                .message("\nWarning, non-standard hack used.")
                .attribute("Reason", missingContactReason)
                .attribute("Using Contact", state->remoteTarget.to_pretty_string(2, 0, true));
    }
    state->localSequenceNumber = sequenceNumber;
    state->callId = callId;
    state->localTag = localTag;
    state->remoteTag = toTagOf(response);
    state->remoteUri = headers.children.get("To");
    state->localUri = headers.children.get("From");
    saveAllowList(*state, response);

    const char* reason = nullptr;
    if (state->remoteTarget.children.find_next("Uri", -1) < 0)
        reason = "Cannot determine remote target from the response. (Missing or malformed Contact header.)";
    else if (state->remoteUri.children.find_next("Uri", -1) < 0)
        reason = "Cannot determine remote URI from the response. (Missing or malformed To header.)";
    else if (state->localUri.children.find_next("Uri", -1) < 0)
        reason = "Cannot determine local URI from the response. (Missing or malformed From header.)";
    if (reason) {
        if (Log log = qor::incident::log_debug(QOR_LOCATION, mCorrelationId); log.entry)
            log.message(handler)
                .message("\nReceived an invalid final response to a dialog establishing request.")
                .attribute("Reason", reason);
        return qor::auto_ptr<Dialog>();
    }
    hackDialogRemoteTargetScheme(*state);
    const string id = dialogId(state->callId, state->localTag, state->remoteTag);
    qor::auto_ptr<Dialog> dialog(new Dialog(*this, id));
    state->owner = dialog.get();
    logDialogCreated(handler, *state);
    insertDialog(id, std::move(state));
    return dialog;
}

void Shared::finishUnwantedDialog(qor::auto_ptr<Dialog> dialog, const tree& request, qor::auto_ptr<tree> response)
{
    if (isInvite(request)) {
        if (DialogData* state = ownedState(*dialog))
            acknowledge(*state, request, std::move(response));
    }
    dialog.reset();
}

void Shared::rememberAnsweredInvite(int32_t transactionId, const CreateDialogRequest& record, const tree& response)
{
    if (!isInvite(*record.request) || !isSuccess(response))
        return;
    qor::auto_ptr<AnsweredInvite> answered(new AnsweredInvite);
    answered->callId = record.callId;
    answered->localTag = record.localTag;
    answered->remoteTag = toTagOf(response);
    answered->sequenceNumber = record.sequenceNumber;
    answered->request = record.request->clone();
    answered->expiry.reset(new qor::message::sender(dispatcher()));
    answered->expiry->post_delayed(qor::make_fun_message(QOR_LOCATION, qor::callback<void()>([this, transactionId] {
                                                             mAnsweredInvites.remove(transactionId);
                                                         })),
                                   forkedAnswerMilliseconds);
    mAnsweredInvites.set(transactionId, std::move(answered));
}

const Shared::AnsweredInvite* Shared::answeredInviteOfOtherFork(int32_t transactionId, const tree& response,
                                                                array_const_ref<char> callId,
                                                                array_const_ref<char> localTag,
                                                                array_const_ref<char> remoteTag) const
{
    const auto* found = mAnsweredInvites.find_entry(transactionId);
    if (!found || !isSuccess(response))
        return nullptr;
    const AnsweredInvite& answered = *found->value;
    if (!array_const_ref<char>::equals_nocase(callId, answered.callId) ||
        !array_const_ref<char>::equals_nocase(localTag, answered.localTag) ||
        array_const_ref<char>::equals_nocase(remoteTag, answered.remoteTag))
        return nullptr;
    return &answered;
}

bool Shared::acknowledgeForkedAnswer(int32_t transactionId, const tree& response)
{
    enter("Sip::Shared::acknowledgeForkedAnswer");
    const tree& headers = response.children.get("Headers");
    const array_const_ref<char> toTag = toTagOf(response);
    if (toTag.empty())
        return false;
    const AnsweredInvite* found = answeredInviteOfOtherFork(
        transactionId, response, headers.children.get("Call-ID").text,
        headers.children.get("From").children.get("Params").attributes.get("tag").value, toTag);
    if (!found)
        return false;
    const AnsweredInvite& answered = *found;
    // RFC 3261 section 13.2.2.4: every 2xx is acknowledged, and a dialog the caller does not want is ended.
    qor::auto_ptr<Dialog> dialog =
        createDialogFromResponse(response, answered.callId, answered.localTag, answered.sequenceNumber,
                                 qor::auto_ptr<tree>(), "Sip::Shared::acknowledgeForkedAnswer",
                                 "The response to a dialog establishing request is "
                                 "missing the mandatory Contact field.");
    if (!dialog)
        return true;
    dialog->setCloseRequest(newRequest("BYE"));
    finishUnwantedDialog(std::move(dialog), *answered.request, response.clone());
    return true;
}

bool Shared::acknowledgeForkedAnswerInEarlyDialog(DialogData& dialog, int32_t transactionId, const tree& response)
{
    const AnsweredInvite* found = dialog.last2xx ? nullptr
                                                 : answeredInviteOfOtherFork(transactionId, response, dialog.callId,
                                                                             dialog.localTag, dialog.remoteTag);
    if (!found)
        return false;
    const AnsweredInvite& answered = *found;
    enter("Sip::Shared::acknowledgeForkedAnswerInEarlyDialog");
    // RFC 3261 section 13.2.2.4: the 2xx names where its ACK and the BYE go.
    refreshRemoteTarget(dialog, response);
    dialog.routeSet = routeSetFromResponse(response);
    acknowledge(dialog, *answered.request, response.clone());
    if (dialog.owner)
        dialog.owner->setCloseRequest(newRequest("BYE"));
    else
        dialog.closeRequestId = writeOwnRequest(dialog, newRequest("BYE"));
    return true;
}

void Shared::acknowledgeRefusedAnswer(int32_t transactionId, const tree& response)
{
    if (!isSuccess(response))
        return;
    const int32_t index = mCreateDialogRequests.find_index(transactionId);
    if (index == mCreateDialogRequests.size()) {
        acknowledgeForkedAnswer(transactionId, response);
        return;
    }
    CreateDialogRequest& record = *mCreateDialogRequests.at(index).value;
    // An early dialog of the 2xx keeps its handle: the ACK goes in it, and the caller closes it on the 403.
    if (record.earlyDialog && array_const_ref<char>::equals_nocase(toTagOf(response), record.earlyDialog->remoteTag)) {
        if (isInvite(*record.request))
            acknowledge(*record.earlyDialog, *record.request, response.clone());
        return;
    }
    qor::auto_ptr<Dialog> dialog = createDialogFromResponse(
        response, record.callId, record.localTag, record.sequenceNumber, std::move(record.provisionalContact),
        "Sip::Shared::acknowledgeRefusedAnswer",
        "The final response to a dialog establishing request is missing the mandatory Contact field.");
    if (!dialog)
        return;
    dialog->setCloseRequest(std::move(record.closeRequest));
    finishUnwantedDialog(std::move(dialog), *record.request, response.clone());
}
} // namespace Sip

#include "sipua/Sip_Dialog.h"
#include "sipua/Sip_Shared.h"

#include "core/qor_incident.h"
#include "core/qor_number_text.h"
#include "sip/qor_net_sip_layer_message.h"
#include "sip/qor_net_sip_layer_message_names.h"
#include "text/qor_xml_tree_carving.h"

#include <optional>
#include <utility>

namespace Sip
{
using qor::array_const_ref;
using qor::stable_string;
using qor::string;
using qor::xml::tree;

namespace
{
namespace message = qor::network::sip::layer::message;
using Log = qor::incident::hidden::log;

bool hasChild(const tree& element, array_const_ref<char> name) noexcept
{
    return element.children.find_next(name, -1) >= 0;
}

// The "tag" parameter of a header; false when the header has none.
bool tagOf(const tree& headers, array_const_ref<char> header, array_const_ref<char>& tag) noexcept
{
    const qor::xml::attribute_map& params = headers.children.get(header).children.get("Params").attributes;
    const int32_t at = params.find_index("tag");
    if (at == params.size())
        return false;
    tag = params.at(at).value;
    return true;
}

array_const_ref<char> methodOf(const tree& message) noexcept
{
    return message.attributes.get("method").value;
}

// A copy of a route list under other element names, order kept.
tree renamedRoutes(const tree& routes, const char* listName, const char* entryName)
{
    tree copy = routes;
    copy.name = stable_string::intern(listName);
    for (tree& route : copy.children)
        route.name = stable_string::intern(entryName);
    return copy;
}

string messageText(const tree& sipMessage)
{
    string text;
    message::formatter::write_message(text, sipMessage, message::formatter::format_options());
    return text;
}

void dump(Log& log, const Shared::DialogData& dialog)
{
    string remoteSequence;
    if (dialog.remoteSequenceNumber)
        qor::format_append(remoteSequence, "%{}", *dialog.remoteSequenceNumber);
    else
        remoteSequence = "null";
    log.attribute("Status", dialog.owner ? array_const_ref<char>("Alive") : array_const_ref<char>("Zombie"))
        .attribute("Call Id", dialog.callId)
        .attribute("Local Tag", dialog.localTag)
        .attribute("Remote Tag", dialog.remoteTag)
        .attribute("Local SeqNo", dialog.localSequenceNumber)
        .attribute("Remote SeqNo", remoteSequence)
        .attribute("Local URI", dialog.localUri.to_pretty_string(2, 0, true))
        .attribute("Remote URI", dialog.remoteUri.to_pretty_string(2, 0, true))
        .attribute("Remote Target", dialog.remoteTarget.to_pretty_string(2, 0, true))
        .attribute("Route Set", dialog.routeSet.to_pretty_string(2, 0, true));
}

// What the requests of a handle get once a newer dialog took its id.
qor::shared_ptr<const qor::error_stack> replacedDialogError()
{
    qor::shared_ptr<qor::error_stack> errors(new qor::error_stack);
    errors->entries.push_back(qor::error_stack::entry{
        qor::error_code(qor::network::sip::error::general, qor::network::sip::error::get_domain()), QOR_LOCATION,
        string("A newer dialog took over the dialog's id.")});
    return errors;
}
} // namespace

void Shared::detach(ClientRequestId& id) noexcept
{
    id.mAgent = nullptr;
    id.mDialog = nullptr;
}

Shared::DialogData::~DialogData()
{
    for (ClientRequestId* id : requestIds)
        detach(*id);
    for (qor::auto_ptr<ClientRequestId>& id : ownedRequestIds)
        detach(*id);
    if (closeRequestId)
        detach(*closeRequestId);
    if (createRequest)
        createRequest->earlyDialog = nullptr;
}

string Shared::dialogId(array_const_ref<char> callId, array_const_ref<char> localTag, array_const_ref<char> remoteTag)
{
    // Looked up for every response: folded as it is joined, in one allocation, written in place.
    string id;
    id.resize(callId.size() + localTag.size() + remoteTag.size());
    char* out = id.data();
    for (const array_const_ref<char>& part : {callId, localTag, remoteTag}) {
        for (const char c : part)
            *out++ = qor::hidden::fold_case(c);
    }
    return id;
}

string Shared::requestDialogId(const tree& request)
{
    const tree& headers = request.children.get("Headers");
    array_const_ref<char> toTag;
    if (!hasChild(headers, "Call-ID") || !tagOf(headers, "To", toTag))
        return string();
    array_const_ref<char> fromTag;
    tagOf(headers, "From", fromTag);
    return dialogId(headers.children.get("Call-ID").text, toTag, fromTag);
}

string Shared::responseDialogId(const tree& response)
{
    const tree& headers = response.children.get("Headers");
    array_const_ref<char> fromTag;
    if (!hasChild(headers, "Call-ID") || !tagOf(headers, "From", fromTag))
        return string();
    array_const_ref<char> toTag;
    tagOf(headers, "To", toTag);
    return dialogId(headers.children.get("Call-ID").text, fromTag, toTag);
}

string Shared::dialogIdList()
{
    enter("Sip::Shared::dialogIdList");
    if (mDialogs.empty())
        return string("(None)");
    string list;
    for (const DialogTable::entry& entry : mDialogs) {
        if (!list.empty())
            list.push_back('\n');
        list.append(entry.key);
    }
    return list;
}

Shared::DialogData* Shared::ownedState(const Dialog& dialog)
{
    DialogTable::entry* found = mDialogs.find_entry(dialog.id());
    return found && found->value->owner == &dialog ? found->value.get() : nullptr;
}

void Shared::insertDialog(const string& id, qor::auto_ptr<DialogData> state)
{
    if (DialogTable::entry* found = mDialogs.find_entry(id); found && found->value->owner) {
        DialogData& older = *found->value;
        if (Log log = qor::incident::log_debug(QOR_LOCATION, mCorrelationId); log.entry) {
            log.message("Sip::Shared::insertDialog\nA new dialog replaces a live one with the same id.");
            dump(log, older);
        }
        const qor::shared_ptr<const qor::error_stack> errors = replacedDialogError();
        const auto fail = [&errors](DialogClientRequest& request) {
            if (request.id && request.onError)
                request.id->mSender.post(qor::make_handing_message(QOR_LOCATION, std::move(request.onError), errors));
        };
        for (DialogClientRequests::entry& active : older.activeRequests) {
            mLayer.terminate_client_transaction(active.key);
            fail(*active.value);
        }
        for (qor::auto_ptr<DialogClientRequest>& delayed : older.delayedRequests)
            fail(*delayed);
    }
    mDialogs.set(id, std::move(state));
}

qor::auto_ptr<Dialog> Shared::createDialogFromRequest(qor::auto_ptr<tree> request)
{
    enter("Sip::Shared::createDialogFromRequest");
    qor::auto_ptr<DialogData> state(new DialogData);
    tree& headers = (*request)["Headers"];

    state->routeSet = renamedRoutes(headers.children.get("Record-Route-List"), "Route-List", "Route");
    state->remoteTarget = headers.children.get("Contact-List").children.get("Contact");
    state->remoteTarget.name = stable_string::intern("Contact");

    uint64_t sequence = 0;
    array_const_ref<char> rest;
    if (!qor::parse_unsigned_decimal(sequence, 0, UINT32_MAX, headers.children.get("CSeq").text, &rest) ||
        !rest.empty())
        sequence = 0;
    state->remoteSequenceNumber = uint32_t(sequence);
    state->callId = headers.children.get("Call-ID").text;

    tree& to = headers["To"];
    const int32_t params = to.children.find_next("Params", -1);
    if (params >= 0 && hasAttribute(to.children[params], "nuvel-tag")) {
        qor::xml::attribute_map& attributes = to.children[params].attributes;
        state->localTag = attributes.get("nuvel-tag").value;
        attributes.remove("nuvel-tag");
    } else {
        state->localTag = newTag();
    }
    array_const_ref<char> remoteTag;
    tagOf(headers, "From", remoteTag);
    state->remoteTag = remoteTag;

    // Permanent names: every request of the dialog copies these headers, and the copies then cost no counts.
    const message::names::table& n = message::names::get();
    state->remoteUri = headers.children.get("From");
    state->remoteUri.name = n.to;
    state->localUri = to;
    state->localUri.name = n.from;
    message::names::child(state->localUri, n.params).attributes[n.tag] = array_const_ref<char>(state->localTag);
    saveAllowList(*state, *request);

    if (!hasChild(state->remoteTarget, "Uri") || !hasChild(state->remoteUri, "Uri") ||
        !hasChild(state->localUri, "Uri"))
        return qor::auto_ptr<Dialog>();

    hackDialogRemoteTargetScheme(*state);
    const string id = dialogId(state->callId, state->localTag, state->remoteTag);
    qor::auto_ptr<Dialog> dialog(new Dialog(*this, id));
    state->owner = dialog.get();
    logDialogCreated("Sip::Shared::createDialogFromRequest", *state);
    insertDialog(id, std::move(state));
    return dialog;
}

void Shared::logDialogCreated(array_const_ref<char> operation, const DialogData& dialog)
{
    if (Log log = qor::incident::log_debug(QOR_LOCATION, mCorrelationId); log.entry) {
        log.message(operation).message("\nDialog created.");
        dump(log, dialog);
    }
}

void Shared::hackDialogRemoteTargetScheme(DialogData& dialog)
{
    enter("Sip::Shared::hackDialogRemoteTargetScheme");
    const array_const_ref<char> scheme = sipScheme();
    // With a route set the first hop is the proxy's, over our transport, and the proxy reaches the target as the far
    // end gave it: a target changed here would be one that the proxy cannot reach.
    if (!array_const_ref<char>::equals_nocase(scheme, "sips") || !dialog.routeSet.children.empty())
        return;
    tree& uri = dialog.remoteTarget["Uri"];
    if (array_const_ref<char>::equals_nocase(uri.attributes.get("scheme").value, scheme))
        return;
    uri.attributes["scheme"] = scheme;
    uri["Params"].attributes["transport"] = array_const_ref<char>("tcp");
    if (Log log = qor::incident::log_debug(QOR_LOCATION, mCorrelationId); log.entry)
        log.message("Sip::Shared::hackDialogRemoteTargetScheme\nWarning, non-standard hack used.")
            .attribute("Reason",
                       "A dialog establishing request or response includes Contact header with unexpected URI scheme.")
            .attribute("Using Contact", formatUri(uri));
}

void Shared::closeDialog(Dialog& dialog, qor::auto_ptr<tree> closeRequest)
{
    enter("Sip::Shared::closeDialog");
    const int32_t index = mDialogs.find_index(dialog.id());
    // A handle whose id a newer dialog took has nothing left to close: its BYE would end the newer one.
    if (index == mDialogs.size() || mDialogs.at(index).value->owner != &dialog)
        return;
    DialogData& state = *mDialogs.at(index).value;
    if (closeRequest)
        state.closeRequestId = writeClientRequest(state, std::move(closeRequest), ResponseCallback(), ErrorCallback());
    for (ClientRequestId* id : state.requestIds) {
        id->mSender.cancel_all();
        detach(*id);
    }
    state.requestIds.clear();
    // The zombie reaches no token again.
    for (DialogClientRequests::entry& active : state.activeRequests)
        active.value->id = nullptr;
    for (qor::auto_ptr<DialogClientRequest>& delayed : state.delayedRequests)
        delayed->id = nullptr;
    state.owner = nullptr;
    removeIfFinished(index);
}

void Shared::refreshRemoteTarget(DialogData& dialog, const tree& message)
{
    // RFC 3261 sections 12.2.1.2 and 12.2.2: target refresh requests and their 2xx name the new target.
    const array_const_ref<char> method =
        message.name == array_const_ref<char>("Request")
            ? methodOf(message)
            : message.children.get("Headers").children.get("CSeq").attributes.get("method").value;
    const bool refresh =
        method == array_const_ref<char>("INVITE") ||
        (method == array_const_ref<char>("UPDATE") && mSettings.optional.enableChangingRemoteContactViaUpdateRequest);
    const tree& contact = message.children.get("Headers").children.get("Contact-List").children.get("Contact");
    if (!refresh || !hasChild(contact, "Uri"))
        return;
    dialog.remoteTarget = contact;
    hackDialogRemoteTargetScheme(dialog);
}

void Shared::removeIfFinished(int32_t dialogIndex)
{
    const DialogData& state = *mDialogs.at(dialogIndex).value;
    if (!state.owner && !state.createRequest && state.activeRequests.empty() && state.delayedRequests.empty())
        mDialogs.erase(dialogIndex);
}

string Shared::dialogCallId(const Dialog& dialog)
{
    enter("Sip::Shared::dialogCallId");
    const DialogData* state = ownedState(dialog);
    return state ? state->callId : string();
}

string Shared::dialogLocalTag(const Dialog& dialog)
{
    enter("Sip::Shared::dialogLocalTag");
    const DialogData* state = ownedState(dialog);
    return state ? state->localTag : string();
}

string Shared::dialogRemoteTag(const Dialog& dialog)
{
    enter("Sip::Shared::dialogRemoteTag");
    const DialogData* state = ownedState(dialog);
    return state ? state->remoteTag : string();
}

void Shared::setDialogLocalUri(const Dialog& dialog, const tree& uri)
{
    enter("Sip::Shared::setDialogLocalUri");
    DialogData* state = ownedState(dialog);
    if (!state)
        return;
    state->localUri = uri;
    state->localUri["Params"].attributes["tag"] = array_const_ref<char>(state->localTag);
}

qor::auto_ptr<Shared::ClientRequestId> Shared::writeClientRequest(Dialog& dialog, qor::auto_ptr<tree> request,
                                                                  ResponseCallback onResponse, ErrorCallback onError)
{
    if (DialogData* state = ownedState(dialog))
        return writeClientRequest(*state, std::move(request), std::move(onResponse), std::move(onError));
    enter("Sip::Shared::writeClientRequest");
    qor::auto_ptr<ClientRequestId> id(new ClientRequestId(*this));
    detach(*id);
    if (onError)
        id->mSender.post(qor::make_handing_message(QOR_LOCATION, std::move(onError), replacedDialogError()));
    return id;
}

qor::auto_ptr<Shared::ClientRequestId> Shared::writeClientRequest(DialogData& dialog, qor::auto_ptr<tree> request,
                                                                  ResponseCallback onResponse, ErrorCallback onError)
{
    enter("Sip::Shared::writeClientRequest");
    startGlobalContactDiscovery(DiscoveryPurpose::GlobalContact);
    {
        // The dialog's headers go with the request when it is dropped whole: they share a few slabs, those of
        // the request's own builder when it still carves.
        std::optional<qor::block_carver> carver;
        std::optional<qor::carving_scope> carving;
        std::optional<qor::xml::element_carving> elements;
        if (!qor::carving_scope::current()) {
            carving.emplace(carver.emplace());
            elements.emplace(*carver);
        }
        // The names are permanent texts and the values the request's own: none needs the interning pool.
        const message::names::table& n = message::names::get();
        tree& headers = message::names::child(*request, n.headers);
        message::names::child(headers, n.to) = dialog.remoteUri;
        message::names::child(headers, n.from) = dialog.localUri;
        if (!(dialog.callIdText.view() == array_const_ref<char>(dialog.callId))) {
            // Kept by the dialog: carved from the request's slabs, it would pin them as long as the dialog.
            const qor::xml::carving_pause kept;
            dialog.callIdText = qor::stable_string::unshared(dialog.callId);
        }
        message::names::child(headers, n.call_id_header).text = dialog.callIdText;
        tree& cseq = message::names::child(headers, n.cseq);
        string number;
        qor::format_append(number, "%{}", dialog.localSequenceNumber++);
        cseq.text = qor::stable_string::unshared(number);
        cseq.attributes[n.method] = request->attributes.get(n.method).value;
        updateHostPortTransport(*request, applyDialogRoute(dialog, *request));
    }

    qor::auto_ptr<ClientRequestId> id(new ClientRequestId(*this, dialog.owner));
    dialog.requestIds.push_back(id.get());
    qor::auto_ptr<DialogClientRequest> entry(new DialogClientRequest);
    entry->id = id.get();
    entry->request = std::move(request);
    entry->onResponse = std::move(onResponse);
    entry->onError = std::move(onError);

    if (!allowedInDialog(dialog, *entry->request)) {
        qor::auto_ptr<tree> response = message::create_response("405", "Method Not Allowed", *entry->request);
        if (Log log = qor::incident::log_debug(QOR_LOCATION, mCorrelationId); log.entry)
            log.message("Sip::Shared::writeMessage\nInternally generated response.").message(messageText(*response));
        if (entry->onResponse)
            id->mSender.post(qor::make_handing_message(QOR_LOCATION, std::move(entry->onResponse),
                                                       std::move(entry->request), std::move(response)));
        detachRequestId(dialog, id.get());
        return id;
    }
    if (isDelayingRequestsWaitingForGlobalContact() || isDelayingRequestsWaitingForRegistration()) {
        // Held with the out-of-dialog traffic, and given up as it is when the registration does not come.
        if (isDelayingRequestsWaitingForRegistration()) {
            DialogClientRequest* held = entry.get();
            startRegistrationWait(entry->registrationWait,
                                  qor::callback<void()>([this, held] { dialogRegistrationWaitEnded(held); }));
        }
        dialog.delayedRequests.insert(0, std::move(entry));
        processDelayedRequests();
        return id;
    }
    updateContactHeader(*entry->request);
    const int32_t transactionId = startClientTransaction(*entry->request);
    dialog.activeRequests.set(transactionId, std::move(entry));
    return id;
}

const stable_string& Shared::formattedTarget(const DialogData& dialog, const tree& target)
{
    // The dialog's own target: the interning pool would only hash it again for every request.
    const bool option = mSettings.optional.transport.option_flag;
    if (dialog.formattedTarget.empty() || option != dialog.formattedTargetOption ||
        !(target == dialog.formattedTargetUri)) {
        // Kept by the dialog, so made outside the request's carving, whose slabs they would pin.
        const qor::xml::carving_pause kept;
        dialog.formattedTarget = stable_string::unshared(formatUri(target));
        dialog.formattedTargetUri = target;
        dialog.formattedTargetOption = option;
    }
    return dialog.formattedTarget;
}

const tree& Shared::applyDialogRoute(const DialogData& dialog, tree& request)
{
    // RFC 3261 section 12.2.1.1: a strict router takes the Request-URI and the remote target goes last.
    const tree& target = dialog.remoteTarget.children.get("Uri");
    const stable_string& uri = message::names::get().uri;
    if (dialog.routeSet.children.empty()) {
        request.attributes[uri] = formattedTarget(dialog, target);
        return target;
    }
    const tree& first = dialog.routeSet.children[0].children.get("Uri");
    tree& routes = request["Headers"]["Route-List"];
    routes = dialog.routeSet;
    if (hasAttribute(first.children.get("Params"), "lr")) {
        request.attributes[uri] = formattedTarget(dialog, target);
    } else {
        request.attributes[uri] = stable_string::unshared(formatUri(first));
        routes.children.extract(0);
        routes.children.add(stable_string::intern("Route")).children.add(target);
    }
    return first;
}

qor::auto_ptr<Shared::ClientRequestId> Shared::writeOwnRequest(DialogData& dialog, qor::auto_ptr<tree> request)
{
    qor::auto_ptr<ClientRequestId> id =
        writeClientRequest(dialog, std::move(request), ResponseCallback(), ErrorCallback());
    for (DialogClientRequests::entry& active : dialog.activeRequests) {
        if (active.value->id == id.get())
            active.value->id = nullptr;
    }
    for (qor::auto_ptr<DialogClientRequest>& delayed : dialog.delayedRequests) {
        if (delayed->id == id.get())
            delayed->id = nullptr;
    }
    detachRequestId(dialog, id.get());
    return id;
}

bool Shared::allowedInDialog(const DialogData& dialog, const tree& request)
{
    if (!mSettings.optional.honorAllowHeader)
        return true;
    const array_const_ref<char> method = methodOf(request);
    for (const string& name : dialog.allowedMethods) {
        if (array_const_ref<char>::equals_nocase(name, method))
            return true;
    }
    if (Log log = qor::incident::log_debug(QOR_LOCATION, mCorrelationId); log.entry)
        log.message("Sip::Shared::writeMessage\nIgnoring outgoing request.")
            .attribute("Reason", "The method is not in the dialog's allowed method list.")
            .message(messageText(request));
    return false;
}

void Shared::writeMessage(Dialog& dialog, qor::auto_ptr<tree> message)
{
    if (DialogData* state = ownedState(dialog))
        writeMessage(*state, std::move(message));
}

void Shared::writeMessage(DialogData& dialog, qor::auto_ptr<tree> message)
{
    enter("Sip::Shared::writeMessage");
    const bool request = message->name == array_const_ref<char>("Request");
    if (request && !allowedInDialog(dialog, *message))
        return;
    tree& headers = (*message)["Headers"];
    if (request) {
        // The request's To already carries the peer's tag; only the route set is ours to add.
        if (dialog.routeSet.children.empty())
            headers.children.erase_by_name("Route-List");
        else
            headers["Route-List"] = dialog.routeSet;
    } else {
        headers["To"]["Params"].attributes["tag"] = array_const_ref<char>(dialog.localTag);
        headers["Record-Route-List"] = renamedRoutes(dialog.routeSet, "Record-Route-List", "Record-Route");
    }
    writeMessage(std::move(message));
}

void Shared::detachRequestId(DialogData& dialog, ClientRequestId* id) noexcept
{
    if (!id)
        return;
    for (int32_t at = 0; at < dialog.requestIds.size(); ++at) {
        if (dialog.requestIds[at] == id) {
            dialog.requestIds.erase(at);
            break;
        }
    }
    detach(*id);
}

void Shared::cancelClientRequest(Dialog& dialog, ClientRequestId& id)
{
    enter("Sip::Shared::cancelClientRequest");
    if (Log log = qor::incident::log_debug(QOR_LOCATION, mCorrelationId); log.entry)
        log.message("Sip::Shared::cancelClientRequest")
            .attribute("Dialog Id", dialog.id())
            .attribute("Request Id", uint64_t(reinterpret_cast<uintptr_t>(&id)));
    DialogData* state = ownedState(dialog);
    if (!state)
        return;
    for (int32_t at = 0; at < state->activeRequests.size(); ++at) {
        if (state->activeRequests.at(at).value->id != &id)
            continue;
        if (Log log = qor::incident::log_debug(QOR_LOCATION, mCorrelationId); log.entry)
            log.message("Sip::Shared::cancelClientRequest\nRequest cancelled.");
        mLayer.terminate_client_transaction(state->activeRequests.at(at).key);
        finalEraseAt(state->activeRequests, at);
        break;
    }
    for (int32_t at = 0; at < state->delayedRequests.size(); ++at) {
        if (state->delayedRequests[at]->id != &id)
            continue;
        if (Log log = qor::incident::log_debug(QOR_LOCATION, mCorrelationId); log.entry)
            log.message("Sip::Shared::cancelClientRequest\nDelayed request cancelled.");
        state->delayedRequests.erase(at);
        break;
    }
    detachRequestId(*state, &id);
}

bool Shared::dispatchToDialog(int32_t requestId, qor::auto_ptr<tree>& request)
{
    enter("Sip::Shared::dispatchToDialog");
    const int32_t index = mDialogs.find_index(requestDialogId(*request));
    if (index == mDialogs.size())
        return false;
    DialogData& state = *mDialogs.at(index).value;
    if (Log log = qor::incident::log_debug(QOR_LOCATION, mCorrelationId); log.entry) {
        log.message("Sip::Shared::requestHandler\nThe request matches an existing dialog.");
        dump(log, state);
    }
    const array_const_ref<char> method = methodOf(*request);
    const bool ack = method == array_const_ref<char>("ACK");
    if (!ack) {
        const array_const_ref<char> text = request->children.get("Headers").children.get("CSeq").text;
        uint64_t number = 0;
        array_const_ref<char> rest;
        if (!qor::parse_unsigned_decimal(number, 0, UINT32_MAX, text, &rest) || !rest.empty()) {
            if (Log log = qor::incident::log_debug(QOR_LOCATION, mCorrelationId); log.entry)
                log.message("Sip::Shared::requestHandler\n")
                    .message(qor::formatted("The request's CSeq: %{} is not valid.\nIt's either greater than 2^32-1 or "
                                            "not an integer at all.",
                                            text));
            answerDialogRequest(&state, requestId, "400", "Invalid CSeq Number", *request);
            return true;
        }
        if (state.remoteSequenceNumber && number < *state.remoteSequenceNumber) {
            if (Log log = qor::incident::log_debug(QOR_LOCATION, mCorrelationId); log.entry)
                log.message("Sip::Shared::requestHandler\n")
                    .message(qor::formatted("The request's CSeq: %{} is less than the dialog's Remote SeqNo: %{}.\n"
                                            "\"...the request is out of order and MUST be rejected\nwith a 500 (Server "
                                            "Internal Error) response.\" -- RFC3261",
                                            number, *state.remoteSequenceNumber));
            answerDialogRequest(&state, requestId, "500", "Server Internal Error", *request);
            return true;
        }
        state.remoteSequenceNumber = uint32_t(number);
    }
    if (state.owner) {
        refreshRemoteTarget(state, *request);
        state.owner->writeServerRequest(requestId, std::move(request));
    } else if (method == array_const_ref<char>("BYE")) {
        answerDialogRequest(&state, requestId, "200", "OK", *request);
    } else if (!ack) {
        // An ACK is never answered.
        answerDialogRequest(nullptr, requestId, "481", "Call Does Not Exist", *request);
    }
    return true;
}

void Shared::answerDialogRequest(DialogData* dialog, int32_t requestId, array_const_ref<char> code,
                                 array_const_ref<char> phrase, const tree& request)
{
    qor::auto_ptr<tree> response = createServerResponse(code, phrase, request);
    if (dialog)
        writeServerResponse(*dialog, requestId, std::move(response));
    else
        writeServerResponse(requestId, std::move(response));
}

void Shared::writeServerResponse(Dialog& dialog, int32_t requestId, qor::auto_ptr<tree> response)
{
    // A handle whose id a newer dialog took would answer with the newer dialog's tag.
    if (DialogData* state = ownedState(dialog))
        writeServerResponse(*state, requestId, std::move(response));
}

void Shared::writeServerResponse(DialogData& dialog, int32_t requestId, qor::auto_ptr<tree> response)
{
    enter("Sip::Shared::writeServerResponse");
    tree& headers = (*response)["Headers"];
    headers["To"]["Params"].attributes["tag"] = array_const_ref<char>(dialog.localTag);
    headers["Record-Route-List"] = renamedRoutes(dialog.routeSet, "Record-Route-List", "Record-Route");
    writeServerResponse(requestId, std::move(response));
}

void Shared::cancelServerRequest(int32_t requestId)
{
    enter("Sip::Shared::cancelServerRequest");
    mLayer.terminate_server_transaction(requestId);
}

const tree* Shared::dialogRequestFor(int32_t transactionId, const tree& response, const string* dialogId)
{
    enter("Sip::Shared::dialogRequestFor");
    string computed;
    const string& id = dialogId ? *dialogId : (computed = responseDialogId(response));
    const DialogTable::entry* dialog = id.empty() ? nullptr : mDialogs.find_entry(id);
    const DialogClientRequests::entry* request =
        dialog ? dialog->value->activeRequests.find_entry(transactionId) : nullptr;
    return request ? request->value->request.get() : nullptr;
}

bool Shared::retryDialogRequest(int32_t transactionId, tree& response)
{
    enter("Sip::Shared::retryDialogRequest");
    const array_const_ref<char> code = response.attributes.get("code").value;
    if (!(code == array_const_ref<char>("401")) && !(code == array_const_ref<char>("407")))
        return false;
    const string id = responseDialogId(response);
    DialogTable::entry* dialog = id.empty() ? nullptr : mDialogs.find_entry(id);
    if (!dialog)
        return false;
    DialogClientRequests& requests = dialog->value->activeRequests;
    const int32_t index = requests.find_index(transactionId);
    if (index == requests.size())
        return false;
    DialogClientRequest& entry = *requests.at(index).value;
    if (++entry.authenticationAttempts >= maxAuthenticationAttempts || !unauthorizedHandler(*entry.request, response))
        return false;
    string number;
    qor::format_append(number, "%{}", dialog->value->localSequenceNumber++);
    (*entry.request)["Headers"]["CSeq"].text = array_const_ref<char>(number);
    const int32_t retry = startClientTransaction(*entry.request);
    qor::auto_ptr<DialogClientRequest> moved = std::move(requests.at(index).value);
    requests.erase(index);
    requests.set(retry, std::move(moved));
    return true;
}

bool Shared::dispatchDialogResponse(int32_t transactionId, qor::auto_ptr<tree>& response, const string* dialogId)
{
    enter("Sip::Shared::dispatchDialogResponse");
    string computed;
    const string& id = dialogId ? *dialogId : (computed = responseDialogId(*response));
    const int32_t index = id.empty() ? mDialogs.size() : mDialogs.find_index(id);
    if (index == mDialogs.size())
        return false;
    DialogData& state = *mDialogs.at(index).value;
    const int32_t request = state.activeRequests.find_index(transactionId);
    if (request < state.activeRequests.size())
        dialogResponseHandler(index, request, std::move(response));
    else if (!acknowledgeForkedAnswerInEarlyDialog(state, transactionId, *response))
        resendAckFor(state, *response);
    return true;
}

bool Shared::dispatchDialogError(int32_t transactionId, const qor::shared_ptr<const qor::error_stack>& errors)
{
    enter("Sip::Shared::dispatchDialogError");
    for (int32_t index = mDialogs.size(); index-- > 0;) {
        const int32_t request = mDialogs.at(index).value->activeRequests.find_index(transactionId);
        if (request < mDialogs.at(index).value->activeRequests.size()) {
            dialogResponseError(index, request, errors);
            return true;
        }
    }
    return false;
}

void Shared::dialogResponseHandler(int32_t dialogIndex, int32_t requestIndex, qor::auto_ptr<tree> response)
{
    enter("Sip::Shared::dialogResponseHandler");
    DialogData& state = *mDialogs.at(dialogIndex).value;
    const array_const_ref<char> code = response->attributes.get("code").value;
    if (!code.empty() && code[0] == '1') {
        const DialogClientRequest& entry = *state.activeRequests.at(requestIndex).value;
        if (state.owner && entry.id && entry.onResponse)
            entry.id->mSender.post(
                qor::make_handing_message(QOR_LOCATION, entry.onResponse, qor::auto_ptr<tree>(), std::move(response)));
        return;
    }
    qor::auto_ptr<DialogClientRequest> entry = finalEraseAt(state.activeRequests, requestIndex);
    if (!state.owner) {
        removeIfFinished(dialogIndex);
        return;
    }
    if (code.size() == 3 && code[0] == '2')
        refreshRemoteTarget(state, *response);
    if (entry->id && entry->onResponse)
        entry->id->mSender.post(qor::make_handing_message(QOR_LOCATION, std::move(entry->onResponse),
                                                          std::move(entry->request), std::move(response)));
    detachRequestId(state, entry->id);
}

void Shared::dialogResponseError(int32_t dialogIndex, int32_t requestIndex,
                                 const qor::shared_ptr<const qor::error_stack>& errors)
{
    enter("Sip::Shared::dialogResponseError");
    DialogData& state = *mDialogs.at(dialogIndex).value;
    qor::auto_ptr<DialogClientRequest> entry = finalEraseAt(state.activeRequests, requestIndex);
    if (!state.owner) {
        removeIfFinished(dialogIndex);
        return;
    }
    if (entry->id && entry->onError)
        entry->id->mSender.post(qor::make_handing_message(QOR_LOCATION, std::move(entry->onError), errors));
    detachRequestId(state, entry->id);
}

qor::auto_ptr<Shared::DialogClientRequest> Shared::finalEraseAt(DialogClientRequests& requests, int32_t index)
{
    enter("Sip::Shared::finalEraseAt");
    qor::auto_ptr<DialogClientRequest> entry = std::move(requests.at(index).value);
    requests.erase(index);
    return entry;
}
} // namespace Sip

#include "sipua/Sip_Shared.h"

#include "core/qor_incident.h"
#include "core/qor_number_text.h"
#include "sip/qor_net_sip_layer_message.h"
#include "sip/qor_net_sip_layer_message_names.h"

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

// A request's attributes (method, version, the next hop's four, the Request-URI) and a generous count of its
// headers with those of its dialog and its package.
constexpr int32_t requestAttributes = 7;
constexpr int32_t requestHeaders = 16;

bool isProvisional(const tree& response) noexcept
{
    const array_const_ref<char> code = response.attributes.get("code").value;
    return !code.empty() && code[0] == '1';
}

uint64_t requestIdNumber(const Shared::ClientRequestId* id) noexcept
{
    return uint64_t(reinterpret_cast<uintptr_t>(id));
}

void setDecimal(tree& element, uint32_t value)
{
    string text;
    qor::format_append(text, "%{}", value);
    element.text = text;
}

struct ContactNames
{
    stable_string list = stable_string::permanent("Contact-List");
    stable_string contact = stable_string::permanent("Contact");

    static const ContactNames& get()
    {
        static const ContactNames names;
        return names;
    }
};
} // namespace

Shared::ClientRequestId::ClientRequestId(Shared& agent, Dialog* dialog)
    : mAgent(&agent), mDialog(dialog), mSender(agent.dispatcher())
{
}

Shared::ClientRequestId::~ClientRequestId()
{
    if (mAgent && mDialog)
        mAgent->cancelClientRequest(*mDialog, *this);
    else if (mAgent)
        mAgent->cancelClientRequest(*this);
}

Shared::ClientRequest::ClientRequest(ClientRequestId& requestId, qor::auto_ptr<tree> sent, SequenceSource next,
                                     ResponseCallback response, ErrorCallback error)
    : id(&requestId),
      request(std::move(sent)),
      nextSequenceNumber(std::move(next)),
      onResponse(std::move(response)),
      onError(std::move(error))
{
}

Shared::ClientRequest::~ClientRequest()
{
    if (id)
        id->mAgent = nullptr;
}

qor::auto_ptr<tree> Shared::newRequest(array_const_ref<char> method, const UriParts* from)
{
    enter("Sip::Shared::newRequest");
    return newRequest(mCurrentRouteSet, method, from);
}

qor::auto_ptr<tree> Shared::newRequest(const qor::xml::trees& routes, array_const_ref<char> method,
                                       const UriParts* from)
{
    enter("Sip::Shared::newRequest");
    return buildRequest(routes, method, from, false);
}

qor::auto_ptr<tree> Shared::newDialogRequest(array_const_ref<char> method)
{
    enter("Sip::Shared::newDialogRequest");
    return buildRequest(mCurrentRouteSet, method, nullptr, true);
}

qor::auto_ptr<tree> Shared::buildRequest(const qor::xml::trees& routes, array_const_ref<char> method,
                                         const UriParts* from, bool dialogFrom)
{
    const message::names::table& n = message::names::get();
    qor::auto_ptr<tree> request(new tree(n.request));
    // Room for what the request and its dialog add, so that neither list outgrows its first storage.
    request->attributes.reserve(requestAttributes);
    request->attributes[n.method] = message::names::intern(method);
    request->attributes[n.version] = n.sip_version;

    const tree* firstRoute = &tree::empty_tree();
    for (const tree& route : routes) {
        if (route.name == array_const_ref<char>("Route")) {
            firstRoute = &route;
            break;
        }
    }
    const tree& destination = firstRoute->children.get(n.uri_element);
    for (const stable_string* name : {&n.host_name, &n.host, &n.port, &n.transport})
        request->attributes[*name] = destination.attributes.get(*name).value;

    tree& headers = message::names::child(*request, n.headers);
    headers.children.reserve(requestHeaders);
    message::names::child(headers, n.max_forwards).text = n.default_max_forwards;
    if (dialogFrom) {
        // Where the dialog's From goes, so that the headers keep their order.
        message::names::child(headers, n.from);
    } else if (from) {
        from->toNameAddr(message::names::child(headers, n.from), sipScheme());
    } else {
        UriParts own(mSettings);
        if (method == array_const_ref<char>("INVITE") && !mSettings.optional.inviteUserName.empty())
            own.userName = mSettings.optional.inviteUserName;
        own.toNameAddr(message::names::child(headers, n.from), sipScheme());
    }
    tree& via = message::names::child(message::names::child(headers, n.via_list), n.via);

    const Settings::Optional& optional = mSettings.optional;
    const bool isMessage = method == array_const_ref<char>("MESSAGE");
    // Permanent names: the request's copies then cost no counts for them.
    const ContactNames& contactNames = ContactNames::get();
    const auto contactHeader = [&]() -> tree& {
        return message::names::child(message::names::child(headers, contactNames.list), contactNames.contact);
    };
    if (!(method == array_const_ref<char>("REGISTER")) && mCurrentContact.name == array_const_ref<char>("Contact")) {
        if (!isMessage)
            contactHeader() = mCurrentContact;
        if (optional.useContactHostPortInVia) {
            const tree& uri = mCurrentContact.children.get("Uri");
            for (const char* name : {"host", "port"}) {
                const array_const_ref<char> value = uri.attributes.get(name).value;
                if (!value.empty())
                    via.attributes[name] = value;
            }
        }
    } else {
        tree* contact = isMessage ? nullptr : &contactHeader();
        if (contact)
            message::names::child(*contact, n.uri_element).attributes[n.user] = mSettings.userName;
        const auto prefer = [&](const char* name, const string& value) {
            if (value.empty())
                return;
            if (optional.useContactHostPortInVia)
                via.attributes[name] = value;
            if (contact)
                message::names::child(*contact, n.uri_element).attributes[name] = value;
        };
        prefer("host", optional.preferredContactHost);
        prefer("port", optional.preferredContactPort);
        // Without feature tags an empty Params element would only be copied and dropped with every request.
        if (contact && !optional.capabilities.empty())
            optional.capabilities.write_params(*contact);
    }

    addAllowList(*request);
    addSupportedList(*request);
    const message::parser parser;
    if (!optional.remotePartyId.empty())
        message::parser::parse_name_addr_header(parser, headers, "Remote-Party-ID", optional.remotePartyId);
    if (!optional.assertedIdentity.empty())
        message::parser::parse_name_addr_header(parser, headers, "P-Asserted-Identity", optional.assertedIdentity);
    if (!optional.preferredIdentity.empty())
        message::parser::parse_name_addr_header(parser, headers, "P-Preferred-Identity", optional.preferredIdentity);
    if (mNonStandardHeaders)
        mNonStandardHeaders->addToRequest(headers, method);
    return request;
}

void Shared::fillClientRequestHeaders(const qor::xml::trees& routes, tree& request,
                                      const SequenceSource& nextSequenceNumber)
{
    enter("Sip::Shared::fillClientRequestHeaders");
    tree& headers = request["Headers"];
    headers["From"]["Params"].attributes["tag"] = newTag();
    tree& cseq = headers["CSeq"];
    cseq.attributes["method"] = request.attributes.get("method").value;
    setDecimal(cseq, nextSequenceNumber());
    applyOutboundRoutes(routes, request);
}

void Shared::applyOutboundRoutes(const qor::xml::trees& routes, tree& request)
{
    qor::array<const tree*> outbound;
    for (int32_t i = 0; i < routes.size(); ++i) {
        if (RouteSet::isOutboundProxy(routes, i))
            outbound.push_back(&routes[i]);
    }
    if (outbound.empty())
        return;
    const tree& firstUri = outbound[0]->children.get("Uri");
    const qor::xml::attribute_map& firstParams = firstUri.children.get("Params").attributes;
    const bool looseRouting = firstParams.find_index("lr") < firstParams.size();
    tree& headers = request["Headers"];
    tree oldTarget(stable_string::intern("Headers"));
    if (!looseRouting) {
        string wrapped("<");
        wrapped.append(request.attributes.get("uri").value).append(">");
        message::parser::parse_name_addr_header(message::parser(), oldTarget, "Route", wrapped);
        request.attributes["uri"] = formatUri(firstUri);
    }
    tree& list = headers["Route-List"];
    list.children.clear();
    for (const tree* route : outbound)
        list.children.add(*route);
    if (!looseRouting) {
        list.children.extract(0);
        const int32_t parsed = oldTarget.children.find_next("Route", -1);
        if (parsed >= 0)
            list.children.push_back(oldTarget.children.extract(parsed));
    }
}

qor::auto_ptr<Shared::ClientRequestId> Shared::writeClientRequest(const qor::xml::trees& routes,
                                                                  qor::auto_ptr<tree> request,
                                                                  SequenceSource nextSequenceNumber,
                                                                  ResponseCallback onResponse, ErrorCallback onError)
{
    enter("Sip::Shared::writeClientRequest");
    startGlobalContactDiscovery(DiscoveryPurpose::GlobalContact);
    qor::auto_ptr<ClientRequestId> id(new ClientRequestId(*this));
    if (qor::incident::hidden::log log = qor::incident::log_debug(QOR_LOCATION, mCorrelationId); log.entry)
        log.message("Sip::Shared::writeClientRequest")
            .attribute("Request Id", requestIdNumber(id.get()))
            .attribute("Discovering Global Contact", mGlobalContact.state == GlobalContact::State::Discovering
                                                         ? array_const_ref<char>("Yes; delaying the request")
                                                         : array_const_ref<char>("No"));
    fillClientRequestHeaders(routes, *request, nextSequenceNumber);
    qor::auto_ptr<ClientRequest> record(new ClientRequest(*id, std::move(request), std::move(nextSequenceNumber),
                                                          std::move(onResponse), std::move(onError)));
    if (isDelayingRequestsWaitingForGlobalContact() || isDelayingRequestsWaitingForRegistration()) {
        holdClientRequest(std::move(record));
        processDelayedRequests();
    } else {
        startPending(std::move(record), mClientRequests);
    }
    return id;
}

int32_t Shared::startClientTransaction(const tree& request)
{
    enter("Sip::Shared::startClientTransaction");
    // The transaction keeps this copy until it ends: an INVITE's, minutes for a call, takes slabs of its own;
    // any other request's ends with its transaction's timers and shares slabs with the layer's other kept
    // copies.
    qor::auto_ptr<tree> copy = request.attributes.get("method").value == array_const_ref<char>("INVITE")
                                   ? request.clone()
                                   : mLayer.keep_message(request);
    // The table may have gained headers since the request was built.
    if (mNonStandardHeaders)
        mNonStandardHeaders->addToRequest((*copy)["Headers"], request.attributes.get("method").value);
    return mLayer.start_client_transaction(std::move(copy));
}

void Shared::writeMessage(qor::auto_ptr<tree> message)
{
    enter("Sip::Shared::writeMessage");
    startGlobalContactDiscovery(DiscoveryPurpose::GlobalContact);
    if (isDelayingRequestsWaitingForGlobalContact() || isDelayingRequestsWaitingForRegistration()) {
        mDelayedMessages.insert(0, std::move(message));
        return;
    }
    updateContactHeader(*message);
    mLayer.send_stateless(std::move(message));
}

void Shared::cancelClientRequest(ClientRequestId& id)
{
    enter("Sip::Shared::cancelClientRequest");
    if (qor::incident::hidden::log log = qor::incident::log_debug(QOR_LOCATION, mCorrelationId); log.entry)
        log.message("Sip::Shared::cancelClientRequest").attribute("Request Id", requestIdNumber(&id));
    for (int32_t index = 0; index < mClientRequests.size(); ++index) {
        ClientRequest& record = *mClientRequests.at(index).value;
        if (record.id != &id)
            continue;
        if (qor::incident::hidden::log log = qor::incident::log_debug(QOR_LOCATION, mCorrelationId); log.entry)
            log.message("Sip::Shared::cancelClientRequest\nRequest cancelled.");
        mLayer.terminate_client_transaction(mClientRequests.at(index).key);
        record.id = nullptr;
        finishClientRequest(index);
        return;
    }
    for (int32_t index = 0; index < mDelayedRequests.size(); ++index) {
        if (mDelayedRequests[index]->id != &id)
            continue;
        if (qor::incident::hidden::log log = qor::incident::log_debug(QOR_LOCATION, mCorrelationId); log.entry)
            log.message("Sip::Shared::cancelClientRequest\nDelayed request cancelled.");
        mDelayedRequests[index]->id = nullptr;
        mDelayedRequests.erase(index);
        return;
    }
}

void Shared::messagePreSend(tree& message)
{
    enter("Sip::Shared::messagePreSend");
    if (!(message.name == array_const_ref<char>("Request")) ||
        !(message.attributes.get("method").value == array_const_ref<char>("REGISTER")))
        return;
    for (Listener* listener = mListeners; listener;) {
        Listener* next = listener->mNext;
        if (listener->onRegisterPreSend)
            listener->onRegisterPreSend(message);
        listener = next;
    }
}

void Shared::setNonStandardHeaders(qor::shared_ptr<const NonStandardHeaders> table)
{
    enter("Sip::Shared::setNonStandardHeaders");
    mNonStandardHeaders = std::move(table);
}

void Shared::refuseUnacceptedRemoteParty(tree& response)
{
    tree& headers = response["Headers"];
    response.attributes["code"] = array_const_ref<char>("403");
    response.attributes["phrase"] = array_const_ref<char>("Forbidden SIP Server");
    headers.children.erase_by_name("Content-Type");
    headers["Content-Length"].text = array_const_ref<char>("0");
    response.children.erase_by_name("Body");
}

void Shared::responseHandler(int32_t transactionId, qor::auto_ptr<tree> response)
{
    enter("Sip::Shared::responseHandler");
    const bool provisional = isProvisional(*response);
    if (!provisional) {
        if (const auto* pending = mCreateDialogRequests.find_entry(transactionId))
            rememberAnsweredInvite(transactionId, *pending->value, *response);
        if (!passesRequiredPatterns(mSettings.optional, response->children.get("Headers"))) {
            acknowledgeRefusedAnswer(transactionId, *response);
            refuseUnacceptedRemoteParty(*response);
        }
    }
    const array_const_ref<char> code = response->attributes.get("code").value;
    if (!(code == array_const_ref<char>("401")) && !(code == array_const_ref<char>("407"))) {
        // Worked out once for the lookup of the request and the dispatch.
        string dialogId;
        bool hasDialogId = false;
        if (!provisional) {
            const tree* request = nullptr;
            if (const auto* record = mClientRequests.find_entry(transactionId)) {
                request = record->value->request.get();
            } else if (const auto* pending = mCreateDialogRequests.find_entry(transactionId)) {
                request = pending->value->request.get();
            } else {
                dialogId = responseDialogId(*response);
                hasDialogId = true;
                request = dialogRequestFor(transactionId, *response, &dialogId);
            }
            if (request)
                authorizedHandler(*request, *response);
        }
        dispatchResponse(transactionId, std::move(response), hasDialogId ? &dialogId : nullptr);
        return;
    }
    const int32_t index = mClientRequests.find_index(transactionId);
    if (index < mClientRequests.size()) {
        ClientRequest& record = *mClientRequests.at(index).value;
        if (++record.authenticationAttempts < maxAuthenticationAttempts &&
            unauthorizedHandler(*record.request, *response)) {
            setDecimal((*record.request)["Headers"]["CSeq"], record.nextSequenceNumber());
            const int32_t next = startClientTransaction(*record.request);
            qor::auto_ptr<ClientRequest> moved = std::move(mClientRequests.at(index).value);
            mClientRequests.erase(index);
            mClientRequests.set(next, std::move(moved));
            return;
        }
    } else if (retryCreateDialogRequest(transactionId, *response) || retryDialogRequest(transactionId, *response)) {
        return;
    }
    dispatchResponse(transactionId, std::move(response));
}

void Shared::dispatchResponse(int32_t transactionId, qor::auto_ptr<tree> response, const string* dialogId)
{
    scheduleHeaderCallbacks(*response);
    scheduleBodyCallbacks(*response);
    const int32_t index = mClientRequests.find_index(transactionId);
    if (index < mClientRequests.size()) {
        requestResponseHandler(index, std::move(response));
        return;
    }
    if (const int32_t pending = mCreateDialogRequests.find_index(transactionId);
        pending < mCreateDialogRequests.size()) {
        createDialogResponseHandler(pending, std::move(response));
        return;
    }
    if (const int32_t cancel = mCancelTransactions.find_index(transactionId); cancel < mCancelTransactions.size()) {
        enter("Sip::Shared::cancelRequestResponseHandler");
        if (!isProvisional(*response))
            mCancelTransactions.erase(cancel);
        return;
    }
    if (dispatchDialogResponse(transactionId, response, dialogId) || acknowledgeForkedAnswer(transactionId, *response))
        return;
    if (qor::incident::hidden::log log = qor::incident::log_debug(QOR_LOCATION, mCorrelationId); log.entry)
        log.message("Sip::Shared::responseHandler\nWarning, response ignored.")
            .attribute("Reason", "The corresponding request was not found.")
            .attribute("Request Id", transactionId);
}

void Shared::requestResponseHandler(int32_t index, qor::auto_ptr<tree> response)
{
    enter("Sip::Shared::requestResponseHandler");
    if (isProvisional(*response)) {
        ClientRequest& record = *mClientRequests.at(index).value;
        record.id->mSender.post(qor::make_handing_message(QOR_LOCATION, ResponseCallback(record.onResponse),
                                                          qor::auto_ptr<tree>(), std::move(response)));
        return;
    }
    qor::auto_ptr<ClientRequest> record = finishClientRequest(index);
    record->id->mSender.post(qor::make_handing_message(QOR_LOCATION, std::move(record->onResponse),
                                                       std::move(record->request), std::move(response)));
}

void Shared::responseError(int32_t transactionId, qor::shared_ptr<const qor::error_stack> error)
{
    enter("Sip::Shared::responseError");
    const int32_t index = mClientRequests.find_index(transactionId);
    if (index < mClientRequests.size()) {
        enter("Sip::Shared::requestResponseError");
        qor::auto_ptr<ClientRequest> record = finishClientRequest(index);
        record->id->mSender.post(qor::make_handing_message(QOR_LOCATION, std::move(record->onError), error));
        return;
    }
    if (const int32_t pending = mCreateDialogRequests.find_index(transactionId);
        pending < mCreateDialogRequests.size()) {
        createDialogResponseError(pending, error);
        return;
    }
    if (mCancelTransactions.remove(transactionId)) {
        enter("Sip::Shared::cancelRequestResponseError");
        return;
    }
    dispatchDialogError(transactionId, error);
}

qor::auto_ptr<Shared::ClientRequest> Shared::finishClientRequest(int32_t index)
{
    qor::auto_ptr<ClientRequest> record = std::move(mClientRequests.at(index).value);
    mClientRequests.erase(index);
    requestFinished(*record->request);
    return record;
}

void Shared::requestFinished(const tree& request)
{
    enter("Sip::Shared::requestFinished");
    const string id(authIdOf(request));
    mWwwAuthMembers.remove(id);
    mProxyAuthMembers.remove(id);
    authMemberChanged();
}
} // namespace Sip

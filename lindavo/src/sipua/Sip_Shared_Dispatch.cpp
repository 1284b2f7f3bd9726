#include "sipua/Sip_Shared.h"

#include "sipua/Sip_Dialog.h"

#include "core/qor_incident.h"
#include "core/qor_number_text.h"
#include "net/qor_net_address.h"
#include "sip/qor_net_sip_layer_message.h"

#include <utility>

namespace Sip
{
using qor::array_const_ref;
using qor::stable_string;
using qor::string;
using qor::xml::tree;

namespace
{
bool isMethod(array_const_ref<char> method, const char* name) noexcept
{
    return method == array_const_ref<char>(name);
}

// Either user ends with the other, ignoring ASCII case: "+4930123" is "30123".
bool usersMatch(array_const_ref<char> a, array_const_ref<char> b) noexcept
{
    const array_const_ref<char>& longer = a.size() >= b.size() ? a : b;
    const array_const_ref<char>& shorter = a.size() >= b.size() ? b : a;
    return array_const_ref<char>::equals_nocase(longer.slice(longer.size() - shorter.size(), shorter.size()), shorter);
}

bool isHostName(const qor::network::address& address) noexcept
{
    return !address.host.empty();
}
} // namespace

// Holds the agent; destroying it removes whatever handler its key has then.
template <typename Handler>
class Shared::RequestHandlerHandle final : public qor::handle
{
public:
    RequestHandlerHandle(Shared& agent, RequestHandlerMap<Handler>& map, array_const_ref<char> key)
        : mAgent(&agent), mMap(&map), mKey(key)
    {
    }
    RequestHandlerHandle(const RequestHandlerHandle&) = delete;
    RequestHandlerHandle& operator=(const RequestHandlerHandle&) = delete;
    ~RequestHandlerHandle() override { mMap->remove(mKey); }

private:
    Reference mAgent;
    RequestHandlerMap<Handler>* mMap;
    string mKey;
};

template <typename Handler>
qor::auto_ptr<qor::handle> Shared::registerRequestHandler(RequestHandlerMap<Handler>& map, array_const_ref<char> key,
                                                          Handler handler)
{
    // Replacing the entry destroys its sender, which drops the deliveries still queued for the old handler.
    map.set(key,
            qor::auto_ptr<CallbackEntry<Handler>>(new CallbackEntry<Handler>(std::move(handler), mLayer.dispatcher())));
    return qor::auto_ptr<qor::handle>(new RequestHandlerHandle<Handler>(*this, map, key));
}

qor::auto_ptr<qor::handle> Shared::registerServerRequestHandler(array_const_ref<char> method,
                                                                ServerRequestHandler handler)
{
    enter("Sip::Shared::registerServerRequestHandler");
    return registerRequestHandler(mServerRequestHandlers, method, std::move(handler));
}

qor::auto_ptr<qor::handle> Shared::registerDialogRequestHandler(array_const_ref<char> method,
                                                                DialogRequestHandler handler)
{
    enter("Sip::Shared::registerDialogRequestHandler");
    return registerRequestHandler(mDialogRequestHandlers, method, std::move(handler));
}

qor::auto_ptr<qor::handle> Shared::registerSubscribeRequestHandler(array_const_ref<char> eventPackage,
                                                                   DialogRequestHandler handler)
{
    enter("Sip::Shared::registerSubscribeRequestHandler");
    return registerRequestHandler(mSubscribeRequestHandlers, eventPackage, std::move(handler));
}

void Shared::requestHandler(int32_t serverId, qor::auto_ptr<tree> request)
{
    enter("Sip::Shared::requestHandler");
    const string method(request->attributes.get("method").value);
    const tree& headers = request->children.get("Headers");
    const Settings::Optional& optional = mSettings.optional;
    if (!passesRequiredPatterns(optional, headers)) {
        answerRequest(serverId, *request, "403", "Forbidden");
        return;
    }
    if (!optional.enableToHeaderMismatch && isToHeaderMismatch(*request)) {
        answerRequest(serverId, *request, "410", "Gone");
        return;
    }
    scheduleHeaderCallbacks(*request);
    const bool bodyTaken = scheduleBodyCallbacks(*request);

    // CANCEL and OPTIONS never belong to a dialog, whatever their To says.
    if (!isMethod(method, "CANCEL") && !isMethod(method, "OPTIONS")) {
        const string dialogId = requestDialogId(*request);
        if (!dialogId.empty()) {
            if (dispatchToDialog(serverId, request) || postponeRacingRequest(serverId, request))
                return;
            if (qor::incident::hidden::log log = qor::incident::log_debug(QOR_LOCATION, mCorrelationId); log.entry)
                log.message("Sip::Shared::requestHandler\nThe request didn't match any existing dialog.")
                    .attribute("Dialog Id", dialogId)
                    .attribute("Existing Dialog Ids", dialogIdList());
            if (isMethod(method, "INFO"))
                answerRequest(serverId, *request, "200", "OK");
            else
                answerRequest(serverId, *request, "481", "Call Does Not Exist");
            return;
        }
    }

    if (dispatchWithNewDialog(serverId, request))
        return;
    if (isMethod(method, "SUBSCRIBE")) {
        answerRequest(serverId, *request, "489", "Bad Event");
        return;
    }
    if (auto* entry = mServerRequestHandlers.find_entry(method)) {
        CallbackEntry<ServerRequestHandler>& handler = *entry->value;
        handler.sender.post(qor::make_handing_message(QOR_LOCATION, handler.callback, serverId, std::move(request)));
        return;
    }
    if (qor::incident::hidden::log log = qor::incident::log_debug(QOR_LOCATION, mCorrelationId); log.entry)
        log.message("Sip::Shared::requestHandler\nIgnoring unrecognized or unmatched request.");
    if (isMethod(method, "ACK"))
        return;
    if (isMethod(method, "NOTIFY")) {
        if (bodyTaken)
            answerRequest(serverId, *request, "200", "OK");
        else
            answerRequest(serverId, *request, "415", "Unsupported Media Type");
        return;
    }
    answerRequest(serverId, *request, "501", "Not Implemented");
}

void Shared::requestError(int32_t, qor::shared_ptr<const qor::error_stack>)
{
    // A server transaction's failure, such as a response that did not go out, concerns nobody.
    enter("Sip::Shared::requestError");
}

bool Shared::dispatchWithNewDialog(int32_t serverId, qor::auto_ptr<tree>& request)
{
    const array_const_ref<char> method = request->attributes.get("method").value;
    const bool subscribe = isMethod(method, "SUBSCRIBE");
    const tree& headers = request->children.get("Headers");
    auto* entry =
        subscribe ? mSubscribeRequestHandlers.find_entry(headers.children.get("Event").attributes.get("package").value)
                  : mDialogRequestHandlers.find_entry(method);
    if (!entry)
        return false;
    qor::auto_ptr<Dialog> dialog = createDialogFromRequest(request->clone());
    if (!dialog) {
        answerRequest(serverId, *request, "400", "Bad request");
        return true;
    }
    // The dialog has taken it as its local tag.
    if (!subscribe) {
        if (tree* params = request->children.find_path("Headers", "To", "Params"))
            params->attributes.remove("nuvel-tag");
    }
    CallbackEntry<DialogRequestHandler>& handler = *entry->value;
    handler.sender.post(
        qor::make_handing_message(QOR_LOCATION, handler.callback, std::move(dialog), serverId, std::move(request)));
    return true;
}

void Shared::answerRequest(int32_t serverId, const tree& request, array_const_ref<char> code,
                           array_const_ref<char> phrase)
{
    writeServerResponse(serverId, createServerResponse(code, phrase, request));
}

qor::auto_ptr<tree> Shared::createServerResponse(array_const_ref<char> code, array_const_ref<char> phrase,
                                                 const tree& request)
{
    enter("Sip::Shared::createServerResponse");
    qor::auto_ptr<tree> response = qor::network::sip::layer::message::create_response(code, phrase, request);
    tree& headers = (*response)["Headers"];
    tree& contact = headers["Contact-List"]["Contact"];
    if (!mCurrentContact.name.empty()) {
        contact = mCurrentContact;
    } else {
        const Settings::Optional& optional = mSettings.optional;
        tree& uri = contact["Uri"];
        uri.attributes["user"] = mSettings.userName;
        if (!optional.preferredContactHost.empty())
            uri.attributes["host"] = optional.preferredContactHost;
        if (!optional.preferredContactPort.empty())
            uri.attributes["port"] = optional.preferredContactPort;
        optional.capabilities.write_params(contact);
    }
    addAllowList(*response);
    addSupportedList(*response);
    if (mNonStandardHeaders)
        mNonStandardHeaders->addToResponse(headers, request.attributes.get("method").value, code);
    return response;
}

qor::auto_ptr<tree> Shared::createServerResponse500WithRetryAfter(int32_t seconds, const tree& request)
{
    enter("Sip::Shared::createServerResponse500WithRetryAfter");
    qor::auto_ptr<tree> response = createServerResponse("500", "Server Internal Error", request);
    string text;
    qor::format_append(text, "%{}", seconds);
    (*response)["Headers"]["Retry-After"].attributes["seconds"] = text;
    return response;
}

void Shared::writeServerResponse(int32_t serverId, qor::auto_ptr<tree> response)
{
    enter("Sip::Shared::writeServerResponse");
    // A response to a request without a To tag gets one of ours (all but 100), so that the peer can tell
    // which UAS answered and match retransmissions; a dialog's responses already carry its local tag.
    if (response && response->attributes.get("code").value != array_const_ref<char>("100")) {
        tree& toParams = (*response)["Headers"]["To"]["Params"];
        if (toParams.attributes.get("tag").value.empty())
            toParams.attributes["tag"] = newTag();
    }
    startGlobalContactDiscovery(DiscoveryPurpose::GlobalContact);
    if (delayServerResponse(serverId, response))
        return;
    updateContactHeader(*response);
    mLayer.send_server_response(serverId, std::move(response));
}

bool Shared::isToHeaderMismatch(const tree& request)
{
    enter("Sip::Shared::isToHeaderMismatch");
    const tree* uri = request.children.find_path("Headers", "To", "Uri");
    if (!uri)
        return false;
    UriParts to;
    to.fromUri(*uri, sipScheme());
    const UriParts own(mSettings);
    if (!to.userName.empty() && !usersMatch(to.userName, own.userName))
        return true;
    const qor::network::address toHost = qor::network::address::parse(to.domain);
    const qor::network::address ownHost = qor::network::address::parse(own.domain);
    if (isHostName(toHost) && isHostName(ownHost))
        return !array_const_ref<char>::equals_nocase(toHost.host, ownHost.host);
    if (isHostName(toHost) || isHostName(ownHost))
        return false;
    return toHost.ipv4 != ownHost.ipv4 || !(toHost.ipv6 == ownHost.ipv6);
}
} // namespace Sip

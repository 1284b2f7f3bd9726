#include "sipua/Sip_Shared.h"

#include "core/qor_incident.h"
#include "core/qor_number_text.h"
#include "sip/qor_net_sip_layer_message.h"

#include <utility>

namespace Sip
{
using qor::array_const_ref;
using qor::stable_string;
using qor::string;
using qor::xml::tree;

qor::shared_ptr<const qor::error_stack> Shared::sipError(int32_t code, array_const_ref<char> note)
{
    qor::auto_ptr<qor::error_stack> errors(new qor::error_stack);
    errors->entries.push_back(qor::error_stack::entry{qor::error_code(code, qor::network::sip::error::get_domain()),
                                                      QOR_LOCATION, string(note)});
    return qor::shared_ptr<const qor::error_stack>(std::move(errors));
}

bool Shared::isDelayingRequestsWaitingForGlobalContact()
{
    enter("Sip::Shared::isDelayingRequestsWaitingForGlobalContact");
    return mSettings.optional.useGlobalContact && mGlobalContact.state == GlobalContact::State::Discovering;
}

bool Shared::isDelayingRequestsWaitingForRegistration()
{
    enter("Sip::Shared::isDelayingRequestsWaitingForRegistration");
    return mSettings.optional.waitForRegistrationBeforeOtherRequests && !mRegistered;
}

void Shared::startGlobalContactDiscovery(DiscoveryPurpose purpose)
{
    enter("Sip::Shared::startGlobalContactDiscovery");
    const bool useGlobalContact = mSettings.optional.useGlobalContact;
    if (qor::incident::hidden::log log = qor::incident::log_debug(QOR_LOCATION, mCorrelationId); log.entry)
        log.message("Sip::Shared::startGlobalContactDiscovery")
            .attribute("Purpose", purpose == DiscoveryPurpose::GlobalContact
                                      ? array_const_ref<char>("Global Contact Discovery")
                                      : array_const_ref<char>("Channel Addresses Discovery"))
            .attribute("Use Global Contact", yesNo(useGlobalContact))
            .attribute("Global Contact State", GlobalContact::nameOf(mGlobalContact.state));
    if (mGlobalContact.state != GlobalContact::State::Off ||
        (purpose != DiscoveryPurpose::ChannelAddresses && !useGlobalContact))
        return;

    qor::auto_ptr<tree> request = newRequest(mCurrentRouteSet, "OPTIONS");
    const array_const_ref<char> scheme = sipScheme();
    tree target(stable_string::intern("Uri"));
    target.attributes["scheme"] = scheme;
    target.attributes["host"] = mSettings.domain;
    if (!mSettings.optional.domainPort.empty())
        target.attributes["port"] = mSettings.optional.domainPort;
    request->attributes["uri"] = formatUri(target);
    tree& headers = (*request)["Headers"];
    UriParts(mSettings).toNameAddr(headers["To"], scheme);
    headers["Call-ID"].text = newCallId();

    qor::auto_ptr<ClientRequestId> id(new ClientRequestId(*this));
    SequenceSource cseq([this] { return mGlobalContact.cseq++; });
    fillClientRequestHeaders(mCurrentRouteSet, *request, cseq);
    qor::auto_ptr<ClientRequest> record(new ClientRequest(
        *id, std::move(request), std::move(cseq), ResponseCallback(this, &Shared::onGlobalContactDiscoveryResponse),
        ErrorCallback(this, &Shared::onGlobalContactDiscoveryError)));
    // Never held back, and its Contact is not completed from what it is about to learn.
    const int32_t transactionId = startClientTransaction(*record->request);
    mClientRequests.set(transactionId, std::move(record));
    mGlobalContact.request = std::move(id);
    mGlobalContact.state = GlobalContact::State::Discovering;
    if (qor::incident::hidden::log log = qor::incident::log_debug(QOR_LOCATION, mCorrelationId); log.entry)
        log.message("Updated Global Contact State")
            .attribute("Global Contact State", GlobalContact::nameOf(mGlobalContact.state));
}

void Shared::onGlobalContactDiscoveryResponse(qor::auto_ptr<tree>, qor::auto_ptr<tree> response)
{
    enter("Sip::Shared::onGlobalContactDiscoveryResponse");
    const array_const_ref<char> code = response->attributes.get("code").value;
    if (qor::incident::hidden::log log = qor::incident::log_debug(QOR_LOCATION, mCorrelationId); log.entry)
        log.message("Sip::Shared::onGlobalContactDiscoveryResponse")
            .attribute("Use Global Contact", yesNo(mSettings.optional.useGlobalContact))
            .attribute("Global Contact State", GlobalContact::nameOf(mGlobalContact.state))
            .attribute_formatted("Response", "%{} %{}", code, response->attributes.get("phrase").value);
    if (!code.empty() && code[0] == '1')
        return;
    qor::network::address address;
    const tree* vias = response->children.find_path("Headers", "Via-List");
    if (vias && !vias->children.empty()) {
        const tree& params = vias->children[0].children.get("Params");
        address = qor::network::address::parse(attributeNocase(params, "received"), 0);
        uint16_t port = 0;
        if (qor::network::parse_port(attributeNocase(params, "rport"), port))
            address.port = port;
    }
    finishGlobalContactDiscovery(address);
}

void Shared::onGlobalContactDiscoveryError(qor::shared_ptr<const qor::error_stack>)
{
    enter("Sip::Shared::onGlobalContactDiscoveryError");
    if (qor::incident::hidden::log log = qor::incident::log_debug(QOR_LOCATION, mCorrelationId); log.entry)
        log.message("Sip::Shared::onGlobalContactDiscoveryError")
            .attribute("Use Global Contact", yesNo(mSettings.optional.useGlobalContact))
            .attribute("Global Contact State", GlobalContact::nameOf(mGlobalContact.state));
    finishGlobalContactDiscovery(mChannelAddresses.public_address);
}

void Shared::finishGlobalContactDiscovery(const qor::network::address& address)
{
    enter("Sip::Shared::finishGlobalContactDiscovery");
    const bool useGlobalContact = mSettings.optional.useGlobalContact;
    if (!useGlobalContact) {
        resetGlobalContact();
    } else {
        mGlobalContact.request.reset();
        if (address.has_ip() && address.port != 0) {
            mGlobalContact.host = address.host_text_for_uri();
            mGlobalContact.port.clear();
            qor::format_append(mGlobalContact.port, "%{}", address.port);
            mGlobalContact.state = GlobalContact::State::Discovered;
        } else {
            mGlobalContact.state = GlobalContact::State::Error;
        }
    }
    if (qor::incident::hidden::log log = qor::incident::log_debug(QOR_LOCATION, mCorrelationId); log.entry)
        log.message("Sip::Shared::finishGlobalContactDiscovery")
            .attribute("Global Contact State", GlobalContact::nameOf(mGlobalContact.state));
    if (useGlobalContact)
        processDelayedRequests();
}

void Shared::holdClientRequest(qor::auto_ptr<ClientRequest> record)
{
    // A registration that never comes must not hold the request for ever.
    if (isDelayingRequestsWaitingForRegistration() &&
        !(record->request->attributes.get("method").value == array_const_ref<char>("REGISTER"))) {
        ClientRequestId* id = record->id;
        startRegistrationWait(record->registrationWait,
                              qor::callback<void()>([this, id] { registrationWaitEnded(id); }));
    }
    mDelayedRequests.insert(0, std::move(record));
}

void Shared::updateRegistrationWaits()
{
    enter("Sip::Shared::updateRegistrationWaits");
    // Requests held for the global contact while registered wait for the registration once it is gone, and a
    // registration that comes leaves them waiting for the global contact alone, which bounds its own wait.
    const bool waiting = isDelayingRequestsWaitingForRegistration();
    const auto update = [&](qor::auto_ptr<qor::message::sender>& wait, const qor::xml::tree& request, auto&& ended) {
        if (!waiting)
            wait.reset();
        else if (!wait && !(request.attributes.get("method").value == array_const_ref<char>("REGISTER")))
            startRegistrationWait(wait, qor::callback<void()>(std::move(ended)));
    };
    for (qor::auto_ptr<ClientRequest>& record : mDelayedRequests) {
        ClientRequestId* id = record->id;
        update(record->registrationWait, *record->request, [this, id] { registrationWaitEnded(id); });
    }
    for (qor::auto_ptr<CreateDialogRequest>& record : mDelayedCreateDialogRequests) {
        CreateDialogRequestId* id = record->id;
        update(record->registrationWait, *record->request, [this, id] { createDialogRegistrationWaitEnded(id); });
    }
    for (DialogTable::entry& dialog : mDialogs) {
        for (qor::auto_ptr<DialogClientRequest>& entry : dialog.value->delayedRequests) {
            DialogClientRequest* held = entry.get();
            update(entry->registrationWait, *entry->request, [this, held] { dialogRegistrationWaitEnded(held); });
        }
    }
}

void Shared::startRegistrationWait(qor::auto_ptr<qor::message::sender>& wait, qor::callback<void()> ended)
{
    wait.reset(new qor::message::sender(dispatcher()));
    wait->post_delayed(qor::make_fun_message(QOR_LOCATION, std::move(ended)), registrationWaitMilliseconds);
}

void Shared::registrationWaitEnded(ClientRequestId* id)
{
    enter("Sip::Shared::registrationWaitEnded");
    failWaitingForRegistration(mDelayedRequests, id);
}

bool Shared::delayServerResponse(int32_t serverId, qor::auto_ptr<tree>& response)
{
    enter("Sip::Shared::delayServerResponse");
    if (!isDelayingRequestsWaitingForGlobalContact() && !isDelayingRequestsWaitingForRegistration())
        return false;
    mDelayedResponses.set(serverId, std::move(response));
    return true;
}

void Shared::logDelayedItems(array_const_ref<char> operation)
{
    if (qor::incident::hidden::log log = qor::incident::log_debug(QOR_LOCATION, mCorrelationId); log.entry)
        log.message(operation)
            .attribute("Global Contact State", GlobalContact::nameOf(mGlobalContact.state))
            .attribute("Is Registered", yesNo(mRegistered))
            .attribute("Number of Delayed Messages", mDelayedMessages.size())
            .attribute("Number of Delayed Responses", mDelayedResponses.size())
            .attribute_formatted("Number of Delayed Requests", "%{}+%{}", mDelayedRequests.size(),
                                 mDelayedCreateDialogRequests.size() + delayedDialogRequestCount());
}

void Shared::processDelayedRequests()
{
    enter("Sip::Shared::processDelayedRequests");
    logDelayedItems("Sip::Shared::processDelayedRequests");
    if (isDelayingRequestsWaitingForGlobalContact())
        return;
    if (isDelayingRequestsWaitingForRegistration()) {
        for (int32_t index = 0; index < mDelayedRequests.size(); ++index) {
            if (!(mDelayedRequests[index]->request->attributes.get("method").value ==
                  array_const_ref<char>("REGISTER")))
                continue;
            qor::auto_ptr<ClientRequest> record = std::move(mDelayedRequests[index]);
            mDelayedRequests.erase(index);
            startPending(std::move(record), mClientRequests);
            return;
        }
        return;
    }
    while (!mDelayedMessages.empty()) {
        qor::auto_ptr<tree> message = std::move(mDelayedMessages.back());
        mDelayedMessages.pop_back();
        updateContactHeader(*message);
        mLayer.send_stateless(std::move(message));
    }
    while (!mDelayedResponses.empty()) {
        const int32_t last = mDelayedResponses.size() - 1;
        const int32_t serverId = mDelayedResponses.at(last).key;
        qor::auto_ptr<tree> response = std::move(mDelayedResponses.at(last).value);
        mDelayedResponses.erase(last);
        updateContactHeader(*response);
        mLayer.send_server_response(serverId, std::move(response));
    }
    while (!mDelayedRequests.empty()) {
        qor::auto_ptr<ClientRequest> record = std::move(mDelayedRequests.back());
        mDelayedRequests.pop_back();
        startPending(std::move(record), mClientRequests);
    }
    releaseDelayedCreateDialogRequests();
    releaseDelayedDialogRequests();
}

void Shared::failDelayedRequests(const qor::shared_ptr<const qor::error_stack>& error)
{
    enter("Sip::Shared::failDelayedRequests");
    logDelayedItems("Sip::Shared::failDelayedRequests");
    mDelayedMessages.clear();
    while (!mDelayedResponses.empty()) {
        const int32_t last = mDelayedResponses.size() - 1;
        mLayer.terminate_server_transaction(mDelayedResponses.at(last).key);
        mDelayedResponses.erase(last);
    }
    while (!mDelayedRequests.empty()) {
        qor::auto_ptr<ClientRequest> record = std::move(mDelayedRequests.back());
        mDelayedRequests.pop_back();
        record->id->mSender.post(qor::make_handing_message(QOR_LOCATION, std::move(record->onError), error));
    }
    failDelayedCreateDialogRequests(error);
    failDelayedDialogRequests(error);
}

int32_t Shared::delayedDialogRequestCount() const noexcept
{
    int32_t count = 0;
    for (const DialogTable::entry& dialog : mDialogs)
        count += dialog.value->delayedRequests.size();
    return count;
}

void Shared::releaseDelayedDialogRequests()
{
    for (int32_t index = mDialogs.size(); index-- > 0;) {
        DialogData& state = *mDialogs.at(index).value;
        while (!state.delayedRequests.empty()) {
            qor::auto_ptr<DialogClientRequest> entry = std::move(state.delayedRequests.back());
            state.delayedRequests.pop_back();
            startPending(std::move(entry), state.activeRequests);
        }
    }
}

void Shared::failDelayedDialogRequests(const qor::shared_ptr<const qor::error_stack>& error)
{
    for (int32_t index = mDialogs.size(); index-- > 0;) {
        DialogData& state = *mDialogs.at(index).value;
        while (!state.delayedRequests.empty()) {
            qor::auto_ptr<DialogClientRequest> entry = std::move(state.delayedRequests.back());
            state.delayedRequests.pop_back();
            if (entry->id && entry->onError)
                entry->id->mSender.post(qor::make_handing_message(QOR_LOCATION, std::move(entry->onError), error));
            detachRequestId(state, entry->id);
        }
        removeIfFinished(index);
    }
}

void Shared::dialogRegistrationWaitEnded(DialogClientRequest* entry)
{
    enter("Sip::Shared::dialogRegistrationWaitEnded");
    for (int32_t index = 0; index < mDialogs.size(); ++index) {
        DialogData& state = *mDialogs.at(index).value;
        for (int32_t at = 0; at < state.delayedRequests.size(); ++at) {
            if (state.delayedRequests[at].get() != entry)
                continue;
            qor::auto_ptr<DialogClientRequest> held = std::move(state.delayedRequests[at]);
            state.delayedRequests.erase(at);
            if (held->id && held->onError)
                held->id->mSender.post(qor::make_handing_message(
                    QOR_LOCATION, std::move(held->onError),
                    sipError(qor::network::sip::error::transaction_timed_out, "Waiting for registration.")));
            detachRequestId(state, held->id);
            removeIfFinished(index);
            return;
        }
    }
}
} // namespace Sip

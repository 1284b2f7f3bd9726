// The agent's own end of its channel: its current contact and route set, registration, channel addresses and
// keep-alive.
#include "sipua/Sip_HeaderValues.h"
#include "sipua/Sip_Shared.h"

#include "core/qor_incident.h"
#include "core/qor_number_text.h"
#include "sip/qor_net_sip_layer_message.h"

namespace Sip
{
using qor::array_const_ref;
using qor::stable_string;
using qor::string;
using qor::xml::tree;

namespace
{
namespace message = qor::network::sip::layer::message;

bool known(const qor::network::address& address) noexcept
{
    return !address.unspecified();
}

bool sameAddresses(const Shared::ChannelAddresses& a, const Shared::ChannelAddresses& b) noexcept
{
    return a.local == b.local && a.public_address == b.public_address && a.remote == b.remote;
}

string addressText(const qor::network::address& address)
{
    string out;
    address.append_text(out);
    return out;
}
} // namespace

void Shared::setCurrentContact(const tree& contact)
{
    enter("Sip::Shared::setCurrentContact");
    const qor::xml::attribute_map& params = contact.children.get("Params").attributes;
    const int32_t gruu = params.find_index("pub-gruu");
    if (gruu < params.size()) {
        string text("<");
        text.append(withoutQuotes(params.at(gruu).value)).append(">");
        tree headers(stable_string::intern("Headers"));
        if (message::parser::parse_name_addr_header(message::parser(), headers, "Contact", text)) {
            mCurrentContact = headers.children.get("Contact");
            return;
        }
    }
    if (!mSettings.optional.useRegisterResponseContact)
        return;
    mCurrentContact = contact;
    mCurrentContact.children.erase_by_name("Params");
}

void Shared::resetCurrentContact()
{
    enter("Sip::Shared::resetCurrentContact");
    mCurrentContact = tree();
}

const tree& Shared::currentContact()
{
    enter("Sip::Shared::currentContact");
    return mCurrentContact;
}

void Shared::setCurrentRouteSet(const qor::xml::trees& routes)
{
    enter("Sip::Shared::setCurrentRouteSet");
    if (routes == mCurrentRouteSet)
        return;
    if (mGlobalContact.state == GlobalContact::State::Discovering)
        failDelayedRequests(sipError(qor::network::sip::error::transaction_timed_out, "Route set changed."));
    resetGlobalContact();
    mCurrentRouteSet = routes;
}

const qor::xml::trees& Shared::currentRouteSet()
{
    enter("Sip::Shared::currentRouteSet");
    return mCurrentRouteSet;
}

void Shared::setRegistered(bool registered)
{
    enter("Sip::Shared::setRegistered");
    if (registered == mRegistered)
        return;
    mRegistered = registered;
    updateRegistrationWaits();
    if (registered)
        processDelayedRequests();
}

bool Shared::isRegistered()
{
    enter("Sip::Shared::isRegistered");
    return mRegistered;
}

void Shared::setServiceCapabilities(uint8_t capabilities)
{
    enter("Sip::Shared::setServiceCapabilities");
    if (capabilities == mServiceCapabilities)
        return;
    mServiceCapabilities = capabilities;
    mServiceCapabilitiesNotifier.notify();
}

uint8_t Shared::serviceCapabilities()
{
    enter("Sip::Shared::serviceCapabilities");
    return mServiceCapabilities;
}

array_const_ref<char> Shared::sipScheme()
{
    enter("Sip::Shared::sipScheme");
    if (mCurrentRouteSet.empty())
        return "sip";
    return array_const_ref<char>::equals_nocase(RouteSet::transport(mCurrentRouteSet, 0), "tls") ? "sips" : "sip";
}

bool Shared::usesEncryptedChannel()
{
    enter("Sip::Shared::usesEncryptedChannel");
    if (mCurrentRouteSet.empty())
        return false;
    return qor::network::sip::layer::transport2::is_tls_transport(RouteSet::transport(mCurrentRouteSet, 0));
}

void Shared::updateContactHeader(tree& message)
{
    enter("Sip::Shared::updateContactHeader");
    if (!mSettings.optional.useGlobalContact || mGlobalContact.state != GlobalContact::State::Discovered)
        return;
    const bool request = message.name == array_const_ref<char>("Request");
    if (request && mSettings.optional.useContactHostPortInVia) {
        tree* vias = message.children.find_path("Headers", "Via-List");
        if (vias && !vias->children.empty()) {
            tree& via = vias->children[0];
            if (!hasAttribute(via, "host"))
                via.attributes["host"] = mGlobalContact.host;
            if (!hasAttribute(via, "port"))
                via.attributes["port"] = mGlobalContact.port;
        }
    }
    tree* contact = message.children.find_path("Headers", "Contact-List", "Contact");
    if (!contact)
        return;
    const array_const_ref<char> code = message.attributes.get("code").value;
    if (!request && !code.empty() && code[0] == '3')
        return;
    tree& uri = (*contact)["Uri"];
    if (!hasAttribute(uri, "user"))
        uri.attributes["user"] = mSettings.userName;
    if (!hasAttribute(uri, "host"))
        uri.attributes["host"] = mGlobalContact.host;
    if (!hasAttribute(uri, "port"))
        uri.attributes["port"] = mGlobalContact.port;
}

void Shared::updateHostPortTransport(tree& message, const tree& uri)
{
    enter("Sip::Shared::updateHostPortTransport");
    const qor::xml::attribute_map& from = uri.attributes;
    qor::xml::attribute_map& to = message.attributes;
    if (hasAttribute(uri, "host") && !(from.get("host").value == to.get("host").value)) {
        if (hasAttribute(uri, "host-name"))
            to["host-name"] = from.get("host-name").value;
        else
            to.remove("host-name");
        to["host"] = from.get("host").value;
        to["port"] = from.get("port").value;
    } else if (hasAttribute(uri, "port")) {
        to["port"] = from.get("port").value;
    }
    const qor::xml::attribute_map& params = uri.children.get("Params").attributes;
    const int32_t at = params.find_index("transport");
    if (at == params.size())
        return;
    string transport = asciiLowered(params.at(at).value);
    if (array_const_ref<char>::equals_nocase(from.get("scheme").value, "sips"))
        transport = "tls";
    else if (array_const_ref<char>(transport) == array_const_ref<char>("tls"))
        transport = "tls+sip:";
    to["transport"] = transport;
}

const Shared::ChannelAddresses& Shared::channelAddressesNow()
{
    enter("Sip::Shared::channelAddressesNow");
    return mChannelAddresses;
}

bool Shared::channelAddressesKnown() const noexcept
{
    return known(mChannelAddresses.local);
}

void Shared::transportChannelAddressesChanged(qor::auto_ptr<Transport::channel_addresses_info> info)
{
    enter("Sip::Shared::transportChannelAddressesChanged");
    const ChannelAddresses& reported = info->addresses;
    if (qor::incident::hidden::log log = qor::incident::log_debug(QOR_LOCATION, mCorrelationId); log.entry)
        log.message("Sip::Shared::transportChannelAddressesChanged")
            .attribute("Destinations", info->describe_destinations())
            .attribute("Local Address", addressText(reported.local))
            .attribute("Mapped Address", addressText(reported.public_address))
            .attribute("Remote Address", addressText(reported.remote));
    if (!info->identical_destinations.empty() || !info->transport.empty()) {
        if (mCurrentRouteSet.empty())
            return;
        const tree& uri = mCurrentRouteSet[0].children.get("Uri");
        if (!info->concerns(uri.attributes.get("host").value, uri.attributes.get("port").value,
                            uri.attributes.get("transport").value))
            return;
    }
    if (sameAddresses(reported, mChannelAddresses))
        return;
    mChannelAddresses = reported;
    for (Listener* listener = mListeners; listener; listener = listener->mNext) {
        if (listener->onChannelAddressesChanged)
            listener->mSender.post(qor::make_fun_message(QOR_LOCATION, listener->onChannelAddressesChanged));
    }
    if (mGlobalContact.state == GlobalContact::State::Discovering && known(mChannelAddresses.public_address))
        finishGlobalContactDiscovery(mChannelAddresses.public_address);
}

void Shared::transportError(qor::auto_ptr<Transport::error_info> info)
{
    enter("Sip::Shared::transportError");
    resetGlobalContact();
    resetCurrentContact();
    const qor::shared_ptr<const qor::error_stack> errors(new qor::error_stack(info->errors));
    failDelayedRequests(errors);
    for (Listener* listener = mListeners; listener; listener = listener->mNext) {
        if (listener->onTransportError)
            listener->mSender.post(qor::make_fun_message(QOR_LOCATION, listener->onTransportError, errors));
    }
}

void Shared::enableKeepAlive(bool enabled, uint32_t intervalMilliseconds)
{
    enter("Sip::Shared::enableKeepAlive");
    mLayer.set_keep_alive(enabled, enabled ? intervalMilliseconds : 0);
}

void Shared::networkParametersChanged()
{
    enter("Sip::Shared::networkParametersChanged");
    if (qor::incident::hidden::log log = qor::incident::log_debug(QOR_LOCATION, mCorrelationId); log.entry)
        log.message("Sip::Shared::networkParametersChanged");
    mChannelAddresses = ChannelAddresses();
    resetGlobalContact();
    dropAuthMembers();
    mLayer.network_parameters_changed();
    startGlobalContactDiscovery(DiscoveryPurpose::GlobalContact);
    for (Listener* listener = mListeners; listener;) {
        // The callback may end its own listener.
        Listener* next = listener->mNext;
        if (listener->onNetworkParametersChanged)
            listener->onNetworkParametersChanged();
        listener = next;
    }
}

bool Shared::isValidRinstance(array_const_ref<char> rinstance)
{
    enter("Sip::Shared::isValidRinstance");
    if (rinstance.empty())
        return false;
    if (!mSettings.optional.capabilities.find("sip.instance"))
        return true;
    int64_t value = 0;
    array_const_ref<char> rest;
    return qor::parse_signed_decimal(value, 1, INT32_MAX, rinstance, &rest) && rest.empty();
}

void Shared::resetGlobalContact()
{
    mGlobalContact.state = GlobalContact::State::Off;
    mGlobalContact.host.clear();
    mGlobalContact.port.clear();
    mGlobalContact.cseq = 1;
    mGlobalContact.request.reset();
}

} // namespace Sip

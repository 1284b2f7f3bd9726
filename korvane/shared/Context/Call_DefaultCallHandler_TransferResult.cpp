/*
 * Shows the user the name of the party a call was transferred to, once that call has terminated.
 * The event leads to the call, the call to its SIP part and its agent, and the account's setting
 * decides whether to go on. The contact then comes from a pushed call's own header or from the
 * contact list of an ordinary one. The later refusals are logged with their reason, while the
 * early ones return silently.
 */
#include "Context/Call_DefaultCallHandler.h"

#include "Account/Registrator_Account.h"
#include "Call/Call_Repository.h"
#include "Call/Call_Sip.h"
#include "Context/Softphone_Context.h"
#include "Logging/Logging_Facility.h"
#include "Registrator/Registrator_AgentBase.h"
#include "Registrator/Registrator_Agents.h"
#include "core/qor_format.h"
#include "sip/qor_net_sip_layer_message.h"
#include "text/qor_xml_tree.h"

namespace
{
using view = qor::array_const_ref<char>;

qor::string indented(const qor::xml::tree& tree)
{
    return tree.to_pretty_string(2, 0, true);
}
} // namespace

// A call this device transferred away has ended: the application hears the display name the telephone system gave
// for the party it went to.
void DefaultCallHandler::onCallStateChanged(const Call::CallEventPointer& event, Call::State::Type state)
{
    // Only an event with text in its "xfr" attribute counts as transferred.
    if (state != Call::State::Terminated || !event || event->attributes.text("xfr").empty())
        return;
    Call::Repository* calls = mContext.getCallRepository();
    Call::Base* call = calls ? calls->find(*event) : nullptr;
    // A terminated call may have left the live calls already, so the morgue is searched as well.
    if (!call && calls)
        call = calls->findIncludingMorgue(*event);
    // Each lookup yields null when the one before it did, so the single test of the agent below
    // covers them all, the call and its SIP part included.
    const Call::Sip* sip = call ? call->asSip() : nullptr;
    Registrator::Agents* agents = sip ? mContext.getAgents() : nullptr;
    const Registrator::AgentBase* agent = agents ? agents->findAgent(sip->accountId()) : nullptr;
    if (!agent)
        return;
    if (!agent->getAccount().autoHangupOnSuccessfulTransfer) {
        Logging::log("Not notifying the transfer result. autoHangupOnSuccessfulTransfer is false\n");
        return;
    }
    const qor::xml::tree* headers = sip->sipHeaders();
    Logging::log(qor::formatted("Current call headers: %{}\n", headers ? indented(*headers) : qor::string("null")));

    // This stays empty when a pushed call lacks the header, and the display name test further down
    // then ends the matter.
    qor::xml::tree contact;
    if (call->asSipPushed()) {
        if (const qor::xml::tree* pbx = sip->findSipHeader("X-Nuvel-Pbx-Contact")) {
            qor::xml::tree scratch(qor::stable_string::intern("dummy"));
            if (!qor::network::sip::layer::message::parser::parse_name_addr_header(
                    qor::network::sip::layer::message::parser(), scratch, "Contact", pbx->text)) {
                Logging::log("Not notifying the transfer result. Invalid contact in X-Nuvel-Pbx-Contact\n");
                return;
            }
            // Taken by value, since scratch ends with this block.
            contact = scratch.children.get("Contact");
            Logging::log(qor::formatted("Parsed pbx contact: %{}\n", indented(contact)));
        }
    } else {
        const qor::xml::tree* list = sip->findSipHeader("Contact-List");
        if (!list) {
            Logging::log("Not notifying the transfer result. No Contact found\n");
            return;
        }
        contact = list->children.get("Contact");
    }
    const view name = contact.attributes.get("display-name").value;
    if (name.empty()) {
        Logging::log("Not notifying the transfer result. No Contact display name found\n");
        return;
    }
    Logging::log(qor::formatted("Notifying the transfer result: %{}\n", name));
    mAppInterface.showMessage(name);
}

/*
 * Turns a dial request into one outcome: nothing, a copied number, the message composer, a
 * completed transfer or forward, an offer to use another account, or a call. The wish comes as a
 * map from account type key to action name, with the empty key for types that have none of their
 * own. Copying, messaging and pending redirections are settled first. Then number rules may pick
 * an account and replace the action, and what they leave undecided goes to the event's account or
 * the active one.
 */
#include "Context/Call_DefaultCallHandler.h"

#include "Account/Account_Xml.h"
#include "Account/Registrator_Account.h"
#include "Call/Call_RedirectionManager.h"
#include "Context/Softphone_Context.h"
#include "Registrator/Registrator_Agents.h"
#include "core/qor_format.h"
#include "core/qor_incident.h"

using Call::CallEventPointer;

namespace
{
using Text = qor::array_const_ref<char>;
namespace Action = Softphone::DialAction;

Text typeKeyOf(Softphone::Account::Type type) noexcept
{
    return type == Softphone::Account::Type::gsm ? Text("gsm") : Text();
}

// The map's action for the account type, else the type's options.
Action::Id actionFor(DialActionMap& actions, Softphone::Account::Type type)
{
    // For a gsm account a non-empty "gsm" entry wins; if it is empty the result is gsmOptions, and
    // the general entry is not consulted. Other types read the empty key and fall back to options.
    const qor::string& named = actions[qor::string(typeKeyOf(type))];
    if (!named.empty())
        return Action::Id{qor::stable_string::intern(named)};
    return Action::Id{qor::stable_string::intern(type == Softphone::Account::Type::gsm ? Text(Action::gsmOptions)
                                                                                       : Text(Action::options))};
}
} // namespace

bool DefaultCallHandler::anyAccountHasMessaging() const
{
    const PreferenceKeys::Settings* settings = mContext.getSettings();
    const Registrator::Agents* agents = mContext.getAgents();
    for (int32_t index = 0; agents && settings && index < settings->getAccountCount(); ++index)
        if (agents->isMessagingAvailable(settings->getAccountId(index)))
            return true;
    return false;
}

bool DefaultCallHandler::callWithDialActions(CallEventPointer event, DialActionMap actions)
{
    qor::string& plain = actions[qor::string()];
    qor::string& gsm = actions[qor::string("gsm")];
    // Both entries must be off to stop here, because the account type that decides between them is
    // not known yet. The test precedes the null check, so a null event also counts as handled.
    if (plain == Text(Action::off) && gsm == Text(Action::off))
        return true;
    if (!event)
        return false;
    const qor::dialable_address callee = calleeOf(*event);
    const qor::string& calleeText = callee.text();
    PreferenceKeys::Settings* settings = mContext.getSettings();
    Registrator::Agents* agents = mContext.getAgents();
    if (plain == Text(Action::copyNumber))
        return mAppInterface.copyNumber(calleeText);
    if (plain == Text(Action::text)) {
        // With no account able to message, both entries are replaced and control goes on to the
        // dialling steps, where actionFor reads the new names.
        if (!anyAccountHasMessaging()) {
            plain = qor::string(Action::options);
            gsm = qor::string(Action::gsmOptions);
        } else {
            setPreferenceText("lastDialedUri", calleeText);
            if (settings)
                settings->save();
            mAppInterface.openMessageComposer(messageTo(*event, event->accountId));
            return true;
        }
    }

    Call::Redirection::Manager& redirection = Softphone::Context::redirectionManager();
    // While a redirection waits with its source assigned, this event is handed to it as the target
    // instead of starting an ordinary call. Other redirection types pass through to the steps
    // below.
    if (redirection.getState() == Call::Redirection::RedirectState::SourceAssigned) {
        const bool blind = redirection.getType() == Call::Redirection::RedirectType::BlindTransfer;
        const bool forward = redirection.getType() == Call::Redirection::RedirectType::Forward;
        if (qor::incident::hidden::log log = qor::incident::log_info(QOR_LOCATION); log.entry)
            log.message("CallRedirectionManager is in source assigned state")
                .attribute("isBlindTransferPending", blind ? "true" : "false")
                .attribute("isForwardPending", forward ? "true" : "false");
        if (blind) {
            redirection.completeBlindTransfer(event);
            return true;
        }
        if (forward) {
            redirection.completeForward(event);
            return true;
        }
    }

    // The preference is the starting value; an account's own rule can replace it in the loop
    // below.
    event->attributes.setText("locationPolicy", preferenceText("locationPolicy"));
    event->markModified();
    const Softphone::EventHistory::RemoteUser* user = event->firstRemoteUser();
    const qor::string& rewritten = user ? user->attributes.text("dialActionRewrittenTransportUri") : qor::string();
    // An address already rewritten on the first remote user replaces the callee's text in the rule
    // lookups, while the kind test below still looks at the original callee.
    const qor::string target = rewritten.empty() ? calleeText : rewritten;
    Action::Id chosen;
    const qor::stable_string active = settings ? settings->getActiveAccountId() : qor::stable_string();
    if (callee.kind() == qor::dialable_address::number) {
        const NumberRewriting::Rewriter::Result result =
            mContext.getNumberRewriter().rewrite(target, mContext.getNumberRewritingContext());
        if (!result.alert.empty())
            mAppInterface.showMessage(result.alert);
        storeRewritingResult(*event, result);
        if (!result.dialAction.empty())
            chosen = Action::Id{qor::stable_string::intern(result.dialAction)};
        // The first account in the document's order whose rules take the number places it.
        for (int32_t index = 0; agents && settings && index < settings->getAccountCount(); ++index) {
            const qor::stable_string id = settings->getAccountId(index);
            const Registrator::Account* account = agents->findAccount(id);
            if (!account)
                continue;
            qor::string policy;
            if (account->rewritingLocationPolicy(target, policy))
                event->attributes.setText("locationPolicy", policy);
            bool confirm = false;
            if (!account->rewritingDialsOut(target, confirm))
                continue;
            qor::string named;
            if (account->rewritingDialAction(target, named))
                chosen = Action::Id{qor::stable_string::intern(named)};
            // Both actionFor and the offer read the map, so the chosen action must be written
            // under this account's key. For a gsm account that changes "gsm" and leaves the
            // general entry as it was.
            if (!chosen.text.empty())
                actions[qor::string(typeKeyOf(account->type))] = qor::string(chosen.text);
            // The confirmation a rule asks for is skipped when the account is the active one; for
            // another account it turns the call into an offer.
            if (id == active || !confirm)
                return call(std::move(event), id, actionFor(actions, account->type));
            mAppInterface.offerOtherAccount(id, std::move(event), actions);
            return true;
        }
    }

    // Reached when the callee is not a number or no account's rules dial it out.
    const qor::string accountId = event->accountId.empty() ? qor::string(active) : event->accountId;
    const qor::xml::tree* element = settings ? settings->findAccount(accountId) : nullptr;
    if (!element) {
        if (qor::incident::hidden::log log = qor::incident::log_warning(QOR_LOCATION); log.entry)
            log.message(qor::formatted("Could not find accountXml for accountId: %{}", accountId));
        return false;
    }
    // The account's own rule outranks the action from the general rewriter, and both outrank the
    // map.
    qor::string named;
    if (const Registrator::Account* account = agents ? agents->findAccount(accountId) : nullptr;
        account && account->rewritingDialAction(target, named))
        chosen = Action::Id{qor::stable_string::intern(named)};
    const Action::Id action =
        !chosen.text.empty()
            ? chosen
            : actionFor(actions, Softphone::Account::typeFromText(element->attributes.get("type").value));
    return call(std::move(event), accountId, action);
}

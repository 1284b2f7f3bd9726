#include "Account/Account_Xml.h"
#include "Contacts/Contacts_SmartContactsInterface.h"
#include "Context/Softphone_Context.h"
#include "EventHistory/EventHistory_Event.h"
#include "Softphone/Softphone_Folders.h"
#include "text/qor_dialable_address.h"

namespace Softphone
{
NumberRewriting::PersistentRewriter& Context::getIncomingCallRewriter()
{
    if (!mIncomingCallRewriter)
        mIncomingCallRewriter =
            qor::auto_ptr<NumberRewriting::PersistentRewriter>(new NumberRewriting::PersistentRewriter(
                Folders::data(mApplicationId) / u"incomingCallRewriting.xml",
                Folders::bundle(mApplicationId) / u"incomingCallRewritingDefaults.xml"));
    return *mIncomingCallRewriter;
}

NumberRewriting::Rewriter::Result Context::rewriteIncomingCall(qor::array_const_ref<char> accountId,
                                                               EventHistory::RemoteUser& remote)
{
    const qor::dialable_address smart =
        getFreeNumberChecker().numberForAddress(qor::dialable_address::parse(remote.transportUri));
    if (!smart.text().empty() && smart.text() != remote.transportUri) {
        remote.transportUri = smart.text();
        remote.markModified();
    }

    NumberRewriting::Rewriter own;
    if (const qor::xml::tree* account = mSettings ? mSettings->findAccount(accountId) : nullptr)
        own.load(account->children.get("incomingCallRewriter"));
    const NumberRewriting::Rewriter* rules = &own;
    if (own.rules().empty()) {
        NumberRewriting::PersistentRewriter& context = getIncomingCallRewriter();
        if (!context.isLoaded())
            return {};
        rules = &context;
    }

    const qor::dialable_address address = qor::dialable_address::parse(remote.transportUri);
    const qor::array_const_ref<char> user = address.user_part();
    NumberRewriting::Rewriter::Result result = rules->rewrite(user, getNumberRewritingContext());
    if (result.number != user) {
        qor::string rewritten;
        if (!address.scheme().empty()) {
            rewritten.append(address.scheme());
            rewritten.push_back(':');
        }
        rewritten.append(result.number);
        if (address.kind() == qor::dialable_address::address && address.text().find('@') >= 0) {
            rewritten.push_back('@');
            rewritten.append(address.host_part());
        }
        remote.transportUri = std::move(rewritten);
        remote.markModified();
    }
    return result;
}

bool Context::rewritersNeedLocation()
{
    if (NumberRewriting::PersistentRewriter& main = getNumberRewriter();
        main.isLoaded() && main.hasLocationPolicyOverride())
        return true;
    if (!mSettings)
        return false;
    for (int32_t index = 0; index < mSettings->getAccountCount(); ++index) {
        const qor::xml::tree* account = mSettings->getAccount(index);
        if (!account || !Account::Xml(*account).isEnabled())
            continue;
        NumberRewriting::Rewriter rules;
        rules.load(account->children.get("rewriting"));
        if (rules.hasLocationPolicyOverride())
            return true;
    }
    return false;
}
} // namespace Softphone

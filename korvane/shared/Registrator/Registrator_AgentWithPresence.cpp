#include "Registrator/Registrator_AgentWithPresence.h"

#include "Account/Registrator_Account.h"
#include "NumberRewriting/NumberRewriting_Rewriter.h"
#include "Registrator/Registrator_AgentBase.h"
#include "Registrator/Registrator_PresenceHolder.h"
#include "Softphone/Softphone_Engine.h"

namespace Registrator
{
AgentWithPresence::AgentWithPresence(AgentBase& agent, PresenceHolder* presenceHolder)
    : mAgent(agent), mPresenceHolder(presenceHolder)
{
}

AgentWithPresence::~AgentWithPresence() = default;

void AgentWithPresence::rewritePresenceUris()
{
    updateUriRewriter(mAgent.getAccount());
}

Presence* AgentWithPresence::presenceInformation()
{
    return mPresenceHolder ? &mPresenceHolder->presence() : nullptr;
}

qor::string AgentWithPresence::toUri(const qor::dialable_address& address) const
{
    const qor::dialable_address* used = &address;
    qor::dialable_address rewritten;
    if (mToUriRewriter) {
        const NumberRewriting::Rewriter::Result result =
            mToUriRewriter->rewrite(address.text(), mAgent.getContext().getNumberRewritingContext());
        if (!(qor::array_const_ref<char>(result.number) == qor::array_const_ref<char>(address.text()))) {
            rewritten = qor::dialable_address::parse(result.number);
            used = &rewritten;
        }
    }
    return used->to_uri(mAgent.getUriScheme(), mAgent.getDomain());
}

void AgentWithPresence::updateUriRewriter(const Account& account)
{
    mToUriRewriter.reset();
    const qor::xml::tree& element = account.element;
    int32_t index = element.children.find_next("toUriRewriting", -1);
    if (index < 0)
        index = element.children.find_next("rewriting", -1);
    if (index < 0)
        return;
    mToUriRewriter = qor::auto_ptr<NumberRewriting::Rewriter>(new NumberRewriting::Rewriter);
    mToUriRewriter->load(element.children[index]);
}
} // namespace Registrator

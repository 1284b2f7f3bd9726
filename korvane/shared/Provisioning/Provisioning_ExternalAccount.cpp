#include "Provisioning/Provisioning_ExternalAccount.h"

#include "Account/Account_Factory.h"
#include "Account/Account_Xml.h"
#include "Mergeable/Mergeable_Merge.h"
#include "Mergeable/Mergeable_Validator.h"
#include "PreferenceKeys/PreferenceKeys_KeysBase.h"
#include "Softphone/Softphone_Engine.h"
#include "WebService/WebService_UrlTemplate.h"
#include "core/qor_format.h"
#include "core/qor_incident.h"
#include "core/qor_time.h"
#include "core/qor_time_platform.h"

namespace Softphone::Provisioning
{
bool applyExternalAccount(Engine& context, qor::xml::tree& account, const qor::xml::tree& incoming,
                          int32_t lastModified, bool validate)
{
    Account::Xml target(account);
    Account::Factory& factory = context.getAccountFactory();
    const Account::Type type = target.getType();
    Mergeable::mergeChildren(target, incoming, factory.getFilter(type));
    if (context.getPreferenceKeys())
        context.applyCodecOrder(target);
    if (validate) {
        Mergeable::Validator::Failure failure;
        if (!Mergeable::validate(target, factory.getValidators(type), failure)) {
            if (qor::incident::hidden::log log = qor::incident::log_warning(QOR_LOCATION); log.entry)
                log.message(qor::formatted("FAILED validation for account field %{}, message: %{}\n%{}\n\n",
                                           failure.key, failure.message.text, WebService::withSecretsMasked(target)));
            return false;
        }
    }
    account = std::move(static_cast<qor::xml::tree&>(target));
    const Mergeable::Filter::AllAllowed all;
    if (lastModified != 0)
        Mergeable::mergeValue(account, "lastExtProvMod", qor::formatted("%{}", lastModified),
                              Mergeable::Source::system(), all);
    Mergeable::mergeValue(account, "lastExtProvDate", qor::formatted("%{}", qor::time::unix_seconds_now()),
                          Mergeable::Source::system(), all);
    return true;
}

const qor::xml::tree* accountElementOf(const qor::xml::tree& response) noexcept
{
    const int32_t index = response.children.find_next("account", -1);
    return index < 0 ? nullptr : &response.children[index];
}
} // namespace Softphone::Provisioning

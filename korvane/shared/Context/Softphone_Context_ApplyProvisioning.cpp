// Applying a provisioning document to the running engine: rewriters, lists, translations, account templates and the
// re-validation of the stored accounts.
#include "Account/Account_Filter.h"
#include "Context/Softphone_AccountTemplates.h"
#include "Context/Softphone_Context.h"
#include "Context/Softphone_SdkServiceHolder.h"
#include "Logging/Logging_Facility.h"
#include "Mergeable/Mergeable_Merge.h"
#include "Mergeable/Mergeable_Source.h"
#include "Mergeable/Mergeable_Validator.h"
#include "PreferenceKeys/PreferenceKeys_SettingsProxy.h"
#include "Provisioning/Provisioning_DialActionStorage.h"
#include "Softphone/Softphone_ActionButtons.h"
#include "Softphone/Softphone_Folders.h"
#include "Translations/Translations_Service.h"
#include "WebService/WebService_UrlTemplate.h"
#include "core/qor_format.h"
#include "files/qor_filesystem2_common.h"
#include "files/qor_filesystem2_platform.h"

#include <utility>

namespace Softphone
{
namespace
{
// Each child of the section, tagged with the source, handed to the store.
template <typename Apply>
void applyListSection(const qor::xml::tree& section, const Mergeable::Source& source, Apply apply)
{
    // Items are copied and tagged one at a time in document order, so the provisioned section
    // itself stays unchanged. A section without children makes no call to the store.
    for (const qor::xml::tree& child : section.children)
        apply(PreferenceKeys::SettingsProxy::copyItem(child, source));
}

// The template of one "account" element registered with the factory for its type.
void registerAccountTemplate(Context& context, const qor::xml::tree& element)
{
    // Collects what the factory needs for one account type: the "core" values, the defaults and
    // validators read from "props", and the rules of "filter".
    Account::Template properties;
    properties.type = Account::typeFromText(element.attributes.get("type").value);
    properties.tree = element.children.get("props");
    Account::Xml accountTemplate;
    // Provisioned values go in with the provisioning tag and the defaults below with their own, so
    // the merged template still tells where a value came from.
    Mergeable::assignTagged(accountTemplate, element.children.get("core"), Mergeable::Source::provisioning());
    // Name and type are set after assignTagged has filled the tree, so the element reads as an
    // account whatever the "core" element carried. The type is written back from the parsed value,
    // not copied from the document's text.
    accountTemplate.name = qor::stable_string::intern("account");
    accountTemplate.attributes["type"] = qor::stable_string::intern(Account::typeKey(properties.type));
    Mergeable::mergeChildren(accountTemplate, properties.readDefaults(Mergeable::Source::byDefault()),
                             Mergeable::Filter::AllAllowed());
    // The codec order is applied once the defaults are merged, so that it works on the complete
    // template, and before the factory receives it.
    context.applyCodecOrder(accountTemplate);
    context.getAccountFactory().setCustomization(properties.type, accountTemplate, properties.readValidators(),
                                                 Account::Filter::RuleBased(element.children.get("filter")));
}

// False, with the failure logged, when the account is refused after its type's defaults were merged into it.
bool revalidateAccount(Context& context, qor::xml::tree& stored)
{
    // Works on its own Account::Xml and writes it back at the end. The type is read before the
    // merge because it selects both the defaults and the validators.
    Account::Xml account(stored);
    Account::Factory& factory = context.getAccountFactory();
    const Account::Type type = account.getType();
    Mergeable::mergeChildren(account, Account::Xml(factory.getDefaults(type)), Mergeable::Filter::AllAllowed());
    context.applyCodecOrder(account);
    Mergeable::Validator::Failure failure;
    const bool valid = Mergeable::validate(account, factory.getValidators(type), failure);
    if (!valid)
        Logging::log(qor::formatted("FAILED validation for account field %{}, message: %{}\n%{}\n\n", failure.key,
                                    failure.message.text, WebService::withSecretsMasked(account)));
    // The merged account is stored even when validation failed; the result merely reports the
    // failure. The move has to follow the log call, which still reads the account.
    stored = std::move(static_cast<qor::xml::tree&>(account));
    return valid;
}
} // namespace

// Also callable from outside this unit, unlike the helpers above. Elements with a name other than
// "account" are passed over.
void registerAccountTemplates(Context& context, const qor::xml::tree& document)
{
    for (const qor::xml::tree& element : document.children)
        if (element.name.view() == "account")
            registerAccountTemplate(context, element);
}

// Applies the whole document in a fixed order and returns true when the stored accounts that were
// checked are all valid. False means either that nothing was applied, because settings documents
// cannot be applied now, or that the document was applied and at least one account failed.
bool Context::applyProvisioning(const qor::xml::tree& document)
{
    if (!canApplySettingsDocument())
        return false;
    updateAllowedExternalKeys(document);
    applyProvisioningDefaults(document);
    applyProvisioningModifications(document.children.get("modifications"), false);
    applyProvisionedLists(document, false);
    // The templates must be registered before the loop below: revalidateAccount takes defaults and
    // validators from the factory, and would otherwise test the accounts against the previous
    // ones.
    registerAccountTemplates(*this, document);
    // revalidateAccount stands on the left of && so that it still runs after an earlier failure;
    // swapped, the accounts after the first invalid one would miss their defaults. Imported
    // accounts are left as they are.
    bool allValid = true;
    if (mSettings)
        for (int32_t index = 0; index < mSettings->getAccountCount(); ++index)
            if (qor::xml::tree* stored = mSettings->getAccount(index); stored && !Account::Xml(*stored).isImported())
                allValid = revalidateAccount(*this, *stored) && allValid;
    // Reached with invalid accounts too, since their merged form has already been stored.
    commitAccounts();
    return allValid;
}

// The external flag changes nothing but the source tag put on the list items. A storage that does
// not exist is skipped, and the remaining lists are still applied.
void Context::applyProvisionedLists(const qor::xml::tree& document, bool external)
{
    const Mergeable::Source source = external ? Mergeable::Source::extProv() : Mergeable::Source::provisioning();
    if (mDialActionStorage)
        applyListSection(document.children.get("dialActions"), source,
                         [this](const qor::xml::tree& item) { mDialActionStorage->apply(item); });
    const qor::xml::tree& quickDial = document.children.get("quickDial");
    if (mQuickDialStorage) {
        applyListSection(quickDial, source,
                         [this](const qor::xml::tree& item) { mQuickDialStorage->applyRecord(item); });
        // One notification after the last record, and none when the document brings no quick dial
        // entries.
        if (!quickDial.children.empty())
            mQuickDialStorage->postChangeNotifications();
    }
    Logging::log(qor::formatted("Provisioning %{}\n", WebService::withSecretsMasked(document)));
    if (mActionButtonsStorage)
        applyListSection(document.children.get("actionButtons"), source,
                         [this](const qor::xml::tree& item) { mActionButtonsStorage->apply(item); });
    applyContactNumberRewriters(document);
    const qor::shared_ptr<Translations::TranslationService> translations =
        SdkServiceHolder::get<Translations::TranslationService>();
    // Kept in a local because the overlay call takes a one-element view of it. Without a usable
    // strings file this is an empty dict, which is handed over all the same.
    const qor::json::dict strings = loadProvisionedStrings();
    if (translations)
        translations->addOverlay(Translations::OverlayKind::Provisioning,
                                 qor::array_const_ref<qor::json::dict>(&strings, 1));
}

// Defaults are for a rewriter that has no rule file yet. Whatever exists at the rule path, even an
// empty file, keeps the present rules.
void Context::applyRewriterDefaults(NumberRewriting::PersistentRewriter& rewriter, const qor::xml::tree& rules)
{
    if (qor::filesystem2::get_entry_type(rewriter.rulePath().to_native()) != qor::filesystem2::entry_type::not_found)
        return;
    rewriter.replaceRules(rules);
}

void Context::applyRewriterModifications(NumberRewriting::PersistentRewriter& rewriter, const qor::xml::tree& rules)
{
    // An element without a name stands for a section the document does not have; going on would
    // replace the rules with nothing.
    if (rules.name.empty())
        return;
    // The present rules are written out as text because the condition is tested against that text;
    // the new rules replace them when it holds.
    qor::xml::tree current;
    rewriter.save(current);
    if (!provisionedConditionHolds(rules, current.to_string(true)))
        return;
    rewriter.replaceRules(rules);
}

// Reads the provisioned strings from the application's data folder. A missing file, a failed read,
// text that does not parse and JSON whose top level is not a dict all give an empty dict, with no
// error reported.
qor::json::dict Context::loadProvisionedStrings()
{
    const qor::filesystem2::path path = Folders::data(mApplicationId) / u"provisioned" / u"strings.json";
    const qor::string native = path.to_native();
    qor::string text;
    qor::json::value parsed;
    if (qor::filesystem2::get_entry_type(native) != qor::filesystem2::entry_type::file ||
        !qor::file::read_all(native, text) || !parsed.parse(text) || parsed.kind() != qor::json::value_kind::dict)
        return {};
    return parsed.get_dict();
}
} // namespace Softphone

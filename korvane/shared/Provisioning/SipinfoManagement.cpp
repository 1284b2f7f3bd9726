#include "Provisioning/SipinfoManagement.h"

#include "Account/Account_Factory.h"
#include "Account/Account_Xml.h"
#include "Mergeable/Mergeable_Merge.h"
#include "Mergeable/Mergeable_Source.h"
#include "Mergeable/Mergeable_Validator.h"
#include "PreferenceKeys/PreferenceKeys_Settings.h"
#include "Softphone/Softphone_Engine.h"
#include "WebService/WebService_UrlTemplate.h"
#include "core/qor_format.h"
#include "core/qor_incident.h"

namespace SipinfoManagement
{
namespace
{
using view = qor::array_const_ref<char>;
namespace Account = Softphone::Account;
namespace Mergeable = Softphone::Mergeable;

view childText(const qor::xml::tree& element, view name) noexcept
{
    return element.children.get(name).text.view();
}

// An account of the record's type with its "username" and "host", compared byte for byte (missing reads empty).
bool isProvisioned(PreferenceKeys::Settings& settings, const qor::xml::tree& record, Account::Type type)
{
    for (int32_t i = 0; i < settings.getAccountCount(); ++i) {
        const Account::Xml stored(*settings.getAccount(i));
        if (stored.getType() == type && childText(stored, "username") == childText(record, "username") &&
            childText(stored, "host") == childText(record, "host"))
            return true;
    }
    return false;
}
} // namespace

bool readRecordBlf(const qor::xml::tree& recordBlf, qor::xml::tree& target)
{
    static const qor::stable_string entryName = qor::stable_string::intern("entry");
    static const qor::stable_string uriName = qor::stable_string::intern("uri");
    target.children.clear();
    for (const qor::xml::tree& item : recordBlf.children) {
        const int32_t uriIndex = item.children.find_next(uriName, -1);
        const view uri = (uriIndex < 0 ? item.text.view() : item.children[uriIndex].text.view()).trim();
        if (!uri.empty())
            target.children.add(entryName).children.add(uriName, qor::stable_string::intern(uri));
    }
    return !target.children.empty();
}

bool Default::applyAccountRecord(view recordXml, bool validate)
{
    Softphone::Engine* engine = Softphone::Engine::current();
    return engine && applyAccountRecord(*engine, recordXml, validate);
}

bool Default::applyAccountRecord(Softphone::Engine& engine, view recordXml, bool validate)
{
    qor::xml::tree record;
    if (!record.parse(recordXml))
        return false;
    PreferenceKeys::Settings* settings = engine.getSettings();
    if (!settings)
        return true;
    const Account::Type type = Account::typeFromText(record.attributes.get("type").value);
    if (isProvisioned(*settings, record, type)) {
        engine.showMessage("Provisioning", "Account already provisioned");
        return true;
    }
    Account::Factory& factory = engine.getAccountFactory();
    Account::Xml account(factory.getDefaults(type));
    qor::xml::tree tagged;
    Mergeable::assignTagged(tagged, record, Mergeable::Source::extProv());
    if (const int32_t blf = record.children.find_next("blf", -1); blf >= 0) {
        const int32_t defaults = account.children.find_next("blf", -1);
        qor::xml::tree list =
            defaults < 0 ? qor::xml::tree(qor::stable_string::intern("blf")) : account.children[defaults];
        if (readRecordBlf(record.children[blf], list))
            Mergeable::mergeTree(tagged, list, Mergeable::Source::system(), Mergeable::Filter::AllAllowed());
    }
    Mergeable::mergeChildren(account, tagged, factory.getFilter(type));
    account.setImported(true);
    engine.applyCodecOrder(account);
    if (validate) {
        Mergeable::Validator::Failure failure;
        if (Mergeable::validate(account, factory.getValidators(type), failure)) {
            account.setImported(false);
        } else if (qor::incident::hidden::log log = qor::incident::log_warning(QOR_LOCATION); log.entry) {
            // Every credential of the account stays out of the log, not only its SIP passwords.
            log.message(qor::formatted("FAILED validation for account field %{}, message: %{}\n%{}\n\n", failure.key,
                                       failure.message.text, Softphone::WebService::withSecretsMasked(account)));
        }
    }
    engine.addOrUpdateAccount(account);
    if (account.isImported())
        engine.showImportedAccount(account.attributes.get("id").value);
    else
        engine.applyAccountChanges();
    return true;
}
} // namespace SipinfoManagement

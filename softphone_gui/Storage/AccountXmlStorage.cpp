/*
 * Keeps an editable copy of an account document and hands it to the engine on save. Values travel
 * as text: the typed readers share textOf, and the integer and boolean writers end in writeString,
 * which merges under the gui source. reset fills the copy at construction, and a later call throws
 * away unsaved edits. validate works on a second copy and leaves the edited document as it is.
 */
#include "Storage/AccountXmlStorage.h"

#include "Account/Account_Xml.h"
#include "Context/Softphone_Context.h"
#include "Logging/Logging_Facility.h"
#include "Mergeable/Mergeable_Merge.h"
#include "Provisioning/Provisioning_ExternalAccount.h"
#include "Utils/QtText.h"
#include "WebService/WebService_UrlTemplate.h"
#include "core/qor_format.h"

#include <QByteArray>

namespace Mergeable = Softphone::Mergeable;

AccountXmlStorage::AccountXmlStorage(Softphone::Instance::Registration& registration) : mRegistration(registration)
{
    reset();
}

bool AccountXmlStorage::supportsString(qor::array_const_ref<char>)
{
    return true;
}

bool AccountXmlStorage::supportsBool(qor::array_const_ref<char>)
{
    return false;
}

bool AccountXmlStorage::supportsInt(qor::array_const_ref<char>)
{
    return false;
}

qor::string AccountXmlStorage::textOf(qor::array_const_ref<char> key) const
{
    const qor::array_const_ref<char> text = mDocument.children.get(key).text.view();
    logRead(key, text);
    return qor::string(text);
}

QVariant AccountXmlStorage::readValue(qor::array_const_ref<char> key)
{
    return QVariant(QtText::fromUtf8(textOf(key)));
}

qor::string AccountXmlStorage::readString(qor::array_const_ref<char> key)
{
    return textOf(key);
}

bool AccountXmlStorage::readBool(qor::array_const_ref<char> key)
{
    return QtText::fromUtf8(textOf(key)) == QLatin1String("1");
}

int AccountXmlStorage::readInt(qor::array_const_ref<char> key)
{
    return QtText::fromUtf8(textOf(key)).toInt();
}

void AccountXmlStorage::writeInt(qor::array_const_ref<char> key, int value)
{
    // `text` has to stay alive until writeString returns, because viewOf only refers to its bytes.
    const QByteArray text = QByteArray::number(value);
    writeString(key, QtText::viewOf(text));
}

void AccountXmlStorage::writeBool(qor::array_const_ref<char> key, bool value)
{
    writeString(key, value ? "1" : "0");
}

void AccountXmlStorage::writeString(qor::array_const_ref<char> key, qor::array_const_ref<char> value)
{
    Mergeable::mergeValue(mDocument, key, value, Mergeable::Source::gui(), Mergeable::Filter::AllAllowed());
}

void AccountXmlStorage::save()
{
    Softphone::Account::Xml account(mDocument);
    if (account.isImported())
        account.setImported(false);
    mRegistration.applyAccountDefaults(account);
    // The completed tree is taken back before it is handed over, so later reads see the same
    // defaults the engine received. `account` is moved from here and must not be read afterwards.
    mDocument = std::move(static_cast<qor::xml::tree&>(account));
    mRegistration.saveAccount(mDocument);
}

void AccountXmlStorage::reset()
{
    // A new SIP account is built first because the early return below leaves it in place when
    // there is no account or no active one. "type" is set before the defaults are applied, as they
    // depend on it.
    mDocument = qor::xml::tree(qor::stable_string::intern("account"));
    mDocument.attributes["type"] = qor::stable_string::intern("sip");
    mRegistration.applyAccountDefaults(mDocument);
    const qor::optional<qor::string> active = mRegistration.activeAccountId();
    if (mRegistration.accountCount() <= 0 || !active)
        return;
    const qor::xml::tree stored = mRegistration.accountAt(mRegistration.indexOfAccount(*active));
    qor::xml::tree copy;
    // The source given here matters later: the merge in writeString weighs it against gui when a
    // field is edited.
    Mergeable::assignTagged(copy, stored, Mergeable::Source::byDefault());
    mDocument = std::move(copy);
}

int AccountXmlStorage::validate(const Mergeable::ValidatorList& validators, bool completeDefaults)
{
    // Defaults are merged into this copy, so checking never adds them to the document under edit.
    qor::xml::tree checked(mDocument);
    if (completeDefaults)
        mRegistration.applyAccountDefaults(checked);
    Mergeable::Validator::Failure failure;
    if (Mergeable::validate(checked, validators, failure))
        return 1;
    Logging::log(qor::formatted("FAILED validation for account field %{}, message: %{}\n%{}\n\n", failure.key,
                                failure.message.text, Softphone::WebService::withSecretsMasked(checked)));
    return 0;
}

void AccountXmlStorage::merge(const qor::xml::tree& values)
{
    Mergeable::mergeChildren(mDocument, values, Mergeable::Filter::AllAllowed());
}

bool AccountXmlStorage::applyExternalProvisioning(const qor::xml::tree& account, int32_t lastModified)
{
    Softphone::Context* context = Softphone::Context::current();
    return context && Softphone::Provisioning::applyExternalAccount(*context, mDocument, account, lastModified, false);
}

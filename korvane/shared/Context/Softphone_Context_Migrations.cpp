#include "Call/Call_Base.h"
#include "Context/Softphone_Context.h"

#include "Blf/Blf_Sources.h"

#include "Contacts/Contacts_Storage.h"
#include "EventHistory/EventHistory_ContactMatcher.h"
#include "EventHistory/EventHistory_StreamParty.h"
#include "Mergeable/Mergeable_Merge.h"
#include "Mergeable/Mergeable_Source.h"
#include "PreferenceKeys/PreferenceKeys_KeyAccess.h"
#include "QuickDial/QuickDial_Storage.h"
#include "core/qor_string.h"

namespace Softphone
{
namespace
{
void setKey(PreferenceKeys::Settings& settings, const char* name, qor::array_const_ref<char> text)
{
    if (PreferenceKeys::BasicKey* key = PreferenceKeys::findKeyByName(settings, name))
        key->setString(text);
}

// The sources of a quick-dial record or a contact that the account's address book matches to the URI.
void addWatchingSources(Context& context, qor::array_const_ref<char> accountId, qor::array_const_ref<char> uri,
                        qor::xml::tree& blf)
{
    EventHistory::StreamParty party;
    party.genericUri = qor::string(uri);
    party.currentTransportUri = qor::string(uri);
    if (!EventHistory::ContactMatcher::matchContact(context.getContactMatcher(), party, accountId))
        return;
    QuickDial::Storage* quickDial = context.getQuickDialStorage();
    if (!party.quickDialRecordId.empty() && quickDial)
        if (const qor::xml::tree* record = quickDial->findRecord(party.quickDialRecordId))
            BlfSources::addSource(record->children.get("uri").text.view(), "qd",
                                  record->attributes.get("id").value.view(), blf);
    Contacts::Storage* contacts = context.getContactsStorage();
    if (!party.contactId.empty() && contacts && contacts->contactById(party.contactSource, party.contactId))
        BlfSources::addSource(uri, "contacts", party.contactId, blf);
}
} // namespace

bool Context::isMigrationDone(const qor::xml::tree& record, qor::array_const_ref<char> name) noexcept
{
    return record.children.find_next(name, -1) >= 0;
}

void Context::markMigrationDone(qor::xml::tree& record, qor::array_const_ref<char> name)
{
    record[name].text = qor::stable_string::intern("1");
}

void Context::runMigrations()
{
    if (!mSettings)
        return;
    PreferenceKeys::Settings& settings = *mSettings;
    const auto value = [&settings](const char* name) { return PreferenceKeys::keyValue(settings, name); };
    const struct
    {
        const char* name;
        qor::callback<void()> run;
    } steps[] = {
        {"m20150317", [&] { setKey(settings, "rfc2833EventEndFrames", "1"); }},
        {"m20161026",
         [&] {
             const qor::stable_string mode = value("icm");
             if (mode == "offReg")
                 setKey(settings, "icm", "off");
             else if (mode == "bgOrPush")
                 setKey(settings, "icm", "push");
             else if (mode == "fg" || mode == "bgAlways")
                 setKey(settings, "icm", "keepAwake");
         }},
        {"m20170531",
         [&] {
             if (value("wo") != "on")
                 return;
             setKey(settings, "networkConstraint", "wifi");
             setKey(settings, "wo", "off");
         }},
        {"m20181015",
         [&] {
             if (value("doNotDisturb").empty())
                 setKey(settings, "doNotDisturb", "<doNotDisturb/>");
         }},
        {"m20191003", [&] { settings.migrateAddonTexts(); }},
        {"m20221102",
         [&] {
             if (PreferenceKeys::isKeyOn(settings, "useLegacyRtpUdpSocket"))
                 setKey(settings, "useLegacyRtpUdpSocket", "off");
         }},
        {"m20220725",
         [&] {
             PreferenceKeys::BasicKey* key = PreferenceKeys::findKeyByName(settings, "googleClientId");
             if (key && key->getString().empty())
                 key->setString(key->getDefault());
         }},
        {"m20220923", [&] { migrateAutoAnswer(); }},
    };
    for (const auto& step : steps) {
        if (isMigrationDone(settings.getOrCreateSpecific("migration"), step.name))
            continue;
        step.run();
        markMigrationDone(settings.getOrCreateSpecific("migration"), step.name);
    }
}

void Context::migrateAutoAnswer()
{
    const bool allowed = Call::Environment::isOnText(PreferenceKeys::keyValue(*mSettings, "allowAutoAnswer"));
    const Mergeable::Filter::AllAllowed all;
    const Mergeable::Source source = Mergeable::Source::byDefault();
    for (int32_t index = 0; index < mSettings->getAccountCount(); ++index) {
        qor::xml::tree* account = mSettings->findAccount(mSettings->getAccountId(index));
        if (!account)
            continue;
        const bool appInitiated = Call::Environment::isOnText(account->children.get("autoAnswerEnabled").text);
        Mergeable::mergeValue(*account, "sipInitiatedAutoAnswerEnabled", allowed ? "1" : "0", source, all);
        Mergeable::mergeValue(*account, "appInitiatedAutoAnswerEnabled", appInitiated ? "1" : "0", source, all);
    }
}

void Context::migrateBlfSources()
{
    if (isMigrationDone(mSettings->getOrCreateSpecific("migration")["blf"], "20220119"))
        return;
    BlfSources::migrateLegacy(*mSettings,
                              [this](qor::array_const_ref<char> accountId, qor::array_const_ref<char> uri,
                                     qor::xml::tree& blf) { addWatchingSources(*this, accountId, uri, blf); });
    markMigrationDone(mSettings->getOrCreateSpecific("migration")["blf"], "20220119");
}

} // namespace Softphone

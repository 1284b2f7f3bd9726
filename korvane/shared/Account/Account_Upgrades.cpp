#include "Account/Account_Upgrades.h"

#include "Mergeable/Mergeable_Merge.h"
#include "core/qor_str_utils.h"
#include "crypto/qor_hash_sha1.h"

namespace Softphone::Account
{
namespace
{
using Text = qor::array_const_ref<char>;
using Mergeable::Source;

const Mergeable::Filter::AllAllowed allAllowed;

Text valueOf(const qor::xml::tree& account, Text key)
{
    return account.children.get(key).text;
}

bool has(const qor::xml::tree& account, Text key)
{
    return account.children.find_next(key, -1) >= 0;
}

qor::array<Text> pieces(Text text)
{
    qor::array<Text> out;
    qor::str::split_to_refs(text, out, ",", -1, true);
    return out;
}

qor::string joined(const qor::array<Text>& parts)
{
    qor::string out;
    for (int32_t i = 0; i < parts.size(); ++i) {
        if (i > 0)
            out.append(",");
        out.append(parts[i]);
    }
    return out;
}

int32_t indexOf(const qor::array<Text>& parts, Text piece)
{
    for (int32_t i = 0; i < parts.size(); ++i)
        if (parts[i] == piece)
            return i;
    return -1;
}

void setKeepingTags(Xml& account, Text key, Text text)
{
    Mergeable::replaceValue(account, qor::xml::tree(qor::stable_string::intern(key), qor::stable_string::intern(text)),
                            Source::byDefault());
}

// The parsed text's attributes and children under the name "doNotDisturb"; false when it is no XML.
bool scheduleOf(Text text, qor::xml::tree& out)
{
    qor::xml::tree parsed;
    if (!parsed.parse(text))
        return false;
    out = qor::xml::tree(qor::stable_string::intern("doNotDisturb"));
    out.attributes = std::move(parsed.attributes);
    out.children = std::move(parsed.children);
    return true;
}

// Old weekday digits "1" Sunday to "7" Saturday become the bits Monday 0 to Sunday 6.
uint32_t weekdayMask(Text old)
{
    uint32_t mask = 0;
    for (char c : old) {
        const int32_t bit = ((int32_t(static_cast<unsigned char>(c)) - 43) % 7 + 7) % 7;
        mask |= 1u << bit;
    }
    return mask;
}

void convertOfficeHours(qor::xml::tree& schedule)
{
    for (qor::xml::tree& entry : schedule.children) {
        if (entry.name.view() != "dndEntry")
            continue;
        qor::xml::tree& from = entry["from"];
        if (from.text.empty()) {
            qor::xml::tree& to = entry["to"];
            if (to.text.empty()) {
                from.text = qor::stable_string::intern("00:00");
                to.text = qor::stable_string::intern("23:59");
            }
        }
        qor::xml::tree& weekdays = entry["weekdays"];
        if (!weekdays.text.empty())
            weekdays.text.assign(weekdayMask(weekdays.text));
    }
}

char lowerAscii(char c)
{
    return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
}

char upperAscii(char c)
{
    return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c;
}

void appendLower(qor::string& out, Text text)
{
    for (char c : text)
        out.append(lowerAscii(c), 1);
}
} // namespace

void applyUpgrades(Xml& account, const UpgradeContext& context)
{
    const Xml defaults = context.factory.getDefaults(account.getType());
    upgradeIncomingCallMode(account, defaults);
    Mergeable::mergeChildren(account, defaults, allAllowed);
    upgradeOpusCodec(account, "opusOptions.class", "codecOrder");
    upgradeOpusCodec(account, "opusOptions3G.class", "codecOrder3G");
    restrictCodecs(account, context.allCodecs, "codecOrder");
    restrictCodecs(account, context.allCodecs, "codecOrder3G");
    restrictCodecs(account, context.allVideoCodecs, "videoCodecOrder");
    restrictCodecs(account, context.allVideoCodecs, "videoCodecOrder3G");
    upgradeDoNotDisturb(account);
    upgradeGenericSms(account);
    if (!context.zrtpAddon)
        setKeepingTags(account, "zrtpOutgoing", "disabled");
    upgradeForwarding(account);
    upgradeRegistrationFlags(account);
    if (account.getType() == Type::gsm)
        removeTemplate(account, !context.canPlaceCellularCalls);
    else
        updateSelector(account, context.deviceTag);
}

void upgradeIncomingCallMode(Xml& account, const qor::xml::tree& defaults)
{
    if (!has(account, "icm") && has(account, "icm_auto") && has(account, "incomingDisabled") &&
        has(account, "pushMethod") && has(account, "bgrEnabled") && has(account, "keepAwake")) {
        Text mode = "off";
        if (valueOf(account, "icm_auto") != "0")
            mode = "auto";
        else if (valueOf(account, "pushMethod") == "tunnel" || valueOf(account, "bgrEnabled") == "1")
            mode = "push";
        else if (valueOf(account, "incomingDisabled") != "1" || valueOf(account, "keepAwake") == "1")
            mode = "keepAwake";
        // One above provisioning, unlike the family source "legacy".
        Mergeable::mergeValue(account, "icm", mode, {qor::stable_string::intern("legacy"), 11}, allAllowed);
    }
    for (qor::xml::tree& child : account.children) {
        if (child.attributes.get("source").value.view() != "legacy" || !child.children.empty() ||
            child.text != defaults.children.get(child.name).text)
            continue;
        child.attributes["source"] = Text("default");
        child.attributes["priority"] = Text("0");
    }
}

void upgradeOpusCodec(Xml& account, Text optionsKey, Text codecKey)
{
    // Already upgraded when Opus is listed. A piece that only contains its number is no codec, and the
    // restriction that follows removes it: counting it would leave the list to the next run.
    const qor::stable_string text = account.children.get(codecKey).text;
    qor::array<Text> parts = pieces(text);
    if (indexOf(parts, "103") >= 0)
        return;
    const int32_t wide = indexOf(parts, "106");
    const int32_t narrow = indexOf(parts, "105");
    setKeepingTags(account, optionsKey, narrow < 0 || (wide >= 0 && wide < narrow) ? "wb" : "nb");
    // The class follows from the list: tagged no weaker than it, so that the next merge of the template's
    // defaults does not put the template's class back beside the converted list.
    qor::xml::tree& options = account[optionsKey];
    const qor::xml::tree& list = account.children.get(codecKey);
    if (Mergeable::numberAttribute(list, "priority") > Mergeable::numberAttribute(options, "priority")) {
        options.attributes["source"] = list.attributes.get("source").value;
        options.attributes["priority"] = list.attributes.get("priority").value;
    }
    if (wide < 0 && narrow < 0)
        return;
    const int32_t earlier = wide < 0 ? narrow : (narrow < 0 ? wide : std::min(wide, narrow));
    const int32_t later = wide < 0 || narrow < 0 ? -1 : std::max(wide, narrow);
    parts[earlier] = "103";
    if (later >= 0)
        parts.erase(later);
    setKeepingTags(account, codecKey, joined(parts));
}

void restrictCodecs(Xml& account, Text allowed, Text key)
{
    const qor::array<Text> permitted = pieces(allowed);
    qor::array<Text> kept;
    const qor::stable_string text = account.children.get(key).text;
    for (Text piece : pieces(text))
        if (indexOf(permitted, piece) >= 0)
            kept.push_back(piece);
    setKeepingTags(account, key, joined(kept));
}

void upgradeDoNotDisturb(Xml& account)
{
    const Source gui = Source::gui();
    const qor::stable_string old = account.children.get("doNotDisturb").text;
    qor::xml::tree schedule;
    if (!old.empty() && scheduleOf(old, schedule)) {
        Mergeable::remove(account, "doNotDisturb", gui, allAllowed);
        Mergeable::mergeTree(account, schedule, gui, allAllowed);
    }
    const qor::stable_string hours = account.children.get("officeHours").text;
    if (!hours.empty() && scheduleOf(hours, schedule)) {
        convertOfficeHours(schedule);
        Mergeable::remove(account, "officeHours", gui, allAllowed);
        Mergeable::mergeTree(account, schedule, gui, allAllowed);
    }
}

void upgradeGenericSms(Xml& account)
{
    static constexpr const char* moves[][2] = {
        {"genericSmsPostData", "genericSmsSendPostData"},
        {"genericSmsContentType", "genericSmsSendContentType"},
        {"genericSmsMethod", "genericSmsSendMethod"},
        {"genericSmsCustomHeaders", "genericSmsSendCustomHeaders"},
        {"genericSmsAuthUsername", "genericSmsSendAuthUsername"},
        // Older versions stored the password key with a small "p".
        {"genericSmsAuthpassword", "genericSmsSendAuthPassword"},
    };
    // Only keys still present move: an absent one would blank the value moved on an earlier run.
    for (const auto& move : moves)
        if (has(account, move[0]))
            Mergeable::mergeSharedValue(account, move[1], account.children.get(move[0]).text, Source::legacy(),
                                        allAllowed);
    for (const char* old : {"genericSmsPostData", "genericSmsContentType", "genericSmsCustomHeaders",
                            "genericSmsMethod", "genericSmsAuthUsername", "genericSmsAuthpassword"})
        Mergeable::remove(account, old, Source::gui(), allAllowed);
}

void upgradeForwarding(Xml& account)
{
    if (valueOf(account, "dfks") == "1")
        return;
    setKeepingTags(account, "forwardingNoAnswerEnabled", "0");
    setKeepingTags(account, "forwardingBusyEnabled", "0");
}

void upgradeRegistrationFlags(Xml& account)
{
    if (valueOf(account, "rememberRegistrationState") != "0")
        setKeepingTags(account, "rememberRegistrationState", "1");
    if (valueOf(account, "requiresRegistrationForOutgoingCalls").empty())
        setKeepingTags(account, "requiresRegistrationForOutgoingCalls", "1");
}

void removeTemplate(Xml& account, bool disable)
{
    account.children.erase_by_name("template");
    if (disable)
        account.setEnabled(false);
}

void updateSelector(Xml& account, Text deviceTag)
{
    const Text nuvelUser = valueOf(account, "usernameForNuvel");
    const Text nuvelPassword = valueOf(account, "passwordForNuvel");
    qor::string identity;
    appendLower(identity, nuvelUser.empty() ? valueOf(account, "username") : nuvelUser);
    identity.append(":");
    identity.append(nuvelPassword.empty() ? valueOf(account, "password") : nuvelPassword);
    identity.append(":");
    appendLower(identity, valueOf(account, "host"));
    const auto digest = qor::hash::sha1::computer_optimized()
                            .update(qor::array_const_ref<unsigned char>(
                                reinterpret_cast<const unsigned char*>(identity.data()), identity.size()))
                            .finish();
    qor::string selector;
    selector.append_hex(qor::array_const_ref<unsigned char>(digest.data(), 20), false);
    if (valueOf(account, "taglessSelector") != "1") {
        selector.append(":");
        for (char c : deviceTag.slice(0, 8))
            selector.append(upperAscii(c), 1);
    }
    Mergeable::mergeValue(account, "selector", selector, Source::system(), allAllowed);
}

bool initPreferredCodec(Xml& account)
{
    if (valueOf(account, "codecOrder").empty() && valueOf(account, "codecOrder3G").empty())
        return false;
    for (const char* key : {"codecOrder", "codecOrder3G"}) {
        const qor::stable_string text = account.children.get(key).text;
        if (indexOf(pieces(text), "107") >= 0)
            continue;
        qor::string value("107,");
        value.append(text);
        Mergeable::mergeValue(account, key, value, Source::addonInit(), allAllowed);
    }
    return true;
}

void enableAmrWb(Xml& account)
{
    for (const char* key : {"codecOrder", "codecOrder3G"}) {
        if (!has(account, key))
            continue;
        qor::array<Text> codecs = pieces(valueOf(account, key));
        if (indexOf(codecs, "107") >= 0)
            continue;
        codecs.push_back("107");
        setKeepingTags(account, key, joined(codecs));
    }
}

void initZrtp(Xml& account)
{
    for (const char* key : {"zrtpOutgoing", "zrtpIncoming"})
        if (valueOf(account, key) != "required")
            Mergeable::mergeValue(account, key, "enabled", Source::addonInit(), allAllowed);
}
} // namespace Softphone::Account

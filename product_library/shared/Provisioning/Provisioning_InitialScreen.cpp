#include "Provisioning/Provisioning_InitialScreen.h"

#include "Context/Softphone_Context.h"
#include "Provisioning_BuildLogin.h"
#include "Softphone/Softphone_LogFormatted.h"
#include "Softphone/Softphone_Platform.h"
#include "core/qor_integer_text.h"
#include "core/qor_str_utils.h"
#include "crypto/qor_aes_ctr.h"
#include "crypto/qor_hash_sha1.h"
#include "files/qor_filesystem2_common.h"
#include "files/qor_filesystem2_path.h"

namespace Softphone::Provisioning
{
namespace
{
using view = qor::array_const_ref<char>;

// Each colour's element and member.
struct Colour
{
    const char* element;
    qor::string InitialScreen::*member;
};
constexpr Colour colours[] = {
    {"bgColor", &InitialScreen::bgColor},
    {"mainTextColor", &InitialScreen::mainTextColor},
    {"mainButtonTextColor", &InitialScreen::mainButtonTextColor},
    {"progressViewTintColor", &InitialScreen::progressViewTintColor},
    {"progressViewBgColor", &InitialScreen::progressViewBgColor},
    {"textFieldTextColor", &InitialScreen::textFieldTextColor},
    {"textFieldHintColor", &InitialScreen::textFieldHintColor},
    {"textFieldBgColor", &InitialScreen::textFieldBgColor},
    {"countryButtonBgColor", &InitialScreen::countryButtonBgColor},
    {"countryButtonTextColor", &InitialScreen::countryButtonTextColor},
    {"retryButtonBorderColor", &InitialScreen::retryButtonBorderColor},
    {"retryButtonBgColor", &InitialScreen::retryButtonBgColor},
    {"retryButtonTextColor", &InitialScreen::retryButtonTextColor},
    {"successStatusColor", &InitialScreen::successStatusColor},
    {"failureStatusColor", &InitialScreen::failureStatusColor},
    {"privacyPolicyTextColor", &InitialScreen::privacyPolicyTextColor},
    {"activityIndicatorColor", &InitialScreen::activityIndicatorColor},
};

// Switches that only "1" turns on, and the two that only "0" turns off.
struct Switch
{
    const char* element;
    bool InitialScreen::*member;
    bool offText;
};
constexpr Switch switches[] = {
    {"useDnsProxies", &InitialScreen::useDnsProxies, false},
    {"allowEmptyProvisioning", &InitialScreen::allowEmptyProvisioning, false},
    {"mobileIron", &InitialScreen::mobileIron, false},
    {"statusBarLightContent", &InitialScreen::statusBarLightContent, true},
    {"statusBarHidden", &InitialScreen::statusBarHidden, false},
    {"ignoreMuteSwitchOnMedia", &InitialScreen::ignoreMuteSwitchOnMedia, false},
    {"clearCredentialsOnEnterBackground", &InitialScreen::clearCredentialsOnEnterBackground, false},
    {"readPinFromSms", &InitialScreen::readPinFromSms, true},
    {"blurScreenWhenInactive", &InitialScreen::blurScreenWhenInactive, false},
    {"useBundledProvisioning", &InitialScreen::useBundledProvisioning, false},
    {"detectJailbreak", &InitialScreen::detectJailbreak, false},
    {"preventCopy", &InitialScreen::preventCopy, false},
    {"blockCustomKeyboard", &InitialScreen::blockCustomKeyboard, false},
    {"webviewDebug", &InitialScreen::webviewDebug, false},
};

// Translation key, then the element whose texts it collects.
constexpr const char* translatedTexts[][2] = {
    {"initial_screen_cloud_id", "cloudIdText"},         {"initial_screen_password", "passwordText"},
    {"initial_screen_scan_qr", "qrButtonText"},         {"initial_screen_sign_in", "mainButtonText"},
    {"initial_screen_phone_number", "phoneNumberText"}, {"initial_screen_verify", "verifyButtonText"},
    {"initial_screen_country", "countryCodeText"},      {"initial_screen_retry", "retryButtonText"},
};
constexpr const char* linkKeys[] = {"initial_screen_cloud_link0", "initial_screen_cloud_link1"};

qor::string childText(const qor::xml::tree& document, view name)
{
    return qor::string(document.children.get(name).text);
}

// The pieces at ",", each trimmed, empty ones kept; nothing for an empty text.
qor::array<qor::string> commaList(view text)
{
    if (text.empty())
        return {};
    return qor::split(text, ",", -1, true);
}

int32_t indexOf(view text, char c)
{
    for (int32_t i = 0; i < text.size(); ++i)
        if (text[i] == c)
            return i;
    return -1;
}

SignInOption signInOptionOf(view text)
{
    if (text == view("inputFields"))
        return SignInOption::InputFields;
    if (text == view("qrCode"))
        return SignInOption::QrCode;
    if (text == view("both"))
        return SignInOption::Both;
    return SignInOption::None;
}

TextAlignment alignmentOf(view text)
{
    if (view::equals_nocase(text, "right"))
        return TextAlignment::Right;
    if (view::equals_nocase(text, "center"))
        return TextAlignment::Center;
    if (view::equals_nocase(text, "left"))
        return TextAlignment::Left;
    return TextAlignment::Default;
}

int32_t troubleshootingMethod(view text)
{
    if (text == view("post"))
        return 2;
    if (text == view("email"))
        return 1;
    return 0;
}

TroubleshootingSettings troubleshootingOf(const qor::xml::tree& element)
{
    TroubleshootingSettings out;
    out.method = troubleshootingMethod(element.attributes.get("method").value);
    out.target = element.attributes.get("target").value;
    for (const qor::xml::tree& match : element.children) {
        if (match.name != view("match"))
            continue;
        TroubleshootingSettings::Rule& rule = out.rules.emplace_back();
        rule.identifier = match.attributes.get("identifier").value;
        rule.method = troubleshootingMethod(match.children.get("method").text);
        rule.target = match.children.get("target").text;
    }
    return out;
}

// Locale -> text of every child of the name, a later locale replacing an earlier one; false when there is none.
bool collectTexts(const qor::xml::tree& parent, view name, qor::json::dict& out)
{
    bool any = false;
    for (const qor::xml::tree& element : parent.children) {
        if (element.name != name)
            continue;
        const int32_t at = element.attributes.find_index("lang");
        view locale = "_default_override";
        if (at != element.attributes.size())
            locale = element.attributes.at(at).value == view("en") ? view("_default")
                                                                   : view(element.attributes.at(at).value);
        out.set(locale, qor::json::value(view(element.text)));
        any = true;
    }
    return any;
}

qor::json::dict translationsOf(const qor::xml::tree& document, const qor::xml::tree& links)
{
    qor::json::dict out;
    for (const auto& [key, element] : translatedTexts) {
        qor::json::dict locales;
        if (collectTexts(document, element, locales))
            out.set(key, qor::json::value(std::move(locales)));
    }
    for (int32_t i = 0; i < int32_t(std::size(linkKeys)) && i < links.children.size(); ++i) {
        qor::json::dict locales;
        if (collectTexts(links.children[i], "title", locales))
            out.set(linkKeys[i], qor::json::value(std::move(locales)));
    }
    return out;
}

qor::string expandUrl(const qor::xml::tree& document, view name, const WebService::Parameters& variables)
{
    WebService::Parameters store;
    return Context::replaceUrlParametersStatic(true, WebService::Encoding::Url, document.children.get(name).text,
                                               document, &variables, store);
}
} // namespace

LoginFileKey LoginFileKey::build()
{
    return {Platform::applicationId(), qor::string(BuildLogin::passPhrase)};
}

void transformLoginFile(qor::array_ref<unsigned char> bytes, const LoginFileKey& key)
{
    const qor::hash::sha1::digest digest =
        qor::hash::sha1::computer_optimized()
            .update(qor::array_const_ref<unsigned char>(
                reinterpret_cast<const unsigned char*>(key.applicationId.data()), key.applicationId.size()))
            .update(qor::array_const_ref<unsigned char>(reinterpret_cast<const unsigned char*>(key.passPhrase.data()),
                                                        key.passPhrase.size()))
            .finish();
    qor::block_cipher_mode_of_operation::ctr<qor::aes_optimized2> cipher;
    cipher.set_key(qor::array_const_ref<unsigned char>(digest.data(), 16));
    const unsigned char zero[16] = {};
    cipher.set_counter(qor::array_const_ref<unsigned char>(zero, 16));
    cipher.transform(bytes);
}

InitialScreen::InitialScreen(const qor::xml::tree& source) : InitialScreen(source, LoginFileKey::build()) {}

InitialScreen::InitialScreen(const qor::xml::tree& source, const LoginFileKey& loginKey) : document(source)
{
    cloudId = childText(document, "cloudId");
    supportedCloudIds = commaList(document.children.get("supportedCloudIds").text);
    for (const Colour& colour : colours)
        this->*colour.member = childText(document, colour.element);

    cloudLinks = document.children.get("cloudLinks");
    textsSource = childText(document, "texts");
    if (!textsSource.empty()) {
        qor::json::value parsed;
        if (parsed.parse(textsSource) && parsed.kind() == qor::json::value_kind::dict)
            texts = parsed.get_dict();
    }
    translations = translationsOf(document, cloudLinks);
    if (document.children.find_next("displayLocale", -1) >= 0)
        displayLocale = childText(document, "displayLocale");
    confirmPhoneNumberService = WebService::Request::fromSettings(document, "confirmPhoneNumberService");
    cloudIdKeyboardType = childText(document, "cloudIdKeyboardType");
    passwordKeyboardType = childText(document, "passwordKeyboardType");
    passwordContentType = childText(document, "passwordContentType");

    WebService::Parameters variables;
    if (!cloudId.empty())
        variables.set("fullcode", qor::stable_string::intern(cloudId));
    webRegistrationUrl = expandUrl(document, "webRegistrationUrl", variables);
    firstScreenUrl = expandUrl(document, "firstScreenUrl", variables);

    const view login = document.children.get("hardcodedLoginString").text;
    if (!login.empty()) {
        const int32_t colon = indexOf(login, ':');
        if (colon < 0) {
            hardcodedUsername = login;
        } else {
            hardcodedUsername = login.slice(0, colon);
            const view rest = login.slice(colon + 1);
            const int32_t at = indexOf(rest, '@');
            if (at < 0) {
                hardcodedPassword = rest;
            } else {
                hardcodedPassword = rest.slice(0, at);
                cloudId = rest.slice(at + 1);
            }
        }
    }
    const view loginPath = document.children.get("hardcodedLoginPath").text;
    if (!loginPath.empty())
        readLoginFile(loginPath, loginKey);

    if (!hardcodedUsername.empty()) {
        signInOption = SignInOption::None;
        logFormatted("Enforcing SignInOptions None because of non empty hardcoded username.", {});
    } else {
        signInOption = signInOptionOf(document.children.get("signInOption").text);
    }

    webPortalType = parsePortalType(document.children.get("webPortalType").text);
    cloudIdAlignment = alignmentOf(document.children.get("cloudIdAlignment").text);
    passwordAlignment = alignmentOf(document.children.get("passwordAlignment").text);
    for (const Switch& s : switches) {
        const view text = document.children.get(s.element).text;
        this->*s.member = s.offText ? text != view("0") : text == view("1");
    }
    peekPasswordOption = childText(document, "peekPasswordOption");
    int32_t seconds = 0;
    if (qor::parse_int32(seconds, document.children.get("retrySeconds").text))
        retrySeconds = seconds;
    supportedCountries = commaList(document.children.get("supportedCountries").text);
    troubleshooting = troubleshootingOf(document.children.get("troubleshooting"));
    if (webPortalType == Portal::unknown)
        webPortalType = Portal::production;
}

qor::string InitialScreen::value(qor::array_const_ref<char> key) const
{
    return childText(document, key);
}

void InitialScreen::readLoginFile(qor::array_const_ref<char> path, const LoginFileKey& key)
{
    qor::filesystem2::path file;
    file.parse_utf8(path);
    qor::string bytes;
    qor::xml::tree login;
    if (!qor::file::read_all(file.to_native(), bytes)) {
        logFormatted("Bundled login xml loading failed.", {});
    } else {
        transformLoginFile(qor::array_ref<unsigned char>(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size()),
                           key);
        if (!login.parse(bytes))
            logFormatted("Bundled login xml parsing failed.", {});
    }
    hardcodedUsername = login.children.get("username").text;
    hardcodedPassword = login.children.get("password").text;
    const view fileCloudId = login.children.get("cloudId").text;
    if (!fileCloudId.empty())
        cloudId = fileCloudId;
}
} // namespace Softphone::Provisioning

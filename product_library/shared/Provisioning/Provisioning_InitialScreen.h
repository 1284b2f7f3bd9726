// The parsed initial screen document: the branding, sign-in methods, built-in credentials and switches of the
// first-run screens.
#pragma once

#include "Provisioning/Provisioning_PortalType.h"
#include "WebService/WebService_Request.h"
#include "core/qor_array.h"
#include "core/qor_array_ref.h"
#include "core/qor_optional.h"
#include "core/qor_string.h"
#include "text/qor_json.h"
#include "text/qor_xml_tree.h"

#include <cstdint>

namespace Softphone::Provisioning
{
// Which sign-in methods the first-run screens offer.
enum class SignInOption : int32_t
{
    InputFields = 0,
    QrCode = 1,
    Both = 2,
    None = 3,
};

enum class TextAlignment : int32_t
{
    Default = 0,
    Right = 1,
    Center = 2,
    Left = 3,
};

// Where the application sends troubleshooting data. A value.
struct TroubleshootingSettings
{
    // 2 "post", 1 "email", 0 anything else.
    struct Rule
    {
        qor::string identifier;
        int32_t method = 0;
        qor::string target;
    };

    int32_t method = 0;
    qor::string target;
    qor::array<Rule> rules;
};

// The key of the encrypted login file: the application identifier and the build's pass phrase. A value.
struct LoginFileKey
{
    qor::string applicationId;
    qor::string passPhrase;

    // The running build's identifier and pass phrase.
    static LoginFileKey build();
};

// The initial screen document read once into its settings; a missing or malformed value takes its default. A value,
// built on the main thread and shared read-only by the provisioning screens, the theme resources and the application.
class InitialScreen
{
public:
    // The login file, when the document names one, is opened with the build's key.
    explicit InitialScreen(const qor::xml::tree& document);
    InitialScreen(const qor::xml::tree& document, const LoginFileKey& loginKey);

    // The text of the document's child element of the name; empty when there is none.
    qor::string value(qor::array_const_ref<char> key) const;

    qor::string bgColor;
    qor::string mainTextColor;
    qor::string mainButtonTextColor;
    qor::string progressViewTintColor;
    qor::string progressViewBgColor;
    qor::string textFieldTextColor;
    qor::string textFieldHintColor;
    qor::string textFieldBgColor;
    qor::string countryButtonBgColor;
    qor::string countryButtonTextColor;
    qor::string retryButtonBorderColor;
    qor::string retryButtonBgColor;
    qor::string retryButtonTextColor;
    qor::string successStatusColor;
    qor::string failureStatusColor;
    qor::string privacyPolicyTextColor;
    qor::string activityIndicatorColor;
    WebService::Request confirmPhoneNumberService;
    qor::string cloudIdKeyboardType;
    qor::string passwordKeyboardType;
    qor::string passwordContentType;
    qor::string firstScreenUrl;
    qor::string webRegistrationUrl;
    qor::string cloudId;
    qor::array<qor::string> supportedCloudIds;
    qor::string hardcodedUsername;
    qor::string hardcodedPassword;
    SignInOption signInOption = SignInOption::None;
    PortalType webPortalType = Portal::production;
    TextAlignment cloudIdAlignment = TextAlignment::Default;
    TextAlignment passwordAlignment = TextAlignment::Default;
    qor::optional<qor::string> displayLocale;
    int32_t retrySeconds = 30;
    bool useDnsProxies = false;
    bool allowEmptyProvisioning = false;
    bool mobileIron = false;
    bool statusBarLightContent = true;
    bool statusBarHidden = false;
    bool ignoreMuteSwitchOnMedia = false;
    bool clearCredentialsOnEnterBackground = false;
    bool readPinFromSms = true;
    bool blurScreenWhenInactive = false;
    bool useBundledProvisioning = false;
    bool detectJailbreak = false;
    bool preventCopy = false;
    bool blockCustomKeyboard = false;
    bool webviewDebug = false;
    qor::string peekPasswordOption;
    qor::xml::tree cloudLinks;
    qor::xml::tree document;
    qor::array<qor::string> supportedCountries;
    TroubleshootingSettings troubleshooting;
    qor::string textsSource;
    qor::json::dict texts;
    // Translation key -> {locale -> text}; "en" is "_default", an element without "lang" "_default_override".
    qor::json::dict translations;

private:
    void readLoginFile(qor::array_const_ref<char> path, const LoginFileKey& key);
};

// The login file's bytes encrypted or decrypted in place: AES-128 in counter mode from a zero counter block, keyed
// with the first 16 bytes of SHA-1 over the identifier and the pass phrase.
void transformLoginFile(qor::array_ref<unsigned char> bytes, const LoginFileKey& key);
} // namespace Softphone::Provisioning

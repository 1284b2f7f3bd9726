// The policy by which a web view answers its page's device requests.
#include "PreferenceKeys/PreferenceKeys_KeyAccess.h"
#include "Softphone/Softphone_PermissionManager.h"
#include "core/qor_incident.h"

#include "WebViews/WebViewWithIPC.h"

#include "ScreenShare/ScreenShare.h"
#include "Utils/QtText.h"
#include "WelcomeWizard/WelcomeWizard.h"

#include <QPointer>

namespace
{
using view = qor::array_const_ref<char>;

// Qt's features in their enumerator order, and the policies'.
constexpr const char* featureNames[] = {
    "Notifications",          "Geolocation", "MediaAudioCapture",   "MediaVideoCapture",
    "MediaAudioVideoCapture", "MouseLock",   "DesktopVideoCapture", "DesktopAudioVideoCapture"};
// Indexed directly by the policy's enumerator value when a desktop request is logged: 0 is
// unknown, 1 granted, 2 denied. The order must therefore stay that of Qt.
constexpr const char* policyNames[] = {"PermissionUnknown", "PermissionGrantedByUser", "PermissionDeniedByUser"};

// A feature with a value past the table, such as 8 with these eight names, is logged as "Unknown"
// instead of reading beyond the end.
view featureName(QWebEnginePage::Feature feature)
{
    const auto index = size_t(feature);
    return view(index < std::size(featureNames) ? featureNames[index] : "Unknown");
}

// The attribute values are views and not copies. Callers can pass temporaries such as the result
// of toUtf8, because these live until the whole call expression has ended.
void logInfo(const char* text, std::initializer_list<std::pair<const char*, view>> attributes)
{
    if (qor::incident::hidden::log log = qor::incident::log_info(QOR_LOCATION); log.entry) {
        log.message(view(text));
        for (const auto& [key, value] : attributes)
            log.attribute(view(key), value);
    }
}
} // namespace

// The preference is read once, when this is called. If it is off, no handler is connected, so
// switching it on later has no effect until this runs again for the page.
void WebViewWithIPC::webPageProcessFeaturesPermission(QWebEnginePage* page)
{
    if (!webPagePermissionsAllowed()) {
        qor::string value;
        PreferenceKeys::findKeyText("allowWebViewPermissions", value);
        logInfo("WebViewWithIPC::webPageProcessFeaturesPermission", {{"allowWebViewPermissions", value}});
        return;
    }
    // The view is the connection's context, so the handler goes away with it. The bare page
    // pointer is sound here because the page itself emits the signal and so exists while the
    // lambda runs.
    connect(page, &QWebEnginePage::featurePermissionRequested, this,
            [this, page](const QUrl& securityOrigin, QWebEnginePage::Feature feature) {
                answerFeatureRequest(page, securityOrigin, feature);
            });
}

// Takes one request through a chain of cases that each end it: media for an untrusted page is
// denied, a single device depends on the system permission, and desktop capture depends on the
// source picker. Notifications, Geolocation and MouseLock match none of the cases and get no
// answer here.
void WebViewWithIPC::answerFeatureRequest(QWebEnginePage* page, const QUrl& securityOrigin,
                                          QWebEnginePage::Feature feature)
{
    logInfo("QWebEnginePage::featurePermissionRequested",
            {{"Url", QtText::toUtf8(securityOrigin.toString())}, {"Permission", featureName(feature)}});
    // Desktop capture is left out of this group; it is decided further down by what the user
    // picks.
    const bool media = feature == QWebEnginePage::MediaAudioCapture || feature == QWebEnginePage::MediaVideoCapture ||
                       feature == QWebEnginePage::MediaAudioVideoCapture;
    // The devices go without asking only to pages of the trusted origin, in a page that shows that origin.
    if (media && !(mTrustedOrigin.isTrusted(securityOrigin) && mTrustedOrigin.isTrusted(page->url()))) {
        logInfo("Permission denied to an untrusted page",
                {{"Url", QtText::toUtf8(securityOrigin.toString())}, {"Permission", featureName(feature)}});
        page->setFeaturePermission(securityOrigin, feature, QWebEnginePage::PermissionDeniedByUser);
        return;
    }
    if (feature == QWebEnginePage::MediaAudioCapture || feature == QWebEnginePage::MediaVideoCapture) {
        const bool audio = feature == QWebEnginePage::MediaAudioCapture;
        const Softphone::PermissionType kind =
            audio ? Softphone::PermissionType::microphone : Softphone::PermissionType::camera;
        const view kindName = Softphone::permissionTypeName(kind);
        // The wizard's page for the device needs no showing once the application holds the
        // permission. In that case the web page is answered at once, without any dialog.
        if (!WelcomeWizard::needsShowing(audio ? WelcomeWizard::MicrophonePage : WelcomeWizard::CameraPage)) {
            logInfo("Permission already granted, setting it for the page as granted by User",
                    {{"Permission", kindName}});
            page->setFeaturePermission(securityOrigin, feature, QWebEnginePage::PermissionGrantedByUser);
            return;
        }
        logInfo("Permission not available, so will be asking via Welcome wizard", {{"Permission", kindName}});
        qor::array<Softphone::PermissionType> kinds;
        kinds.push_back(kind);
        // The answer comes later, from the wizard's callback, and the request stays open until
        // then. The page may be deleted in the meantime, so it is held by a QPointer that turns
        // null; the origin and feature are copied because the caller's references will be gone.
        WelcomeWizard::showForPermissions(kinds, [page = QPointer<QWebEnginePage>(page), securityOrigin, feature] {
            if (!page)
                return;
            logInfo("Permission granted via Welcome wizard, setting it for the page as granted by User",
                    {{"Permission", featureName(feature)}});
            page->setFeaturePermission(securityOrigin, feature, QWebEnginePage::PermissionGrantedByUser);
        });
        return;
    }
    if (feature == QWebEnginePage::MediaAudioVideoCapture) {
        page->setFeaturePermission(securityOrigin, feature, QWebEnginePage::PermissionGrantedByUser);
        return;
    }
    if (feature == QWebEnginePage::DesktopVideoCapture || feature == QWebEnginePage::DesktopAudioVideoCapture) {
        // pickSource runs before the answer is given, and its result decides it: true yields the
        // granted policy, false the denied one. The same value picks the name for the log.
        const QWebEnginePage::PermissionPolicy policy = ScreenShare::pickSource()
                                                            ? QWebEnginePage::PermissionGrantedByUser
                                                            : QWebEnginePage::PermissionDeniedByUser;
        logInfo("Permission status", {{"Permission", featureName(feature)}, {"Status", view(policyNames[policy])}});
        page->setFeaturePermission(securityOrigin, feature, policy);
    }
}

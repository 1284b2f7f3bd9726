// The engine context's settings commit: the changes of one pass of the loop applied to the engine's parts at
// once, then saved; and the network settings that the context applies itself.
#include "Context/Softphone_Context.h"

#include "Bridge/Rtp_Bridge_ControllerBase.h"
#include "Contacts/Contacts_Storage.h"
#include "EventHistory/EventHistory_ContactMatcher.h"
#include "Logging/Logging_Facility.h"
#include "OAuth/OAuth_AccountManagers.h"
#include "PreferenceKeys/PreferenceKeys_BasicKey.h"
#include "PreferenceKeys/PreferenceKeys_KeyAccess.h"
#include "Product/Product_Tracker.h"
#include "Provisioning/Provisioning_Helpers.h"
#include "Registrator/Registrator_Agents.h"
#include "Rtp/Rtp_Bridge_UdpSocket.h"
#include "Security/Security_Certificates_VerifierBase.h"
#include "Softphone/Softphone_CallRecordingsUploader.h"

#include <utility>

namespace Softphone
{
namespace
{
using view = qor::array_const_ref<char>;

constexpr const char* tlsKeys[] = {"tlsDisabledCipherSuites", "tlsDisabledNamedEllipticCurves",
                                   "tlsEnabledCipherSuites",  "tlsEnabledNamedEllipticCurves",
                                   "minRsaKeySize",           "minDhKeySize",
                                   "maxTlsVersion",           "minTlsVersion"};
constexpr const char* titleKeys[] = {"addressBookTitle", "bsftContactsTitle",      "cardDavTitle",
                                     "wsContactsTitle",  "office365ContactsTitle", "googleContactsTitle"};
} // namespace

void Context::scheduleSettingsCommit()
{
    if (mCommitPosted)
        return;
    mCommitPosted = true;
    qor::message_loop::post_callback([this] { commitSettings(); }, this, nullptr);
}

void Context::commitSettings()
{
    // Cleared first, so that a change made while the walk runs posts a commit of its own.
    mCommitPosted = false;
    applyChangedSettings();
    // A failed save stays due and the changes stay marked, so that nothing is forgotten before it is written.
    if (mSettings && mSettings->save())
        mSettings->resetChanged();
}

void Context::applyChangedSettings()
{
    if (!mPreferenceKeys || !mSettings) {
        if (const qor::callback<void()>& handler = mSettingsChanged.get())
            handler();
        return;
    }
    const auto changed = [this](const char* name) {
        const PreferenceKeys::BasicKey* key = mSettings->findKey(view(name));
        return key && key->isChanged();
    };
    const auto anyChanged = [&changed](const auto& names) {
        for (const char* name : names)
            if (changed(name))
                return true;
        return false;
    };
    if (changed("icm"))
        trackPreferenceChange("icm", PreferenceKeys::keyValue(*mSettings, "icm"), false);
    if (anyChanged(tlsKeys))
        applyTlsSettings();
    if (changed("trustedRootCerts"))
        applyTrustedRootCertificates();
    if (changed("customDnsServers"))
        applyCustomDnsServers();
    if (changed("verifyCerts") && mCertificateVerifier)
        mCertificateVerifier->setVerifyEnabled(mPreferenceKeys->verifyCerts.get());
    if (mBridgeController)
        mBridgeController->handleSettingsChanged();
    if (mAgents)
        mAgents->settingsChanged();
    if (mOAuthAccountManagers)
        mOAuthAccountManagers->settingsChanged();
    // The sources follow "contactSourceType" however its text was written; the store hears of the change either way.
    updateContactSources();
    if (mContactMatcher && changed("contactMatchOrder"))
        mContactMatcher->clearCache();
    if (changed("ssoHost"))
        updateSsoAgent();
    if (mContactSync && (changed("contactSyncHost") || changed("defaultCC")))
        mContactSync->updateSettings(contactSyncSettings());
    if (changed("sipMessageCapture"))
        mSipMessageCapture.setEnabled(mPreferenceKeys->sipMessageCapture.get());
    if (changed("networkConstraint"))
        applyNetworkConstraint();
    if (changed("useLegacyRtpUdpSocket"))
        Rtp::Bridge::UdpIo::setUsedForMedia(mPreferenceKeys->useLegacyRtpUdpSocket.get());
    if (changed("doNotDisturb") && mGlobalDndSchedule)
        mGlobalDndSchedule->load(mPreferenceKeys->doNotDisturb.get());
    if (changed("callRecordingsUploaderUrl")) {
        mRecordingsUploader = {};
        createRecordingsUploader();
    }
    if (changed("collectDiagnosticData") || changed("collectCrashLogs")) {
        mTrackers = {};
        createTrackers();
    }
    if (changed("sipTosByte"))
        applyTrafficClasses();
    if (changed("locationPolicy") || changed("regLocationPolicy")) {
        mLocationEngine = {};
        createLocationEngine();
    }
    if (anyChanged(titleKeys))
        loadTranslationOverlays();
    if (changed("sipTrafficLogging"))
        Logging::setEnabled(mPreferenceKeys->sipTrafficLogging.get());
    if (changed("maxApplicationLogSize"))
        Logging::setMaxLogSize(mPreferenceKeys->maxApplicationLogSize.get());
    if (const qor::callback<void()>& handler = mSettingsChanged.get())
        handler();
}

void Context::applyCustomDnsServers()
{
    if (mPreferenceKeys)
        Provisioning::applyCustomDnsServers(*mCommunicator, mPreferenceKeys->customDnsServers.get());
}

void Context::applyTrustedRootCertificates()
{
    if (mPreferenceKeys)
        Provisioning::applyTrustedRootCertificates(*mCommunicator, mPreferenceKeys->trustedRootCerts.get());
}

void Context::applyNetworkConstraint()
{
    if (!mPreferenceKeys)
        return;
    qor::network::interface_kind kind = qor::network::interface_kind::unspecified;
    // "unspecified" and a text naming no type lift an earlier restriction, so that the setting holds as it reads.
    if (qor::network::parse_interface_kind(mPreferenceKeys->networkConstraint.get(), kind) &&
        kind != qor::network::interface_kind::unspecified)
        mCommunicator->set_interface_constraint(qor::array_const_ref<qor::network::interface_kind>(&kind, 1));
    else if (!mCommunicator->constraint().empty())
        mCommunicator->set_interface_constraint({});
}
} // namespace Softphone

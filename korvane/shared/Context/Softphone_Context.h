// The engine context, as far as the settings go: it owns the settings document and the key catalogue over it,
// and commits changes to the document.
#pragma once

#include "Account/Account_Factory.h"
#include "Account/Account_Xml.h"
#include "Context/Softphone_DeviceIdentity.h"
#include "DoNotDisturb/DoNotDisturb_Schedule.h"
#include "NumberRewriting/NumberRewriting_Rewriter.h"
#include "PreferenceKeys/PreferenceKeys_KeysBase.h"
#include "PreferenceKeys/PreferenceKeys_Settings.h"
#include "Translations/Translations_Exceptions.h"
#include "core/qor_auto_ptr.h"
#include "core/qor_callback.h"
#include "core/qor_noncopyable.h"
#include "core/qor_service_provider.h"
#include "core/qor_small_string_map.h"
#include "core/qor_stable_string.h"

namespace Softphone
{
class Context : qor::noncopyable
{
public:
    explicit Context(qor::stable_string applicationId);
    virtual ~Context();

    // Makes the settings document in the user data folder unless one exists, then imports a legacy file.
    virtual bool createSettings();
    // Builds the catalogue over the settings document once; a key that cannot be built ends it with an error.
    virtual void createPreferenceKeys();
    // Creates the settings and the catalogue, loads the settings and makes sure that an enabled account is active.
    virtual bool init();

    // Posts, once until it has run, the commit: the settings-changed handler, the save, then every key's
    // changed flag cleared. Runs on the process loop.
    void scheduleSettingsCommit();
    // What a commit runs before it saves.
    void setSettingsChangedHandler(qor::callback<void()> handler) { mSettingsChanged = std::move(handler); }
    // Provisioned values by key name: written, and read-only keys get them as their value too.
    void applyPreferenceValues(const qor::small_string_map<>& values);

    // Gives the provider's translation service the built-in string tables as its baseline; the application
    // may have added it already, and then the first one stays.
    void addTranslationBaseline(const qor::service_provider& services) const;

    // After the active translations changed; nothing to do in the engine's own context.
    virtual void onTranslationsChanged() {}
    // A failed overlay's exception: thrown again here, where no screen reports it.
    virtual void onTranslationError(const Translations::GenericTranslationException& error);

    // The living context, or null; the translation service's callbacks reach it through this.
    static Context* current() noexcept;

    const qor::stable_string& getApplicationId() const noexcept { return mApplicationId; }
    // The identifier of this machine and application, made once per process from the platform's machine id.
    const qor::string& deviceIdentifier() const;
    // Its first eight characters.
    qor::string deviceTag() const;
    // The application's name shown to users and its User-Agent text ("name/version"), given at start.
    void setApplicationNames(qor::string displayName, qor::string userAgent);
    // What accounts publish about this installation.
    DeviceIdentity deviceIdentity() const { return {deviceIdentifier(), mDisplayName, mUserAgent}; }
    // The device's situation as number rewriting sees it; nothing is known of it yet.
    const NumberRewriting::Context& getNumberRewritingContext() const noexcept { return mNumberRewritingContext; }
    PreferenceKeys::Settings* getSettings() noexcept { return mSettings.get(); }
    // Null before createPreferenceKeys.
    PreferenceKeys::Keys* getPreferenceKeys() noexcept { return mPreferenceKeys.get(); }

    // Made on first use.
    Account::Factory& getAccountFactory();
    bool canPlaceCellularCalls() const noexcept { return true; }
    // The upgrade sequence over an account element; needs the catalogue.
    void applyCodecOrder(Account::Xml& account);
    // A new account (no id, or one the settings lack) gets its first values before it is added.
    bool storeAccount(Account::Xml& account);
    // Loaded from the preference "doNotDisturb" on first use; needs the catalogue.
    DoNotDisturb::Schedule& globalDndSchedule();

protected:
    qor::auto_ptr<PreferenceKeys::Settings> mSettings;
    // Declared after the settings, so that the keys go before their container.
    qor::auto_ptr<PreferenceKeys::Keys> mPreferenceKeys;

private:
    void commitSettings();

    qor::stable_string mApplicationId;
    NumberRewriting::EmptyContext mNumberRewritingContext;
    qor::string mDisplayName;
    qor::string mUserAgent;
    qor::callback<void()> mSettingsChanged;
    qor::auto_ptr<Account::Factory> mAccountFactory;
    qor::auto_ptr<DoNotDisturb::Schedule> mGlobalDndSchedule;
    bool mCommitPosted = false;
};

// The platform's context: its settings document uses the platform's key.
class PlatformContext : public Context
{
public:
    using Context::Context;

    bool createSettings() override;
};
} // namespace Softphone

// The engine context, as far as the settings go: it owns the settings document and the key catalogue over it,
// and commits changes to the document.
#pragma once

#include "Account/Account_Factory.h"
#include "Account/Account_Xml.h"
#include "DoNotDisturb/DoNotDisturb_Schedule.h"
#include "PreferenceKeys/PreferenceKeys_KeysBase.h"
#include "PreferenceKeys/PreferenceKeys_Settings.h"
#include "core/qor_auto_ptr.h"
#include "core/qor_callback.h"
#include "core/qor_noncopyable.h"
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

    const qor::stable_string& getApplicationId() const noexcept { return mApplicationId; }
    PreferenceKeys::Settings* getSettings() noexcept { return mSettings.get(); }
    // Null before createPreferenceKeys.
    PreferenceKeys::Keys* getPreferenceKeys() noexcept { return mPreferenceKeys.get(); }

    // Made on first use.
    Account::Factory& getAccountFactory();
    bool canPlaceCellularCalls() const noexcept { return true; }
    // The device's tag that account selectors end with; set by whoever knows the device identifier.
    void setDeviceTag(qor::stable_string tag) { mDeviceTag = std::move(tag); }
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
    qor::callback<void()> mSettingsChanged;
    qor::auto_ptr<Account::Factory> mAccountFactory;
    qor::stable_string mDeviceTag;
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

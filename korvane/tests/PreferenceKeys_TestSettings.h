// A settings document in a temporary folder, with keys of its own and readers of its files.
#pragma once

#include "PreferenceKeys/PreferenceKeys_Key.h"
#include "PreferenceKeys/PreferenceKeys_Settings.h"
#include "PreferenceKeys_TestContainer.h"
#include "Softphone/Softphone_Folders.h"
#include "core/qor_hex.h"
#include "qor_test_folder.h"
#include "tls/qor_protocol_tls_prf.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace PreferenceKeys::test
{
inline qor::filesystem2::path pathOf(const std::filesystem::path& folder)
{
    qor::filesystem2::path out;
    out.parse_utf8(folder.string().c_str());
    return out;
}

inline std::string keyHex(const Settings& settings)
{
    const qor::string hex = qor::to_hex_string(settings.key().view(), true);
    return text(hex);
}

// The platform document in its own folder, under the test application's identifier.
struct SettingsFolder
{
    qor::test::temp_folder folder;

    std::string file(const std::string& name = "settings.sxml") const { return folder.path(name); }
    bool exists(const std::string& name = "settings.sxml") const { return std::filesystem::exists(folder / name); }
    qor::auto_ptr<Settings> make() const
    {
        return qor::auto_ptr<Settings>(
            new PlatformSettings(pathOf(folder.root()), qor::stable_string::intern("test.app")));
    }
};

#ifdef SOFTPHONE_SETTINGS_KEY
// A document of an older build: under the key derived from the build setting, the purpose "Settings" and the key
// text. Only in programs given SOFTPHONE_SETTINGS_KEY as the engine's build has it (the test programs).
class OlderBuildSettings final : public Settings
{
public:
    using Settings::Settings;
    qor::fixed_bytes<16> key() const override
    {
        qor::array<unsigned char> secret;
        qor::append_hex_decoded(secret, SOFTPHONE_SETTINGS_KEY);
        const qor::stable_string id = getKeyText();
        const qor::protocol::tls::prf::context_list noContext;
        qor::protocol::tls::prf::p_hash_state<qor::hash::sha256::computer_optimized> prf(
            secret, "Settings",
            qor::array_const_ref<unsigned char>(reinterpret_cast<const unsigned char*>(id.data()), id.size()),
            noContext);
        unsigned char key[16];
        prf.draw(key, 16);
        return qor::fixed_bytes<16>{qor::array_const_ref<unsigned char>(key, 16)};
    }
};
#endif

// While it lives, the per-user data folder (and with it the engine's data, cache and temporary folders) lies in
// the test's folder.
struct UserDataFolder
{
    explicit UserDataFolder(const qor::test::temp_folder& folder)
    {
        Softphone::Folders::overrideUserData(pathOf(folder.root()));
    }
    UserDataFolder(const UserDataFolder&) = delete;
    UserDataFolder& operator=(const UserDataFolder&) = delete;
    ~UserDataFolder() { Softphone::Folders::overrideUserData({}); }
};
} // namespace PreferenceKeys::test

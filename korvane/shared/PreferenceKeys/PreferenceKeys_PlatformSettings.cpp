#include "PreferenceKeys/PreferenceKeys_Settings.h"

#include "Softphone/Softphone_MachineKeys.h"
#include "core/qor_hex.h"
#include "core/qor_wipe.h"
#include "files/qor_filesystem2_common.h"
#include "files/qor_filesystem2_platform.h"
#include "tls/qor_protocol_tls_prf.h"

namespace PreferenceKeys
{
qor::fixed_bytes<16> PlatformSettings::key() const
{
    unsigned char key[16];
    const qor::stable_string applicationId = getKeyText();
    if (mScheme == Scheme::master) {
        Softphone::deriveMasterKey(qor::array_ref<unsigned char>(key, int32_t(sizeof key)),
                                   Softphone::settingsKeyLabel);
    } else if (mScheme == Scheme::buildSetting) {
        // The key that older builds wrote the document under: the build setting, the purpose and the application.
        qor::array<unsigned char> secret;
        qor::append_hex_decoded(secret, SOFTPHONE_SETTINGS_KEY);
        const qor::protocol::tls::prf::context_list noContext;
        qor::protocol::tls::prf::p_hash_state<qor::hash::sha256::computer_optimized> prf(
            secret, "Settings",
            qor::array_const_ref<unsigned char>(reinterpret_cast<const unsigned char*>(applicationId.data()),
                                                applicationId.size()),
            noContext);
        prf.draw(key, int32_t(sizeof key));
        qor::hidden::wipe(secret.data(), size_t(secret.size()));
    } else {
        Softphone::deriveMachineKey(qor::array_ref<unsigned char>(key, int32_t(sizeof key)),
                                    Softphone::settingsKeyLabel, applicationId.view());
    }
    qor::fixed_bytes<16> out{qor::array_const_ref<unsigned char>(key, int32_t(sizeof key))};
    qor::hidden::wipe(key, sizeof key);
    return out;
}

bool PlatformSettings::load()
{
    mConversion = Conversion::none;
    if (Storage::Aes::Typed<qor::xml::tree>::load())
        return true;
    // Written by an older installation: read once under the master key's or the build setting's key, then saved
    // under this machine's. Only an installation that kept a master key can have written under it.
    const bool hasMasterKey =
        qor::filesystem2::get_entry_type((mFolder / u"masterKey").to_native()) == qor::filesystem2::entry_type::file;
    for (const Scheme older : {Scheme::master, Scheme::buildSetting}) {
        if (!hasParseFailed())
            break;
        if (older == Scheme::master && !hasMasterKey)
            continue;
        mScheme = older;
        const bool migrated = Storage::Aes::Typed<qor::xml::tree>::load();
        mScheme = Scheme::machine;
        if (migrated) {
            mConversion = save() ? Conversion::saved : Conversion::unsaved;
            return true;
        }
    }
    return Settings::load();
}
} // namespace PreferenceKeys

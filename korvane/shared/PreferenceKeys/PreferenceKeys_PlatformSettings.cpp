#include "PreferenceKeys/PreferenceKeys_Settings.h"

#include "core/qor_hex.h"
#include "core/qor_wipe.h"
#include "tls/qor_protocol_tls_prf.h"

namespace PreferenceKeys
{
qor::fixed_bytes<16> PlatformSettings::key() const
{
    qor::array<unsigned char> secret;
    qor::append_hex_decoded(secret, SOFTPHONE_SETTINGS_KEY);
    const qor::stable_string applicationId = getKeyText();
    const qor::protocol::tls::prf::context_list noContext;
    qor::protocol::tls::prf::p_hash_state<qor::hash::sha256::computer_optimized> prf(
        secret, "Settings",
        qor::array_const_ref<unsigned char>(reinterpret_cast<const unsigned char*>(applicationId.data()),
                                            applicationId.size()),
        noContext);
    unsigned char key[16];
    prf.draw(key, int32_t(sizeof key));
    qor::fixed_bytes<16> out{qor::array_const_ref<unsigned char>(key, int32_t(sizeof key))};
    qor::hidden::wipe(key, sizeof key);
    qor::hidden::wipe(secret.data(), size_t(secret.size()));
    return out;
}
} // namespace PreferenceKeys

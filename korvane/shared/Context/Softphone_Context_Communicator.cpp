/*
 * Carries the network preferences over to the communicator: type-of-service values per traffic
 * class, and the TLS key sizes, cipher suites, curves and version range. Both methods read the
 * settings as text, change a copy of the present state and hand over the complete result. They do
 * nothing until the settings and the communicator both exist, so they have to be called again once
 * those are there.
 */
#include "Context/Softphone_Context.h"

#include "PreferenceKeys/PreferenceKeys_KeyAccess.h"
#include "core/qor_integer_text.h"
#include "core/qor_str_utils.h"
#include "tls/qor_tls_settings.h"

#include <algorithm>

namespace Softphone
{
namespace
{
// Text that is empty or not a number gives 0, whatever the parser left in value.
int32_t wholeNumber(qor::array_const_ref<char> text) noexcept
{
    int32_t value = 0;
    return qor::parse_int32(value, text) ? value : 0;
}

bool listed(const qor::array<qor::string>& names, qor::array_const_ref<char> name) noexcept
{
    for (const qor::string& entry : names)
        if (entry == name)
            return true;
    return false;
}

// Disabled names off, the rest at their built-in state; then the enabled names on and first, in their order.
void editEntries(qor::array<qor::network::tls_settings::entry>& entries, qor::array_const_ref<char> enabledText,
                 qor::array_const_ref<char> disabledText)
{
    const qor::array<qor::string> enabled = qor::split(enabledText, ",", -1, true);
    const qor::array<qor::string> disabled = qor::split(disabledText, ",", -1, true);
    // Flags are computed afresh from enabled_by_default, so a name dropped from the disabled list
    // returns to its built-in state on the next call.
    for (qor::network::tls_settings::entry& entry : entries)
        entry.second_flag = listed(disabled, entry.name) ? 0 : entry.enabled_by_default;
    qor::array<qor::network::tls_settings::entry> ordered;
    qor::array<bool> placed;
    placed.resize(entries.size());
    // With entries A, B, C, enabled "C,B" and disabled "A", the result is C, B, A with A off. A
    // name in both lists ends up on, because this pass runs after the disabling one. Unknown names
    // match nothing, and placed keeps a repeated name from being added twice.
    for (const qor::string& name : enabled)
        for (int32_t index = 0; index < entries.size(); ++index)
            if (!placed[index] && entries[index].name == name) {
                entries[index].second_flag = 1;
                placed[index] = true;
                ordered.push_back(entries[index]);
                break;
            }
    for (int32_t index = 0; index < entries.size(); ++index)
        if (!placed[index])
            ordered.push_back(entries[index]);
    entries = std::move(ordered);
}

// Recognises the texts of versions {3, 1} to {3, 3}, which are TLS 1.0 to 1.2. For other text out
// stays untouched and the caller picks the fallback.
bool parseVersion(qor::network::tls_version& out, qor::array_const_ref<char> text) noexcept
{
    for (uint8_t minor = 1; minor <= 3; ++minor)
        if (text == qor::network::tls_settings::version_text({3, minor}))
            return out = {3, minor}, true;
    return false;
}
} // namespace

void Context::applyTrafficClasses()
{
    if (!mSettings || !mCommunicator)
        return;
    // Starting from the table in use keeps the classes that are not set below.
    qor::network::communicator2::type_of_service_table table = mCommunicator->current_settings().type_of_service;
    const auto set = [&table](int32_t trafficClass, int32_t value) {
        // The search relies on a table sorted by class, and inserting at the found place keeps it
        // sorted: adding 6 to classes 5 and 8 puts it at index 1.
        auto place = std::lower_bound(table.begin(), table.end(), trafficClass,
                                      [](const auto& entry, int32_t wanted) { return entry.traffic_class < wanted; });
        if (place != table.end() && place->traffic_class == trafficClass)
            place->type_of_service = value;
        else
            table.insert(int32_t(place - table.begin()), {trafficClass, value});
    };
    const auto value = [this](const char* name) { return wholeNumber(PreferenceKeys::keyValue(*mSettings, name)); };
    set(11, value("sipTosByte"));
    // These three classes share one preference, as 8 and 10 share "rtpTosByte".
    for (int32_t trafficClass : {5, 6, 7})
        set(trafficClass, value("rtcpTosByte"));
    set(8, value("rtpTosByte"));
    set(9, value("videoRtpTosByte"));
    set(10, value("rtpTosByte"));
    mCommunicator->set_type_of_service_table(std::move(table));
}

void Context::applyTlsSettings()
{
    if (!mSettings || !mCommunicator)
        return;
    qor::network::tls_settings settings = mTlsSettings;
    const auto text = [this](const char* name) { return PreferenceKeys::keyValue(*mSettings, name); };
    settings.min_rsa_modulus_bits = wholeNumber(text("minRsaKeySize"));
    settings.min_dh_modulus_bits = wholeNumber(text("minDhKeySize"));
    editEntries(settings.cipher_suites, text("tlsEnabledCipherSuites"), text("tlsDisabledCipherSuites"));
    editEntries(settings.named_curves, text("tlsEnabledNamedEllipticCurves"), text("tlsDisabledNamedEllipticCurves"));
    if (!parseVersion(settings.min_version, text("minTlsVersion")))
        settings.min_version = {3, 1};
    if (!parseVersion(settings.max_version, text("maxTlsVersion")))
        settings.max_version = {3, 3};
    // The communicator gets the settings before they are moved into mTlsSettings, the base of the
    // next call.
    mCommunicator->set_tls_settings(settings);
    mTlsSettings = std::move(settings);
}
} // namespace Softphone

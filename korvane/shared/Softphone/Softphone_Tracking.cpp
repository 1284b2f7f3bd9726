#include "Softphone/Softphone_Tracking.h"

#include "core/qor_hex.h"
#include "crypto/qor_hash_sha1.h"

namespace Softphone::Tracking
{
namespace
{
class TrackingDomain final : public qor::incident::domain
{
public:
    qor::array_const_ref<char> name() const noexcept override { return "Tracking"; }
    void describe(qor::string& out, int32_t value) const override
    {
        out.append(value == Incident::ScreenView ? "ScreenView"
                   : value == Incident::Event    ? "Event"
                   : value == Incident::Timing   ? "Timing"
                   : value == Incident::Error    ? "Error"
                                                 : "???");
    }
};

// The configuration element of a kind; empty for a kind outside the table.
qor::array_const_ref<char> permissionOf(int32_t kind) noexcept
{
    switch (kind) {
    case Incident::ScreenView:
        return "screens";
    case Incident::Event:
        return "events";
    case Incident::Timing:
        return "timings";
    case Incident::Error:
        return "errors";
    default:
        return {};
    }
}
} // namespace

const qor::incident::domain& Incident::domain() noexcept
{
    static const TrackingDomain instance;
    return instance;
}

qor::incident::filter makeFilter(const qor::xml::tree& permissions)
{
    return qor::incident::make_filter(
        [copy = permissions](const qor::incident::filter_input& input) -> qor::incident::filter_result {
            if (input.code.domain != &Incident::domain())
                return qor::incident::not_wanted;
            const qor::array_const_ref<char> name = permissionOf(input.code.value);
            if (name.empty() || copy.children.get(name).text.view() != qor::array_const_ref<char>("1"))
                return qor::incident::not_wanted;
            return qor::incident::wanted_queued;
        });
}

qor::string trackingUser(const qor::xml::tree* account, const qor::xml::tree& permissions)
{
    qor::string user;
    if (account) {
        const qor::stable_string& id = account->children.get("trackingId").text;
        user = qor::string(!id.empty() ? id.view() : account->children.get("username").text.view());
    }
    if (permissions.children.get("users").text.view() == qor::array_const_ref<char>("sha1")) {
        const qor::hash::sha1::digest digest =
            qor::hash::sha1::computer_optimized()
                .update(qor::array_const_ref<unsigned char>(reinterpret_cast<const unsigned char*>(user.data()),
                                                            user.size()))
                .finish();
        user = qor::to_hex_string(digest, true);
    }
    return user;
}

bool Engine::updateConfig(const qor::xml::tree* account, const qor::xml::tree& configuration,
                          qor::array_const_ref<char> collectDiagnosticData)
{
    mFilter = {};
    mUser = {};
    if (!qor::array_const_ref<char>::equals_nocase(collectDiagnosticData, "on") &&
        collectDiagnosticData != qor::array_const_ref<char>("1"))
        return false;
    const qor::xml::tree& permissions = configuration.children.get("permissions");
    mUser = trackingUser(account, permissions);
    mFilter = makeFilter(permissions);
    return true;
}
} // namespace Softphone::Tracking

#include "Softphone/Softphone_Tracking.h"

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
} // namespace

const qor::incident::domain& Incident::domain() noexcept
{
    static const TrackingDomain instance;
    return instance;
}
} // namespace Softphone::Tracking

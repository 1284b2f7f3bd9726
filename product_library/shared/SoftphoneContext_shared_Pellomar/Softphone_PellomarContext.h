// The product's layers of the engine context over the GUI layers; they add nothing of their own yet.
#pragma once

#include "Context/Softphone_GuiPlatformContext.h"

namespace Softphone::Pellomar
{
// The product layer over a GUI layer: what the product's provisioning asks of the most-derived context. Main
// thread; owned like every context layer.
template <typename Base>
class Context : public Base
{
public:
    using Base::Base;

    // Whether a downloaded provisioning document may be applied now; a more-derived context asks the application.
    virtual bool mayApplyProvisioning() { return true; }
};

// The product layer fixed over this platform's GUI layers. Main thread; owned like every context layer.
class PlatformContext : public Context<SoftphoneGui::PlatformContext>
{
public:
    using Context::Context;
};
} // namespace Softphone::Pellomar

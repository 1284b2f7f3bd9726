// The GUI layers fixed over this platform's engine context: each puts its platform's key set in.
#pragma once

#include "Context/Softphone_Context.h"
#include "Context/Softphone_GuiContext.h"

namespace Softphone
{
namespace Gui
{
// The first GUI layer over the platform's engine context; its key set holds the theme. Main thread; owned like
// every context layer.
class PlatformContext : public Context<Softphone::PlatformContext>
{
public:
    using PrefKeys = PlatformPrefKeys;

    using Context::Context;

    void createPreferenceKeys() override;
};
} // namespace Gui

namespace SoftphoneGui
{
// The second GUI layer over the first; its key set holds the tab order. Main thread; owned like every context
// layer.
class PlatformContext : public Context<Gui::PlatformContext>
{
public:
    using PrefKeys = PlatformPrefKeys;

    using Context::Context;

    void createPreferenceKeys() override;
};
} // namespace SoftphoneGui
} // namespace Softphone

// Small text and state helpers that several screens share.
#pragma once

#include <QString>

namespace GuiUtils
{
// Whole seconds as "%d:%02d" below an hour and "%d:%02d:%02d" from an hour on; empty for a negative value.
QString formatCallDuration(int seconds);
} // namespace GuiUtils

namespace Softphone::Gui
{
// The preference "showSmsTab": "always" offers messaging, "auto" when an enabled account's agent has a messaging
// transport, anything else not. Main thread; false without a running SDK for "auto".
bool isMessagingAvailable();
} // namespace Softphone::Gui

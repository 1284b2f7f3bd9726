// The settings of the provider's services as the engine's parts read them from the preference keys.
#pragma once

namespace Softphone
{
// Made by the engine context's createSettingsProviders over the preference keys and owned by the context; used on
// the main thread.
class SettingsProviders
{
public:
    virtual ~SettingsProviders() = default;
};
} // namespace Softphone

// The provisioned action buttons of the application's screens.
#pragma once

namespace Softphone::ActionButtons
{
// Made by the engine context's createActionButtonsStorage and owned by it; used on the main thread.
class Storage
{
public:
    virtual ~Storage() = default;
};
} // namespace Softphone::ActionButtons

// The provisioned action buttons of the application's screens.
#pragma once

namespace Softphone::ActionButtons
{
// Made by the engine context's createActionButtonsStorage and owned by it; used on the main thread.
class Storage
{
public:
    virtual ~Storage() = default;
    // The housekeeping timer's turn: buttons whose downloads expired fetch them again while nothing downloads.
    virtual void refreshExpired() {}
};
} // namespace Softphone::ActionButtons

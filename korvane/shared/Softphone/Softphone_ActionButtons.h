// The provisioned action buttons of the application's screens.
#pragma once

#include "text/qor_xml_tree.h"

namespace Softphone::ActionButtons
{
// Made by the engine context's createActionButtonsStorage and owned by it; used on the main thread.
class Storage
{
public:
    virtual ~Storage() = default;
    // The housekeeping timer's turn: buttons whose downloads expired fetch them again while nothing downloads.
    virtual void refreshExpired() {}

    // Takes one provisioned "item", tagged with its merge source; false when it keeps none of it (this one keeps
    // none).
    virtual bool apply(const qor::xml::tree&) { return false; }
};
} // namespace Softphone::ActionButtons

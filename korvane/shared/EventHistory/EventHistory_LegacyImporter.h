// The importer of the older call history database into the event history.
#pragma once

namespace Softphone::EventHistory
{
// Made by the platform context's createLegacyHistoryImporter and owned by its caller for one migration; used on the
// main thread.
class LegacyImporter
{
public:
    virtual ~LegacyImporter() = default;
};
} // namespace Softphone::EventHistory

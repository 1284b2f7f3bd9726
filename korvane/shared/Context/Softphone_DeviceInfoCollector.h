// The device-information report that log exports and problem reports start with.
#pragma once

#include "core/qor_string.h"

namespace Softphone::DeviceInfoCollector
{
// One Info entry "Device info" with the living context's folders and the device and application description, logged
// and returned as the log's text; empty when Info entries are filtered out. On the engine's loop thread.
qor::string collect();
} // namespace Softphone::DeviceInfoCollector

// The request that the program start again once the application main has ended.
#pragma once

namespace RestartRequest
{
// A process-wide flag, false at start; the termination flows set it on the main thread, the application main reads
// it there after its event loop.
bool isSet();
void set(bool requested);
} // namespace RestartRequest

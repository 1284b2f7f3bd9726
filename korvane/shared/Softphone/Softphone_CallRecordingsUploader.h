// The upload of finished call recordings to the provider's service.
#pragma once

namespace Softphone
{
// Made by the engine context's createRecordingsUploader and owned by it; its periodic turn runs on the main thread.
class CallRecordingsUploader
{
public:
    class Agent;

    virtual ~CallRecordingsUploader() = default;
    // The periodic turn of the housekeeping timer, every 5000 ms: uploads what waits.
    virtual void onPeriodicTimer() {}
};
} // namespace Softphone

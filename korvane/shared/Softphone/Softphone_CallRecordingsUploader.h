// The upload of finished call recordings to the provider's service.
#pragma once

namespace Softphone
{
// Made by the engine context's createRecordingsUploader and owned by it; its periodic turn runs on the main thread.
class CallRecordingsUploader
{
public:
    virtual ~CallRecordingsUploader() = default;
};
} // namespace Softphone

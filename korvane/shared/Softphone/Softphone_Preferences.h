// The preferences the application reads and writes through the engine's SDK settings interface.
#pragma once

namespace Softphone
{
// Made by the factory that the SDK settings interface installs in the engine context, and owned by whoever asked
// for it; used on the main thread. The SDK interface gives it its operations.
class Preferences
{
public:
    virtual ~Preferences() = default;
};
} // namespace Softphone

// The running SDK implementation as the engine reaches it, and the application's request interface it holds.
#pragma once

#include "core/qor_array_ref.h"

namespace Softphone
{
// What the engine asks of the application itself. Installed by the application, which owns it; main thread.
class AppInterface
{
public:
    virtual ~AppInterface() = default;
    // Shows the UTF-8 text in a prompt that offers to restart the application.
    virtual void showRestartPrompt(qor::array_const_ref<char> text) = 0;
};

// The SDK instance the application runs: the running one from its construction until it is destroyed or a newer one
// is made. Main thread; owned by the application.
class Implementation
{
public:
    explicit Implementation(AppInterface* appInterface = nullptr) noexcept;
    ~Implementation();
    Implementation(const Implementation&) = delete;
    Implementation& operator=(const Implementation&) = delete;

    // The running implementation; null when none.
    static Implementation* instance() noexcept;
    // The interface the application installed; null when none.
    AppInterface* appInterface() const noexcept { return mAppInterface; }
    void setAppInterface(AppInterface* appInterface) noexcept { mAppInterface = appInterface; }

private:
    AppInterface* mAppInterface;
};
} // namespace Softphone

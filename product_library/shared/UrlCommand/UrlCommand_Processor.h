// The command links the application hands on: balance, reprovisioning, external provisioning and tabs.
#pragma once

#include "core/qor_array_ref.h"

namespace Softphone
{
class Context;
}

namespace UrlCommand
{
// What the processor asks of the screens for a command. Main thread; the engine context owns it.
class ProcessorAppInterface
{
public:
    ProcessorAppInterface() = default;
    ProcessorAppInterface(const ProcessorAppInterface&) = delete;
    ProcessorAppInterface& operator=(const ProcessorAppInterface&) = delete;
    virtual ~ProcessorAppInterface();

    // Brings the named tab forward.
    virtual void showTab(qor::array_const_ref<char> tab) = 0;
};

// This platform's application interface of the commands: no tab is shown through it. Main thread; the engine
// context owns it.
class ProcessorAppInterfacePlatform : public ProcessorAppInterface
{
public:
    void showTab(qor::array_const_ref<char> tab) override;
};

// Recognises the four commands and carries them out over the context and the application interface it is bound
// to. Main thread; the engine context owns it, and destroys the interface first.
class Processor
{
public:
    // A null interface shows no tab.
    Processor(Softphone::Context& context, ProcessorAppInterface* appInterface) noexcept
        : mContext(context), mAppInterface(appInterface)
    {
    }
    Processor(const Processor&) = delete;
    Processor& operator=(const Processor&) = delete;
    virtual ~Processor();

    // "balance-update", "provisioning-update", "extprov-update" (compared whole, case kept) or any text beginning
    // "show-tab": true, also when the account, agent or feature it needs is missing. False for any other text.
    virtual bool handle(qor::array_const_ref<char> command);
    ProcessorAppInterface* appInterface() const noexcept { return mAppInterface; }

private:
    Softphone::Context& mContext;
    ProcessorAppInterface* mAppInterface;
};
} // namespace UrlCommand

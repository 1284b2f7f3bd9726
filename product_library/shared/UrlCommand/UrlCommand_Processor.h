// The URL commands the application receives, and the application interface they act through.
#pragma once

#include "core/qor_array_ref.h"

namespace UrlCommand
{
// What the processor asks of the application for a command. Main thread; the engine context owns it.
class ProcessorAppInterface
{
public:
    ProcessorAppInterface() = default;
    ProcessorAppInterface(const ProcessorAppInterface&) = delete;
    ProcessorAppInterface& operator=(const ProcessorAppInterface&) = delete;
    virtual ~ProcessorAppInterface();

    // Whether the application took the command; it takes none yet.
    virtual bool handle(qor::array_const_ref<char> url);
};

// This platform's application interface of the URL commands. Main thread; the engine context owns it.
class ProcessorAppInterfacePlatform : public ProcessorAppInterface
{};

// Reads a URL command and acts on it through the application interface it is bound to. Main thread; the engine
// context owns it, and destroys the interface first.
class Processor
{
public:
    // Null: bound to no interface.
    explicit Processor(ProcessorAppInterface* appInterface) noexcept : mAppInterface(appInterface) {}
    Processor(const Processor&) = delete;
    Processor& operator=(const Processor&) = delete;
    virtual ~Processor();

    // Whether the command was carried out; no command is known yet.
    virtual bool handle(qor::array_const_ref<char> url);
    ProcessorAppInterface* appInterface() const noexcept { return mAppInterface; }

private:
    ProcessorAppInterface* mAppInterface;
};
} // namespace UrlCommand

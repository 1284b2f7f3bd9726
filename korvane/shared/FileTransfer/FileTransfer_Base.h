// A file transfer of the engine, and the repository that keeps the accepted incoming ones.
#pragma once

#include "EventHistory/EventHistory_Event.h"
#include "core/qor_array_ref.h"

namespace Registrator
{
class Agents;
}

namespace FileTransfer
{
// A file transfer of the engine. Runs on the engine's loop thread; the repository owns the incoming ones it accepts, an
// agent the others.
class Base
{
public:
    using EventPointer = Softphone::EventHistory::EventPointer<Softphone::EventHistory::FileTransferEvent>;

    Base() = default;
    Base(const Base&) = delete;
    Base& operator=(const Base&) = delete;
    virtual ~Base();

    // The history event that the transfer keeps current.
    virtual const EventPointer& event() const noexcept = 0;
};

// Keeps the incoming file transfers it accepts from the agents. Runs on the engine's loop thread; the engine context
// owns it, from its parts.
class Repository
{
public:
    virtual ~Repository();
    // An agent has a transfer waiting: the repository takes it through the agents' `readIncomingFileTransfer`,
    // keeps it when the context accepts it and answers it; null when none was kept.
    virtual Base* takeIncomingTransfer(Registrator::Agents& agents, qor::array_const_ref<char> agentId) = 0;
};
} // namespace FileTransfer

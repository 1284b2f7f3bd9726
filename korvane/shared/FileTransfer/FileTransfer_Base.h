// A file transfer of the engine, and the repository that keeps the accepted incoming ones.
#pragma once

#include "core/qor_array_ref.h"

namespace FileTransfer
{
class Base
{
public:
    Base() = default;
    Base(const Base&) = delete;
    Base& operator=(const Base&) = delete;
    virtual ~Base();
};

class Repository
{
public:
    virtual ~Repository();
    // An agent has a transfer waiting: the repository takes it through the agents and keeps it when accepted.
    virtual void incomingTransferWaiting(qor::array_const_ref<char> agentId) = 0;
};
} // namespace FileTransfer

// Per-account agent factories: each entry says which accounts want its agent and makes one for them.
#pragma once

#include "core/qor_array.h"
#include "core/qor_array_ref.h"
#include "core/qor_auto_ptr.h"

namespace Registrator
{
struct Account;
}

namespace Softphone
{
// What a factory makes for one account. Runs on the engine's loop thread; the part that asked for it owns it.
class AccountAgent
{
public:
    virtual ~AccountAgent();
};

// The process's per-account agent factories by name. Filled before any thread runs and read on the engine's loop thread
// afterwards; nothing owns it.
class AgentFactories
{
public:
    using Predicate = bool (*)(const Registrator::Account& account);
    // Null while the agent's service is not part of the build.
    using Factory = qor::auto_ptr<AccountAgent> (*)(const Registrator::Account& account);

    // One factory: its name, which accounts want its agent and how it is made. A value of the registry.
    struct Entry
    {
        const char* name;
        Predicate wants;
        Factory make;
    };

    // A static object of this type registers its entry at program start, before any thread runs.
    struct Registration
    {
        Registration(const char* name, Predicate wants, Factory make);
    };

    static const qor::array<Entry>& entries() noexcept;
    // Null for a name no entry has.
    static const Entry* find(qor::array_const_ref<char> name) noexcept;
};
} // namespace Softphone

#include "Softphone/Softphone_AgentFactories.h"

namespace Softphone
{
namespace
{
// Made on first use, so that registrations in other files' static objects find it whatever their order.
qor::array<AgentFactories::Entry>& registry()
{
    static qor::array<AgentFactories::Entry> entries;
    return entries;
}
} // namespace

AccountAgent::~AccountAgent() = default;

AgentFactories::Registration::Registration(const char* name, Predicate wants, Factory make)
{
    registry().push_back({name, wants, make});
}

const qor::array<AgentFactories::Entry>& AgentFactories::entries() noexcept
{
    return registry();
}

const AgentFactories::Entry* AgentFactories::find(qor::array_const_ref<char> name) noexcept
{
    for (const Entry& entry : registry())
        if (qor::array_const_ref<char>(entry.name) == name)
            return &entry;
    return nullptr;
}
} // namespace Softphone

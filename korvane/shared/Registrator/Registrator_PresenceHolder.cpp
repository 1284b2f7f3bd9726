#include "Registrator/Registrator_PresenceHolder.h"

#include "presence/Presence.h"

namespace Registrator
{
PresenceHolder::PresenceHolder() : mPresence(new ::Presence(qor::auto_ptr<qor::string>(new qor::string("tessaron")))) {}

PresenceHolder::~PresenceHolder() = default;
} // namespace Registrator

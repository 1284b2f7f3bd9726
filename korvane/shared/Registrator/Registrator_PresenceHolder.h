// The presence that the agents collection shares with its SIP and XMPP agents.
#pragma once

#include "core/qor_auto_ptr.h"

class Presence;

namespace Registrator
{
// The presence that the agents collection shares with its SIP and XMPP agents. Runs on the engine's loop thread; the
// collection is one.
class PresenceHolder
{
public:
    // The shared presence, made with the person id "tessaron".
    PresenceHolder();
    PresenceHolder(const PresenceHolder&) = delete;
    PresenceHolder& operator=(const PresenceHolder&) = delete;
    ~PresenceHolder();

    ::Presence& presence() const noexcept { return *mPresence; }

private:
    qor::auto_ptr<::Presence> mPresence;
};
} // namespace Registrator

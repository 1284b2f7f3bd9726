#include "DesktopApplication/Headset_Manager.h"

#include "DesktopApplication/DesktopApplication.h"
#include "Utils/CallManager/CallManager.h"

#include <utility>

namespace Softphone::Headset
{
namespace
{
Manager* current = nullptr;
} // namespace

Handler::~Handler() = default;

qor::array<Routine>& headsetStartupRoutines()
{
    static qor::array<Routine> routines;
    return routines;
}

qor::array<Routine>& headsetShutdownRoutines()
{
    static qor::array<Routine> routines;
    return routines;
}

Manager::Manager()
{
    current = this;
    if (DesktopApplication* application = DesktopApplication::instance()) {
        m_callManager = application->callManager();
        m_callManager->addVisibleCallGroupListener(this, [this](const qor::string& id) { m_visibleCallGroupId = id; });
    }
    for (const Routine& routine : headsetStartupRoutines())
        routine();
}

Manager::~Manager()
{
    if (m_callManager)
        m_callManager->removeVisibleCallGroupListener(this);
    for (const Routine& routine : headsetShutdownRoutines())
        routine();
    m_handlers.clear();
    if (current == this)
        current = nullptr;
}

Manager* Manager::instance() noexcept
{
    return current;
}

void Manager::addHandler(const qor::string& key, qor::auto_ptr<Handler> handler)
{
    m_handlers.set(key, qor::shared_ptr<Handler>(std::move(handler)));
}

void Manager::onApplicationActivated()
{
    for (const auto& entry : m_handlers)
        entry.value->onApplicationActivated();
}
} // namespace Softphone::Headset

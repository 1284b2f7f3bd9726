// The root's log sub-interface.
#include "Interface/Softphone_Implementation.h"

#include "Context/Softphone_DeviceInfoCollector.h"
#include "Logging/Logging_Facility.h"

#include <utility>

namespace Softphone
{
Implementation::Log::Log(Implementation& root) : SubInterface(root, "log") {}

void Implementation::Log::setCustomSink(qor::shared_ptr<Logging::Sink> sink)
{
    Logging::setCustomSink(std::move(sink));
}

qor::string Implementation::Log::logText()
{
    const qor::shared_ptr<Logging::InMemoryLogHandler> handler = Logging::inMemoryHandler();
    return handler ? handler->text(true) : qor::string();
}

void Implementation::Log::clearLog()
{
    if (const qor::shared_ptr<Logging::InMemoryLogHandler> handler = Logging::inMemoryHandler())
        handler->clear();
}

qor::string Implementation::Log::takeLog()
{
    const qor::shared_ptr<Logging::InMemoryLogHandler> handler = Logging::inMemoryHandler();
    return handler ? handler->take() : qor::string();
}

qor::string Implementation::Log::deviceInfo()
{
    return DeviceInfoCollector::collect();
}

void Implementation::Log::write(qor::string line)
{
    line.push_back('\n');
    Logging::log(line);
}
} // namespace Softphone

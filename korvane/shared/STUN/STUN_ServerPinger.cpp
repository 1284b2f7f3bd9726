#include "STUN/STUN_ServerPinger.h"

#include <atomic>

namespace STUN
{
namespace
{
std::atomic<ServerPinger::Source> bestServerSource{nullptr};
} // namespace

qor::string ServerPinger::bestServer()
{
    const Source source = bestServerSource.load(std::memory_order_acquire);
    return source ? source() : qor::string();
}

void ServerPinger::setBestServerSource(Source source) noexcept
{
    bestServerSource.store(source, std::memory_order_release);
}
} // namespace STUN

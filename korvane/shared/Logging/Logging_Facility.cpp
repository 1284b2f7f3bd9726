#include "Logging/Logging_Facility.h"

#include "core/qor_array_map.h"
#include "core/qor_exception.h"
#include "core/qor_format.h"
#include "core/qor_time_platform.h"

#include <cstdio>
#include <mutex>
#include <shared_mutex>

namespace Logging
{
namespace
{
using HandlerMap = qor::array_map<qor::string, qor::shared_ptr<LogHandler>>;
// More than the four names the engine registers.
constexpr int32_t maxHandlers = 8;

std::atomic<bool> enabled{false};
std::atomic<bool> consoleEnabled{false};
std::atomic<bool> settingsReady{false};

// The handlers by name; the map changes under the exclusive lock, each dispatch copies its pointers under the shared
// one and calls them outside it.
class Facility
{
public:
    Facility()
    {
        mHandlers.set(qor::string("in_memory"), qor::shared_ptr<LogHandler>(qor::make_shared<InMemoryLogHandler>()));
        mHandlers.set(qor::string("Windows_to_stdout"),
                      qor::shared_ptr<LogHandler>(qor::make_shared<StdoutLogHandler>()));
        mHandlers.set(qor::string("Windows_to_file"),
                      qor::shared_ptr<LogHandler>(qor::make_shared<DesktopLogHandler>()));
    }

    void dispatch(const qor::incident::entry& entry)
    {
        qor::shared_ptr<LogHandler> handlers[maxHandlers];
        int32_t count = 0;
        {
            std::shared_lock<std::shared_mutex> hold(mLock);
            for (const HandlerMap::entry& e : mHandlers)
                if (count < maxHandlers)
                    handlers[count++] = e.value;
        }
        for (int32_t i = 0; i < count; ++i) {
            qor::thread::mutex::lock hold(handlers[i]->section());
            handlers[i]->log(entry);
        }
    }

    void set(qor::array_const_ref<char> name, qor::shared_ptr<LogHandler> handler)
    {
        qor::shared_ptr<LogHandler> previous;
        std::unique_lock<std::shared_mutex> hold(mLock);
        if (handler) {
            qor::shared_ptr<LogHandler>& slot = mHandlers.set(qor::string(name), qor::shared_ptr<LogHandler>());
            previous = std::move(slot);
            slot = std::move(handler);
        } else if (HandlerMap::entry* found = mHandlers.find_entry(name)) {
            previous = std::move(found->value);
            mHandlers.remove(name);
        }
    }

    qor::shared_ptr<LogHandler> find(qor::array_const_ref<char> name)
    {
        std::shared_lock<std::shared_mutex> hold(mLock);
        qor::shared_ptr<LogHandler> found = mHandlers.find(name);
        qor::throw_general_exception_if(!found, "this->find(key)", QOR_LOCATION);
        return found;
    }

private:
    std::shared_mutex mLock;
    HandlerMap mHandlers;
};

Facility& facility()
{
    static Facility instance;
    return instance;
}

// The entry as the handlers print it, without its trailing white space.
qor::string formattedEntry(const qor::incident::entry& entry)
{
    qor::string text;
    entry.format(text, false);
    text.resize(qor::array_const_ref<char>(text).trim_right().size());
    return text;
}
} // namespace

InMemoryLogHandler::InMemoryLogHandler()
{
    mBuffer.reserve(mMaxSize);
}

void InMemoryLogHandler::setMaxSize(int32_t size)
{
    qor::thread::mutex::lock hold(section());
    mMaxSize = size < 0 ? 0 : size;
    mBuffer.reserve(mMaxSize);
}

void InMemoryLogHandler::clear()
{
    qor::thread::mutex::lock hold(section());
    mBuffer.clear();
}

void InMemoryLogHandler::log(const qor::incident::entry& entry)
{
    const qor::string line = qor::formatted("~> %{}\n\n", formattedEntry(entry));
    const int32_t n = line.size() < mMaxSize ? line.size() : mMaxSize;
    if (int64_t(mMaxSize) + trimBlock < int64_t(n) + mBuffer.size())
        mBuffer.erase(0, trimBlock);
    mBuffer.append(qor::array_const_ref<char>(line.data(), n));
}

qor::string InMemoryLogHandler::text(bool clear)
{
    qor::thread::mutex::lock hold(section());
    qor::string copy = mBuffer;
    if (clear)
        mBuffer.clear();
    return copy;
}

void CustomSinkLogHandler::log(const qor::incident::entry& entry)
{
    qor::string text;
    entry.format(text, false);
    mSink->write(text);
}

void StdoutLogHandler::setConsoleEnabled(bool on) noexcept
{
    consoleEnabled.store(on, std::memory_order_relaxed);
}

void StdoutLogHandler::log(const qor::incident::entry& entry)
{
    if (!consoleEnabled.load(std::memory_order_relaxed))
        return;
    const qor::string line = qor::formatted("~> %{}\n", formattedEntry(entry));
    std::printf("%s", line.c_str());
}

void log(qor::array_const_ref<char> text)
{
    qor::incident::entry line;
    line.time = qor::time::unix_microseconds_now();
    line.level = qor::incident::level::info;
    line.message.assign(text);
    // The program's log hook is the facility's dispatch; test programs put their recorder there.
    qor::incident::log_hook(line);
}

void dispatch(const qor::incident::entry& entry)
{
    if (entry.level == qor::incident::level::request_only || !enabled.load(std::memory_order_acquire))
        return;
    facility().dispatch(entry);
}

void setEnabled(bool on) noexcept
{
    enabled.store(on, std::memory_order_release);
}

bool isEnabled() noexcept
{
    return enabled.load(std::memory_order_acquire);
}

void setMaxLogSize(int32_t size)
{
    inMemoryHandler()->setMaxSize(size);
}

void setCustomSink(qor::shared_ptr<Sink> sink)
{
    facility().set("custom_sink",
                   sink ? qor::shared_ptr<LogHandler>(qor::make_shared<CustomSinkLogHandler>(std::move(sink)))
                        : qor::shared_ptr<LogHandler>());
}

qor::shared_ptr<InMemoryLogHandler> inMemoryHandler()
{
    return qor::static_pointer_cast<InMemoryLogHandler>(facility().find("in_memory"));
}

void setSettingsReady(bool ready) noexcept
{
    settingsReady.store(ready, std::memory_order_release);
}

bool isSettingsReady() noexcept
{
    return settingsReady.load(std::memory_order_acquire);
}
} // namespace Logging

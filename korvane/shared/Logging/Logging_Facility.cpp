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
    mBuffer.reserve(mMaxSize + trimBlock);
}

void InMemoryLogHandler::setMaxSize(int32_t size)
{
    qor::thread::mutex::lock hold(section());
    mMaxSize = size < 0 ? 0 : size;
    // What the buffer holds at most: the maximum, then a line before the trim takes its block.
    mBuffer.reserve(mMaxSize > INT32_MAX - trimBlock ? mMaxSize : mMaxSize + trimBlock);
}

void InMemoryLogHandler::clear()
{
    qor::thread::mutex::lock hold(section());
    mBuffer.clear();
    mHead = 0;
}

void InMemoryLogHandler::log(const qor::incident::entry& entry)
{
    // "~> <entry without its trailing white space>\n\n", formatted in place after the text, then cut to the maximum;
    // the oldest block goes when the text with the line outgrows the maximum by more than a block.
    const int32_t start = mBuffer.size();
    mBuffer.append("~> ");
    entry.format(mBuffer, false);
    const qor::array_const_ref<char> written(mBuffer.data() + start + 3, mBuffer.size() - start - 3);
    mBuffer.resize(start + 3 + written.trim_right().size());
    mBuffer.append("\n\n");
    const int32_t n = mBuffer.size() - start < mMaxSize ? mBuffer.size() - start : mMaxSize;
    mBuffer.resize(start + n);
    if (int64_t(mMaxSize) + trimBlock >= int64_t(mBuffer.size() - mHead))
        return;
    // The dropped block stays before the head until as much is dead as lives: then the text moves down at once.
    mHead += trimBlock;
    if (mHead >= mBuffer.size() - mHead || mBuffer.size() > INT32_MAX / 2) {
        mBuffer.erase(0, mHead);
        mHead = 0;
    }
}

qor::string InMemoryLogHandler::text(bool clear)
{
    qor::thread::mutex::lock hold(section());
    qor::string copy(qor::array_const_ref<char>(mBuffer.data() + mHead, mBuffer.size() - mHead));
    if (clear) {
        mBuffer.clear();
        mHead = 0;
    }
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
    // Each thread reuses its entry, so that a line costs no allocation; a line logged while the thread's entry is
    // being handed on (a sink that logs) takes one of its own.
    thread_local qor::incident::entry reused;
    thread_local bool inUse = false;
    qor::incident::entry own;
    const bool reusing = !inUse;
    qor::incident::entry& line = reusing ? reused : own;
    line.time = qor::time::unix_microseconds_now();
    line.level = qor::incident::level::info;
    line.message.assign(text);
    struct Release
    {
        bool owner;
        ~Release()
        {
            if (owner)
                inUse = false;
        }
    } release{reusing};
    inUse = true;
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

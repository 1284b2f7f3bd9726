#include "Logging/Logging_Facility.h"

#include "core/qor_array_map.h"
#include "core/qor_exception.h"
#include "core/qor_format.h"
#include "core/qor_owned_callback.h"
#include "core/qor_thread_light_mutex.h"
#include "core/qor_time_platform.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace Logging
{
namespace
{
using HandlerMap = qor::array_map<qor::string, qor::shared_ptr<LogHandler>>;

std::atomic<bool> enabled{false};
std::atomic<bool> consoleEnabled{false};
std::atomic<bool> settingsReady{false};

// The handlers by name. A change publishes a new map; a dispatch takes a reference to the current one, one for all its
// handlers, and calls them outside any lock, so that a handler removed meanwhile lives until the dispatches that saw
// it are done. The pointer's lock is held only to copy or swap it, so that logging threads hardly ever meet there. The
// built-in handlers' own map is never retired, so while it is current a dispatch needs neither lock nor reference.
class Facility
{
public:
    Facility()
    {
        HandlerMap handlers;
        handlers.set(qor::string("in_memory"), qor::shared_ptr<LogHandler>(qor::make_shared<InMemoryLogHandler>()));
        handlers.set(qor::string("Windows_to_stdout"),
                     qor::shared_ptr<LogHandler>(qor::make_shared<StdoutLogHandler>()));
        handlers.set(qor::string("Windows_to_file"),
                     qor::shared_ptr<LogHandler>(qor::make_shared<DesktopLogHandler>()));
        mBuiltIn = qor::make_shared<const HandlerMap>(std::move(handlers));
        mHandlers = mBuiltIn;
        mBare.store(mBuiltIn.get(), std::memory_order_release);
    }

    void dispatch(const qor::incident::entry& entry)
    {
        // The built-in map lives as long as the facility: while it is the current one, a dispatch reads it without
        // the pointer's lock or a reference, the usual case where the application installs no sink.
        if (const HandlerMap* builtIn = mBare.load(std::memory_order_acquire)) {
            run(*builtIn, entry);
            return;
        }
        run(*current(), entry);
    }

    // Puts the handler under the name; with `remove` drops the name instead, a name not there changing nothing.
    void change(qor::array_const_ref<char> name, qor::shared_ptr<LogHandler> handler, bool remove)
    {
        // The old map and a replaced handler go after the locks, here or with the last dispatch that still holds them.
        qor::shared_ptr<const HandlerMap> retired;
        std::lock_guard<std::mutex> changing(mChanging);
        const qor::shared_ptr<const HandlerMap> previous = current();
        if (remove && !previous->find_entry(name))
            return;
        HandlerMap handlers(*previous);
        if (remove)
            handlers.remove(name);
        else
            handlers.set(qor::string(name), std::move(handler));
        const bool bare = sameHandlers(handlers, *mBuiltIn);
        retired = bare ? mBuiltIn : qor::make_shared<const HandlerMap>(std::move(handlers));
        if (!bare)
            mBare.store(nullptr, std::memory_order_release);
        {
            std::lock_guard<qor::thread::light_mutex> hold(mPointer);
            mHandlers.swap(retired);
        }
        if (bare)
            mBare.store(mBuiltIn.get(), std::memory_order_release);
    }

    qor::shared_ptr<LogHandler> find(qor::array_const_ref<char> name)
    {
        const qor::shared_ptr<const HandlerMap> handlers = current();
        const HandlerMap::entry* found = handlers->find_entry(name);
        qor::throw_general_exception_if(!found, "this->find(key)", QOR_LOCATION);
        return found->value;
    }

private:
    static void run(const HandlerMap& handlers, const qor::incident::entry& entry)
    {
        for (const HandlerMap::entry& e : handlers) {
            if (!e.value || !e.value->wants())
                continue;
            qor::thread::mutex::lock hold(e.value->section());
            e.value->log(entry);
        }
    }

    static bool sameHandlers(const HandlerMap& a, const HandlerMap& b)
    {
        return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                          [](const HandlerMap::entry& x, const HandlerMap::entry& y) {
                              return x.key == y.key && x.value == y.value;
                          });
    }

    qor::shared_ptr<const HandlerMap> current()
    {
        std::lock_guard<qor::thread::light_mutex> hold(mPointer);
        return mHandlers;
    }

    // One change at a time.
    std::mutex mChanging;
    qor::thread::light_mutex mPointer;
    qor::shared_ptr<const HandlerMap> mHandlers;
    // The handlers the facility starts with, kept for its lifetime; `mBare` points at them while they are the
    // current map, and is null while any other map is.
    qor::shared_ptr<const HandlerMap> mBuiltIn;
    std::atomic<const HandlerMap*> mBare{nullptr};
};

Facility& facility()
{
    static Facility instance;
    return instance;
}

// The one device-report callback, and the lock around it.
struct DeviceReport
{
    qor::thread::light_mutex lock;
    qor::owned_callback<qor::string()> report;
};

DeviceReport& deviceReport()
{
    static DeviceReport instance;
    return instance;
}

// The application's clean-up of old diagnostic files, and whether it has run.
struct DiagnosticsCleanup
{
    qor::thread::light_mutex lock;
    qor::owned_callback<void(int32_t)> cleanup;
    bool started = false;
};

DiagnosticsCleanup& diagnosticsCleanup()
{
    static DiagnosticsCleanup instance;
    return instance;
}

// The report as the installed callback gives it, called outside the lock; empty without one.
qor::string deviceReportText()
{
    qor::callback<qor::string()> report;
    {
        DeviceReport& slot = deviceReport();
        std::lock_guard<qor::thread::light_mutex> hold(slot.lock);
        report = slot.report.get();
    }
    return report ? report() : qor::string();
}

// The cut at `at` moved on past the bytes that continue a UTF-8 sequence, to `end` at most: the next character's
// start. It moves past three bytes at most, the longest continuation, whatever a malformed text holds.
template <typename ByteAt>
int32_t nextCharacter(int32_t at, int32_t end, const ByteAt& byteAt)
{
    for (const int32_t cut = at; at < end && at - cut < 3 && (static_cast<unsigned char>(byteAt(at)) & 0xC0) == 0x80;)
        ++at;
    return at;
}
} // namespace

qor::string formattedEntry(const qor::incident::entry& entry)
{
    qor::string text;
    entry.format(text, false);
    text.resize(qor::array_const_ref<char>(text).trim_right().size());
    return text;
}

InMemoryLogHandler::InMemoryLogHandler()
{
    mBuffer.reserve(mMaxSize + trimBlock);
}

void InMemoryLogHandler::setMaxSize(int32_t size)
{
    qor::thread::mutex::lock hold(section());
    mMaxSize = size < 0 ? 0 : size > largestMaxSize ? largestMaxSize : size;
    // What the buffer holds at most: the maximum, then a line before the trim takes its block.
    mBuffer.reserve(mMaxSize + trimBlock);
}

int32_t InMemoryLogHandler::maxSize()
{
    qor::thread::mutex::lock hold(section());
    return mMaxSize;
}

void InMemoryLogHandler::clear()
{
    qor::thread::mutex::lock hold(section());
    empty();
}

void InMemoryLogHandler::empty() noexcept
{
    mBuffer.clear();
    mHead = 0;
    mSize = 0;
}

void InMemoryLogHandler::log(const qor::incident::entry& entry)
{
    // "~> <entry without its trailing white space>\n\n", cut to the maximum; when the text and the line would outgrow
    // the maximum by more than a block, the oldest blocks go first, as many as the line needs. Both cuts move on to
    // the next character, so that the text neither starts nor ends inside one.
    mLine.clear();
    mLine.append("~> ");
    entry.format(mLine, false);
    mLine.resize(qor::array_const_ref<char>(mLine).trim_right().size());
    mLine.append("\n\n");
    const int32_t n = nextCharacter(mLine.size() < mMaxSize ? mLine.size() : mMaxSize, mLine.size(),
                                    [this](int32_t at) { return mLine[at]; });
    const int64_t over = int64_t(n) + mSize - mMaxSize - trimBlock;
    if (over > 0) {
        // Whole blocks, so that the next lines find room; never more than the text holds.
        const int64_t blocks = (over + trimBlock - 1) / trimBlock * trimBlock;
        const int32_t dropped =
            nextCharacter(int32_t(blocks < mSize ? blocks : mSize), mSize, [this](int32_t at) { return byteAt(at); });
        const int64_t head = int64_t(mHead) + dropped;
        mHead = int32_t(head >= mBuffer.size() ? head - mBuffer.size() : head);
        mSize -= dropped;
    }
    put(qor::array_const_ref<char>(mLine.data(), n));
    // A line far beyond the usual does not keep its storage.
    if (mLine.capacity() > trimBlock)
        mLine = qor::string();
}

void InMemoryLogHandler::put(qor::array_const_ref<char> bytes)
{
    if (bytes.empty())
        return;
    const int32_t extent = mBuffer.size();
    const int64_t tail = int64_t(mHead) + mSize;
    // Where the text ends with the buffer, the buffer may grow by appending up to the maximum and a block.
    const int64_t bound = int64_t(mMaxSize) + trimBlock;
    const int64_t room = tail == extent && bound > extent ? bound : extent;
    if (int64_t(mSize) + bytes.size() > room) {
        // Only a line longer than a block gets here: the text moves to the start of a buffer that takes it.
        qor::string text = ordered();
        text.append(bytes);
        mBuffer.swap(text);
        mHead = 0;
        mSize = mBuffer.size();
        return;
    }
    int32_t first = 0;
    if (tail == extent) {
        first = int32_t(room - extent < bytes.size() ? room - extent : bytes.size());
        mBuffer.append(bytes.slice(0, first));
    } else {
        const int32_t at = int32_t(tail < extent ? tail : tail - extent);
        first = extent - at < bytes.size() ? extent - at : bytes.size();
        std::memcpy(mBuffer.data() + at, bytes.data(), size_t(first));
    }
    // The rest goes on at the buffer's start, before the head.
    std::memcpy(mBuffer.data(), bytes.data() + first, size_t(bytes.size() - first));
    mSize += bytes.size();
}

qor::string InMemoryLogHandler::ordered() const
{
    const int32_t first = mBuffer.size() - mHead < mSize ? mBuffer.size() - mHead : mSize;
    qor::string text;
    text.reserve(mSize);
    text.append(qor::array_const_ref<char>(mBuffer.data() + mHead, first));
    text.append(qor::array_const_ref<char>(mBuffer.data(), mSize - first));
    return text;
}

char InMemoryLogHandler::byteAt(int32_t offset) const
{
    const int64_t position = int64_t(mHead) + offset;
    return mBuffer[int32_t(position < mBuffer.size() ? position : position - mBuffer.size())];
}

qor::string InMemoryLogHandler::text(bool withDeviceInfo)
{
    qor::string copy;
    {
        qor::thread::mutex::lock hold(section());
        copy = ordered();
    }
    if (!withDeviceInfo)
        return copy;
    // The report logs an entry of its own, which this text does not repeat after it.
    qor::string withReport = deviceReportText();
    withReport.append(reportSeparator);
    withReport.append(copy);
    return withReport;
}

qor::string InMemoryLogHandler::take()
{
    qor::thread::mutex::lock hold(section());
    qor::string copy = ordered();
    empty();
    return copy;
}

void InMemoryLogHandler::visitWithoutSection(void (*sink)(const char* bytes, int32_t size, void* context),
                                             void* context) const noexcept
{
    // One reading of each field: a line logged meanwhile must not make the pieces reach past the buffer.
    const char* const data = mBuffer.data();
    const int32_t extent = mBuffer.size();
    const int32_t head = mHead;
    const int32_t size = mSize;
    if (data == nullptr || head < 0 || size <= 0 || head > extent || size > extent)
        return;
    const int32_t first = extent - head < size ? extent - head : size;
    sink(data + head, first, context);
    if (size > first)
        sink(data, size - first, context);
}

void CustomSinkLogHandler::log(const qor::incident::entry& entry)
{
    qor::string text;
    entry.format(text, false);
    mSink->log(text);
}

void StdoutLogHandler::setConsoleEnabled(bool on) noexcept
{
    consoleEnabled.store(on, std::memory_order_relaxed);
}

bool StdoutLogHandler::wants() const noexcept
{
    return consoleEnabled.load(std::memory_order_relaxed);
}

void StdoutLogHandler::log(const qor::incident::entry& entry)
{
    if (!wants())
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
    const auto handOn = [text](qor::incident::entry& line) {
        line.time = qor::time::unix_microseconds_now();
        line.level = qor::incident::level::info;
        line.message.assign(text);
        // The program's log hook is the facility's dispatch; test programs put their recorder there.
        qor::incident::log_hook(line);
    };
    if (inUse) {
        qor::incident::entry own;
        handOn(own);
        return;
    }
    struct Release
    {
        ~Release() { inUse = false; }
    } release;
    inUse = true;
    handOn(reused);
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
    if (const qor::shared_ptr<InMemoryLogHandler> handler = inMemoryHandler())
        handler->setMaxSize(size);
}

void setCustomSink(qor::shared_ptr<Sink> sink)
{
    if (sink)
        setHandler("custom_sink", qor::shared_ptr<LogHandler>(qor::make_shared<CustomSinkLogHandler>(std::move(sink))));
    else
        removeHandler("custom_sink");
}

void setHandler(qor::array_const_ref<char> name, qor::shared_ptr<LogHandler> handler)
{
    facility().change(name, std::move(handler), false);
}

void removeHandler(qor::array_const_ref<char> name)
{
    facility().change(name, {}, true);
}

qor::shared_ptr<LogHandler> findHandler(qor::array_const_ref<char> name)
{
    return facility().find(name);
}

qor::shared_ptr<InMemoryLogHandler> inMemoryHandler()
{
    return qor::static_pointer_cast<InMemoryLogHandler>(findHandler("in_memory"));
}

void setDeviceReport(const void* owner, qor::callback<qor::string()> report)
{
    DeviceReport& slot = deviceReport();
    std::lock_guard<qor::thread::light_mutex> hold(slot.lock);
    slot.report.set(owner, std::move(report));
}

void setSettingsReady(bool ready) noexcept
{
    settingsReady.store(ready, std::memory_order_release);
}

bool isSettingsReady() noexcept
{
    return settingsReady.load(std::memory_order_acquire);
}
void setDiagnosticsCleanup(const void* owner, qor::callback<void(int32_t days)> cleanup)
{
    DiagnosticsCleanup& slot = diagnosticsCleanup();
    std::lock_guard<qor::thread::light_mutex> hold(slot.lock);
    slot.cleanup.set(owner, std::move(cleanup));
}

void startDiagnosticsCleanup(int32_t days)
{
    // Called outside the lock, which a clean-up that logs would meet again.
    qor::callback<void(int32_t)> cleanup;
    {
        DiagnosticsCleanup& slot = diagnosticsCleanup();
        std::lock_guard<qor::thread::light_mutex> hold(slot.lock);
        if (slot.started || !slot.cleanup.get())
            return;
        slot.started = true;
        cleanup = slot.cleanup.get();
    }
    cleanup(days);
}
} // namespace Logging

// The engine's one log: named handlers that receive the engine's lines and the committed incident entries.
#pragma once

#include "core/qor_array_ref.h"
#include "core/qor_callback.h"
#include "core/qor_incident.h"
#include "core/qor_shared_ptr.h"
#include "core/qor_small_string_map.h"
#include "core/qor_string.h"
#include "core/qor_thread_mutex.h"

#include <atomic>
#include <cstdint>

namespace Logging
{
// One sink of formatted entries. The facility calls `log` and `clear` under the handler's own section, so entries
// from two threads never interleave inside one handler; the facility shares the handler with its readers.
class LogHandler
{
public:
    LogHandler() = default;
    LogHandler(const LogHandler&) = delete;
    LogHandler& operator=(const LogHandler&) = delete;
    virtual ~LogHandler() = default;

    virtual void clear() {}
    virtual void log(const qor::incident::entry& entry) = 0;
    // Whether `log` would write anything now: the facility neither enters the section of a handler that is off nor
    // has it format the entry. Any thread, without the section; `log` checks again under it.
    virtual bool wants() const noexcept { return true; }

    // Held by the facility around every call; readers of a handler's state hold it too.
    qor::thread::mutex& section() noexcept { return mSection; }

private:
    qor::thread::mutex mSection;
};

// The most recent log text, for the SDK's log interface and the application's log export; any thread, under its
// section.
class InMemoryLogHandler final : public LogHandler
{
public:
    static constexpr int32_t initialMaxSize = 1048576;
    // The largest maximum the buffer reserves: a larger one counts as this.
    static constexpr int32_t largestMaxSize = 268435456;
    // Trimming drops this many of the oldest bytes at once.
    static constexpr int32_t trimBlock = 262144;
    // What stands between the device report and the text.
    static constexpr const char* reportSeparator =
        "\n\n------------------------------------------------------------\n\n";

    InMemoryLogHandler();

    // A negative size counts as 0, one above `largestMaxSize` as that; the buffer reserves the maximum and a block.
    void setMaxSize(int32_t size);
    int32_t maxSize();
    void clear() override;
    void log(const qor::incident::entry& entry) override;
    // A copy of the text; with the device report first, and the separator after it, the report called outside the
    // section after the copy, on the engine's loop thread.
    qor::string text(bool withDeviceInfo = false);
    // The text, leaving the handler empty with its storage kept.
    qor::string take();
    // For a crash handler: hands the text's pieces, oldest first, to the sink without the section and without
    // allocating, so that it may run in a signal handler. Bytes another thread logs meanwhile may come torn.
    void visitWithoutSection(void (*sink)(const char* bytes, int32_t size, void* context),
                             void* context) const noexcept;

private:
    // Appends the bytes after the text, where the ring has room for them.
    void put(qor::array_const_ref<char> bytes);
    // The text in order, from the oldest byte.
    qor::string ordered() const;
    // The byte of the text at the offset from its oldest one.
    char byteAt(int32_t offset) const;
    // No text, the storage kept; under the section.
    void empty() noexcept;

    int32_t mMaxSize = initialMaxSize;
    // The text is a ring in the buffer: mSize bytes from mHead on, going on at the buffer's start past its end. The
    // buffer grows by appending up to the maximum and a block, then the text wraps, so that a trim moves nothing.
    qor::string mBuffer;
    int32_t mHead = 0;
    int32_t mSize = 0;
    // The line being formatted, kept for its storage.
    qor::string mLine;
};

// What the SDK installs to receive the log: one formatted entry at a time, from any thread. Shared between the SDK
// and the facility.
class Sink
{
public:
    virtual ~Sink() = default;
    virtual void log(qor::array_const_ref<char> text) = 0;
};

// Hands each formatted entry to the SDK's sink; any thread.
class CustomSinkLogHandler final : public LogHandler
{
public:
    explicit CustomSinkLogHandler(qor::shared_ptr<Sink> sink) : mSink(std::move(sink)) {}

    void log(const qor::incident::entry& entry) override;

private:
    qor::shared_ptr<Sink> mSink;
};

// Prints "~> " and the entry to standard output while the console is on; any thread.
class StdoutLogHandler final : public LogHandler
{
public:
    static void setConsoleEnabled(bool enabled) noexcept;
    void log(const qor::incident::entry& entry) override;
    bool wants() const noexcept override;
};

// Writes each entry as "~> <entry>\n\n" into numbered "TrafficLog_<pid>_<n>.txt" files in the logs folder while the
// settings are ready and traffic logging is on. A file begins with the device's description between separators, once
// that is known, and the "Device non-context info" entry with the engine's folders and a separator; the next number
// begins when the entries written reach the limit or the file is gone. Any thread, under its section; reads no
// settings itself, only what the context publishes through `setSettingsReady` and `setFileLogging`. Owned by the
// facility under "Windows_to_file".
class DesktopLogHandler final : public LogHandler
{
public:
    DesktopLogHandler();
    ~DesktopLogHandler() override;

    void log(const qor::incident::entry& entry) override;
    bool wants() const noexcept override;
    // Opens the file of the next number, emptied, with its header, and asks once per process for the clean-up of old
    // diagnostic files; false when it cannot be opened, the current file kept. Under the section.
    bool openNextLogFile();
    // The device's description between separators, when the context has published one; always false. Under the
    // section.
    bool writeDeviceInfo();

private:
    // Hands the bytes to the file; a failed write is not reported.
    void write(qor::array_const_ref<char> bytes);

    class Writer;
    Writer* mWriter = nullptr;
    // The native path of the current file, the number of the last file opened, whether the device's description is
    // in the current file, and the bytes of entries written to it.
    qor::string mPath;
    int32_t mFileNumber = 0;
    bool mDeviceInfoWritten = false;
    int32_t mBytesWritten = 0;
};

// "TrafficLog_<process id>_<number>.txt": the name of the traffic-log file of the number.
qor::string trafficLogFileName(int32_t number);

// The entry as the handlers print it, without its trailing white space.
qor::string formattedEntry(const qor::incident::entry& entry);

// One engine line: an Info entry of the general domain, handed to the log hook (the handlers) only; no incident
// consumer sees it.
void log(qor::array_const_ref<char> text);
// A committed incident entry to every handler in name order, while logging is on; "Request Only" entries never.
void dispatch(const qor::incident::entry& entry);
void setEnabled(bool enabled) noexcept;
bool isEnabled() noexcept;
// The in-memory handler's maximum, in bytes; nothing while "in_memory" holds no handler.
void setMaxLogSize(int32_t size);
// Installs the sink under "custom_sink", replacing an earlier one; null removes that name.
void setCustomSink(qor::shared_ptr<Sink> sink);
// The registry of handlers by name. `setHandler` puts the handler under the name in place of the one there (a null
// one leaves the name holding no handler), `removeHandler` drops the name if it is there. `findHandler` gives the
// name's handler, null when it holds none, and raises "this->find(key)" for a name that is not registered.
void setHandler(qor::array_const_ref<char> name, qor::shared_ptr<LogHandler> handler);
void removeHandler(qor::array_const_ref<char> name);
qor::shared_ptr<LogHandler> findHandler(qor::array_const_ref<char> name);
// The handler under "in_memory", as `findHandler` gives it.
qor::shared_ptr<InMemoryLogHandler> inMemoryHandler();
// The device-information report that the in-memory text starts with when asked for it: the engine context installs
// its collector when it is made and takes it away when it goes, with an empty callback from the same owner, so that an
// older owner's leaving keeps a newer one's. Without one the report is empty. Any thread.
void setDeviceReport(const void* owner, qor::callback<qor::string()> report);

// Set by the engine context once its settings store has loaded, cleared first thing when it goes: the file handler
// reads only this and the file-logging state, never the context.
void setSettingsReady(bool ready) noexcept;
bool isSettingsReady() noexcept;
// What the file handler obeys, as the engine context publishes it on its thread.
struct FileLogging
{
    // "sipTrafficLogging".
    bool on = false;
    // "maxApplicationLogSize", in bytes: a file takes no more entries once they reach it.
    int32_t maxSize = 0;
    // The native path of the folder of the traffic-log files.
    qor::string folder;
    // The device's description, one "name: value" line each; empty while it is not known.
    qor::string deviceInfo;
    // The engine's folders by name, the attributes of the "Device non-context info" entry.
    qor::small_string_map<> folders;
};
void setFileLogging(FileLogging settings);

// The clean-up of old diagnostic files, with a retention in days, that the application installs: called once per
// process, from the thread that opened the first traffic-log file, by `startDiagnosticsCleanup`. An empty callback
// from the same owner takes it away. Any thread.
void setDiagnosticsCleanup(const void* owner, qor::callback<void(int32_t days)> cleanup);
// The first request that finds a clean-up installed runs it; every later one does nothing.
void startDiagnosticsCleanup(int32_t days);
} // namespace Logging

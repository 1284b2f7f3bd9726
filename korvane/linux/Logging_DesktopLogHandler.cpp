#include "Logging/Logging_Facility.h"

#include "core/qor_auto_ptr.h"
#include "core/qor_format.h"
#include "core/qor_time_platform.h"
#include "files/qor_filesystem2_platform.h"

#include <climits>
#include <mutex>
#include <unistd.h>

namespace Logging
{
namespace
{
namespace file = qor::filesystem2::file;

// What stands around the device's description and after the folders.
constexpr const char* separator = InMemoryLogHandler::reportSeparator;

std::atomic<bool> fileLogging{false};
std::atomic<int32_t> fileLimit{0};

// The texts the context last published; the switch and the limit, read with every entry, are the atomics above.
struct Published
{
    std::mutex lock;
    qor::string folder;
    qor::string deviceInfo;
    qor::small_string_map<> folders;
};

Published& published()
{
    static Published texts;
    return texts;
}
} // namespace

// The byte writer on the open file, which it owns.
class DesktopLogHandler::Writer
{
public:
    explicit Writer(qor::auto_generic_handle&& handle) : mOut(std::move(handle)) {}

    void write(qor::array_const_ref<char> bytes)
    {
        mOut.write(
            qor::array_const_ref<unsigned char>(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()));
    }

private:
    file::serializer_ mOut;
};

qor::string trafficLogFileName(int32_t number)
{
    return qor::formatted("%{}_%{}_%{}.txt", "TrafficLog", int64_t(::getpid()), number);
}

DesktopLogHandler::DesktopLogHandler() = default;

DesktopLogHandler::~DesktopLogHandler()
{
    delete mWriter;
}

bool DesktopLogHandler::wants() const noexcept
{
    return isSettingsReady() && fileLogging.load(std::memory_order_acquire);
}

void DesktopLogHandler::log(const qor::incident::entry& entry)
{
    if (!wants())
        return;
    // The current file takes entries until they reach the limit, compared as the setting's signed 32-bit number; a
    // file that is gone or was replaced by something else is not recreated.
    const bool current = mWriter && qor::filesystem2::get_entry_type(mPath) == qor::filesystem2::entry_type::file;
    if (!(current && mBytesWritten < fileLimit.load(std::memory_order_acquire)) && !openNextLogFile())
        return;
    if (!mDeviceInfoWritten)
        writeDeviceInfo();
    const qor::string paragraph = qor::formatted("~> %{}\n\n", formattedEntry(entry));
    const int64_t written = int64_t(mBytesWritten) + paragraph.size();
    mBytesWritten = written > INT32_MAX ? INT32_MAX : int32_t(written);
    write(paragraph);
}

bool DesktopLogHandler::openNextLogFile()
{
    mBytesWritten = 0;
    mDeviceInfoWritten = false;
    ++mFileNumber;
    qor::string folder;
    {
        Published& texts = published();
        std::lock_guard<std::mutex> hold(texts.lock);
        folder = texts.folder;
    }
    if (folder.empty())
        return false;
    qor::string path = qor::formatted("%{}/%{}", folder, trafficLogFileName(mFileNumber));
    // Created mode 0600 or emptied; others opened here may read and write it meanwhile.
    file::open_result::value opened = file::open_result::success;
    qor::auto_generic_handle handle = file::open(path,
                                                 file::mode::create_always | file::mode::read | file::mode::write |
                                                     file::mode::share_read | file::mode::share_write,
                                                 &opened);
    if (!handle)
        return false;
    delete mWriter;
    mWriter = new Writer(std::move(handle));
    mPath = std::move(path);
    writeDeviceInfo();

    qor::incident::entry folders;
    folders.time = qor::time::unix_microseconds_now();
    folders.level = qor::incident::level::info;
    folders.message.assign("Device non-context info");
    {
        Published& texts = published();
        std::lock_guard<std::mutex> hold(texts.lock);
        folders.attributes = texts.folders;
    }
    qor::string header;
    folders.format(header, true);
    header.append(separator);
    write(header);
    startDiagnosticsCleanup(5);
    return true;
}

bool DesktopLogHandler::writeDeviceInfo()
{
    qor::string block;
    {
        Published& texts = published();
        std::lock_guard<std::mutex> hold(texts.lock);
        if (texts.deviceInfo.empty())
            return false;
        block = qor::formatted("%{}%{}%{}", separator, texts.deviceInfo, separator);
    }
    write(block);
    mDeviceInfoWritten = true;
    return false;
}

void DesktopLogHandler::write(qor::array_const_ref<char> bytes)
{
    try {
        mWriter->write(bytes);
    } catch (...) {
        // A full disk or a removed folder: the entry is lost, and the next one finds the file gone or tries again.
    }
}

void setFileLogging(FileLogging settings)
{
    {
        Published& texts = published();
        std::lock_guard<std::mutex> hold(texts.lock);
        texts.folder = std::move(settings.folder);
        texts.deviceInfo = std::move(settings.deviceInfo);
        texts.folders = std::move(settings.folders);
    }
    fileLimit.store(settings.maxSize, std::memory_order_release);
    fileLogging.store(settings.on, std::memory_order_release);
}
} // namespace Logging

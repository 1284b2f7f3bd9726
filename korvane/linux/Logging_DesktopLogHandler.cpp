#include "Logging/Logging_Facility.h"

#include "core/qor_auto_ptr.h"
#include "core/qor_format.h"
#include "files/qor_filesystem2_platform.h"

#include <mutex>

namespace Logging
{
namespace
{
std::atomic<bool> fileLogging{false};

// The file and its limit as the context last set them.
struct FileSettings
{
    std::mutex lock;
    qor::string file;
    int64_t maxSize = 0;
};

FileSettings& fileSettings()
{
    static FileSettings settings;
    return settings;
}
} // namespace

// Appends to one file and keeps it within its limit; used under the handler's section.
class DesktopLogHandler::Writer
{
public:
    void write(qor::array_const_ref<char> text)
    {
        int64_t maxSize = 0;
        {
            FileSettings& settings = fileSettings();
            std::lock_guard<std::mutex> hold(settings.lock);
            if (settings.file != mPath) {
                mHandle.reset();
                mPath = settings.file;
            }
            maxSize = settings.maxSize;
        }
        if (mPath.empty() || maxSize <= 0)
            return;
        if (text.size() > maxSize)
            text = text.slice(0, int32_t(maxSize));
        namespace file = qor::filesystem2::file;
        if (!mHandle)
            mWritten = file::size_of(mPath).size;
        if (mWritten > 0 && mWritten + text.size() > maxSize) {
            mHandle.reset();
            qor::filesystem2::transfer_result::value moved = qor::filesystem2::transfer_result::success;
            qor::filesystem2::rename_unflushed(mPath, qor::formatted("%{}.1", mPath), &moved);
            mWritten = 0;
        }
        if (!mHandle) {
            file::open_result::value opened = file::open_result::success;
            mHandle = file::open(mPath, file::mode::open_always | file::mode::write | file::mode::share_read, &opened);
            if (!mHandle)
                return;
            mWritten = file::seek_from_end(mHandle.get(), 0);
        }
        try {
            file::write(mHandle.get(), text.data(), text.size());
            mWritten += text.size();
        } catch (...) {
            // A full disk or a removed folder: the next entry opens the file again.
            mHandle.reset();
        }
    }

private:
    qor::string mPath;
    qor::auto_generic_handle mHandle;
    int64_t mWritten = 0;
};

DesktopLogHandler::DesktopLogHandler() : mWriter(new Writer) {}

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
    mWriter->write(qor::formatted("~> %{}\n\n", formattedEntry(entry)));
}

void setFileLogging(bool on, int64_t maxFileSize, qor::array_const_ref<char> file)
{
    FileSettings& settings = fileSettings();
    {
        std::lock_guard<std::mutex> hold(settings.lock);
        settings.file.assign(file);
        settings.maxSize = maxFileSize;
    }
    fileLogging.store(on, std::memory_order_release);
}
} // namespace Logging

/*
 * Opens the target file, builds a mixing recorder over it and attaches a monitor that passes the
 * voice unit's blocks on. The recorder pointer doubles as the recording flag: it is set only after
 * the steps that can fail, and before the monitor is attached, because the monitor dereferences it
 * unchecked. Stopping takes the steps back and does nothing when no recording runs.
 */
#include "Bridge/Rtp_Bridge_ControllerWithRecording.h"

#include "Call/Call_Repository.h"
#include "files/qor_filesystem2_common.h"
#include "files/qor_filesystem2_path.h"
#include "files/qor_filesystem2_platform.h"

#include <utility>

namespace Rtp::Bridge
{
namespace
{
namespace fs = qor::filesystem2;

constexpr int32_t createAnew = fs::file::mode::create_always | fs::file::mode::read | fs::file::mode::write |
                               fs::file::mode::share_read | fs::file::mode::share_write;
} // namespace

ControllerWithRecording::~ControllerWithRecording() = default;

bool ControllerWithRecording::startRecording(qor::array_const_ref<char> path, qor::array_const_ref<char> format,
                                             int32_t extra)
{
    if (mRecorder || !canStartRecording(path, format, extra) || mController.callRepository().hasLiveCall())
        return false;
    fs::path file;
    file.parse_utf8(path);
    fs::create_folders_result::value folders = fs::create_folders_result::success;
    fs::create_parent_folders(file, &folders);
    if (folders != fs::create_folders_result::success)
        return false;
    fs::file::open_result::value opened = fs::file::open_result::success;
    qor::auto_generic_handle handle = fs::file::open(file.to_native(), createAnew, &opened);
    if (!handle)
        return false;
    mFile = std::move(handle);
    qor::auto_ptr<Recorder::MixingController> recorder;
    try {
        recorder = Recorder::MixingController::create(
            false, qor::auto_ptr<qor::serializer>(new fs::file::serializer_(mFile)), format, mController.settings());
    } catch (const qor::exception&) {
        // The file's header could not be written.
    }
    if (!recorder) {
        // Lets the handle go again, so that a refused start leaves the controller as idle as
        // before and the next start can try anew.
        mFile.reset();
        return false;
    }
    mRecorder = std::move(recorder);
    mController.reevaluate();
    mRecorder->start();
    attachRecorder(mMonitor);
    return true;
}

void ControllerWithRecording::stopRecording()
{
    if (!mRecorder)
        return;
    // The monitor leaves first, since a block arriving after the reset would reach a null
    // recorder. The recorder then goes before the file that its serializer writes to.
    detachRecorder(mMonitor);
    mRecorder->stop();
    mRecorder.reset();
    mFile.reset();
    mController.reevaluate();
}

int64_t ControllerWithRecording::recordedMilliseconds() const
{
    const Recorder::Output* output = mRecorder ? mRecorder->output() : nullptr;
    if (!output)
        return 0;
    // A rate of 48000 gives 48, so 96000 written frames are 2000 ms; a rate below 1000 gives 0,
    // which is caught before the division.
    const int32_t perMillisecond = output->sampleRate() / 1000;
    return perMillisecond == 0 ? 0 : mRecorder->writtenFrames() / perMillisecond;
}
} // namespace Rtp::Bridge

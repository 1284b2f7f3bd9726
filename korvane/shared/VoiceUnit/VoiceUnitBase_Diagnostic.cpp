#include "VoiceUnit/VoiceUnitBase.h"

#include "AudioFiles/AudioFiles_Wav.h"
#include "PreferenceKeys/PreferenceKeys_KeysBase.h"
#include "Softphone/Softphone_Engine.h"
#include "Softphone/Softphone_Folders.h"
#include "core/qor_convert_platform.h"
#include "core/qor_exception.h"
#include "core/qor_format.h"
#include "core/qor_incident.h"
#include "core/qor_location.h"
#include "core/qor_time.h"
#include "files/qor_filesystem2_common.h"
#include "files/qor_filesystem2_platform.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>
#include <string_view>
#include <type_traits>
#include <utility>

namespace
{
namespace fs = qor::filesystem2;

// Seconds of samples per file when no setting gives a usable count.
constexpr int64_t defaultSavePeriodSeconds = 60;
// Statistics records kept for one CSV file.
constexpr size_t bnaRecordReserve = 720'000;

void debug(const char* message)
{
    if (qor::incident::hidden::log log = qor::incident::log_debug(QOR_LOCATION); log.entry)
        log.message(qor::array_const_ref<char>(message));
}

void debugWithId(const char* message, const qor::string& id)
{
    if (qor::incident::hidden::log log = qor::incident::log_debug(QOR_LOCATION); log.entry)
        log.message(qor::array_const_ref<char>(message)).attribute("id", id);
}

// "<folder name>_<track name>" in the caller's buffer, without allocating: an I/O thread looks keys up.
std::string_view composeKey(char (&buffer)[128], const qor::string& folderName, const char* name) noexcept
{
    const size_t folder = std::min(size_t(folderName.size()), sizeof(buffer) - 1);
    std::memcpy(buffer, folderName.data(), folder);
    size_t length = folder;
    buffer[length++] = '_';
    for (const char* c = name; *c && length < sizeof(buffer); ++c)
        buffer[length++] = *c;
    return std::string_view(buffer, length);
}

std::string keyOf(const qor::string& folderName, const qor::string& name)
{
    std::string key(folderName.data(), size_t(folderName.size()));
    key.push_back('_');
    key.append(name.data(), size_t(name.size()));
    return key;
}

fs::path below(const fs::path& folder, const qor::string& name)
{
    qor::wstring component;
    qor::convert::append_utf8_as_utf16(component, name);
    return folder / component;
}

// A new file of mode 0600 at the path, left empty for the writer that opens it next.
bool createPrivateFile(const qor::string& native)
{
    fs::file::open_result::value result = fs::file::open_result::success;
    return bool(fs::file::open(native, fs::file::mode::create_always | fs::file::mode::write, &result));
}

const char* writerResultText(int32_t result) noexcept
{
    switch (result) {
    case 0:
        return "No error";
    case 1:
        return "Error when initialising file";
    case 2:
        return "No data written";
    case 3:
        return "Write error";
    default:
        return "Other error";
    }
}

template <typename T>
int32_t writeWav(const char* path, const T* samples, int32_t rate, uint64_t count, int32_t channels)
{
    if constexpr (std::is_same_v<T, float>)
        return writeWavF32(path, samples, rate, count, channels);
    else
        return writeWavS16(path, samples, rate, count, channels);
}
} // namespace

template <typename T>
VoiceUnitBase::DataRecorder<T>::DataRecorder(qor::string name, fs::path folder, int32_t period, bool periodic)
    : mName(std::move(name)), mFolder(std::move(folder)), mPeriod(period), mPeriodic(periodic)
{
}

template <typename T>
VoiceUnitBase::DataRecorder<T>::~DataRecorder()
{
    endJob();
}

template <typename T>
void VoiceUnitBase::DataRecorder<T>::endJob()
{
    stopJob();
    if (!mThread.is_null())
        std::exchange(mThread, qor::thread::thread_handle()).join();
}

template <typename T>
bool VoiceUnitBase::DataRecorder<T>::reserve(size_t elements, bool touch) noexcept
{
    try {
        mBuffer.reserve(elements);
        if (touch) {
            mBuffer.resize(elements);
            mBuffer.clear();
        }
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

template <typename T>
void VoiceUnitBase::DataRecorder<T>::startJob()
{
    debug("VoiceUnitBase::DataRecorder::startJob");
    // A job that was stopped has written out before it starts again.
    if (!mThread.is_null()) {
        stopJob();
        std::exchange(mThread, qor::thread::thread_handle()).join();
    }
    {
        const std::lock_guard<std::mutex> hold(mLock);
        mRunning = true;
        mFinished = false;
    }
    mThread = qor::thread::begin(qor::thread::try_begin([this] {
                                     nameDiagnosticThread();
                                     saveJob();
                                 }),
                                 QOR_LOCATION);
}

template <typename T>
void VoiceUnitBase::DataRecorder<T>::stopJob()
{
    debug("VoiceUnitBase::DataRecorder::stopJob");
    {
        const std::lock_guard<std::mutex> hold(mLock);
        if (!mRunning)
            return;
        mRunning = false;
    }
    mWake.notify_all();
}

template <typename T>
bool VoiceUnitBase::DataRecorder<T>::isFinished()
{
    const std::lock_guard<std::mutex> hold(mLock);
    return mFinished;
}

template <typename T>
void VoiceUnitBase::DataRecorder<T>::add(const T* elements, int32_t count)
{
    bool due = false;
    {
        const std::lock_guard<std::mutex> hold(mLock);
        if (!mRunning)
            return;
        mBuffer.insert(mBuffer.end(), elements, elements + count);
        due = mPeriodic && mBuffer.size() > size_t(mPeriod);
    }
    // The saving thread waits for more than a period or the stop; waking it for less only costs the I/O thread.
    if (due)
        mWake.notify_all();
}

template <typename T>
void VoiceUnitBase::DataRecorder<T>::saveJob()
{
    std::unique_lock<std::mutex> hold(mLock);
    while (mRunning || !mBuffer.empty()) {
        if (mRunning) {
            mWake.wait(hold, [this] { return !mRunning || (mPeriodic && mBuffer.size() > size_t(mPeriod)); });
        }
        mCopying = true;
        size_t n = mBuffer.size();
        if (mRunning)
            n = size_t(mPeriod);
        if (n == 0) {
            mCopying = false;
            continue;
        }
        if (qor::incident::hidden::log log = qor::incident::log_debug(QOR_LOCATION); log.entry)
            log.message("VoiceUnitBase::DataRecorder::saveJob")
                .attribute("id", mName)
                .attribute("Data size to save", int64_t(n));
        std::vector<T> taken;
        try {
            taken.assign(mBuffer.begin(), mBuffer.begin() + ptrdiff_t(n));
        } catch (const std::bad_alloc&) {
            if (qor::incident::hidden::log log = qor::incident::log_error(QOR_LOCATION); log.entry)
                log.message(
                       "VoiceUnitBase::DataRecorder::saveJob mostlikely not enought space to allocate buffer, data "
                       "will be discarded")
                    .attribute("id", mName);
            mBuffer.erase(mBuffer.begin(), mBuffer.begin() + ptrdiff_t(n));
            mCopying = false;
            continue;
        }
        mBuffer.erase(mBuffer.begin(), mBuffer.begin() + ptrdiff_t(n));
        mCopying = false;
        hold.unlock();
        saveData(std::move(taken));
        hold.lock();
    }
    mBuffer.clear();
    mFinished = true;
}

template <typename T>
int32_t VoiceUnitBase::AudioRecorder<T>::periodFor(qor::array_const_ref<char> seconds, int32_t sampleRate,
                                                   int32_t channels) noexcept
{
    // Only a positive whole number counts; anything else would make the saving thread spin on empty periods.
    int64_t value = 0;
    bool whole = !seconds.empty() && seconds.size() <= 18;
    for (char c : seconds)
        if (c < '0' || c > '9')
            whole = false;
        else if (whole)
            value = value * 10 + (c - '0');
    if (!whole || value <= 0)
        value = defaultSavePeriodSeconds;
    int64_t samples = value * int64_t(std::max(sampleRate, 1)) * int64_t(std::max(channels, 1));
    if (samples > std::numeric_limits<int32_t>::max())
        samples = defaultSavePeriodSeconds * int64_t(std::max(sampleRate, 1)) * int64_t(std::max(channels, 1));
    return int32_t(std::min<int64_t>(samples, std::numeric_limits<int32_t>::max()));
}

namespace
{
qor::string savePeriodSetting()
{
    Softphone::Engine* engine = Softphone::Engine::current();
    PreferenceKeys::Keys* keys = engine ? engine->getPreferenceKeys() : nullptr;
    if (!keys)
        return qor::string("60");
    return qor::string(keys->diagnosticRecSavePeriodInSec.getString());
}
} // namespace

template <typename T>
VoiceUnitBase::AudioRecorder<T>::AudioRecorder(int32_t sampleRate, int32_t channels, qor::string name, fs::path folder)
    : DataRecorder<T>(std::move(name), std::move(folder), periodFor(savePeriodSetting(), sampleRate, channels), true),
      IAudioRecorder(sampleRate, channels)
{
    // Touched on the loop thread, so that the I/O threads' first period takes no page faults.
    mEnabled = this->reserve(size_t(this->mPeriod), true);
    if (!mEnabled)
        if (qor::incident::hidden::log log = qor::incident::log_error(QOR_LOCATION); log.entry)
            log.message("VoiceUnitBase::AudioRecorder not enought space to allocate buffer")
                .attribute("id", this->mName);
}

template <typename T>
VoiceUnitBase::AudioRecorder<T>::~AudioRecorder()
{
    this->endJob();
}

template <typename T>
void VoiceUnitBase::AudioRecorder<T>::startJob()
{
    if (mEnabled)
        DataRecorder<T>::startJob();
}

template <typename T>
void VoiceUnitBase::AudioRecorder<T>::addData(const void* samples, int32_t frames)
{
    if (this->mCopying.load(std::memory_order_acquire) || frames <= 0)
        return;
    this->add(static_cast<const T*>(samples), frames * mChannelCount);
}

template <typename T>
void VoiceUnitBase::AudioRecorder<T>::saveData(std::vector<T>&& samples)
{
    debugWithId("VoiceUnitBase::AudioRecorder::saveData", this->mName);
    const qor::string file =
        qor::formatted("Track_%{}_%{}-%{}.wav", VoiceUnitBase::timestampText(), mSaveCounter, this->mName);
    const fs::path path = below(this->mFolder, file);
    fs::create_folders_result::value folders = fs::create_folders_result::success;
    fs::create_folders(this->mFolder, &folders);
    const qor::string native = path.to_native();
    int32_t result = 1;
    if (createPrivateFile(native))
        result = writeWav(native.c_str(), samples.data(), mSampleRate, uint64_t(samples.size()), mChannelCount);
    ++mSaveCounter;
    if (qor::incident::hidden::log log = qor::incident::log_debug(QOR_LOCATION); log.entry)
        log.message("VoiceUnitBase::AudioRecorder::saveData saving finished")
            .attribute("result", writerResultText(result))
            .attribute("id", this->mName)
            .attribute("path", native);
}

VoiceUnitBase::BnaRecorder::BnaRecorder(qor::string name, fs::path folder)
    : DataRecorder<BnaRecord>(std::move(name), std::move(folder), 0, false)
{
    // Made on an I/O thread at its first record: reserved only.
    reserve(bnaRecordReserve, false);
}

VoiceUnitBase::BnaRecorder::~BnaRecorder()
{
    endJob();
}

void VoiceUnitBase::BnaRecorder::saveData(std::vector<BnaRecord>&& records)
{
    const qor::string file = qor::formatted("BNS_%{}_%{}.csv", VoiceUnitBase::timestampText(), mName);
    fs::create_folders_result::value folders = fs::create_folders_result::success;
    fs::create_folders(mFolder, &folders);
    fs::file::open_result::value opened = fs::file::open_result::success;
    qor::auto_generic_handle handle = fs::file::open(below(mFolder, file).to_native(),
                                                     fs::file::mode::create_always | fs::file::mode::write, &opened);
    if (!handle) {
        debug("VoiceUnitBase::BnaRecorder::saveData cannot open the file");
        return;
    }
    qor::string text("PROBABILITY,FACTOR,ENERGY1,SAMPLE_RATE,DIFFERS_COUNT,TOTAL_COUNT\n");
    for (const BnaRecord& record : records)
        qor::format_append(text, "%{},%{},%{},%{},%{},%{}\n", record.probability, record.factor, record.energy,
                           record.sampleRate, record.differing, record.total);
    fs::file::serializer_ out(std::move(handle));
    try {
        out.write(
            qor::array_const_ref<unsigned char>(reinterpret_cast<const unsigned char*>(text.data()), text.size()));
    } catch (const qor::exception&) {
        debug("VoiceUnitBase::BnaRecorder::saveData cannot open the file");
    }
}

template class VoiceUnitBase::DataRecorder<short>;
template class VoiceUnitBase::DataRecorder<float>;
template class VoiceUnitBase::DataRecorder<VoiceUnitBase::BnaRecord>;
template class VoiceUnitBase::AudioRecorder<short>;
template class VoiceUnitBase::AudioRecorder<float>;

void VoiceUnitBase::AecDiagnosticSink::record(qor::array_const_ref<int16_t> samples, const char* name)
{
    mUnit.recordDiagnostic(mUnit.config(Direction::Capture), samples.data(), samples.size(), name);
}

void VoiceUnitBase::AecDiagnosticSink::speakerBlock(qor::array_const_ref<int16_t> samples)
{
    record(samples, "AEC_SP");
}

void VoiceUnitBase::AecDiagnosticSink::noisyMikeBlock(qor::array_const_ref<int16_t> samples)
{
    record(samples, "AEC_NM");
}

void VoiceUnitBase::AecDiagnosticSink::cleanMikeBlock(qor::array_const_ref<int16_t> samples)
{
    record(samples, "AEC_CM");
}

void VoiceUnitBase::AecDiagnosticSink::outputBlock(qor::array_const_ref<int16_t> samples)
{
    record(samples, "AEC_OM");
}

fs::path VoiceUnitBase::diagnosticDataFolder()
{
    Softphone::Engine* engine = Softphone::Engine::current();
    const qor::array_const_ref<char> id =
        engine ? qor::array_const_ref<char>(engine->getApplicationId()) : qor::array_const_ref<char>();
    return Softphone::Folders::troubleshoot(id) / u"DiagnosticData";
}

qor::string VoiceUnitBase::timestampText()
{
    const qor::time::parts now = qor::time::parts::now_utc();
    return qor::formatted("%{}%{02d}%{02d}_%{02d}%{02d}%{02d}", now.year, now.month, now.day, now.hour, now.minute,
                          now.second);
}

qor::array<VoiceUnitBase::TrackInfo> VoiceUnitBase::captureTracks() const
{
    const DeviceConfig& capture = config(Direction::Capture);
    const auto device = int32_t(capture.DeviceSampleRate);
    const auto sent =
        int32_t(enhancementsActive(capture) ? systemConfig().InternalSampleRate.load() : capture.SampleRate);
    qor::array<TrackInfo> tracks;
    for (const char* name : {"AEC_CM", "AEC_NM", "AEC_OM", "AEC_SP"})
        tracks.push_back({qor::string(name), 1, 16000, 16});
    tracks.push_back({qor::string("C0"), 1, device, 16});
    tracks.push_back({qor::string("C1"), 1, device, 16});
    tracks.push_back({qor::string("C3"), 1, sent, 16});
    return tracks;
}

qor::array<VoiceUnitBase::TrackInfo> VoiceUnitBase::renderTracks() const
{
    const DeviceConfig& render = config(Direction::Render);
    const auto device = int32_t(render.DeviceSampleRate);
    qor::array<TrackInfo> tracks;
    tracks.push_back({qor::string("R0"), 1, device, 16});
    tracks.push_back({qor::string("R2"), 1, device, 16});
    tracks.push_back({qor::string("R4"), render.ChannelCount, device, 16});
    return tracks;
}

void VoiceUnitBase::initializeDiagnostic()
{
    debug("VoiceUnitBase::initializeDiagnostic");
    mDiagnosticFolderName = timestampText();
    mDiagnosticFolder = below(diagnosticDataFolder(), mDiagnosticFolderName);
    if (fs::get_entry_type(mDiagnosticFolder.to_native()) != fs::entry_type::folder) {
        fs::create_folders_result::value made = fs::create_folders_result::success;
        fs::create_folders(mDiagnosticFolder, &made);
    }
    for (Direction direction : {Direction::Capture, Direction::Render}) {
        DeviceConfig& setup = config(direction);
        std::erase_if(setup.AudioTable, [](auto& entry) { return entry.second->isFinished(); });
        std::erase_if(setup.BnaTable, [](auto& entry) { return entry.second->isFinished(); });
        for (const TrackInfo& track : direction == Direction::Capture ? captureTracks() : renderTracks()) {
            std::string key = keyOf(mDiagnosticFolderName, track.name);
            if (setup.AudioTable.count(key) != 0)
                continue;
            qor::auto_ptr<IAudioRecorder> recorder;
            if (track.bitsPerSample == 32)
                recorder.reset(
                    new AudioRecorder<float>(track.sampleRate, track.channels, track.name, mDiagnosticFolder));
            else
                recorder.reset(
                    new AudioRecorder<short>(track.sampleRate, track.channels, track.name, mDiagnosticFolder));
            recorder->startJob();
            setup.AudioTable[std::move(key)] = std::move(recorder);
        }
    }
    mDiagnosticsActive = true;
}

void VoiceUnitBase::finishDiagnostic()
{
    debug("VoiceUnitBase::finishDiagnostic");
    for (Direction direction : {Direction::Capture, Direction::Render}) {
        DeviceConfig& setup = config(direction);
        for (auto& entry : setup.AudioTable)
            entry.second->stopJob();
        for (auto& entry : setup.BnaTable)
            entry.second->stopJob();
    }
    mDiagnosticsActive = false;
}

void VoiceUnitBase::updateDiagnostic()
{
    if (mMode == AudioMode::Call) {
        if (systemConfig().AudioDebug && !mDiagnosticsActive)
            initializeDiagnostic();
    } else if (mDiagnosticsActive) {
        finishDiagnostic();
    }
}

int32_t VoiceUnitBase::recordDiagnostic(DeviceConfig& config, const void* samples, int32_t count, const char* name)
{
    if (!systemConfig().AudioDebug || mMode != AudioMode::Call || count <= 0 || mDiagnosticFolder.empty())
        return count;
    char buffer[128];
    const auto found = config.AudioTable.find(composeKey(buffer, mDiagnosticFolderName, name));
    if (found != config.AudioTable.end())
        found->second->addData(samples, count);
    return count;
}

void VoiceUnitBase::addBnaRecord(DeviceConfig& config, const BnaRecord& record, const char* name)
{
    if (!systemConfig().AudioDebug || mMode != AudioMode::Call || mDiagnosticFolder.empty())
        return;
    char buffer[128];
    const std::string_view key = composeKey(buffer, mDiagnosticFolderName, name);
    auto found = config.BnaTable.find(key);
    if (found == config.BnaTable.end()) {
        qor::auto_ptr<BnaRecorder> recorder(new BnaRecorder(qor::string(name), mDiagnosticFolder));
        recorder->startJob();
        found = config.BnaTable.emplace(std::string(key), std::move(recorder)).first;
    }
    found->second->record(record);
}

/*
 * Supplies the behaviour that calls share and the defaults of those that support less: the default
 * actions refuse by returning false, and the default environment answers with nothing. The
 * recorder is built on the first start of a recording, published through an atomic pointer for the
 * monitor methods, and deleted with the call. Automatic answering keeps a wall-clock deadline
 * beside a delayed message and checks the one when the other arrives. Holding with music picks a
 * tone source and leaves the hold itself to the virtual method.
 */
#include "Call/Call_Base.h"
#include "Account/Registrator_Account.h"

#include "Call/Call_GroupBase.h"
#include "EventHistory/EventHistory_Event.h"
#include "EventHistory/EventHistory_EventProcessor.h"
#include "EventHistory/EventHistory_StreamParty.h"
#include "PreferenceKeys/PreferenceKeys_TextForm.h"
#include "Tones/Recorder_Controller.h"
#include "Tones/ToneGenerator_Base.h"
#include "core/qor_integer_text.h"
#include "core/qor_time_platform.h"
#include "sipua/Sip_Settings.h"

#include <algorithm>
#include <filesystem>
#include <string>
#include <system_error>

namespace Call
{
namespace
{
int64_t unixSecondsNow() noexcept
{
    return qor::time::unix_seconds_now();
}

// The processor of calls whose engine has none (and of calls no repository holds yet); it keeps no state.
Softphone::EventHistory::EventProcessor& ownEventProcessor()
{
    // Built on first use and shared by the calls that fall back to it.
    static Softphone::EventHistory::EventProcessor processor;
    return processor;
}
} // namespace

bool Environment::isOnText(qor::array_const_ref<char> text) noexcept
{
    return PreferenceKeys::TextForm<bool>::fromText(text);
}

bool Environment::isOn(qor::array_const_ref<char> name)
{
    return isOnText(preference(name));
}

int32_t Environment::integer(qor::array_const_ref<char> name, int32_t fallback)
{
    int32_t out = 0;
    // Text that does not parse as a 32-bit integer gives the fallback, so a mistyped preference
    // acts like an unset one.
    return qor::parse_int32(out, preference(name)) ? out : fallback;
}

qor::auto_ptr<::Sip::UriParts> Environment::targetAddress(qor::array_const_ref<char>,
                                                          const Softphone::EventHistory::CallEvent&)
{
    return {};
}

bool Environment::networkView(qor::array_const_ref<char>, const Rtp::HintAddresses::SignallingChannel&, NetworkView&)
{
    return false;
}

qor::auto_ptr<ToneGenerator::Base> Environment::ringBackTone(qor::array_const_ref<char>, int32_t)
{
    return {};
}

Softphone::EventHistory::EventProcessor& Environment::eventProcessor()
{
    return ownEventProcessor();
}

void Base::processCallResult(int32_t result, qor::array_const_ref<char> errorCode)
{
    // A call without an event has nothing to record the result on, so the result is dropped.
    const CallEventPointer& own = event();
    if (!own)
        return;
    Softphone::EventHistory::EventProcessor& processor =
        mEnvironment ? mEnvironment->eventProcessor() : ownEventProcessor();
    processor.processCallResult(*own, result, errorCode);
}

Base::Base() = default;

Base::~Base()
{
    // The pointer is emptied before the recorder is stopped and deleted, so a monitor call that
    // loads it from here on finds none. No monitor call may still be using the recorder at this
    // point.
    if (Recorder::Controller* recorder = mRecorder.exchange(nullptr)) {
        if (recorder->state() != Recorder::Controller::State::stopped)
            recorder->stop();
        delete recorder;
    }
}

int32_t Base::monitorStream1(int32_t sampleRate, const int16_t* samples, int32_t count)
{
    // The acquire pairs with the release store in `startRecording`: a thread that sees the pointer
    // also sees the finished recorder. Without a recorder the block is ignored and 0 returned.
    Recorder::Controller* recorder = mRecorder.load(std::memory_order_acquire);
    return recorder ? recorder->monitorStream1(sampleRate, samples, count) : 0;
}

int32_t Base::monitorStream2(int32_t sampleRate, const int16_t* samples, int32_t count)
{
    Recorder::Controller* recorder = mRecorder.load(std::memory_order_acquire);
    return recorder ? recorder->monitorStream2(sampleRate, samples, count) : 0;
}

const CallEventPointer& Base::event() const noexcept
{
    // Static, so that the returned reference stays valid; callers test the pointer it refers to
    // for null.
    static const CallEventPointer none;
    return none;
}

bool Base::acceptIncoming(const DesiredMedia&, const CallEventPointer&)
{
    return false;
}

bool Base::rejectHere(bool, qor::array_const_ref<char>)
{
    return false;
}

bool Base::rejectEverywhere(bool, qor::array_const_ref<char>)
{
    return false;
}

bool Base::hangup(qor::array_const_ref<char>)
{
    return false;
}

bool Base::sendDtmfInfo(char, int32_t)
{
    return false;
}

void Base::dtmfMethods(qor::array<qor::string>& methods, bool& all) const
{
    // Both outputs are reset first, so a call without an environment or account reports no methods
    // and not whatever the caller passed in.
    methods.clear();
    all = false;
    const Registrator::Account* account = mEnvironment ? mEnvironment->account(accountId()) : nullptr;
    if (!account)
        return;
    all = account->dtmfAll;
    const qor::array_const_ref<char> order = account->dtmfOrder;
    int32_t start = 0;
    // Splits at commas, trims each piece and skips blank ones: "a, ,b" gives "a" and "b". The
    // bound includes the size, so an empty order makes one pass that adds nothing.
    while (start <= order.size()) {
        int32_t end = start;
        while (end < order.size() && order[end] != ',')
            ++end;
        if (const qor::array_const_ref<char> piece = order.slice(start, end - start).trim(); !piece.empty())
            methods.push_back(qor::string(piece));
        start = end + 1;
    }
}

qor::shared_ptr<Group::Base> Base::createGroup()
{
    return qor::make_shared<Group::Basic>();
}

bool Base::hold(qor::auto_ptr<ToneGenerator::Base>)
{
    return false;
}

bool Base::startRecording(Recorder::Factory& factory, bool multichannel, Environment& environment)
{
    // The recorder is made once per call; a later start finds it here and goes on with the same
    // file and attribute.
    Recorder::Controller* recorder = mRecorder.load(std::memory_order_relaxed);
    if (!recorder) {
        const CallEventPointer& call = event();
        if (!call)
            return false;
        // Only "opus" selects an ogg file; any other value, an empty one included, gives wav.
        const qor::array_const_ref<char> extension(environment.preference("recordingFormat") == "opus" ? "ogg" : "wav");
        Recorder::Factory::NamedFile made = factory.createFile(*call, extension);
        if (!made.sink)
            return false;
        // The sink and the controller must both exist before the event is touched, so a failed
        // start leaves no attribute pointing to a recording that was never made.
        qor::auto_ptr<Recorder::Controller> controller = factory.createController(std::move(made.sink), multichannel);
        if (!controller)
            return false;
        // The name the storage really used: it never replaces a file and may have picked another.
        qor::string path(environment.preference("recordingStorage"));
        // A storage of "/rec", a name of "a" and an opus format give "/rec/a.ogg".
        path.append("/").append(made.name).append(".").append(extension);
        Softphone::EventHistory::Attribute reference;
        reference.type = 3072;
        reference.value = std::move(path);
        call->attributes["recording"] = std::move(reference);
        call->markModified();
        // Ownership moves from the smart pointer to the atomic one, so from here on the destructor
        // has to delete the recorder.
        recorder = controller.release();
        // Published last, because the monitor methods may use the recorder as soon as they can
        // load it.
        mRecorder.store(recorder, std::memory_order_release);
    }
    // A paused recorder must be resumed, and in every other state it is started. When that fails
    // the recorder stays, so a later call can try again without making another file.
    const bool recording =
        recorder->state() == Recorder::Controller::State::paused ? recorder->resume() : recorder->start();
    if (recording)
        notifyStateChanged(QOR_LOCATION);
    return recording;
}

bool Base::pauseRecording()
{
    Recorder::Controller* recorder = mRecorder.load(std::memory_order_relaxed);
    // Pausing counts only from the recording state, and listeners are told only when the recorder
    // accepted it.
    if (!recorder || recorder->state() != Recorder::Controller::State::recording || !recorder->pause())
        return false;
    notifyStateChanged(QOR_LOCATION);
    return true;
}

RecordingState Base::recordingState() const
{
    RecordingState out;
    if (const Recorder::Controller* recorder = mRecorder.load(std::memory_order_relaxed)) {
        out.state = int32_t(recorder->state());
        // Seconds of written audio: 72000 frames at 48000 Hz are 1.5. Until the output has a rate,
        // the duration keeps its default, which also avoids a division by zero.
        if (const Recorder::Output* output = recorder->output(); output && output->sampleRate() > 0)
            out.duration = double(recorder->writtenFrames()) / output->sampleRate();
    }
    return out;
}

void Base::notifyStateChanged(qor::location)
{
    mStateChange.notify();
}

void Base::notifyHoldStateChanged()
{
    mHoldChange.notify();
}

void Base::notifyMediaStatusChanged()
{
    mMediaChange.notify();
}

void Base::notifyTransferOffered()
{
    mTransferOffer.notify();
}

void Base::notifyTransferResult(bool succeeded)
{
    // Posted and not called directly, so the callback runs from the message loop, outside the code
    // that reports the result.
    if (mTransferResult)
        mSender.post(qor::make_fun_message(QOR_LOCATION, mTransferResult, event(), succeeded));
}

void Base::scheduleAutoAnswer(int32_t seconds)
{
    mAutoAnswerDeadline = unixSecondsNow() + seconds;
    // Scheduling again replaces the earlier timer; otherwise two messages would be pending for one
    // deadline.
    cancelAutoAnswerTimer();
    postAutoAnswerTimer(seconds);
}

void Base::cancelAutoAnswer()
{
    cancelAutoAnswerTimer();
    // Zero means that no automatic answer is due, which the timer handler checks before it acts.
    mAutoAnswerDeadline = 0;
}

void Base::cancelAutoAnswerTimer()
{
    mAutoAnswerTimer = 0;
    mAutoAnswerSender.cancel_all();
}

void Base::postAutoAnswerTimer(int64_t seconds)
{
    mAutoAnswerTimer = mAutoAnswerSender.post_delayed(
        qor::make_fun_message(QOR_LOCATION, qor::callback<void()>(this, &Base::onAutoAnswerTimer)),
        int32_t(std::max<int64_t>(seconds, 0) * 1000));
}

void Base::onAutoAnswerTimer()
{
    mAutoAnswerTimer = 0;
    if (mAutoAnswerDeadline == 0)
        return;
    // Scheduled at 1000 for 10 seconds, the deadline is 1010. If the wall clock reads 1004 when
    // the timer fires, 6 seconds remain and a new timer waits for them.
    const int64_t remaining = mAutoAnswerDeadline - unixSecondsNow();
    if (remaining <= 0) {
        // The timer does not answer by itself: it reports a state change and leaves the deadline
        // set, so that it can still be seen as passed.
        notifyStateChanged(QOR_LOCATION);
        return;
    }
    // The loop's clock and the wall clock parted (the wall clock was set back): wait for the rest.
    postAutoAnswerTimer(std::max<int64_t>(remaining, 1));
}

bool Base::holdWithMusic(Environment& environment)
{
    qor::auto_ptr<ToneGenerator::Base> source;
    if (environment.isOn("musicOnHoldEnabled")) {
        const qor::stable_string tone = environment.preference("mohTone");
        if (!tone.empty()) {
            std::error_code failed;
            const std::string name(tone.data(), size_t(tone.size()));
            // The preference may be a path or the name of a tone: an existing regular file is used
            // directly, and anything else is looked up by the environment. The error code keeps an
            // unreadable path from throwing; it then counts as a name.
            const qor::string path = std::filesystem::is_regular_file(std::filesystem::path(name), failed)
                                         ? qor::string(tone)
                                         : environment.toneFile(tone);
            if (!path.empty())
                source = environment.fileTone(path, 8000);
        }
    }
    // With music off, no tone chosen or no file found the source is empty, and the hold is still
    // requested.
    return hold(std::move(source));
}

void updateRemoteParty(const Base& call)
{
    const ::Sip::UriParts* identity = call.remoteIdentity();
    // Without a known remote identity the event keeps the party it already has.
    if (!identity)
        return;
    Softphone::EventHistory::CallEvent::updateRemoteParty(
        call.event(), Softphone::EventHistory::StreamParty::fromSipAddress(*identity, {}), identity->userDisplayName);
}
} // namespace Call

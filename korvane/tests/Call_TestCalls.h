// The call model's test kit: a scripted engine call whose protocol answers the test sets, the environment of keys,
// tones and DTMF it reads, a recorder factory whose recorders count their frames, a ZRTP cache in memory, and the
// repository the registration agents' tests fill with the calls they hold.
#pragma once

#include "Account/Registrator_Account.h"
#include "Call/Call_Base.h"
#include "Call/Call_GroupBase.h"
#include "Call/Call_Handler.h"
#include "Call/Call_OneWayAudio.h"
#include "Call/Call_RateCheck.h"
#include "Call/Call_Repository.h"
#include "Call/Call_WithSecurity.h"
#include "EventHistory/EventHistory_Event.h"
#include "EventHistory/EventHistory_EventProcessor.h"
#include "Tones/Recorder_Controller.h"
#include "Tones/ToneGenerator_Base.h"
#include "core/qor_array_ref.h"
#include "files/qor_stream.h"
#include "sipua/Sip_Settings.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace Call::test
{
inline std::string text(qor::array_const_ref<char> value)
{
    return std::string(value.data(), size_t(value.size()));
}
inline qor::array_const_ref<char> chars(const std::string& value)
{
    return qor::array_const_ref<char>(value.data(), int32_t(value.size()));
}

// A new call event of the stream, with a first party connected at the time (seconds since 2001; 0 for none).
inline CallEventPointer makeEvent(const std::string& streamKey = "stream", double connected = 0)
{
    Softphone::EventHistory::RemoteUser party;
    party.transportUri = qor::string("sip:bob@example.com");
    party.timeDelivered = connected;
    CallEventPointer event(
        Softphone::EventHistory::Event::create(Softphone::EventHistory::EventType::call, std::move(party)));
    event->streamKey = qor::string(chars(streamKey));
    return event;
}

// The tone source the environment makes, with the file it plays: a constant level instead of the file's samples.
struct FileTone : ToneGenerator::Base
{
    explicit FileTone(std::string file) : Base(8000), path(std::move(file)) {}
    int16_t nextSample() override { return 1000; }
    std::string path;
};

// Keys by name, named tones and the DTMF journal ("send <digit>", "stop").
struct TestEnvironment : Environment
{
    qor::stable_string preference(qor::array_const_ref<char> name) override
    {
        const auto found = keys.find(text(name));
        return found == keys.end() ? qor::stable_string() : qor::stable_string::intern(chars(found->second));
    }
    qor::string toneFile(qor::array_const_ref<char> name) override
    {
        const auto found = tones.find(text(name));
        return found == tones.end() ? qor::string() : qor::string(chars(found->second));
    }
    qor::auto_ptr<ToneGenerator::Base> fileTone(qor::array_const_ref<char> path, int32_t sampleRate) override
    {
        toneRates.push_back(sampleRate);
        return qor::auto_ptr<ToneGenerator::Base>(new FileTone(text(path)));
    }
    void sendDtmf(Group::Base&, char digit) override { dtmf.push_back(std::string("send ") + digit); }
    void stopDtmfTone() override { dtmf.push_back("stop"); }

    // The call rules' requests go to the journal: "route <device>", "changed", "agent <account>", "push <id>",
    // "delete <event id>", "play <flags> <digit> <group id>".
    CallHandler* callHandler() override { return handler; }
    void setPreference(qor::array_const_ref<char> name, qor::array_const_ref<char> value) override
    {
        keys[text(name)] = text(value);
    }
    bool isApplicationActive() override { return active; }
    int32_t admitIncomingCall(const Base&, qor::string& reason) override
    {
        reason = qor::string(chars(admissionReason));
        return admission;
    }
    bool accountProperty(qor::array_const_ref<char> accountId, qor::array_const_ref<char> name,
                         qor::string& out) override
    {
        const auto account = accounts.find(text(accountId));
        if (account == accounts.end())
            return false;
        const auto found = account->second.find(text(name));
        out = found == account->second.end() ? qor::string() : qor::string(chars(found->second));
        return true;
    }
    qor::string pagingAudioDevice(qor::array_const_ref<char>) override { return qor::string(chars(pagingDevice)); }
    void setAudioRoute(qor::array_const_ref<char> device) override { journal.push_back("route " + text(device)); }
    void callChanged(Base&) override { journal.push_back("changed"); }
    Rtp::Bridge::Zrtp::ICache* zrtpCache() override { return zrtp; }
    void updateAgent(qor::array_const_ref<char> accountId) override { journal.push_back("agent " + text(accountId)); }
    void reportError(qor::array_const_ref<char> title, qor::array_const_ref<char> message) override
    {
        journal.push_back("alert " + text(title) + ": " + text(message));
    }
    Recorder::Factory* recorderFactory() override { return recorders; }
    void deleteEvent(const CallEventPointer& event) override
    {
        journal.push_back("delete " + std::to_string(event->eventId()));
    }
    Softphone::EventHistory::EventProcessor& eventProcessor() override
    {
        return processor ? *processor : Environment::eventProcessor();
    }
    void playDtmf(int32_t flags, char digit, qor::array_const_ref<char> groupId) override
    {
        journal.push_back("play " + std::to_string(flags) + " " + digit + " " + text(groupId));
    }
    bool networkView(qor::array_const_ref<char> accountId, const Rtp::HintAddresses::SignallingChannel& channel,
                     NetworkView& out) override
    {
        return network && network(accountId, channel, out);
    }
    void pushCallIdentified(qor::array_const_ref<char> id, const CallEventPointer&) override
    {
        journal.push_back("push " + text(id));
    }
    int32_t networkType() override { return currentNetwork; }
    bool autoReceiveVideo(qor::array_const_ref<char> accountId) override
    {
        return autoReceiving.count(text(accountId)) != 0;
    }
    // A tone of the named file "ringback <account>", journalled "ringback <account> <rate>".
    qor::auto_ptr<ToneGenerator::Base> ringBackTone(qor::array_const_ref<char> accountId, int32_t rate) override
    {
        journal.push_back("ringback " + text(accountId) + " " + std::to_string(rate));
        return qor::auto_ptr<ToneGenerator::Base>(new FileTone("ringback " + text(accountId)));
    }
    const Registrator::Account* account(qor::array_const_ref<char> id) override
    {
        const auto found = accountRecords.find(text(id));
        return found == accountRecords.end() ? nullptr : found->second;
    }
    // The address the test gave for the event's first transport address, journalled "target <agent>".
    qor::auto_ptr<::Sip::UriParts> targetAddress(qor::array_const_ref<char> agentId,
                                                 const Softphone::EventHistory::CallEvent& target) override
    {
        journal.push_back("target " + text(agentId));
        const auto found = targets.find(text(target.firstTransportUri()));
        return found == targets.end() ? qor::auto_ptr<::Sip::UriParts>()
                                      : qor::auto_ptr<::Sip::UriParts>(new ::Sip::UriParts(found->second));
    }

    std::map<std::string, std::string> keys;
    std::map<std::string, std::string> tones;
    std::vector<int32_t> toneRates;
    std::vector<std::string> dtmf;
    CallHandler* handler = nullptr;
    bool active = false;
    int32_t admission = 0;
    std::string admissionReason;
    // Account id to its properties; an account not named here is unknown.
    std::map<std::string, std::map<std::string, std::string>> accounts;
    std::string pagingDevice;
    // The engine's ZRTP cache; none by default.
    Rtp::Bridge::Zrtp::ICache* zrtp = nullptr;
    Recorder::Factory* recorders = nullptr;
    std::vector<std::string> journal;
    // The accounts `account` finds, which the test owns.
    std::map<std::string, const Registrator::Account*> accountRecords;
    // Transfer and forward targets by the target event's transport address.
    std::map<std::string, ::Sip::UriParts> targets;
    // What the calls hand their results to; the call model's own while null.
    Softphone::EventHistory::EventProcessor* processor = nullptr;
    // The network kind the calls' video checks are asked about.
    int32_t currentNetwork = 0;
    // The accounts that take video on their own.
    std::set<std::string> autoReceiving;
    // What a call's network decision sees of the engine; without it the engine has no view.
    std::function<bool(qor::array_const_ref<char>, const Rtp::HintAddresses::SignallingChannel&, NetworkView&)> network;
};

// What the factory's recorders share with the test: the frames each stream wrote, from any thread.
struct RecorderLog
{
    std::atomic<int32_t> first{0};
    std::atomic<int32_t> second{0};
};

class TestOutput : public Recorder::Output
{
public:
    int32_t sampleRate() const override { return 8000; }
};

class TestRecorder : public Recorder::Controller
{
public:
    TestRecorder(qor::auto_ptr<Recorder::Output> output, std::shared_ptr<RecorderLog> log)
        : mOutput(std::move(output)), mLog(std::move(log))
    {
    }
    int32_t monitorStream1(int32_t, const int16_t*, int32_t count) override { return written(mLog->first, count); }
    int32_t monitorStream2(int32_t, const int16_t*, int32_t count) override { return written(mLog->second, count); }
    bool start() override { return to(State::recording); }
    bool pause() override { return to(State::paused); }
    bool resume() override { return to(State::recording); }
    void stop() override { mState = State::stopped; }
    State state() const override { return mState; }
    int64_t writtenFrames() const override { return mFrames; }
    const Recorder::Output* output() const override { return mOutput.get(); }

private:
    bool to(State next)
    {
        mState = next;
        return true;
    }
    int32_t written(std::atomic<int32_t>& counter, int32_t count)
    {
        if (mState.load() != State::recording)
            return 0;
        counter.fetch_add(1);
        mFrames.fetch_add(count);
        return 1;
    }

    qor::auto_ptr<Recorder::Output> mOutput;
    std::shared_ptr<RecorderLog> mLog;
    std::atomic<State> mState{State::stopped};
    std::atomic<int64_t> mFrames{0};
};

// A sink that takes every byte and keeps none.
class DiscardingSink final : public qor::serializer
{
public:
    qor::seekable* seekable() override { return nullptr; }
    int32_t write(qor::array_const_ref<unsigned char> bytes) override { return bytes.size(); }
    int64_t room() override { return INT64_MAX; }
};

// Names each file "<stream key>", or the set answer (the storage's "-(1)" when the name is taken); fails on request.
class TestRecorderFactory : public Recorder::Factory
{
public:
    NamedFile createFile(const Softphone::EventHistory::CallEvent& event, qor::array_const_ref<char> extension) override
    {
        asked.push_back(text(event.streamKey) + "." + text(extension));
        NamedFile out;
        if (failOutput)
            return out;
        out.sink = qor::auto_ptr<qor::serializer>(new DiscardingSink);
        out.name = qor::string(chars(usedName.empty() ? text(event.streamKey) : usedName));
        return out;
    }
    qor::auto_ptr<Recorder::Controller> createController(qor::auto_ptr<qor::serializer>, bool) override
    {
        if (failController)
            return {};
        return qor::auto_ptr<Recorder::Controller>(
            new TestRecorder(qor::auto_ptr<Recorder::Output>(new TestOutput), log));
    }

    bool failOutput = false;
    bool failController = false;
    std::string usedName;
    std::vector<std::string> asked;
    std::shared_ptr<RecorderLog> log = std::make_shared<RecorderLog>();
};

// Entries by peer ZID, pending ones aside until committed.
class MemoryZrtpCache : public Rtp::Bridge::Zrtp::ICache
{
public:
    void localZid(Rtp::Bridge::Zrtp::Zid& out) override { std::memset(out, 0, sizeof(out)); }
    bool lookup(Entry& out, const Rtp::Bridge::Zrtp::Zid& peer) override
    {
        const auto found = entries.find(key(peer));
        if (found == entries.end())
            return false;
        out = found->second;
        return true;
    }
    void store(const Entry& entry, const Rtp::Bridge::Zrtp::Zid& peer, bool aside) override
    {
        ++stores;
        (aside ? pending : entries)[key(peer)] = entry;
    }
    void commit(const Rtp::Bridge::Zrtp::Zid& peer) override
    {
        const auto found = pending.find(key(peer));
        if (found == pending.end())
            return;
        entries[found->first] = found->second;
        pending.erase(found);
    }
    void remove(const Rtp::Bridge::Zrtp::Zid& peer) override { entries.erase(key(peer)); }
    void reset() override { entries.clear(); }

    static std::string key(const Rtp::Bridge::Zrtp::Zid& peer)
    {
        return std::string(reinterpret_cast<const char*>(peer), sizeof(Rtp::Bridge::Zrtp::Zid));
    }

    std::map<std::string, Entry> entries;
    std::map<std::string, Entry> pending;
    int stores = 0;
};

// An engine call whose protocol answers are the test's: its state, hold states, statistics, codecs and network, with
// the requests it got journalled ("hangup <reason>", "hold <tone file or ->", "unhold", ...). Optionally carries the
// three parts of a protocol call. Main thread.
class TestCall : public Base
{
public:
    explicit TestCall(CallEventPointer callEvent = makeEvent(), std::string account = "a",
                      State::Type initial = State::Established)
        : current(initial), mEvent(std::move(callEvent)), mAccount(chars(account))
    {
        holdState.local = HoldStates::active;
        holdState.remote = HoldStates::active;
    }

    // A call of the account in the state, on an event of its own.
    TestCall(const std::string& account, State::Type initial) : TestCall(makeEvent(), account, initial) {}

    State::Type state() const override { return current; }
    const qor::string& accountId() const override { return mAccount; }
    bool hasVideo() const override { return video; }
    const CallEventPointer& event() const noexcept override { return mEvent; }
    bool hangup(qor::array_const_ref<char> reason) override
    {
        journal.push_back("hangup " + text(reason));
        return true;
    }
    HoldStates holdStates() const override { return holdState; }
    Statistics statistics() const override { return stats; }
    CodecInfo codecInfo() const override { return codecs; }
    NetworkInfo networkInfo() const override { return network; }
    qor::shared_ptr<Group::Base> createGroup() override
    {
        return refusingGroups ? qor::shared_ptr<Group::Base>(qor::make_shared<RefusingGroup>()) : Base::createGroup();
    }
    bool hold(qor::auto_ptr<ToneGenerator::Base> source) override
    {
        const auto* tone = dynamic_cast<const FileTone*>(source.get());
        journal.push_back("hold " + (tone ? tone->path : std::string("-")));
        holdState.local = HoldStates::held;
        return true;
    }
    bool unhold() override
    {
        journal.push_back("unhold");
        holdState.local = HoldStates::active;
        return true;
    }
    void sendLocationUpdate() override { journal.push_back("location"); }
    // Hands over to `successor` (none when the test gave none), journalling "replace <media mask>".
    qor::auto_ptr<Base> replacement(const DesiredMedia& media) override
    {
        journal.push_back("replace " + std::to_string(media.mask()));
        return std::move(successor);
    }

    CallWithOneWayAudio* oneWayAudio() noexcept override { return oneWay.get(); }
    const CallWithOneWayAudio* oneWayAudio() const noexcept override { return oneWay.get(); }
    CallWithRateCheck* rateCheck() noexcept override { return rate.get(); }
    const CallWithRateCheck* rateCheck() const noexcept override { return rate.get(); }
    CallWithSecurity* security() noexcept override { return secure.get(); }
    const CallWithSecurity* security() const noexcept override { return secure.get(); }

    // Gives the call the protocol calls' parts.
    void withParts(Rtp::Bridge::Zrtp::ICache* cache = nullptr)
    {
        oneWay = std::make_unique<CallWithOneWayAudio>(*this);
        rate = std::make_unique<CallWithRateCheck>(*this);
        secure = std::make_unique<CallWithSecurity>(*this, cache);
    }

    // A group that takes its founder only.
    struct RefusingGroup : Group::Base
    {
        void setActive(bool) override {}
        bool isActive() const override { return false; }
        bool acceptCall(Call::Base&, int32_t) override { return callCount() == 0; }
        void onCallRemoved(Call::Base&) override {}
    };

    State::Type current;
    HoldStates holdState;
    Statistics stats;
    CodecInfo codecs;
    NetworkInfo network;
    bool refusingGroups = false;
    bool video = false;
    qor::auto_ptr<Base> successor;
    std::vector<std::string> journal;
    std::unique_ptr<CallWithOneWayAudio> oneWay;
    std::unique_ptr<CallWithRateCheck> rate;
    std::unique_ptr<CallWithSecurity> secure;

private:
    CallEventPointer mEvent;
    qor::string mAccount;
};

// A test call that also answers, rings, rejects and redirects, journalling "accept", "ring", "reject <0|1>
// <reason>", "forward", "transfer", "attended" and "early <media mask> <tone file, "tone" or ->"; answering makes it
// established. A transfer's outcome is the test's to report (`notifyTransferResult`).
class ScriptedCall : public TestCall
{
public:
    using TestCall::TestCall;

    bool acceptIncoming(const DesiredMedia&, const CallEventPointer& with) override
    {
        journal.push_back(with ? "accept with" : "accept");
        if (accepts)
            current = State::Established;
        return accepts;
    }
    bool ring() override
    {
        journal.push_back("ring");
        return true;
    }
    bool canStartEarlySession() const override { return earlySession; }
    void startEarlySession(const DesiredMedia& media, qor::auto_ptr<ToneGenerator::Base> ringBack) override
    {
        const auto* tone = dynamic_cast<const FileTone*>(ringBack.get());
        const std::string source = tone ? tone->path : ringBack ? "tone" : "-";
        journal.push_back("early " + std::to_string(media.mask()) + " " + source);
    }
    // Video on the networks named in `videoNetworks`.
    bool isVideoAllowed(int32_t networkType) const override { return videoNetworks.count(networkType) != 0; }
    bool rejectHere(bool byUser, qor::array_const_ref<char> reason) override
    {
        journal.push_back(std::string("reject ") + (byUser ? "1 " : "0 ") + text(reason));
        return true;
    }
    bool forwardIncoming(const CallEventPointer&) override
    {
        journal.push_back("forward");
        return true;
    }
    bool transferTo(const CallEventPointer&) override
    {
        journal.push_back("transfer");
        return true;
    }
    bool transferAttended(Base&) override
    {
        journal.push_back("attended");
        return attends;
    }
    bool wasEstablished() const override { return established; }
    qor::string dialAction() const override { return qor::string(chars(alternative)); }
    qor::string callId() const override { return qor::string(chars(id)); }
    qor::array<qor::error> errors(const qor::array<qor::error>& given) const override
    {
        qor::array<qor::error> all = given;
        for (const qor::error& error : protocolErrors)
            all.push_back(error);
        return all;
    }

    bool accepts = true;
    bool attends = true;
    bool earlySession = false;
    std::set<int32_t> videoNetworks;
    bool established = false;
    std::string alternative;
    std::string id;
    // What the protocol call adds to the errors it is given.
    std::vector<qor::error> protocolErrors;
};

// The engine context's repository in the tests of the registration agents, which hold the protocol calls they make:
// its walks and look-ups are over the calls the test names, and the agents' requests are journalled. Main thread.
class TestRepository : public Repository
{
public:
    TestRepository() : Repository(environment) {}

    int32_t groupCount() const override { return int32_t(groups.size()); }
    int32_t callCount(int32_t group) const override { return int32_t(groups[size_t(group)].size()); }
    Base* callAt(int32_t group, int32_t index) const override { return groups[size_t(group)][size_t(index)]; }
    // The call that reports to the event: one the test named, else one of the groups.
    Base* find(const Softphone::EventHistory::CallEvent& event) const override
    {
        for (const auto& [known, call] : byEvent)
            if (known == &event)
                return call;
        for (const auto& group : groups)
            for (Base* call : group)
                if (call->event().get() == &event)
                    return call;
        return nullptr;
    }
    int32_t groupIndexOf(const Base& call) const override
    {
        for (size_t group = 0; group < groups.size(); ++group)
            if (std::find(groups[group].begin(), groups[group].end(), &call) != groups[group].end())
                return int32_t(group);
        return -1;
    }
    bool hasUnfinishedCall(qor::array_const_ref<char> accountId) const override
    {
        for (const auto& group : groups)
            for (const Base* call : group)
                if (hasLiveCall(*call) && call->accountId() == accountId)
                    return true;
        return false;
    }
    qor::string groupKey(int32_t group) const override { return qor::string(chars("group" + std::to_string(group))); }
    bool setDtmfProgram(qor::array_const_ref<char> key, qor::array_const_ref<char> program) override
    {
        dtmfPrograms.emplace_back(text(key), text(program));
        return true;
    }
    void hangUpAll(qor::array_const_ref<char> accountId, qor::array_const_ref<char> reason) override
    {
        hungUp.emplace_back(text(accountId), text(reason));
    }
    // Keeps what the collection read and answers its event, as the engine's repository does.
    CallEventPointer takeIncomingCall(qor::array_const_ref<char> agentId, qor::auto_ptr<Base> call) override
    {
        takenFrom.push_back(text(agentId));
        if (!call)
            return {};
        CallEventPointer event = call->event();
        taken.emplace_back(call.release());
        return event;
    }

    TestEnvironment environment;
    std::vector<std::vector<Base*>> groups;
    // The calls that `find` knows, by their event.
    std::vector<std::pair<const Softphone::EventHistory::CallEvent*, Base*>> byEvent;
    std::vector<std::pair<std::string, std::string>> dtmfPrograms;
    std::vector<std::pair<std::string, std::string>> hungUp;
    std::vector<std::unique_ptr<Base>> taken;
    std::vector<std::string> takenFrom;
};

} // namespace Call::test

// The engine bridge over the SDK root and the product's test context with a scripted call repository: its engine
// start, the log line and the delegates reached for each event, the termination with its poll, and the release.
// The engine's headers come before Qt's, whose "slots" keyword they use as a name.
#include "Call_TestCalls.h"
#include "Product_TestContext.h"
#include "Registrator_TestEngine.h"

#include "Call/Call_RedirectionManager.h"
#include "DesktopApplication/DesktopApplication.h"
#include "EngineBridge/Delegates.h"
#include "EngineBridge/SoftphoneDelegate.h"
#include "Logging/Logging_Facility.h"
#include "PreferenceKeys/PreferenceKeys_KeyAccess.h"
#include "Ringtone/DesktopRingtone.h"
#include "Utils/DesktopFolders.h"
#include "qor_test_dispatcher.h"
#include "qor_test_folder.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <unistd.h>

namespace
{
using Call::CallEventPointer;
using Call::test::text;
using Journal = std::vector<std::string>;

// Makes a call event for the tests. An empty id leaves the attribute unset instead of setting it
// to an empty text, which is how the "call state without an id" row gets its event.
CallEventPointer callEvent(const char* id, const char* group = "g1")
{
    CallEventPointer made(Softphone::EventHistory::Event::create(Softphone::EventHistory::EventType::call));
    if (*id)
        made->attributes.setText("callId", id);
    made->properties["callGroupId"] = group;
    return made;
}

// Keeps two cases apart in the journals: a null event reads "none", while an event without an id
// reads as an empty text, so that its line ends in a space.
std::string idOf(const Softphone::EventHistory::Event* event)
{
    return event ? text(event->attributes.text("callId")) : "none";
}

// The bridge refuses to initialize without this document, so it has to be written before
// initialize(). The folder is asked for at the time of the call, so the test's own user data
// folder has to be in place by then.
void writeProvisioningDocument()
{
    const std::filesystem::path folder = DesktopFolders::data().toStdString();
    std::filesystem::create_directories(folder);
    qor::test::write_file(folder / "provisioning.xml", "<settings><accounts/></settings>\n");
}

// The bridge's lines of a log text: from "SoftphoneDelegate::" to the end of each line that has it.
Journal bridgeLines(const std::string& log)
{
    // What stands before the marker on a line is dropped, so "x SoftphoneDelegate::onBalance"
    // gives "SoftphoneDelegate::onBalance". A last line without a newline is taken to the end of
    // the text, and a line that holds the marker twice gives two entries.
    Journal lines;
    for (size_t at = log.find("SoftphoneDelegate::"); at != std::string::npos;
         at = log.find("SoftphoneDelegate::", at + 1)) {
        const size_t end = log.find('\n', at);
        lines.push_back(log.substr(at, end == std::string::npos ? std::string::npos : end - at));
    }
    return lines;
}

// A screen of every kind that notes each operation with its arguments, in the delegate's order.
class EveryKind final : public CallsDelegate,
                        public AccountDelegate,
                        public NetworkDelegate,
                        public EventHistoryDelegate,
                        public ContactsDelegate,
                        public MuteDelegate,
                        public AudioRouteDelegate,
                        public ApplicationDelegate,
                        public SettingsDelegate,
                        public ThemeDelegate,
                        public SiphoneDelegate,
                        public PermissionDelegate,
                        public PushTestDelegate
{
public:
    // Construction enters the screen in the registry of each of its bases and destruction takes it
    // out, so its scope decides which events it hears. The journal is held by reference and has to
    // outlive it.
    explicit EveryKind(Journal& journal) : mJournal(journal) {}

    void onCallRepositoryChanged() override { note("Calls.onCallRepositoryChanged"); }
    void onNewEvent(Softphone::EventHistory::EventPointer<Softphone::EventHistory::Event> event) override
    {
        note("Calls.onNewEvent " + idOf(event.get()));
    }
    void stateChangedForCall(Call::State::Type state, const CallEventPointer& call) override
    {
        note("Calls.stateChangedForCall " + text(Call::State::name(state)) + " " + idOf(call.get()));
    }
    void onCallHoldStateChanged(Call::HoldStates states, const CallEventPointer& call) override
    {
        // The hold states are written as numbers, local before remote, so {3, 1} reads "3/1".
        note("Calls.onCallHoldStateChanged " + std::to_string(states.local) + "/" + std::to_string(states.remote) +
             " " + idOf(call.get()));
    }
    void onMediaStatusChanged(CallEventPointer call, const Call::CodecInfo&) override
    {
        note("Calls.onMediaStatusChanged " + idOf(call.get()));
    }
    void onCallThroughResult(CallEventPointer call, const qor::dialable_address* target) override
    {
        // Notes whether there was a target and not which one, since the pointer may be null.
        note("Calls.onCallThroughResult " + idOf(call.get()) + (target ? " target" : " none"));
    }
    void onTransferOffered(CallEventPointer call) override { note("Calls.onTransferOffered " + idOf(call.get())); }
    void onTransferResult(CallEventPointer call, bool succeeded) override
    {
        note("Calls.onTransferResult " + idOf(call.get()) + " " + std::to_string(succeeded));
    }
    void onMissedCalls(const qor::array<CallEventPointer>& calls) override
    {
        note("Calls.onMissedCalls " + std::to_string(calls.size()));
    }
    void onSecurityStatusChanged(CallEventPointer call) override
    {
        note("Calls.onSecurityStatusChanged " + idOf(call.get()));
    }
    void onCallRate(CallEventPointer call, const Rate::Record&) override
    {
        note("Calls.onCallRate " + idOf(call.get()));
    }
    void onRedirectTargetNeeded(Call::Redirection::RedirectType type, CallEventPointer source) override
    {
        note("Calls.onRedirectTargetNeeded " + std::to_string(type.value()) + " " + idOf(source.get()));
    }
    void onRedirectTargetChanged(Call::Redirection::RedirectType type, CallEventPointer target) override
    {
        note("Calls.onRedirectTargetChanged " + std::to_string(type.value()) + " " + idOf(target.get()));
    }
    void onRedirectStateChanged(Call::Redirection::RedirectType type, Call::Redirection::RedirectState state) override
    {
        note("Calls.onRedirectStateChanged " + std::to_string(type.value()) + " " + std::to_string(state.value()));
    }
    void onCallMarkedToAddNewCall(CallEventPointer call) override
    {
        note("Calls.onCallMarkedToAddNewCall " + idOf(call.get()));
    }
    // The prefix of a line names the kind of delegate and not the bridge's operation. The bridge's
    // onVoicemail arrives here under a slightly different name.
    void onVoiceMail(const qor::string& accountId, const Voicemail::Record&) override
    {
        note("Account.onVoiceMail " + text(accountId));
    }
    void onBalance(const qor::string& accountId, const Balance::Record&) override
    {
        note("Account.onBalance " + text(accountId));
    }
    void onNetworkChangeDetected(Softphone::Network::Type type) override
    {
        note("Network.onNetworkChangeDetected " + std::to_string(int32_t(type)));
    }
    // Leaves the snapshot as it came: the test asks whether the delegate was reached and not what
    // it does to the priorities.
    void overrideNetworkPriorities(qor::network::interface_snapshot&) override
    {
        note("Network.overrideNetworkPriorities");
    }
    void onDnsSrvQueryDone(int32_t requestId, const qor::array<qor::network::dns::srv::record>&) override
    {
        note("Network.onDnsSrvQueryDone " + std::to_string(requestId));
    }
    void onNetworkCertificateVerificationFailed(const qor::string& domain, const qor::string& fingerprint) override
    {
        note("Network.onNetworkCertificateVerificationFailed " + text(domain) + " " + text(fingerprint));
    }
    void onEventsChanged(const qor::array_set<uint32_t>& ids, const qor::array_set<qor::string>& keys) override
    {
        note("EventHistory.onEventsChanged " + std::to_string(ids.size()) + " " + std::to_string(keys.size()));
    }
    void onContactsChanged(const qor::string& sourceId) override
    {
        note("Contacts.onContactsChanged " + text(sourceId));
    }
    void onContactSourceStateChanged(const qor::string& sourceId) override
    {
        note("Contacts.onContactSourceStateChanged " + text(sourceId));
    }
    void onSmartContactsChanged() override { note("Contacts.onSmartContactsChanged"); }
    // The quotes make an empty value visible. The dialog row expects '' although the bridge was
    // given "a1", so the account's id must not turn up as the value.
    void onDialogEvent(const qor::string& value) override { note("Contacts.onDialogEvent '" + text(value) + "'"); }
    void onMuteChanged(bool muted, Softphone::Microphone::Type microphone) override
    {
        note("Mute.onMuteChanged " + std::to_string(muted) + " " + std::to_string(uint32_t(microphone)));
    }
    void onAudioDevicesChanged(const Softphone::AudioDeviceSnapshot&) override
    {
        note("AudioRoute.onAudioDevicesChanged");
    }
    void onCurrentAudioDeviceChanged(const Softphone::AudioDevice& device, Softphone::AudioDeviceType type) override
    {
        note("AudioRoute.onCurrentAudioDeviceChanged " + text(device.uid) + " " + std::to_string(int32_t(type)));
    }
    void onApplicationWindowMoved() override { note("Application.onApplicationWindowMoved"); }
    void onApplicationWindowActivated() override { note("Application.onApplicationWindowActivated"); }
    void onApplicationWindowInactivated() override { note("Application.onApplicationWindowInactivated"); }
    void onSettingsChanged() override { note("Settings.onSettingsChanged"); }
    void onApplicationThemeUpdated() override { note("Theme.onApplicationThemeUpdated"); }
    void onRegistrationStateChanged(const qor::string& accountId, int32_t state) override
    {
        note("Siphone.onRegistrationStateChanged " + text(accountId) + " " + std::to_string(state));
    }
    void onRegistrationErrorMessage(const qor::string& accountId, const qor::string& error) override
    {
        note("Siphone.onRegistrationErrorMessage " + text(accountId) + " " + text(error));
    }
    void onLocationPermissionRequired() override { note("Permission.onLocationPermissionRequired"); }
    void onPushTestScheduled(const qor::string& accountId, Softphone::PushTestScheduleResult::Type result) override
    {
        note("PushTest.onPushTestScheduled " + text(accountId) + " " + std::to_string(int32_t(result)));
    }
    void onPushTestArrived(const qor::string& accountId) override
    {
        note("PushTest.onPushTestArrived " + text(accountId));
    }

private:
    void note(const std::string& line) { mJournal.push_back(line); }

    Journal& mJournal;
};

// The product's test context with the agents' updates counted and the engine's answers to whether it may quit
// counted.
class BridgeContext final : public Product::test::TestContext
{
public:
    using TestContext::TestContext;

    // Puts counting agents in place of the context's own. The context owns them, so the reference
    // is good as long as they stay in it. To count the updates of the start, this has to come
    // before the bridge is initialized.
    Registrator::test::CountingAgents& useCountingAgents()
    {
        auto* agents = new Registrator::test::CountingAgents(*this);
        mAgents = qor::auto_ptr<Registrator::Agents>(agents);
        return *agents;
    }
    // Counts the question and leaves the answer to the base, so the engine's real state still
    // decides. The tests read the number of polls from this count.
    bool canQuit() override
    {
        ++quitQuestions;
        return TestContext::canQuit();
    }

    int quitQuestions = 0;
};

// A quit message that counts its runs and tells of its deletion.
class QuitProbe final : public qor::message
{
public:
    // Both results are references to the test's variables, because the message itself is gone when
    // they are read.
    QuitProbe(int& runs, bool& deleted) : mRuns(runs), mDeleted(deleted) {}
    // Together with the count of runs this tells a message that was run and deleted from one that
    // was dropped unrun.
    ~QuitProbe() override { mDeleted = true; }
    void run() override { ++mRuns; }

private:
    int& mRuns;
    bool& mDeleted;
};

// A call that tells its destruction.
class GoingCall final : public Call::test::TestCall
{
public:
    GoingCall(CallEventPointer event, Call::State::Type state, Journal& gone)
        : TestCall(std::move(event), "a1", state), mGone(gone)
    {
    }
    // The event can still be asked for here, because the base that holds it is destroyed after
    // this body has run.
    ~GoingCall() override { mGone.push_back(idOf(event().get())); }

private:
    Journal& mGone;
};

// The bridge started over a context the test holds, on a clock the test moves; finalized at the end when it lives.
class EngineBridge : public ::testing::Test
{
protected:
    // The log's text is kept in memory for the whole process, so it is emptied here to keep the
    // lines of earlier tests out of this one.
    EngineBridge()
    {
        Logging::setEnabled(true);
        Logging::inMemoryHandler()->clear();
    }
    // The bridge is finalized before the context goes, since its engine works over that context. A
    // test that finalized the bridge itself finds none here, and asking for existing() does not
    // make a new one. Logging is switched off last, so that the teardown can still write.
    ~EngineBridge() override
    {
        if (SoftphoneDelegate* bridge = SoftphoneDelegate::existing())
            bridge->finalize();
        context.reset();
        Logging::setEnabled(false);
    }

    // The order matters: the document and the context have to be there before initialize(), and
    // the counting agents have to be in the context by then so that the updates of the start are
    // counted. The engine exists once initialize() has succeeded, which is why its pointer is
    // fetched after it.
    SoftphoneDelegate& start()
    {
        writeProvisioningDocument();
        context.emplace(ground);
        agents = &context->useCountingAgents();
        SoftphoneDelegate& bridge = SoftphoneDelegate::instance();
        EXPECT_TRUE(bridge.initialize());
        sdk = Softphone::Implementation::instance();
        EXPECT_NE(sdk, nullptr);
        return bridge;
    }
    // The cast rests on the test context making its repository as a TestRepository. It needs the
    // context, so it is for use after start().
    Call::test::TestRepository& calls()
    {
        return static_cast<Call::test::TestRepository&>(*context->getCallRepository());
    }
    // The call, held by the repository and found by its look-ups; counted among the engine's live calls when asked.
    Call::test::TestCall& hold(const CallEventPointer& event, Call::State::Type state, bool counted = false)
    {
        // The repository takes the ownership; the raw pointer goes on to serve the entries below
        // and the result. The reference returned ends with the call, which a finalize can bring
        // about.
        auto* call = new GoingCall(event, state, gone);
        calls().add(qor::auto_ptr<Call::Base>(call));
        // The look-up goes by the address of the event, so a test has to ask with the same event
        // object and not with another one of the same id.
        calls().byEvent.emplace_back(call->event().get(), call);
        if (counted)
            calls().groups.push_back({call});
        return *call;
    }
    // Takes the text out of the log, so a second call gives just what was written in between. It
    // goes through the engine and is of no use after a finalize; the tests read the in-memory
    // handler there.
    std::string takeLog() { return text(sdk->log->takeLog()); }

    // The calls destroyed, by their ids, in their order.
    Journal gone;
    // Declared before the ground and the context and so destroyed after them. Time stands still
    // unless a test advances it, which makes the counts of polls below exact.
    qor::test::manual_clock clock;
    Product::test::Ground ground;
    // Empty until start(), so that a test can also use the bridge with no context at all.
    std::optional<BridgeContext> context;
    Registrator::test::CountingAgents* agents = nullptr;
    // Borrowed from the bridge's engine. It is not reset by a finalize, so it must not be used
    // afterwards.
    Softphone::Implementation* sdk = nullptr;
};

// Each row fires one event and names the log line and the journal lines it has to leave. The table
// is run without a screen and then with one, so the log is shown not to depend on anyone
// listening.
TEST_F(EngineBridge, EachEventIsLoggedAndReachesTheDelegatesOfItsKindInTheirOrder)
{
    SoftphoneDelegate& bridge = start();
    const CallEventPointer call = callEvent("c1");
    const CallEventPointer anonymous = callEvent("");
    qor::network::interface_snapshot interfaces;
    Softphone::AudioDevice device;
    device.uid = "hw:1";
    // The row keeps a plain pointer to this text, so the text has to live as long as the table.
    const std::string repository = "SoftphoneDelegate::onCallRepositoryChanged, calls count 0";
    const struct
    {
        const char* name;
        std::function<void()> event;
        // An empty text means that the bridge writes no line of its own, as for the three redirect
        // events.
        const char* log;
        // Empty where the event ends at the log. Permission names are compared with their case:
        // "location" reaches the delegates and "Location" does not. The stopped simulated
        // microphone reaches none either.
        Journal reached;
    } rows[] = {
        {"network change",
         [&] { bridge.onNetworkChangeDetected(Softphone::Network::Type::WiFi); },
         "SoftphoneDelegate::onNetworkChangeDetected",
         {"Network.onNetworkChangeDetected 2"}},
        {"certificate",
         [&] { bridge.onNetworkCertificateVerificationFailed("pbx.example", "AB:CD"); },
         "SoftphoneDelegate::onNetworkCertificateVerificationFailed",
         {"Network.onNetworkCertificateVerificationFailed pbx.example AB:CD"}},
        {"new event", [&] { bridge.onNewEvent(call); }, "SoftphoneDelegate::onNewEvent", {"Calls.onNewEvent c1"}},
        {"registration",
         [&] { bridge.onRegistrationStateChanged("a1", 2); },
         "SoftphoneDelegate::onRegistrationStateChanged",
         {"Siphone.onRegistrationStateChanged a1 2"}},
        {"registration error",
         [&] { bridge.onRegistrationErrorMessage("a1", "sip:403"); },
         "SoftphoneDelegate::onRegistrationErrorMessage",
         {"Siphone.onRegistrationErrorMessage a1 sip:403"}},
        {"call-through",
         [&] { EXPECT_FALSE(bridge.onCallThroughResult(call, nullptr)); },
         "SoftphoneDelegate::onCallThroughResult",
         {"Calls.onCallThroughResult c1 none"}},
        {"call state",
         [&] { bridge.onCallStateChanged(call, Call::State::Ringing); },
         "SoftphoneDelegate::onCallStateChanged for call with id c1, new state Ringing",
         {"Calls.stateChangedForCall Ringing c1"}},
        {"call state without an id",
         [&] { bridge.onCallStateChanged(anonymous, Call::State::Established); },
         "SoftphoneDelegate::onCallStateChanged for call with id , new state Established",
         {"Calls.stateChangedForCall Established "}},
        {"hold",
         [&] {
             // Two different values, so that a swap of local and remote would show in the journal.
             bridge.onCallHoldStateChanged(call, {3, 1});
         },
         "SoftphoneDelegate::onCallHoldStateChanged",
         {"Calls.onCallHoldStateChanged 3/1 c1"}},
        {"devices",
         [&] { bridge.onAudioDevicesChanged({}); },
         "SoftphoneDelegate::onAudioDevicesChanged",
         {"AudioRoute.onAudioDevicesChanged"}},
        {"current device",
         [&] { bridge.onCurrentAudioDeviceChanged(device, Softphone::AudioDeviceType::Output); },
         "SoftphoneDelegate::onCurrentAudioDeviceChanged",
         {"AudioRoute.onCurrentAudioDeviceChanged hw:1 1"}},
        {"location",
         [&] { bridge.permissionRequired("location"); },
         "SoftphoneDelegate::permissionRequired",
         {"Permission.onLocationPermissionRequired"}},
        {"Location", [&] { bridge.permissionRequired("Location"); }, "SoftphoneDelegate::permissionRequired", {}},
        {"mute",
         [&] { bridge.onMuteChanged(Softphone::Microphone::Physical, true); },
         "SoftphoneDelegate::onMuteChanged",
         {"Mute.onMuteChanged 1 2"}},
        {"SRV",
         [&] { bridge.onDnsSrvQueryDone(7, {}); },
         "SoftphoneDelegate::onDnsSrvQueryDone",
         {"Network.onDnsSrvQueryDone 7"}},
        {"rate", [&] { bridge.onCallRate(call, {}); }, "SoftphoneDelegate::onCallRate", {"Calls.onCallRate c1"}},
        {"balance", [&] { bridge.onBalance("a1", {}); }, "SoftphoneDelegate::onBalance", {"Account.onBalance a1"}},
        {"media",
         [&] { bridge.onMediaStatusChanged(call, {}); },
         "SoftphoneDelegate::onMediaStatusChanged",
         {"Calls.onMediaStatusChanged c1"}},
        {"voicemail",
         [&] { bridge.onVoicemail("a1", {}); },
         "SoftphoneDelegate::onVoicemail",
         {"Account.onVoiceMail a1"}},
        {"transfer offered",
         [&] { bridge.onTransferOffered(call); },
         "SoftphoneDelegate::onTransferOffered",
         {"Calls.onTransferOffered c1"}},
        {"transfer result",
         [&] { bridge.onTransferResult(call, true); },
         "SoftphoneDelegate::onTransferResult",
         {"Calls.onTransferResult c1 1"}},
        {"history",
         [&] {
             // Two ids and one key, so that the two counts noted cannot be mistaken for each
             // other.
             bridge.onEventsChanged({5, 6}, {qor::string("s")});
         },
         "SoftphoneDelegate::onEventsChanged",
         {"EventHistory.onEventsChanged 2 1"}},
        {"security",
         [&] { bridge.onSecurityStatusChanged(call); },
         "SoftphoneDelegate::onSecurityStatusChanged",
         {"Calls.onSecurityStatusChanged c1"}},
        {"repository",
         [&] { bridge.onCallRepositoryChanged(); },
         repository.c_str(),
         {"Calls.onCallRepositoryChanged"}},
        {"priorities",
         [&] { bridge.overrideNetworkPriorities(interfaces); },
         "SoftphoneDelegate::overrideNetworkPriorities",
         {"Network.overrideNetworkPriorities"}},
        {"push test scheduled",
         [&] { bridge.onPushTestScheduled("a1", Softphone::PushTestScheduleResult::NoPushToken); },
         "SoftphoneDelegate::onPushTestScheduled",
         {"PushTest.onPushTestScheduled a1 2"}},
        {"push test arrived",
         [&] { bridge.onPushTestArrived("a1"); },
         "SoftphoneDelegate::onPushTestArrived",
         {"PushTest.onPushTestArrived a1"}},
        {"missed",
         [&] {
             // The event without an id counts like the other one: the list is handed on whole.
             bridge.onMissedCalls({call, anonymous});
         },
         "SoftphoneDelegate::onMissedCalls",
         {"Calls.onMissedCalls 2"}},
        {"contacts",
         [&] { bridge.onContactsChanged("src"); },
         "SoftphoneDelegate::onContactsChanged",
         {"Contacts.onContactsChanged src"}},
        {"contact source",
         [&] { bridge.onContactSourceStateChanged("src"); },
         "SoftphoneDelegate::onContactSourceStateChanged",
         {"Contacts.onContactSourceStateChanged src"}},
        {"smart contacts",
         [&] { bridge.onSmartContactsChanged(); },
         "SoftphoneDelegate::onSmartContactsChanged",
         {"Contacts.onSmartContactsChanged"}},
        {"simulated microphone",
         [&] { bridge.onSimulatedMicrophoneStopped(); },
         "SoftphoneDelegate::onSimulatedMicrophoneStopped",
         {}},
        {"dialog",
         [&] { bridge.onDialogEvent("a1"); },
         "SoftphoneDelegate::onDialogEvent",
         {"Contacts.onDialogEvent ''"}},
        {"settings",
         [&] { bridge.onSettingsChanged(); },
         "SoftphoneDelegate::onSettingsChanged",
         {"Settings.onSettingsChanged"}},
        {"redirect source",
         [&] { bridge.onRedirectTargetNeeded(Call::Redirection::RedirectType::Forward, call); },
         "",
         {"Calls.onRedirectTargetNeeded 1 c1"}},
        {"redirect target",
         [&] { bridge.onRedirectTargetChanged(Call::Redirection::RedirectType::AttendedTransfer, {}); },
         "",
         {"Calls.onRedirectTargetChanged 3 none"}},
        {"redirect state",
         [&] {
             // The type is noted before the state, here 2 for the blind transfer and 3 for its
             // progress.
             bridge.onRedirectStateChanged(Call::Redirection::RedirectType::BlindTransfer,
                                           Call::Redirection::RedirectState::InProgress);
         },
         "",
         {"Calls.onRedirectStateChanged 2 3"}},
        {"add a call",
         [&] { bridge.onCallMarkedToAddNewCall(call); },
         "SoftphoneDelegate::onCallMarkedToAddNewCall",
         {"Calls.onCallMarkedToAddNewCall c1"}},
        {"theme",
         [&] { bridge.onApplicationThemeUpdated(); },
         "SoftphoneDelegate::onApplicationThemeUpdated",
         {"Theme.onApplicationThemeUpdated"}},
        {"moved",
         [&] { bridge.onApplicationWindowMoved(); },
         "SoftphoneDelegate::onApplicationWindowMoved",
         {"Application.onApplicationWindowMoved"}},
        {"activated",
         [&] { bridge.onApplicationWindowActivated(); },
         "SoftphoneDelegate::onApplicationWindowActivated",
         {"Application.onApplicationWindowActivated"}},
        {"inactivated",
         [&] { bridge.onApplicationWindowInactivated(); },
         "SoftphoneDelegate::onApplicationWindowInactivated",
         {"Application.onApplicationWindowInactivated"}},
    };
    // Drops the lines written by the start, which would otherwise be counted to the first row.
    takeLog();
    for (const bool registered : {false, true}) {
        SCOPED_TRACE(registered ? "a screen of every kind" : "no screen");
        Journal journal;
        // Declared after the journal, so that the screen is gone before the journal it writes
        // into.
        std::optional<EveryKind> screen;
        if (registered)
            screen.emplace(journal);
        for (const auto& row : rows) {
            SCOPED_TRACE(row.name);
            journal.clear();
            row.event();
            // The whole list is compared, so a second line for one event fails as much as a
            // missing one. Taking the log here also empties it for the next row.
            EXPECT_EQ(bridgeLines(takeLog()), *row.log ? Journal{row.log} : Journal{});
            EXPECT_EQ(journal, registered ? row.reached : Journal{});
        }
    }
}

TEST_F(EngineBridge, TheRingtoneIsTheDesktopsAndThePermissionQuestionIsAnsweredAtOnce)
{
    SoftphoneDelegate& bridge = start();
    const CallEventPointer call = callEvent("c1");
    const qor::auto_ptr<Ringtone::Base> ringtone = bridge.createRingtone(call);
    ASSERT_NE(ringtone.get(), nullptr);
    EXPECT_STREQ(ringtone->kind(), "desktopRingtone");
    // The downcast rests on the kind checked in the line above. The ringtone has to carry the very
    // event it was made for, hence the comparison of the pointers.
    EXPECT_EQ(static_cast<const DesktopRingtone&>(*ringtone).call(), call);
    EXPECT_FALSE(ringtone->isPlaying());

    std::vector<bool> answers;
    bridge.requestPermission(Softphone::PermissionType::microphone, [&](bool granted) { answers.push_back(granted); });
    // The answer is there when requestPermission() returns: no message had to be run for it, and
    // it came once.
    EXPECT_EQ(answers, std::vector<bool>{true});
    EXPECT_TRUE(bridge.canApplyProvisionedChanges());
}

TEST_F(EngineBridge, TheApplicationsOperationsLogOnlyOnceTheEngineRuns)
{
    Journal journal;
    // Declared before the bridge is asked for: the registries do not need the bridge, so a screen
    // may register before there is one.
    const EveryKind screen(journal);
    SoftphoneDelegate& bridge = SoftphoneDelegate::instance();
    const auto all = [&] {
        bridge.onApplicationThemeUpdated();
        bridge.onApplicationWindowMoved();
        bridge.onApplicationWindowActivated();
        bridge.onApplicationWindowInactivated();
    };
    const Journal reached = {"Theme.onApplicationThemeUpdated", "Application.onApplicationWindowMoved",
                             "Application.onApplicationWindowActivated", "Application.onApplicationWindowInactivated"};
    all();
    EXPECT_EQ(journal, reached);
    // Read from the in-memory handler, because takeLog() goes through the engine and there is none
    // yet.
    EXPECT_EQ(bridgeLines(text(Logging::inMemoryHandler()->take())), Journal{});

    start();
    takeLog();
    // The start and its log lines lie between the two rounds, so both the log and the journal are
    // emptied before the second one.
    journal.clear();
    all();
    EXPECT_EQ(journal, reached);
    EXPECT_EQ(bridgeLines(takeLog()),
              (Journal{"SoftphoneDelegate::onApplicationThemeUpdated", "SoftphoneDelegate::onApplicationWindowMoved",
                       "SoftphoneDelegate::onApplicationWindowActivated",
                       "SoftphoneDelegate::onApplicationWindowInactivated"}));
}

TEST_F(EngineBridge, WithoutAProvisioningDocumentNothingStarts)
{
    SoftphoneDelegate& bridge = SoftphoneDelegate::instance();
    // This is the one difference from start(): no document was written and no context made. The
    // bridge has to report the failure and leave neither an engine nor a context behind.
    EXPECT_FALSE(bridge.initialize());
    EXPECT_EQ(Softphone::Implementation::instance(), nullptr);
    EXPECT_EQ(Softphone::Context::current(), nullptr);
    // With no engine there is nothing to wait for, so the answer is yes. Were it no, a program
    // that failed to start could not quit.
    EXPECT_TRUE(bridge.engineCanQuit());
    EXPECT_FALSE(bridge.engineIsTerminating());
    EXPECT_EQ(text(bridge.logText()), "");
}

TEST_F(EngineBridge, TheStartMakesTheApplicationActiveUpdatesTheAgentsAndFollowsTheRedirectFlow)
{
    SoftphoneDelegate& bridge = start();
    // The engine reports its events to its observer, so this link is what brings them to the
    // bridge's operations.
    EXPECT_EQ(sdk->observer(), &bridge);
    EXPECT_EQ(sdk->state->get(), 3);
    // Becoming active asks the agents once, and the bridge once more.
    EXPECT_EQ(agents->updates, 2);

    Journal journal;
    const EveryKind screen(journal);
    const CallEventPointer ringing = callEvent("r1");
    // The call has to be in the repository before its event becomes the forward source, so that
    // the redirect flow can find it.
    hold(ringing, Call::State::IncomingRinging);
    Call::Redirection::Manager& redirection = Softphone::Context::redirectionManager();
    redirection.setForwardSource(ringing);
    redirection.cancel();
    // The first number is the redirect type, 1 for a forward. The second number of a state line is
    // the state: the flow is entered with 1 and left with 6. The screen hears this without the
    // test calling the bridge, which shows that the bridge follows the flow.
    EXPECT_EQ(journal, (Journal{"Calls.onRedirectStateChanged 1 1", "Calls.onRedirectTargetNeeded 1 r1",
                                "Calls.onRedirectTargetChanged 1 none", "Calls.onRedirectStateChanged 1 6"}));
}

TEST_F(EngineBridge, TheWindowsActivationTellsTheEngineAndTheApplicationsDelegates)
{
    start();
    Journal journal;
    const EveryKind screen(journal);
    DesktopApplication::applyApplicationState(Qt::ApplicationInactive);
    EXPECT_FALSE(context->isActive());
    EXPECT_EQ(sdk->state->get(), 2);
    // Still the two of the start: going inactive asks the agents for nothing. Coming back adds one
    // and makes three.
    EXPECT_EQ(agents->updates, 2);
    DesktopApplication::applyApplicationState(Qt::ApplicationActive);
    EXPECT_TRUE(context->isActive());
    EXPECT_EQ(agents->updates, 3) << "asked once";
    EXPECT_EQ(journal,
              (Journal{"Application.onApplicationWindowInactivated", "Application.onApplicationWindowActivated"}));
}

TEST_F(EngineBridge, WithoutAnEngineOrWhenItMayQuitTheQuitMessageIsPostedAtOnce)
{
    for (const bool engine : {false, true}) {
        SCOPED_TRACE(engine ? "the engine may quit" : "no engine");
        SoftphoneDelegate& bridge = engine ? start() : SoftphoneDelegate::instance();
        if (engine) {
            // No grace at all, and then one millisecond so that the period has passed: from here
            // on the engine answers that it may quit.
            sdk->state->terminate(0);
            clock.advance(std::chrono::milliseconds(1));
            ASSERT_TRUE(bridge.engineCanQuit());
        }
        int runs = 0;
        bool deleted = false;
        bridge.quitAfterEngineTermination(qor::auto_ptr<qor::message>(new QuitProbe(runs, deleted)), 5);
        // The message is posted and not run inside the request, so the loop has to turn once
        // before the count can change.
        clock.run_ready();
        EXPECT_EQ(runs, 1);
        EXPECT_TRUE(deleted);
        if (engine) {
            // The first question is the check above and the second one is the request's own. A
            // third would mean that a poll had been started although the engine could quit at
            // once.
            EXPECT_EQ(context->quitQuestions, 2) << "no poll";
        }
        // Ends the pass, so that the one with an engine begins with a fresh start.
        bridge.finalize();
    }
}

TEST_F(EngineBridge, WithALiveCallTheEngineTerminatesWithinTheGracePeriodPolledEvery200Ms)
{
    SoftphoneDelegate& bridge = start();
    // Counted among the live calls, which is what keeps the engine from quitting at once and makes
    // the bridge poll.
    Call::test::TestCall& call = hold(callEvent("c1"), Call::State::Established, true);
    int firstRuns = 0;
    bool firstDeleted = false;
    int runs = 0;
    bool deleted = false;
    bridge.quitAfterEngineTermination(qor::auto_ptr<qor::message>(new QuitProbe(firstRuns, firstDeleted)), 1);
    EXPECT_TRUE(bridge.engineIsTerminating());
    // The request itself hangs the call up, with the reason as its text. The test's call stays
    // where it is, so the engine has to wait for the grace period to end.
    EXPECT_EQ(call.journal, Journal{"hangup Application terminating"});
    // A second request replaces the message held: the first one is deleted unrun.
    bridge.quitAfterEngineTermination(qor::auto_ptr<qor::message>(new QuitProbe(runs, deleted)), 1);
    EXPECT_TRUE(firstDeleted);
    EXPECT_EQ(context->quitQuestions, 4) << "the question, then the first poll, of each request";
    int steps = 0;
    // The bound of 20 steps, 4 s on the test's clock, turns a quit that never comes into a failed
    // check instead of an endless loop.
    while (runs == 0 && steps < 20) {
        clock.advance(std::chrono::milliseconds(200));
        ++steps;
    }
    // The grace period of 1 s has passed at the poll after it.
    EXPECT_EQ(steps, 6);
    EXPECT_EQ(context->quitQuestions, 4 + 6) << "one poll every 200 ms";
    // At the old pace this second would hold five more polls, so an unchanged count shows that the
    // polling has ended. It also shows that the message is not run twice.
    clock.advance(std::chrono::seconds(1));
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(firstRuns, 0);
    EXPECT_EQ(context->quitQuestions, 10) << "no poll after the quit";
}

TEST_F(EngineBridge, FinalizeClosesTheTerminatedCallsOnceInAddressOrderAndReleasesTheEngine)
{
    SoftphoneDelegate& bridge = start();
    // The terminated and the established call share the group g1. One is closed and the other
    // stays, so the choice goes by the state of each call and not by its group.
    const CallEventPointer terminated = callEvent("t1", "g1");
    const CallEventPointer established = callEvent("e1", "g1");
    const CallEventPointer missed = callEvent("m1", "g2");
    hold(terminated, Call::State::Terminated);
    // The live call of this test: it holds up the quit, and being neither terminated nor missed it
    // has to survive the finalize.
    hold(established, Call::State::Established, true);
    hold(missed, Call::State::IncomingMissed);
    // A poll waits: the engine's grace period is long.
    int runs = 0;
    bool deleted = false;
    bridge.quitAfterEngineTermination(qor::auto_ptr<qor::message>(new QuitProbe(runs, deleted)), 60);
    ASSERT_FALSE(bridge.engineCanQuit());
    // Taken after the check above, which asks a question of its own, so that any later difference
    // comes from a poll.
    const int questions = context->quitQuestions;

    EXPECT_TRUE(bridge.finalize());
    // The repository buries the closed calls in the order they were closed.
    clock.run_ready();
    // The order is that of the events' addresses, which the allocator decides, so the expectation
    // is worked out at run time. std::less orders pointers to separate objects, for which the
    // plain operator gives no guarantee.
    const bool terminatedFirst = std::less<>()(terminated.get(), missed.get());
    EXPECT_EQ(gone, terminatedFirst ? (Journal{"t1", "m1"}) : (Journal{"m1", "t1"}));
    // The qualified name calls the base's own find() and passes by any override of the test's
    // repository, whose look-ups use entries that the test made itself.
    EXPECT_NE(calls().Call::Repository::find(*established), nullptr);
    EXPECT_EQ(Softphone::Implementation::instance(), nullptr);
    EXPECT_EQ(SoftphoneDelegate::existing(), nullptr) << "the bridge went with the root";
    EXPECT_TRUE(deleted) << "the quit message held";
    // The held message is deleted with the bridge and not run: a finalize gives up a waiting quit
    // instead of carrying it out.
    EXPECT_EQ(runs, 0);
    // Five polls would fall into this second, had the timer outlived the bridge.
    clock.advance(std::chrono::seconds(1));
    EXPECT_EQ(context->quitQuestions, questions) << "the poll was cancelled";
    // The redirect flow no longer reaches the bridge.
    const CallEventPointer ringing = callEvent("r1", "g3");
    // The context and its redirection manager outlive the bridge here, because the test holds
    // them. A subscription left behind would call into a destroyed bridge, so the check is that
    // these calls come back; no value is compared afterwards.
    hold(ringing, Call::State::IncomingRinging);
    Softphone::Context::redirectionManager().setForwardSource(ringing);
    Softphone::Context::redirectionManager().cancel();
}

TEST_F(EngineBridge, FinalizeWithoutGroupsOnlyLogs)
{
    SoftphoneDelegate& bridge = start();
    // Drops the lines of the start, so that what the finalize writes can be compared as a whole.
    takeLog();
    // The log outlives the root: what the finalize wrote stays in the in-memory text.
    EXPECT_TRUE(bridge.finalize());
    // The single line shows that the closing is entered even with no calls to close and that
    // nothing else is logged by the bridge on the way out.
    EXPECT_EQ(bridgeLines(text(Logging::inMemoryHandler()->take())),
              Journal{"SoftphoneDelegate::closeTerminatedCalls"});
}

TEST_F(EngineBridge, TheLogAndReportFoldersAreTheTroubleshootingOnes)
{
    // The expected paths are built on the engine's own folder for this identifier, so the test
    // holds wherever the home folder lies. No bridge is started, as both operations are static.
    const std::string troubleshoot = text(Softphone::Folders::troubleshoot("zorpa.morvik.winx").to_native());
    // The file name joins the process id and the number given: process 41 with the number 3 writes
    // TrafficLog_41_3.txt. Two programs running side by side thus get different files.
    EXPECT_EQ(text(SoftphoneDelegate::trafficLogFilePath(3).to_native()),
              troubleshoot + "/Logs/TrafficLog_" + std::to_string(::getpid()) + "_3.txt");
    EXPECT_EQ(text(SoftphoneDelegate::problemReportsFolder().to_native()), troubleshoot + "/ProblemReports");
}

// The engine as the program makes it: the preferences the bridge sets while it is made, and the switch of the
// command line.
TEST(EngineBridgeProgramEngine, TheStartSetsTheBridgesPreferencesAndTheTrafficLogSwitch)
{
    const struct
    {
        std::vector<std::string> arguments;
        // The switch is matched with its case and may stand anywhere after the program's name. The
        // third case has it as that name, at index 0, where it does not count.
        bool trafficLogging;
    } cases[] = {
        {{"softphone", "-x", "/trafficlogenable"}, true},
        {{"softphone", "/TrafficLogEnable"}, false},
        {{"/trafficlogenable"}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments.back());
        // Made anew for each case and declared first, so that it outlives the folder, the
        // application and the engine of its pass.
        qor::message_loop loop;
        qor::test::temp_folder home;
        // Has to come before the document is written, so that the document lands in the temporary
        // home and not in the user's own data.
        const PreferenceKeys::test::UserDataFolder userData(home);
        writeProvisioningDocument();
        // A copy, because argv wants pointers to writable characters and the case is const. The
        // strings must not be changed once argv points into them.
        std::vector<std::string> arguments = c.arguments;
        std::vector<char*> argv;
        for (std::string& argument : arguments)
            argv.push_back(argument.data());
        // The closing null that argv has by convention. It is left out of argc, which is counted
        // from the arguments.
        argv.push_back(nullptr);
        // QCoreApplication keeps a reference to argc and uses argv for its whole life, so both are
        // named variables declared before it. The application in turn is made before the bridge,
        // so that the arguments are known when initialize() runs.
        int argc = int(arguments.size());
        const QCoreApplication application(argc, argv.data());

        SoftphoneDelegate& bridge = SoftphoneDelegate::instance();
        ASSERT_TRUE(bridge.initialize());
        // An unknown name gives "(none)", so a key that was renamed fails its comparison with a
        // readable text instead of a null pointer.
        const auto value = [](const char* name) {
            const PreferenceKeys::BasicKey* key = PreferenceKeys::findKeyByName(name);
            return key ? text(PreferenceKeys::keyValue(*key)) : std::string("(none)");
        };
        EXPECT_EQ(value("nuvelDisabled"), "on");
        EXPECT_EQ(value("useLegacyStream"), "off");
        EXPECT_EQ(value("icm"), "keepAwake");
        const PreferenceKeys::BasicKey* echo = PreferenceKeys::findKeyByName("echoSuppressionEnabled");
        // Stops the test here if the key is missing, since the next line dereferences it.
        ASSERT_NE(echo, nullptr);
        // Compared with the key's default and not with a fixed value, so a changed default does
        // not break the test. It shows that the bridge leaves this key alone on this platform.
        EXPECT_EQ(value("echoSuppressionEnabled"), text(PreferenceKeys::keyDefaultValue(*echo))) << "not Windows";
        EXPECT_EQ(value("sipTrafficLogging"), c.trafficLogging ? "on" : "off");
        EXPECT_EQ(Softphone::Implementation::instance()->state->get(), 3);
        // Finalized inside the loop, before the loop, the home folder and the application of this
        // pass go, so that the next case starts from nothing.
        EXPECT_TRUE(bridge.finalize());
        EXPECT_EQ(Softphone::Implementation::instance(), nullptr);
        // No test holds the context here as the fixture does: it was made with the engine and has
        // to go with it.
        EXPECT_EQ(Softphone::Context::current(), nullptr);
    }
}
} // namespace

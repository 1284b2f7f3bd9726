// The engine's implementation of its public interface: the SDK root, its making over the engine context, the
// sub-interfaces' implementations and the one way their adapters reach the application's objects.
#pragma once

#include "Call/Call_GroupBase.h"
#include "Call/Call_WithSecurity.h"
#include "Context/Softphone_Context.h"
#include "Interface/Softphone_AppInterface.h"
#include "Interface/Softphone_Instance.h"
#include "Interface/Softphone_Observer.h"
#include "PreferenceKeys/Softphone_Preferences.h"
#include "Softphone/Softphone_LoopThread.h"
#include "core/qor_array_map.h"
#include "core/qor_auto_ptr.h"
#include "core/qor_callback.h"
#include "core/qor_exception.h"
#include "core/qor_format.h"
#include "core/qor_handle.h"
#include "core/qor_location.h"
#include "net/qor_net_dns.h"
#include "text/qor_json.h"
#include "text/qor_xml_tree.h"

#include <cstdint>
#include <type_traits>
#include <utility>

namespace Softphone
{
// The SDK root: it owns the application's observer and application interface, one implementation per sub-interface
// and the hold on the engine context, and is the running one from its construction to its destruction. Main thread
// (the engine's loop), checked in the checked builds; the application owns it.
class Implementation final : public Instance
{
public:
    using PreferencesCallback = qor::callback<void(Preferences&)>;

    // The base of every sub-interface's implementation: the way back to the root. Made by the root (or its parent
    // sub-interface) in their order; main thread.
    class SubInterface
    {
    public:
        // Told of every sub-interface made and destroyed, by its member's name: a test's probe, which may throw to
        // fail the making. Empty in the program.
        using LifeProbe = qor::callback<void(const char* name, bool made)>;
        static inline LifeProbe lifeProbe;

        SubInterface(const SubInterface&) = delete;
        SubInterface& operator=(const SubInterface&) = delete;

    protected:
        SubInterface(Implementation& root, const char* name);
        ~SubInterface();

        Implementation& root() const noexcept { return mRoot; }
        // The engine context the root holds, through which every operation finds its engine part.
        Context& context() const noexcept { return mRoot.contextHolder->context(); }

    private:
        Implementation& mRoot;
        const char* mName;
    };
    class Audio;
    class Calls;
    class Contacts;
    class DNS;
    class Events;
    class GroupManagement;
    class Log;
    class DND;
    class Network;
    class Notifications;
    class Playback;
    class Recording;
    class Registration;
    class Security;
    class Settings;
    class State;
    class System;
    class VoiceUnitMonitor;
    class Permissions;
    class Video;

    // The root over the engine context of class C: made and initialised with the provisioning document when no
    // engine context lives yet (its preferences made right after its keys and handed to `preferences` when set), the
    // living one held otherwise, and the root then holds no preferences. Throws what the context's making or
    // initialisation throws, the context it made gone again.
    template <typename C>
    static qor::auto_ptr<Implementation> create(const qor::xml::tree& document, PreferencesCallback preferences)
    {
        return start(qor::callback<qor::auto_ptr<Context>()>([] { return qor::auto_ptr<Context>(new C); }), document,
                     std::move(preferences));
    }

    // Makes the sub-interfaces in their order; one that throws leaves those made before to go in the reverse of the
    // members' order, and the hold with them.
    Implementation(qor::auto_ptr<Context::Instance> context, qor::auto_ptr<Preferences> preferences);
    // The application interface, then the observer, then the members of the interface.
    ~Implementation() override;

    // The running root; null when none.
    static Implementation* instance() noexcept;

    Observer* observer() override;
    // An object replaced while an adapter call is under way goes once the outermost such call has returned.
    void setObserver(Observer* observer) override;
    AppInterface* appInterface() override;
    void setAppInterface(AppInterface* appInterface) override;

    // An adapter's call into the observer registered now, `call` given it; without one nothing is called and the
    // answer is `neutral()`. An exception on the way goes on with the note, the pattern formatted with the arguments,
    // at `where`.
    template <typename Call, typename Neutral, typename... Arguments>
    auto toObserver(const qor::location& where, Call&& call, Neutral&& neutral, const char* note,
                    const Arguments&... arguments)
    {
        return reach(mObserver.get(), where, call, neutral, note, arguments...);
    }
    // The same into the application interface registered now.
    template <typename Call, typename Neutral, typename... Arguments>
    auto toAppInterface(const qor::location& where, Call&& call, Neutral&& neutral, const char* note,
                        const Arguments&... arguments)
    {
        return reach(mAppInterface.get(), where, call, neutral, note, arguments...);
    }

private:
    // The outermost adapter call to end deletes what was replaced while it ran.
    class Reaching
    {
    public:
        explicit Reaching(Implementation& root) noexcept : mRoot(root) { ++mRoot.mReaching; }
        Reaching(const Reaching&) = delete;
        Reaching& operator=(const Reaching&) = delete;
        ~Reaching()
        {
            if (--mRoot.mReaching == 0)
                mRoot.deleteReplaced();
        }

    private:
        Implementation& mRoot;
    };

    static qor::auto_ptr<Implementation> start(qor::callback<qor::auto_ptr<Context>()> make,
                                               const qor::xml::tree& document, PreferencesCallback preferences);

    template <typename Target, typename Call, typename Neutral, typename... Arguments>
    auto reach(Target* target, const qor::location& where, Call& call, Neutral& neutral, const char* note,
               const Arguments&... arguments) -> std::invoke_result_t<Call&, Target&>
    {
        mThread.check("Softphone::Implementation adapter");
        if (!target)
            return neutral();
        const Reaching reaching(*this);
        try {
            return call(*target);
        } catch (qor::exception& error) {
            qor::exception::context_chain::add(error.context, where, qor::formatted(note, arguments...));
            throw;
        }
    }
    // Stores the new object; the one before goes now, or with the outermost adapter call under way.
    template <typename T>
    void replace(qor::auto_ptr<T>& current, qor::auto_ptr_array<T>& replaced, T* next);
    void deleteReplaced() noexcept;

    LoopThread mThread;
    qor::auto_ptr<Observer> mObserver;
    qor::auto_ptr<AppInterface> mAppInterface;
    // Adapter calls under way, and what was replaced meanwhile.
    int32_t mReaching = 0;
    qor::auto_ptr_array<Observer> mReplacedObservers;
    qor::auto_ptr_array<AppInterface> mReplacedAppInterfaces;
};

// The sub-interfaces' implementations; each file `Softphone_Implementation_<Area>.cpp` holds one area's, with the
// sub-interfaces it owns. Main thread; owned by the root, the nested ones by their parent.
// Drives the context's media bridge controller and sends DTMF to the active group of its call repository; hears
// the controller's device, mute and ringtone callbacks from construction to destruction.
class Implementation::Audio final : SubInterface, public Instance::Audio
{
public:
    explicit Audio(Implementation& root);
    ~Audio();

    void sendDtmf(char key, bool record) override;
    void startDtmfTone(char key) override;
    uint32_t stopDtmfTone() override;
    bool setMute(Microphone::Type type, bool mute) override;
    bool isMuted(Microphone::Type type) override;
    void setAudioDevice(qor::array_const_ref<char> name, bool output) override;
    AudioDevice currentAudioDevice(bool output) override;
    AudioDeviceSnapshot availableAudioDevices() override;
    bool isRingerSilent() override;

private:
    // The adapters of the controller's callbacks.
    void onDevicesChanged(const AudioDeviceSnapshot& devices);
    void onCurrentDeviceChanged(const AudioDevice& device, AudioDeviceType type);
    void onMuteChanged(uint32_t type);
    qor::auto_ptr<Ringtone::Base> ringtoneFor(const Call::CallEventPointer& event);
};
// Reaches the calls through the context's call repository and call handler, and reports the repository's
// notifications and the simulated microphone's end, registered from construction to destruction.
class Implementation::Calls final : SubInterface, public Instance::Calls
{
public:
    class Conferences;
    explicit Calls(Implementation& root);
    ~Calls();

    bool exists(const CallEventPointer& event) override;
    qor::array<CallEventPointer> activeCalls() override;
    Call::State::Type state(const CallEventPointer& event) override;
    bool answer(const CallEventPointer& event, int32_t mediaKind) override;
    bool answerWith(const CallEventPointer& event, const IncomingCallMediaOrIntent& media) override;
    bool rejectHere(const CallEventPointer& event, qor::array_const_ref<char> reason) override;
    bool rejectEverywhere(const CallEventPointer& event, qor::array_const_ref<char> reason) override;
    bool rejectWithResponse(const CallEventPointer& event, qor::array_const_ref<char> code,
                            qor::array_const_ref<char> phrase, qor::array_const_ref<char> warning) override;
    bool ignore(const CallEventPointer& event) override;
    void hold(const CallEventPointer& event, bool held) override;
    Call::HoldStates holdState(const CallEventPointer& event) override;
    void startSimulatedMicrophone(qor::shared_ptr<qor::deserializer> audio, bool once) override;
    bool isSimulatedMicrophoneActive() override;
    bool hangup(const CallEventPointer& event, qor::array_const_ref<char> reason) override;
    bool close(const CallEventPointer& event) override;
    Call::Statistics qualityStatistics(const CallEventPointer& event) override;
    Call::CodecInfo mediaStatus(const CallEventPointer& event) override;
    Call::NetworkInfo callInfo(const CallEventPointer& event) override;
    double defaultIncomingEnergyPeriod(const CallEventPointer& event) override;
    double incomingEnergyPeriod(const CallEventPointer& event) override;
    void setIncomingEnergyPeriod(const CallEventPointer& event, double seconds) override;
    int32_t incomingEnergyPeriodUnits(const CallEventPointer& event, double seconds) override;
    double incomingEnergy(const CallEventPointer& event) override;
    double defaultOutgoingEnergyPeriod(const CallEventPointer& event) override;
    double outgoingEnergyPeriod(const CallEventPointer& event) override;
    void setOutgoingEnergyPeriod(const CallEventPointer& event, double seconds) override;
    int32_t outgoingEnergyPeriodUnits(const CallEventPointer& event, double seconds) override;
    double outgoingEnergy(const CallEventPointer& event) override;
    bool setGroupRecording(const CallEventPointer& event, bool start) override;
    Call::RecordingState recordingStatus(const CallEventPointer& event) override;
    qor::auto_ptr<qor::xml::tree> sipHeader(const CallEventPointer& event, qor::array_const_ref<char> name) override;
    qor::pair<qor::string, qor::string> sipParties(const CallEventPointer& event) override;
    qor::string dtmfDigits(const CallEventPointer& event) override;
    void clearDtmfDigits(const CallEventPointer& event) override;
    bool setDesiredMedia(const CallEventPointer& event, const Call::DesiredMedia& media) override;
    Call::DesiredMedia desiredMedia(const CallEventPointer& event) override;
    void renegotiate(const CallEventPointer& event) override;
    int32_t activeCallCount() override;
    bool isDtmfProgramWaiting(const CallEventPointer& event) override;
    void continueDtmfProgram(const CallEventPointer& event, bool cancel) override;
    qor::string pendingDtmfProgram(const CallEventPointer& event) override;
    qor::pair<bool, bool> mediaFlags(const CallEventPointer& event) override;
    bool canUpgradeMedia(const CallEventPointer& event) override;

    // The digit joins the group's record of digits sent, which `dtmfDigits` reads; records of groups that are gone
    // are dropped.
    void recordDtmfDigit(qor::array_const_ref<char> groupId, char digit);

private:
    // The live call of the event; null without one, or without an event or a repository.
    Call::Base* find(const CallEventPointer& event);
    // The live call of the event, else the repository's placeholder call; null only without an event or repository.
    Call::Base* findOrDummy(const CallEventPointer& event);
    // The program of the event's group; null when it has none or the event has no call.
    Call::Group::Base::DtmfProgram* dtmfProgram(const CallEventPointer& event);

    // The adapters of the engine's notifications.
    void onStateChanged(const CallEventPointer& event, Call::State::Type state);
    void onHoldStateChanged(const CallEventPointer& event);
    void onRate(const CallEventPointer& event, const Rate::Record& rate);
    void onMediaStatusChanged(const CallEventPointer& event);
    void onTransferOffered(const CallEventPointer& event);
    void onTransferResult(const CallEventPointer& event, bool succeeded);
    void onCallsChanged();
    void onSimulatedMicrophoneStopped();

    // The digits sent to each group through the audio sub-interface, by group id.
    qor::array_map<qor::string, qor::string> mDtmfRecords;
};
// Reads the groups of the context's call repository and moves calls through its call handler.
class Implementation::Calls::Conferences final : SubInterface, public Instance::Calls::Conferences
{
public:
    explicit Conferences(Implementation& root);

    int32_t groupCount() override;
    qor::string groupOf(const CallEventPointer& event) override;
    qor::string makeGroupId(qor::array_const_ref<char> suffix) override;
    qor::array<CallEventPointer> calls(qor::array_const_ref<char> groupId) override;
    qor::array_set<qor::string> groupsWith(qor::array_const_ref<char> suffix) override;
    qor::array_set<qor::string> groups() override;
    int32_t callCount(qor::array_const_ref<char> groupId) override;
    qor::optional<qor::string> activeGroup() override;
    bool setActiveGroup(const qor::optional<qor::string>& groupId) override;
    bool move(const CallEventPointer& event, qor::array_const_ref<char> groupId) override;
    void split(const CallEventPointer& event, bool activate) override;
    void transferTo(const CallEventPointer& event, const CallEventPointer& target) override;
    void redirectTo(const CallEventPointer& event, qor::array_const_ref<char> target) override;
    bool attendedTransfer(const CallEventPointer& event, const CallEventPointer& target) override;
    CallEventPointer replaceCall(const CallEventPointer& event, const Call::DesiredMedia& media) override;
    CallEventPointer currentEvent(const CallEventPointer& event) override;

    // The suffix of a group id: what follows its fifth character when that is "@" and more follows; else empty.
    static qor::array_const_ref<char> suffixOf(qor::array_const_ref<char> groupId) noexcept;

private:
    // The live call of the event; null without one, or without an event or a repository.
    Call::Base* find(const CallEventPointer& event);
    // Through the call handler: the group that holds the call now becomes active.
    void activateGroupOf(const CallEventPointer& event);
};
// Forwards to the context's contact store and contact index, and reports their changes, registered from
// construction to destruction.
class Implementation::Contacts final : SubInterface, public Instance::Contacts
{
public:
    class NumberRewriting;
    class Smart;
    explicit Contacts(Implementation& root);
    ~Contacts();

    const qor::array<qor::string>& sources() override;
    int32_t visitContacts(qor::array_const_ref<char> sourceId, ContactFilter visitor) override;
    int32_t contactCount(qor::array_const_ref<char> sourceId) override;
    const qor::json::dict* findContactByReference(const ContactReference& reference) override;
    const qor::json::dict* findContact(qor::array_const_ref<char> sourceId,
                                       qor::array_const_ref<char> contactId) override;
    const qor::json::dict& contactAt(qor::array_const_ref<char> sourceId, int32_t index) override;
    qor::filesystem2::path avatarPath(qor::array_const_ref<char> sourceId,
                                      qor::array_const_ref<char> avatarId) override;
    qor::string sourceChecksum(qor::array_const_ref<char> sourceId) override;
    int32_t blockBits(qor::array_const_ref<char> sourceId) override;
    qor::auto_ptr<Softphone::Contacts::ContactBlock> contactBlock(qor::array_const_ref<char> sourceId,
                                                                  uint32_t block) override;
    ContactRange contactRange(qor::array_const_ref<char> sourceId, int32_t first, int32_t count) override;
    ContactRange sortedContactRange(qor::array_const_ref<char> sourceId, ContactFilter filter, int32_t first,
                                    int32_t count) override;
    ContactRange sortedContactRange(qor::array_const_ref<char> sourceId, int32_t first, int32_t count) override;
    qor::array<Softphone::Contacts::AlphabetSection> letterIndex(qor::array_const_ref<char> sourceId,
                                                                 ContactFilter filter) override;
    qor::array<Softphone::Contacts::AlphabetSection> letterIndex(qor::array_const_ref<char> sourceId) override;
    qor::array<ContactReference> search(const Index::Query& query, uint32_t maxResults, bool withSpans) override;
    bool updateContact(qor::array_const_ref<char> sourceId, qor::array_const_ref<char> contactId,
                       qor::json::dict record) override;
    void refreshSource(qor::array_const_ref<char> sourceId) override;
    int32_t sourceState(qor::array_const_ref<char> sourceId) override;

private:
    // The context's store when it has the source; the strict store operations would raise for any other.
    Softphone::Contacts::Storage* storeWith(qor::array_const_ref<char> sourceId);
    // The adapters of the store's and the index's reports.
    void onContactsChanged(const qor::string& sourceId);
    void onSourceStateChanged(const qor::string& sourceId);
    void onStoreEvent(const qor::string& sourceId);
    void onSourceIndexed(const qor::string& sourceId);
};
// Reaches the context's main and incoming-call rewriters and the accounts of its settings and agents.
class Implementation::Contacts::NumberRewriting final : SubInterface, public Instance::Contacts::NumberRewriting
{
public:
    explicit NumberRewriting(Implementation& root);

    const qor::xml::tree& rules(const AccountSelector& account) override;
    bool setRules(const AccountSelector& account, const qor::xml::tree& rules) override;
    NumberRewritingResult rewrite(const AccountSelector& account, const qor::string& number) override;
    const qor::xml::tree& incomingCallRules() override;
    bool setIncomingCallRules(const qor::xml::tree& rules) override;
    qor::array<qor::string> rewriteIncoming(const qor::string& number) override;

private:
    // The account's "rewriting" element among the agents' accounts; a shared empty element without one.
    const qor::xml::tree& accountRules(const qor::string& accountId);
};
// Listens to the context's active smart contacts, moving to those of another account when the settings sub-interface
// tells it of applied settings; registered from construction to destruction, and never with an object that is gone.
class Implementation::Contacts::Smart final : SubInterface, public Instance::Contacts::Smart
{
public:
    explicit Smart(Implementation& root);
    ~Smart();

    const qor::json::dict* lookup(const qor::dialable_address& address) override;
    qor::dialable_address match(const qor::dialable_address& address) override;
    bool isPermitted() override;
    const Softphone::Contacts::MatchedContacts& entries() override;
    void refresh() override;
    qor::auto_ptr<Context::PendingInviteRequest> inviteFriends(const qor::array<qor::string>& invitees,
                                                               qor::array_const_ref<char> message,
                                                               InviteCompletion completion) override;

    // The listener moves to the context's active smart contacts when they are another object than before.
    void onSettingsApplied();

private:
    void onSmartContactsChanged();
    // The object registered with while it lives; empty once it is gone.
    qor::shared_ptr<Softphone::Contacts::SmartContactsInterface*> mRegistered;
};
// Starts SRV lookups through the context's communicator and keeps each pending one's handle under its id until it
// completes or is cancelled.
class Implementation::DNS final : SubInterface, public Instance::DNS
{
public:
    explicit DNS(Implementation& root);
    ~DNS();

    uint32_t srvQuery(qor::array_const_ref<char> name) override;
    bool cancel(uint32_t queryId) override;

    // The records sorted by priority, weight, target and port, each once.
    static qor::array<qor::network::dns::srv::record>
    sortedAnswer(const qor::array<qor::network::dns::srv::record>& records);

private:
    void onSrvDone(qor::auto_ptr<qor::network::dns::request> asked,
                   qor::auto_ptr<qor::array<qor::network::dns::srv::record>> records);

    // By id, ascending.
    qor::array_map<uint32_t, qor::auto_ptr<qor::handle>> mPending;
    uint32_t mNextId = 1;
};
// Posts events to the context's call handler, forwards the history operations to the context's storage and the
// transports' to its agents, and reports incoming calls, messages, typing states and history changes, registered
// from construction to destruction.
class Implementation::Events final : SubInterface, public Instance::Events
{
public:
    explicit Events(Implementation& root);
    ~Events();

    int32_t post(EventPointer event) override;
    bool resend(EventPointer event) override;
    bool queryStreams(EventHistory::StreamQueryResult& out, const EventHistory::StreamFilter& filter,
                      const EventHistory::StreamQueryBounds& bounds) override;
    bool queryEvents(EventHistory::EventQueryResult& out, const EventHistory::EventFilter& filter,
                     const EventHistory::EventQueryBounds& bounds) override;
    uint32_t sumUnread(const EventHistory::StreamFilter& filter) override;
    bool renameStreamKey(qor::array_const_ref<char> from, qor::array_const_ref<char> to) override;
    qor::string refreshStream(qor::array_const_ref<char> streamKey) override;
    qor::array<EventPointer> eventsById(qor::array<uint32_t> eventIds) override;
    bool deleteStreams(const EventHistory::StreamFilter& filter) override;
    bool deleteStream(qor::array_const_ref<char> streamKey) override;
    bool deleteEventsWhere(const EventHistory::EventFilter& filter) override;
    void removeAttachment(EventPointer event, uint32_t attachmentId) override;
    bool deleteEvents(const qor::array_set<uint32_t>& eventIds) override;
    bool deleteAllStreams() override;
    bool saveDraft(EventPointer draft) override;
    EventPointer fetchDraft(const qor::optional<qor::string>& streamKey) override;
    bool fetchDrafts(EventHistory::EventQueryResult& out) override;
    bool deleteDrafts(const qor::optional<qor::string>& streamKey) override;
    bool updateTransport(MessageEventPointer event, uint32_t attachmentId, bool applySizeLimit) override;
    qor::auto_ptr<Messaging::CancelableHandle>
    startTransportOperation(MessageEventPointer event, uint32_t attachmentId,
                            Messaging::MediaDownload::Agent::Completion completion) override;
    qor::auto_ptr<qor::handle> addContentUploadProgressCallback(ProgressCallback callback) override;
    qor::auto_ptr<qor::handle> addContentDownloadProgressCallback(ProgressCallback callback) override;
    bool updateStream(const Messaging::ComposingRequest& request) override;
    qor::array<Messaging::InboundComposingInfo> collectComposingInfos() override;

private:
    // The adapters of the engine's notifications.
    void onIncomingCall(Call::CallEventPointer event);
    void onIncomingMessage(MessageEventPointer event);
    void onComposing(const Messaging::InboundComposingInfo& info);
    void onHistoryChanged(EventHistory::Storage& storage);
};
// Asks the context's registration agents.
class Implementation::GroupManagement final : SubInterface, public Instance::GroupManagement
{
public:
    explicit GroupManagement(Implementation& root);

    Messaging::GroupManagementTransport::Interface* transport(qor::array_const_ref<char> accountId) override;
};
// Reaches the engine's logging facility, which outlives it.
class Implementation::Log final : SubInterface, public Instance::Log
{
public:
    explicit Log(Implementation& root);

    void setCustomSink(qor::shared_ptr<Logging::Sink> sink) override;
    qor::string logText() override;
    void clearLog() override;
    qor::string takeLog() override;
    qor::string deviceInfo() override;
    void write(qor::string line) override;
};
// Asks the engine's do-not-disturb rules.
class Implementation::DND final : SubInterface, public Instance::DND
{
public:
    explicit DND(Implementation& root);

    int32_t checkCall(double time, Call::CallEventPointer event) override;
};
// Reads the context's network type and meter, and from construction to destruction is the context's network-change
// listener and network-priority callback, its SIP capture's callback and its verifier's failure callback, each
// reaching the observer.
class Implementation::Network final : SubInterface, public Instance::Network
{
public:
    class Certificates;
    explicit Network(Implementation& root);
    ~Network();

    Softphone::Network::Type networkType() override;
    qor::optional<NetworkConditions> networkConditions() override;
    void networkChanged() override;
};
// Works on the context's certificate verifier.
class Implementation::Network::Certificates final : SubInterface, public Instance::Network::Certificates
{
public:
    explicit Certificates(Implementation& root);

    void setVerificationEnabled(bool enabled) override;
    bool isVerificationEnabled() override;
    void addException(qor::string host, const Chain& chain) override;
    void addException(qor::string host, qor::array_const_ref<char> fingerprint) override;
    void removeException(qor::array_const_ref<char> host, const Chain& chain) override;
    void removeException(qor::array_const_ref<char> host, qor::array_const_ref<char> fingerprint) override;
    void removeExceptions(qor::array_const_ref<char> host) override;
    bool hasException(qor::array_const_ref<char> host, const Chain& chain) override;
    bool hasException(qor::array_const_ref<char> host, qor::array_const_ref<char> fingerprint) override;
    const Exceptions& exceptions() override;
    bool verify(const qor::network::address& server, const Chain& chain) override;
    bool loadExceptions() override;
    bool saveExceptions() override;

private:
    ::Security::Certificates::VerifierBase* verifier() const { return context().getCertificateVerifier(); }
};
// The "calls" badge of the context's badge manager and the calls tracked by its push processor; relays the badge
// changes and the parsed push messages to the observer while it lives.
class Implementation::Notifications final : SubInterface,
                                            public Instance::Notifications,
                                            public qor::enable_handle2_disposer
{
public:
    class Push;
    explicit Notifications(Implementation& root);
    ~Notifications() override;

    uint32_t missedCallBadge() override;
    void resetMissedCallBadge() override;
    Call::CallEventPointer trackCallNotification(const qor::string& callId, const qor::string& displayName,
                                                 const qor::string& remote, int64_t time,
                                                 const qor::string& accountId) override;

private:
    void onBadgeCountChanged();
    void onPushMessage(const PushNotificationProcessor::PushMessageVariantParseResult& message);
};
// Hands tokens and pushes to the context and its push processor, and push tests to the agents; relays the relay
// processor's push tests to the observer while it lives.
class Implementation::Notifications::Push final : SubInterface, public Instance::Notifications::Push
{
public:
    explicit Push(Implementation& root);
    ~Push() override;

    void setRegistrationId(qor::array_const_ref<char> token, PushToken::Usage type) override;
    qor::auto_ptr<qor::handle> handle(const qor::xml::tree& payload, PushToken::Usage type, Completion done) override;
    bool handleLegacy(const qor::xml::tree& payload) override;
    bool schedulePushTest(qor::array_const_ref<char> accountId, int32_t parameter) override;

    void onPushTestArrived(const qor::string& accountId);
    void onPushTestScheduled(const qor::string& accountId, int32_t result);
};
// Drives the file player of the context's media bridge controller.
class Implementation::Playback final : SubInterface, public Instance::Playback
{
public:
    explicit Playback(Implementation& root);

    bool play(qor::auto_ptr<qor::deserializer> source, bool loop) override;
    void pause() override;
    void resume() override;
    void setRate(int32_t rate) override;
    int32_t rate() override;
    void stop() override;
    void seek(int32_t milliseconds) override;
    int32_t duration() override;
    int32_t sourceDuration() override;
    int32_t position() override;
    bool isActive() override;
    bool playFile(const qor::filesystem2::path& file, bool loop) override;
};
// Drives the recorder of the context's media bridge controller.
class Implementation::Recording final : SubInterface, public Instance::Recording
{
public:
    explicit Recording(Implementation& root);

    bool start(const qor::filesystem2::path& file, const qor::optional<qor::string>& format) override;
    void stop() override;
    int32_t recordedDuration() override;
    bool isRecording() override;
};
// Reaches the settings, the account factory and the agents through the context at each call; hears the agents'
// account events and the push processor's missed calls from construction to destruction.
class Implementation::Registration final : SubInterface, public Instance::Registration
{
public:
    // What the two callbacks of one external subscription share: the account's id and, once the agent gave it,
    // the subscription's.
    struct SubscriptionIds
    {
        qor::string accountId;
        qor::string subscriptionId;
    };

    explicit Registration(Implementation& root);
    ~Registration();

    qor::optional<qor::string> saveAccount(const qor::xml::tree& account) override;
    qor::optional<qor::string> saveSoleAccount(const qor::xml::tree& account) override;
    bool validateAccount(const qor::xml::tree& account, Mergeable::Validator::Failure* failure) override;
    void rebuildAccountValidators() override;
    void applyAccountDefaults(qor::xml::tree& account) override;
    void applyCodecOrder(qor::xml::tree& account) override;
    qor::xml::tree accountDefaults(Account::Type type) override;
    const Mergeable::Filter::Base& accountFilter(Account::Type type) override;
    void registerAccountType(Account::Type type, const qor::xml::tree& defaults, Mergeable::ValidatorList&& validators,
                             const Mergeable::Filter::Base& filter) override;
    void updateAll() override;
    void assignBlfSource(qor::array_const_ref<char> uri, qor::array_const_ref<char> accountId,
                         qor::array_const_ref<char> type, qor::array_const_ref<char> id) override;
    void removeBlfSource(qor::array_const_ref<char> uri, qor::array_const_ref<char> accountId,
                         qor::array_const_ref<char> type, qor::array_const_ref<char> id) override;
    Registrator::BlfQueryResult dialogInfo(qor::array_const_ref<char> accountId,
                                           qor::array_const_ref<char> entity) override;
    qor::array<BlfUriOwner> blfUriOwners() override;
    qor::array<qor::string> monitoredUris(qor::array_const_ref<char> accountId) override;
    qor::optional<qor::string> addSubscription(qor::array_const_ref<char> accountId,
                                               const Subscription::Request& request) override;
    void removeSubscription(qor::array_const_ref<char> accountId, qor::array_const_ref<char> subscriptionId) override;
    qor::array<qor::string> subscriptions(qor::array_const_ref<char> accountId) override;
    qor::array<qor::string> localPushRegistrations() override;
    qor::array<qor::string> localPushChecksums() override;
    int32_t indexOfAccount(qor::array_const_ref<char> accountId) override;
    int32_t accountCount() override;
    qor::string accountIdAt(int32_t index) override;
    qor::array<int32_t> enabledAccountIndexes() override;
    qor::array<int32_t> disabledAccountIndexes() override;
    bool isAccountEnabled(int32_t index) override;
    qor::xml::tree accountAt(int32_t index) override;
    void deleteAccount(qor::array_const_ref<char> accountId) override;
    void setNonStandardHeader(qor::array_const_ref<char> accountId, qor::array_const_ref<char> firstKey,
                              qor::array_const_ref<char> secondKey, qor::array_const_ref<char> name,
                              qor::array_const_ref<char> value) override;
    void removeNonStandardHeader(qor::array_const_ref<char> accountId, qor::array_const_ref<char> firstKey,
                                 qor::array_const_ref<char> secondKey, qor::array_const_ref<char> name) override;
    int32_t registrationState(qor::array_const_ref<char> accountId) override;
    Balance::Record balance(qor::array_const_ref<char> accountId) override;
    void checkBalance(qor::array_const_ref<char> accountId) override;
    qor::auto_ptr<qor::handle> checkRate(qor::array_const_ref<char> accountId, qor::array_const_ref<char> target,
                                         qor::callback<void(const Rate::Record&)> result) override;
    bool isDndActive(qor::array_const_ref<char> accountId) override;
    qor::optional<qor::string> activeAccountId() override;
    void setActiveAccountId(const qor::optional<qor::string>& accountId) override;
    void moveAccount(int32_t from, int32_t to) override;
    Voicemail::Record voicemail(qor::array_const_ref<char> accountId) override;
    bool isMessagingAvailable(qor::array_const_ref<char> accountId) override;
    bool hasUsableCodecs(qor::array_const_ref<char> accountId) override;
    bool checkGsmFunctions(qor::array_const_ref<char> accountId) override;
    bool isWebCallbackAvailable(const qor::xml::tree& account) override;
    bool gsmFunctionsState(qor::array_const_ref<char> accountId) override;

    // The NOTIFY of a subscription as the observer hears it: the information's "type" with the attributes of
    // its "Params" child as parameters (names without regard to case).
    static qor::mime::content_type notifyContentType(const qor::xml::tree& information);

private:
    qor::optional<qor::string> store(const qor::xml::tree& account, bool sole);
    // The relay record, or its checksum, of every enabled "localPush" account with an agent.
    qor::array<qor::string>
    forLocalPushAccounts(qor::callback<qor::string(Engine& engine, const Registrator::Account& account)> make);

    // The adapters of the agents' and the push processor's events.
    void onRegistrationState(const qor::string& accountId);
    void onRegistrationError(const qor::string& accountId, const qor::error& error);
    void onBalance(const qor::string& accountId);
    bool onCallThroughResult(Call::CallEventPointer event, bool ok, const qor::string& number);
    void onDialogInfo(const qor::string& accountId);
    void onDoNotDisturb(const qor::string& accountId);
    void onMissedCalls(const qor::array<Call::CallEventPointer>& calls);
    void onVoicemail(const qor::string& accountId);
    void onSubscriptionNotify(const SubscriptionIds& ids, qor::auto_ptr<qor::xml::tree> information,
                              const qor::string& body);
    void onSubscriptionState(const SubscriptionIds& ids, Subscription::State state);
};
// Hears the context's call repository's media-status changes from construction to destruction.
class Implementation::Security final : SubInterface, public Instance::Security
{
public:
    class ZRTP;
    explicit Security(Implementation& root);
    ~Security();

    // The call event's "security" attribute for the status: "audio" and "video", each the medium's object.
    static qor::json::value attribute(const Call::CallWithSecurity::Status& status);

private:
    void onMediaStatusChanged(const Call::CallEventPointer& event);
};
// Reaches the calls' security parts through the context's call repository, and the process's ZRTP cache in the
// context's data folder.
class Implementation::Security::ZRTP final : SubInterface, public Instance::Security::ZRTP
{
public:
    explicit ZRTP(Implementation& root);

    bool confirmSas(const CallEventPointer& event) override;
    bool isSasConfirmed(const CallEventPointer& event) override;
    bool setPeerVerified(const CallEventPointer& event, bool verified) override;
    bool toggleCacheMark(const CallEventPointer& event) override;
    bool wasCacheMarkToggled(const CallEventPointer& event) override;
    qor::string peerName(const CallEventPointer& event) override;
    bool setPeerName(const CallEventPointer& event, qor::array_const_ref<char> name) override;
    void resetCache() override;

private:
    // The security part of the event's live call; null without one.
    Call::CallWithSecurity* find(const CallEventPointer& event);
};
// Keeps the application's values under the settings document's "specific" element and reports the context's
// settings commits to the observer, its handler installed from construction to destruction.
class Implementation::Settings final : SubInterface, public Instance::Settings
{
public:
    // Owns the preferences view from now on.
    Settings(Implementation& root, qor::auto_ptr<Preferences> preferences);
    // The context's settings-changed handler goes, then the view.
    ~Settings();

    const qor::stable_string& specificValue(qor::array_const_ref<char> group, qor::array_const_ref<char> key) override;
    void setSpecificValue(qor::array_const_ref<char> group, qor::array_const_ref<char> key,
                          qor::stable_string text) override;
    Preferences* preferences() override;

private:
    // The value's element, made with its group's when missing; null for a group or key that is not an XML name.
    qor::xml::tree* specificElement(qor::array_const_ref<char> group, qor::array_const_ref<char> key);
    // The adapter of the context's settings commits.
    void onSettingsChanged();

    qor::auto_ptr<Preferences> mPreferences;
};
// Drives the context's life-cycle operations from the application's state changes.
class Implementation::State final : SubInterface, public Instance::State
{
public:
    explicit State(Implementation& root);

    int32_t get() override;
    void set(int32_t state) override;
    void terminate(uint32_t graceSeconds) override;
    void respawn() override;
    bool isTerminating() override;
    bool canQuit() override;
};
// Answers from the platform's identity, the phone environment and the settings document.
class Implementation::System final : SubInterface, public Instance::System
{
public:
    explicit System(Implementation& root);

    qor::string uniqueId() override;
    Rtp::Codec::List audioCodecs() override;
    Rtp::Codec::List videoCodecs() override;
    qor::string settingsText() override;
};
// Installs the hooks as the taps of the context's call repository, each tap holding its own copy of its hook; the
// taps go with it.
class Implementation::VoiceUnitMonitor final : SubInterface, public Instance::VoiceUnitMonitor
{
public:
    explicit VoiceUnitMonitor(Implementation& root);
    ~VoiceUnitMonitor();

    void setCallMonitor(Hook hook) override;
    void setGroupMonitor(Hook hook) override;
    void clearCallMonitor() override;
    void clearGroupMonitor() override;

private:
    // Both taps again from the hooks held now.
    void install();

    Hook mCallHook;
    Hook mGroupHook;
};
// The request handler of the engine's permission service from construction to destruction: it asks the observer,
// and a request that the observer drops, or that finds none, is answered as refused.
class Implementation::Permissions final : SubInterface, public Instance::Permissions
{
public:
    explicit Permissions(Implementation& root);
    ~Permissions();

private:
    void onRequest(PermissionType type, qor::callback<void(bool)> completion);

    // The service the handler was set on; null without one.
    PermissionManager* mService;
};
// Reaches the capture back end through the media bridge's video controller, whose state changes it relays to the
// observer from construction to destruction (its end leaves a newer video sub-interface's relay installed); answers
// as the interface says without one.
class Implementation::Video final : SubInterface, public Instance::Video
{
public:
    explicit Video(Implementation& root);
    ~Video();

    qor::array<CaptureDevice> captureDevices() override;
    CaptureDevice currentCaptureDevice() override;
    bool selectCaptureDevice(qor::array_const_ref<char> id) override;

private:
    // The video controller's callback.
    void onStateChanged(bool first, bool second);
};
} // namespace Softphone

// The engine's public interface as the application holds it: the root with its sub-interfaces, and the root's hold on
// the engine context.
#pragma once

#include "Balance/Balance_Checker.h"
#include "Bridge/Rtp_Bridge_SubControllers.h"
#include "Call/Call_Base.h"
#include "Call/Call_Handler.h"
#include "Call/Call_State.h"
#include "Contacts/Contacts_SmartContactsInterface.h"
#include "Contacts/Contacts_Storage.h"
#include "Context/Softphone_Context.h"
#include "EventHistory/EventHistory_Event.h"
#include "EventHistory/EventHistory_EventPointer.h"
#include "EventHistory/EventHistory_Storage.h"
#include "Logging/Logging_Facility.h"
#include "Mergeable/Mergeable_Validator.h"
#include "Messaging/Messaging_Incoming.h"
#include "Messaging/Messaging_MediaAgents.h"
#include "Messaging/Messaging_Outgoing.h"
#include "Messaging/Messaging_Transports.h"
#include "PushNotificationProcessor/PushNotificationProcessor_SharedData.h"
#include "PushToken/PushToken_Usage.h"
#include "Registrator/Registrator_AgentBase.h"
#include "Registrator/Registrator_DialogInfo.h"
#include "Registrator/Softphone_SubscriptionManager.h"
#include "Security/Security_Certificates_VerifierBase.h"
#include "Softphone/Softphone_Localizable.h"
#include "Softphone/Softphone_Network.h"
#include "Softphone/Softphone_NetworkMeter.h"
#include "VoiceUnit/Softphone_AudioDevice.h"
#include "WebService/WebService_InvitationRequest.h"
#include "core/qor_array.h"
#include "core/qor_array_ref.h"
#include "core/qor_array_set.h"
#include "core/qor_auto_ptr.h"
#include "core/qor_callback.h"
#include "core/qor_handle.h"
#include "core/qor_optional.h"
#include "core/qor_pair.h"
#include "core/qor_shared_ptr.h"
#include "core/qor_stable_string.h"
#include "core/qor_string.h"
#include "files/qor_filesystem2_path.h"
#include "files/qor_stream.h"
#include "net/qor_net_address.h"
#include "rtp/Rtp_Codec.h"
#include "text/qor_xml_tree.h"

#include <cstdint>
#include <utility>

namespace Softphone
{
class AppInterface;
class Observer;
class Preferences;
namespace Index
{
class Query;
}

// What `Instance::Contacts::NumberRewriting::rewrite` gives: the rewriter's number and the flags it set.
struct NumberRewritingResult
{
    qor::string number;
    bool dialOut = false;
    bool dialOutValue = true;
    bool recordCall = false;
    qor::string dialAction;
};

namespace PostResult
{
// What posting an event gave: success, or why the event was refused before anything was sent. NoNetwork,
// AccountOverride and UnsupportedFeature are the application's own.
enum Type : int32_t
{
    Success = 0,
    NoNetwork = 1,
    WrongStream = 1000,
    NoAccount = 1001,
    NoRecipient = 1002,
    TooManyRecipients = 1003,
    NoStream = 1004,
    UnsupportedByAccount = 1005,
    ProcessingFailed = 1100,
    AccountOverride = 1500,
    UsedEvent = 2000,
    UnpostableType = 2001,
    UnsupportedFeature = 2002,
    InvalidStream = 2003,
    InvalidRecipient = 2004,
};
} // namespace PostResult

// The enumerator's name, "!!!" for any other value.
qor::array_const_ref<char> postResultName(int32_t result) noexcept;

// Keeps the engine context referenced: one reference from its making to its destruction. The last hold on a context
// that `Implementation::create` made deletes that context; a context made elsewhere stays its maker's. Main thread;
// owned by the SDK root.
class Context::Instance
{
public:
    explicit Instance(Context& context) noexcept;
    Instance(const Instance&) = delete;
    Instance& operator=(const Instance&) = delete;
    virtual ~Instance();

    Context& context() const noexcept { return mContext; }

private:
    Context& mContext;
};

// The one object through which an application drives the engine: the application's observer and application
// interface registered with it, and one sub-interface per area, which the application reads as public members. Main
// thread; the application owns it (Implementation::create makes it).
class Instance
{
public:
    // The sub-interfaces, one per area; the implementation of each is `Implementation::<Area>`. Main thread; owned by
    // the root (those marked by their parent).
    // DTMF to the active group and as local feedback, the microphone's mute, the audio devices and the ringer.
    class Audio
    {
    public:
        virtual ~Audio() = default;

        // The key to the active group's calls by their DTMF methods, with its local feedback; with `record` it
        // joins the group's record of digits sent, which `Calls::dtmfDigits` reads.
        virtual void sendDtmf(char key, bool record) = 0;
        // The key's tone as local feedback only, until `stopDtmfTone`, which answers the id of the timer after
        // which the media path settles its mode again.
        virtual void startDtmfTone(char key) = 0;
        virtual uint32_t stopDtmfTone() = 0;
        // The kind's muted state as asked, the state it already had when it did not change.
        virtual bool setMute(Microphone::Type type, bool mute) = 0;
        virtual bool isMuted(Microphone::Type type) = 0;
        // The device by its name becomes the output (or input) device.
        virtual void setAudioDevice(qor::array_const_ref<char> name, bool output) = 0;
        virtual AudioDevice currentAudioDevice(bool output) = 0;
        virtual AudioDeviceSnapshot availableAudioDevices() = 0;
        // Whether the ringer's sound is off, "ringerSettingOverride" before the hardware's setting.
        virtual bool isRingerSilent() = 0;
    };
    // The application's control of the engine's calls, each named by its call event; an event without a call
    // answers neutrally (false, 0, empty, Terminated). Calls are placed by posting their events.
    class Calls
    {
    public:
        // The call groups and their calls, the active group, moves of calls into groups and out of them, and the
        // transfers between calls. Owned by the calls sub-interface.
        class Conferences
        {
        public:
            using CallEventPointer = Call::CallEventPointer;

            virtual ~Conferences() = default;

            virtual int32_t groupCount() = 0;
            // Empty when the event has no call.
            virtual qor::string groupOf(const CallEventPointer& event) = 0;
            // A new id: four unique characters, "@" and the suffix.
            virtual qor::string makeGroupId(qor::array_const_ref<char> suffix) = 0;
            // The group's call events, each once, in the order of their addresses; empty for an unknown id.
            virtual qor::array<CallEventPointer> calls(qor::array_const_ref<char> groupId) = 0;
            // The ids whose suffix (what follows a fifth character "@") is the text; an id without one has "".
            virtual qor::array_set<qor::string> groupsWith(qor::array_const_ref<char> suffix) = 0;
            virtual qor::array_set<qor::string> groups() = 0;
            virtual int32_t callCount(qor::array_const_ref<char> groupId) = 0;
            // Null while no group is active.
            virtual qor::optional<qor::string> activeGroup() = 0;
            // Null makes no group active; false for an unknown id.
            virtual bool setActiveGroup(const qor::optional<qor::string>& groupId) = 0;
            // The call joins the group, which then is active with the call resumed; false changes nothing more.
            virtual bool move(const CallEventPointer& event, qor::array_const_ref<char> groupId) = 0;
            // The call leaves its conference for a group of its own, made active, or else held.
            virtual void split(const CallEventPointer& event, bool activate) = 0;
            // The call transfers its peer to the second call's; the outcome comes as a transfer result.
            virtual void transferTo(const CallEventPointer& event, const CallEventPointer& target) = 0;
            // The call of a regular account goes on to the target's SIP address.
            virtual void redirectTo(const CallEventPointer& event, qor::array_const_ref<char> target) = 0;
            // False when either event has no call or the first call's account is unknown.
            virtual bool attendedTransfer(const CallEventPointer& event, const CallEventPointer& target) = 0;
            // The event of the call that took the call's place with the media; null when none did.
            virtual CallEventPointer replaceCall(const CallEventPointer& event, const Call::DesiredMedia& media) = 0;
            // The event the call carries now; null without a call.
            virtual CallEventPointer currentEvent(const CallEventPointer& event) = 0;
        };
        using CallEventPointer = Call::CallEventPointer;

        virtual ~Calls() = default;

        virtual bool exists(const CallEventPointer& event) = 0;
        // The events of the active group's calls, each once, in the order of their addresses.
        virtual qor::array<CallEventPointer> activeCalls() = 0;
        virtual Call::State::Type state(const CallEventPointer& event) = 0;
        // 0 video as the account takes it on the current network, 1 no outgoing video, 2 video both ways.
        virtual bool answer(const CallEventPointer& event, int32_t mediaKind) = 0;
        virtual bool answerWith(const CallEventPointer& event, const IncomingCallMediaOrIntent& media) = 0;
        // With the response of the keys "rejectHereCode" and "rejectHerePhrase", or of the "rejectEverywhere" ones.
        virtual bool rejectHere(const CallEventPointer& event, qor::array_const_ref<char> reason) = 0;
        virtual bool rejectEverywhere(const CallEventPointer& event, qor::array_const_ref<char> reason) = 0;
        // A ringing or ignored call refused with the response; a warning text adds a warning of code 399.
        virtual bool rejectWithResponse(const CallEventPointer& event, qor::array_const_ref<char> code,
                                        qor::array_const_ref<char> phrase, qor::array_const_ref<char> warning) = 0;
        // A ringing incoming call stops ringing, ignored.
        virtual bool ignore(const CallEventPointer& event) = 0;
        virtual void hold(const CallEventPointer& event, bool held) = 0;
        virtual Call::HoldStates holdState(const CallEventPointer& event) = 0;
        // The WAV data plays as the microphone's signal, once or over again, in place of one playing before.
        virtual void startSimulatedMicrophone(qor::shared_ptr<qor::deserializer> audio, bool once) = 0;
        virtual bool isSimulatedMicrophoneActive() = 0;
        virtual bool hangup(const CallEventPointer& event, qor::array_const_ref<char> reason) = 0;
        // Ends the call unless it has ended (a ringing one rejected, another hung up) and lets the engine forget it;
        // false while it has not reached a final state.
        virtual bool close(const CallEventPointer& event) = 0;
        virtual Call::Statistics qualityStatistics(const CallEventPointer& event) = 0;
        virtual Call::CodecInfo mediaStatus(const CallEventPointer& event) = 0;
        // The network the call's media leave by, as the call last heard of it.
        virtual Call::NetworkInfo callInfo(const CallEventPointer& event) = 0;
        // The audio-energy meters: update periods in seconds, a period in the media path's 2 ms units, the level.
        virtual double defaultIncomingEnergyPeriod(const CallEventPointer& event) = 0;
        virtual double incomingEnergyPeriod(const CallEventPointer& event) = 0;
        virtual void setIncomingEnergyPeriod(const CallEventPointer& event, double seconds) = 0;
        virtual int32_t incomingEnergyPeriodUnits(const CallEventPointer& event, double seconds) = 0;
        virtual double incomingEnergy(const CallEventPointer& event) = 0;
        virtual double defaultOutgoingEnergyPeriod(const CallEventPointer& event) = 0;
        virtual double outgoingEnergyPeriod(const CallEventPointer& event) = 0;
        virtual void setOutgoingEnergyPeriod(const CallEventPointer& event, double seconds) = 0;
        virtual int32_t outgoingEnergyPeriodUnits(const CallEventPointer& event, double seconds) = 0;
        virtual double outgoingEnergy(const CallEventPointer& event) = 0;
        // Every call of the event's group starts (with the engine's recorder) or pauses recording; false at the
        // first that refuses, the group then left as it was marked.
        virtual bool setGroupRecording(const CallEventPointer& event, bool start) = 0;
        virtual Call::RecordingState recordingStatus(const CallEventPointer& event) = 0;
        // A copy of the SIP call's header as last received; null without one.
        virtual qor::auto_ptr<qor::xml::tree> sipHeader(const CallEventPointer& event,
                                                        qor::array_const_ref<char> name) = 0;
        // The status code and reason phrase of the last answer to the SIP call's INVITE; empty for an incoming call
        // and for a call without SIP call.
        virtual qor::pair<qor::string, qor::string> sipParties(const CallEventPointer& event) = 0;
        // The digits sent to the event's group through the audio sub-interface, else the digit the engine is
        // sending to it; clearing them tells the group's calls.
        virtual qor::string dtmfDigits(const CallEventPointer& event) = 0;
        virtual void clearDtmfDigits(const CallEventPointer& event) = 0;
        virtual bool setDesiredMedia(const CallEventPointer& event, const Call::DesiredMedia& media) = 0;
        virtual Call::DesiredMedia desiredMedia(const CallEventPointer& event) = 0;
        // A new media offer to the peer.
        virtual void renegotiate(const CallEventPointer& event) = 0;
        // Calls of all groups that have not reached a final state.
        virtual int32_t activeCallCount() = 0;
        // The DTMF program of the call's group: whether it waits for the user, the user's continue (the rest
        // dropped with `cancel`), and what it sends up to its next stop.
        virtual bool isDtmfProgramWaiting(const CallEventPointer& event) = 0;
        virtual void continueDtmfProgram(const CallEventPointer& event, bool cancel) = 0;
        virtual qor::string pendingDtmfProgram(const CallEventPointer& event) = 0;
        // Whether the call's video sends and receives.
        virtual qor::pair<bool, bool> mediaFlags(const CallEventPointer& event) = 0;
        // Whether the account takes video on the current network for the call.
        virtual bool canUpgradeMedia(const CallEventPointer& event) = 0;

        qor::auto_ptr<Conferences> conferences;
    };
    // The engine's contact store and contact index as the application reads them, and their change reports. Every
    // operation answers 0, null or empty for a source that is not there, but `updateContact`, which raises. Main
    // thread; owned by the root.
    class Contacts
    {
    public:
        using ContactFilter = Softphone::Contacts::ContactFilter;
        using ContactRange = Softphone::Contacts::ContactRange;
        // A contact as the index finds it: its id, then its source's id.
        struct ContactReference
        {
            qor::string contactId;
            qor::string sourceId;
        };
        // The dial plans of the main rewriter (a null account), of one account and of incoming calls, read,
        // replaced and run, each step written to the engine log. Main thread; owned by the contacts sub-interface.
        class NumberRewriting
        {
        public:
            using AccountSelector = qor::optional<qor::string>;

            virtual ~NumberRewriting() = default;

            // A "rewriting" element; an account without rules (or unknown) gives one shared empty element.
            virtual const qor::xml::tree& rules(const AccountSelector& account) = 0;
            // Whether the rules, a "rewriting" element, were stored; an account's merged as the user's ("gui").
            virtual bool setRules(const AccountSelector& account, const qor::xml::tree& rules) = 0;
            virtual NumberRewritingResult rewrite(const AccountSelector& account, const qor::string& number) = 0;
            virtual const qor::xml::tree& incomingCallRules() = 0;
            virtual bool setIncomingCallRules(const qor::xml::tree& rules) = 0;
            // Every number the incoming-call rules give the caller's; logs nothing.
            virtual qor::array<qor::string> rewriteIncoming(const qor::string& number) = 0;
        };
        // The active account's smart contacts, of the account active when the engine last applied its settings,
        // and the invitations to the provider's service. Main thread; owned by the contacts sub-interface.
        class Smart
        {
        public:
            using InviteCompletion = InvitationRequest::Completion;

            virtual ~Smart() = default;

            // The entry of the number; null when the list has none.
            virtual const qor::json::dict* lookup(const qor::dialable_address& address) = 0;
            // The number whose entry's "uri" names the address; the empty address when none does.
            virtual qor::dialable_address match(const qor::dialable_address& address) = 0;
            // The preference "smartContactsPermitted".
            virtual bool isPermitted() = 0;
            virtual const Softphone::Contacts::MatchedContacts& entries() = 0;
            virtual void refresh() = 0;
            // The request under way; null, the completion dropped uncalled, when it could not start.
            virtual qor::auto_ptr<Context::PendingInviteRequest> inviteFriends(const qor::array<qor::string>& invitees,
                                                                               qor::array_const_ref<char> message,
                                                                               InviteCompletion completion) = 0;
        };

        virtual ~Contacts() = default;

        virtual const qor::array<qor::string>& sources() = 0;
        // The index entries the visitor accepts, counted.
        virtual int32_t visitContacts(qor::array_const_ref<char> sourceId, ContactFilter visitor) = 0;
        virtual int32_t contactCount(qor::array_const_ref<char> sourceId) = 0;
        virtual const qor::json::dict* findContactByReference(const ContactReference& reference) = 0;
        virtual const qor::json::dict* findContact(qor::array_const_ref<char> sourceId,
                                                   qor::array_const_ref<char> contactId) = 0;
        // One shared empty record where the store has none.
        virtual const qor::json::dict& contactAt(qor::array_const_ref<char> sourceId, int32_t index) = 0;
        virtual qor::filesystem2::path avatarPath(qor::array_const_ref<char> sourceId,
                                                  qor::array_const_ref<char> avatarId) = 0;
        virtual qor::string sourceChecksum(qor::array_const_ref<char> sourceId) = 0;
        virtual int32_t blockBits(qor::array_const_ref<char> sourceId) = 0;
        // A copy of the block of that number under the source's division.
        virtual qor::auto_ptr<Softphone::Contacts::ContactBlock> contactBlock(qor::array_const_ref<char> sourceId,
                                                                              uint32_t block) = 0;
        // A count of -1 runs to the end.
        virtual ContactRange contactRange(qor::array_const_ref<char> sourceId, int32_t first, int32_t count) = 0;
        virtual ContactRange sortedContactRange(qor::array_const_ref<char> sourceId, ContactFilter filter,
                                                int32_t first, int32_t count) = 0;
        virtual ContactRange sortedContactRange(qor::array_const_ref<char> sourceId, int32_t first, int32_t count) = 0;
        virtual qor::array<Softphone::Contacts::AlphabetSection> letterIndex(qor::array_const_ref<char> sourceId,
                                                                             ContactFilter filter) = 0;
        virtual qor::array<Softphone::Contacts::AlphabetSection> letterIndex(qor::array_const_ref<char> sourceId) = 0;
        // The index's hits in rank order, at most `maxResults` (0 for all).
        virtual qor::array<ContactReference> search(const Index::Query& query, uint32_t maxResults, bool withSpans) = 0;
        // Raises "this->find(key)" for a source that is not there; false when the source has no such contact.
        virtual bool updateContact(qor::array_const_ref<char> sourceId, qor::array_const_ref<char> contactId,
                                   qor::json::dict record) = 0;
        virtual void refreshSource(qor::array_const_ref<char> sourceId) = 0;
        virtual int32_t sourceState(qor::array_const_ref<char> sourceId) = 0;

        qor::auto_ptr<NumberRewriting> numberRewriting;
        qor::auto_ptr<Smart> smart;
    };
    // SRV lookups through the engine's communicator, each named by a query id; the sorted answer goes to the
    // observer's onDnsSrvQueryDone.
    class DNS
    {
    public:
        // Cancels every lookup still pending.
        virtual ~DNS() = default;

        // The id of the lookup started, 0 when none could start.
        virtual uint32_t srvQuery(qor::array_const_ref<char> name) = 0;
        // True when the lookup was pending: it is withdrawn and reports nothing.
        virtual bool cancel(uint32_t queryId) = 0;
    };
    // The application's way into the history: posting call and message events, resending failed messages, the
    // history's queries, deletions and drafts, the attachments' transfers and the typing states.
    class Events
    {
    public:
        using EventPointer = EventHistory::EventPointer<EventHistory::Event>;
        using MessageEventPointer = EventHistory::EventPointer<EventHistory::MessageEvent>;
        using ProgressCallback = qor::callback<void(const EventHistory::Event::AttachmentProgressInfo&)>;

        virtual ~Events() = default;

        // Checks the new outgoing call or message, completes its account, stream and recipients and hands it to
        // the call handler: a `PostResult`. A refused event keeps what the checks before the refusal changed.
        virtual int32_t post(EventPointer event) = 0;
        // A stored outgoing message that failed goes out again; false, with nothing sent, for any other event.
        virtual bool resend(EventPointer event) = 0;
        // The history storage's own operations, their arguments and answers as the storage has them.
        virtual bool queryStreams(EventHistory::StreamQueryResult& out, const EventHistory::StreamFilter& filter,
                                  const EventHistory::StreamQueryBounds& bounds) = 0;
        virtual bool queryEvents(EventHistory::EventQueryResult& out, const EventHistory::EventFilter& filter,
                                 const EventHistory::EventQueryBounds& bounds) = 0;
        virtual uint32_t sumUnread(const EventHistory::StreamFilter& filter) = 0;
        virtual bool renameStreamKey(qor::array_const_ref<char> from, qor::array_const_ref<char> to) = 0;
        // The stream's parties matched against the contacts again; the key it lives under afterwards.
        virtual qor::string refreshStream(qor::array_const_ref<char> streamKey) = 0;
        // The live events of the ids, the others loaded; unknown ids are left out.
        virtual qor::array<EventPointer> eventsById(qor::array<uint32_t> eventIds) = 0;
        virtual bool deleteStreams(const EventHistory::StreamFilter& filter) = 0;
        virtual bool deleteStream(qor::array_const_ref<char> streamKey) = 0;
        virtual bool deleteEventsWhere(const EventHistory::EventFilter& filter) = 0;
        // The attachment leaves the event, and the history with the event's next write.
        virtual void removeAttachment(EventPointer event, uint32_t attachmentId) = 0;
        virtual bool deleteEvents(const qor::array_set<uint32_t>& eventIds) = 0;
        virtual bool deleteAllStreams() = 0;
        virtual bool saveDraft(EventPointer draft) = 0;
        // The draft of the stream, or of no stream.
        virtual EventPointer fetchDraft(const qor::optional<qor::string>& streamKey) = 0;
        virtual bool fetchDrafts(EventHistory::EventQueryResult& out) = 0;
        virtual bool deleteDrafts(const qor::optional<qor::string>& streamKey) = 0;
        // The message's attachment through its account's download agent: whether it should be fetched now (within
        // the account's size limit when asked), and its download; false, or null with the completion dropped,
        // without an agent.
        virtual bool updateTransport(MessageEventPointer event, uint32_t attachmentId, bool applySizeLimit) = 0;
        virtual qor::auto_ptr<Messaging::CancelableHandle>
        startTransportOperation(MessageEventPointer event, uint32_t attachmentId,
                                Messaging::MediaDownload::Agent::Completion completion) = 0;
        // The callback hears of every attachment's upload or download progress until the handle goes.
        virtual qor::auto_ptr<qor::handle> addContentUploadProgressCallback(ProgressCallback callback) = 0;
        virtual qor::auto_ptr<qor::handle> addContentDownloadProgressCallback(ProgressCallback callback) = 0;
        // The user's typing state goes to the parties through the request's account; false without its transport.
        virtual bool updateStream(const Messaging::ComposingRequest& request) = 0;
        // The remote parties typing now, accounts in the settings' order.
        virtual qor::array<Messaging::InboundComposingInfo> collectComposingInfos() = 0;
    };
    // Each account's group-management messaging transport.
    class GroupManagement
    {
    public:
        virtual ~GroupManagement() = default;

        // The transport of the account's registration agent, made on first use; null when no agent has that id.
        virtual Messaging::GroupManagementTransport::Interface* transport(qor::array_const_ref<char> accountId) = 0;
    };
    // The engine log as the application reads and writes it: the in-memory text under "in_memory" (found for each
    // call; a name not registered raises, an entry without handler answers empty), the device report, the
    // application's own lines and sink.
    class Log
    {
    public:
        virtual ~Log() = default;

        // A sink receives every entry, formatted, in place of an earlier one, also after this interface goes; null
        // removes it.
        virtual void setCustomSink(qor::shared_ptr<Logging::Sink> sink) = 0;
        // The device report, the separator, then the in-memory text.
        virtual qor::string logText() = 0;
        virtual void clearLog() = 0;
        // The in-memory text, leaving it empty.
        virtual qor::string takeLog() = 0;
        virtual qor::string deviceInfo() = 0;
        // The line with one line break after it, into the engine log.
        virtual void write(qor::string line) = 0;
    };
    // The do-not-disturb verdict on an incoming call.
    class DND
    {
    public:
        virtual ~DND() = default;

        // A `DoNotDisturb::Verdict` for the call at the time (seconds since 2001-01-01 UTC, read on the UTC
        // calendar); the event is let go before the answer, a modified stored one written first.
        virtual int32_t checkCall(double time, Call::CallEventPointer event) = 0;
    };
    // The network the engine sees and the conditions it measured last, the application's word of a network change,
    // and the engine's certificate verifier.
    class Network
    {
    public:
        // The switch and the user's exceptions (host to chain fingerprints) of the engine's certificate verifier;
        // without a verifier nothing is kept and every answer is false or empty. Owned by the network
        // sub-interface.
        class Certificates
        {
        public:
            using Chain = ::Security::Certificates::Chain;
            using Exceptions = ::Security::Certificates::VerifierBase::Exceptions;

            virtual ~Certificates() = default;

            virtual void setVerificationEnabled(bool enabled) = 0;
            virtual bool isVerificationEnabled() = 0;
            // Hosts are compared in lower case; a fingerprint is the chain's, 40 lower-case hexadecimal digits.
            virtual void addException(qor::string host, const Chain& chain) = 0;
            virtual void addException(qor::string host, qor::array_const_ref<char> fingerprint) = 0;
            // A host whose last fingerprint goes is removed.
            virtual void removeException(qor::array_const_ref<char> host, const Chain& chain) = 0;
            virtual void removeException(qor::array_const_ref<char> host, qor::array_const_ref<char> fingerprint) = 0;
            virtual void removeExceptions(qor::array_const_ref<char> host) = 0;
            virtual bool hasException(qor::array_const_ref<char> host, const Chain& chain) = 0;
            virtual bool hasException(qor::array_const_ref<char> host, qor::array_const_ref<char> fingerprint) = 0;
            virtual const Exceptions& exceptions() = 0;
            // The verifier's verdict on the server's chain, a refusal reported to the observer.
            virtual bool verify(const qor::network::address& server, const Chain& chain) = 0;
            // The stored exceptions merged in, and written back; whether that succeeded.
            virtual bool loadExceptions() = 0;
            virtual bool saveExceptions() = 0;
        };

        virtual ~Network() = default;

        // The context's kind of network; None is offline.
        virtual Softphone::Network::Type networkType() = 0;
        // The network meter's last result; null without a meter or before its first.
        virtual qor::optional<NetworkConditions> networkConditions() = 0;
        // The interfaces are looked at again and a change goes to the agents and listeners.
        virtual void networkChanged() = 0;

        qor::auto_ptr<Certificates> certificates;
    };
    // The missed-call badge and the calls that the application heard of by notifications; the badge changes and the
    // parsed push messages reach the observer. Main thread; owned by the root.
    class Notifications
    {
    public:
        // The push tokens, the pushes the application receives and the push tests. Main thread; owned by the
        // notifications sub-interface.
        class Push
        {
        public:
            using Completion = qor::callback<void(const PushNotificationProcessor::PushNotificationCompletionInfo&)>;

            virtual ~Push() = default;
            // The token of the push type (All: both types), handed to every account's agent.
            virtual void setRegistrationId(qor::array_const_ref<char> token, PushToken::Usage type) = 0;
            // Hands the payload to the push processor; the handle keeps the processing alive, and `done` hears its
            // outcome. Empty when the processor completed it at once or did nothing.
            virtual qor::auto_ptr<qor::handle> handle(const qor::xml::tree& payload, PushToken::Usage type,
                                                      Completion done) = 0;
            // The same as type Other without completion; true when the processor took it up.
            virtual bool handleLegacy(const qor::xml::tree& payload) = 0;
            // A push test on the account's push feature, reported to the observer; false when the account has no
            // agent or no push feature.
            virtual bool schedulePushTest(qor::array_const_ref<char> accountId, int32_t parameter) = 0;
        };

        virtual ~Notifications() = default;

        // The sum of the "calls" badge over the accounts.
        virtual uint32_t missedCallBadge() = 0;
        virtual void resetMissedCallBadge() = 0;
        // The missed call that the notification told of (its push call id, caller's name, caller, time in seconds
        // from 2001-01-01 UTC, account id); null when the processor had handled it already.
        virtual Call::CallEventPointer trackCallNotification(const qor::string& callId, const qor::string& displayName,
                                                             const qor::string& remote, int64_t time,
                                                             const qor::string& accountId) = 0;

        qor::auto_ptr<Push> push;
    };
    // Plays one audio file at a time (the voice messages) through the media bridge's file player, with its
    // position and speed. Without a player (or a controller) the controls do nothing and the queries answer 0.
    // Times are milliseconds. Main thread; owned by the root.
    class Playback
    {
    public:
        virtual ~Playback() = default;
        // Replaces what was loaded and plays at rate 1; false, with nothing loaded, for a source the player cannot
        // read. The source is consumed either way; `loop` is the player's.
        virtual bool play(qor::auto_ptr<qor::deserializer> source, bool loop) = 0;
        // The file as `play` takes a source; a file that cannot be opened fails as a source the player cannot read.
        virtual bool playFile(const qor::filesystem2::path& file, bool loop) = 0;
        // Rate 0, and 1.
        virtual void pause() = 0;
        virtual void resume() = 0;
        // The sign gives the direction, the magnitude (held to 32) the speed; 0 pauses.
        virtual void setRate(int32_t rate) = 0;
        // The rate set last: 1 while playing forward at normal speed, 0 while paused or without a player.
        virtual int32_t rate() = 0;
        // Unloads the file and drops the player.
        virtual void stop() = 0;
        virtual void seek(int32_t milliseconds) = 0;
        virtual int32_t duration() = 0;
        // What the file itself tells: whole seconds for a WAV file; 0 when it cannot tell.
        virtual int32_t sourceDuration() = 0;
        virtual int32_t position() = 0;
        // A file is loaded.
        virtual bool isActive() = 0;
    };
    // Records the microphone into a file (the voice messages) through the media bridge's recorder, outside calls.
    // Main thread; owned by the root.
    class Recording
    {
    public:
        virtual ~Recording() = default;
        // The file made anew with its folders, in the format named ("opus", "wav" …; none: the "recordingFormat"
        // setting's). False while recording, while a call lives, when the platform refuses, or when the file cannot
        // be made.
        virtual bool start(const qor::filesystem2::path& file, const qor::optional<qor::string>& format) = 0;
        // Finishes and closes the file; nothing without a recording.
        virtual void stop() = 0;
        // Milliseconds recorded so far; 0 while idle.
        virtual int32_t recordedDuration() = 0;
        virtual bool isRecording() = 0;
    };
    // The accounts of the settings document and their registration agents: stores, checks, orders, activates and
    // deletes account documents, registers account types, reads each agent's state, manages the busy-lamp sources
    // and the external subscriptions, and reports every account event to the observer. An operation on an id that
    // names no account (or has no agent) answers its empty value and changes nothing. Main thread; owned by the root.
    class Registration
    {
    public:
        using BlfUriOwner = std::pair<qor::string, qor::string>;

        virtual ~Registration() = default;

        // The id it was stored under; the agents follow and the settings are saved. The first enabled account of
        // a list without an enabled active one becomes the active one, unless it is a "gsm" account.
        virtual qor::optional<qor::string> saveAccount(const qor::xml::tree& account) = 0;
        // The same, every other account removed.
        virtual qor::optional<qor::string> saveSoleAccount(const qor::xml::tree& account) = 0;
        // The account factory's validators of the document's type; a null failure record is not filled.
        virtual bool validateAccount(const qor::xml::tree& account, Mergeable::Validator::Failure* failure) = 0;
        // The factory's validator list of each stored account's type made anew.
        virtual void rebuildAccountValidators() = 0;
        // The factory's defaults of the document's type merged into it.
        virtual void applyAccountDefaults(qor::xml::tree& account) = 0;
        virtual void applyCodecOrder(qor::xml::tree& account) = 0;
        virtual qor::xml::tree accountDefaults(Account::Type type) = 0;
        // Valid until the type's customisation changes.
        virtual const Mergeable::Filter::Base& accountFilter(Account::Type type) = 0;
        // The validators are taken over.
        virtual void registerAccountType(Account::Type type, const qor::xml::tree& defaults,
                                         Mergeable::ValidatorList&& validators,
                                         const Mergeable::Filter::Base& filter) = 0;
        // Makes, replaces or refreshes every account's agent: once after the observer is set.
        virtual void updateAll() = 0;

        // The source given to the account and taken from the others.
        virtual void assignBlfSource(qor::array_const_ref<char> uri, qor::array_const_ref<char> accountId,
                                     qor::array_const_ref<char> type, qor::array_const_ref<char> id) = 0;
        virtual void removeBlfSource(qor::array_const_ref<char> uri, qor::array_const_ref<char> accountId,
                                     qor::array_const_ref<char> type, qor::array_const_ref<char> id) = 0;
        virtual Registrator::BlfQueryResult dialogInfo(qor::array_const_ref<char> accountId,
                                                       qor::array_const_ref<char> entity) = 0;
        // Every agent's watched URIs with its account id, sorted by URI then id, each pair once.
        virtual qor::array<BlfUriOwner> blfUriOwners() = 0;
        virtual qor::array<qor::string> monitoredUris(qor::array_const_ref<char> accountId) = 0;

        // The id of a subscription of a "regular" agent; none for any other agent.
        virtual qor::optional<qor::string> addSubscription(qor::array_const_ref<char> accountId,
                                                           const Subscription::Request& request) = 0;
        virtual void removeSubscription(qor::array_const_ref<char> accountId,
                                        qor::array_const_ref<char> subscriptionId) = 0;
        virtual qor::array<qor::string> subscriptions(qor::array_const_ref<char> accountId) = 0;
        // For every enabled "localPush" account with an agent: its push-relay registration body in Base64, and
        // the checksum of its relay settings.
        virtual qor::array<qor::string> localPushRegistrations() = 0;
        virtual qor::array<qor::string> localPushChecksums() = 0;

        // -1 for an id that names no account.
        virtual int32_t indexOfAccount(qor::array_const_ref<char> accountId) = 0;
        virtual int32_t accountCount() = 0;
        virtual qor::string accountIdAt(int32_t index) = 0;
        virtual qor::array<int32_t> enabledAccountIndexes() = 0;
        virtual qor::array<int32_t> disabledAccountIndexes() = 0;
        virtual bool isAccountEnabled(int32_t index) = 0;
        // An empty element for an index out of range.
        virtual qor::xml::tree accountAt(int32_t index) = 0;
        virtual void deleteAccount(qor::array_const_ref<char> accountId) = 0;
        // On the "regular" agent and its push-relay companion; the second key may be empty.
        virtual void setNonStandardHeader(qor::array_const_ref<char> accountId, qor::array_const_ref<char> firstKey,
                                          qor::array_const_ref<char> secondKey, qor::array_const_ref<char> name,
                                          qor::array_const_ref<char> value) = 0;
        virtual void removeNonStandardHeader(qor::array_const_ref<char> accountId, qor::array_const_ref<char> firstKey,
                                             qor::array_const_ref<char> secondKey, qor::array_const_ref<char> name) = 0;

        // None 0, Discovering 1, NotRegistered 2, PushHandshake 3, Registering 4, Registered 5, Unregistering 6,
        // Unauthorized 7, Error 8.
        virtual int32_t registrationState(qor::array_const_ref<char> accountId) = 0;
        virtual Balance::Record balance(qor::array_const_ref<char> accountId) = 0;
        virtual void checkBalance(qor::array_const_ref<char> accountId) = 0;
        // Dropping the handle drops the lookup; null when none started.
        virtual qor::auto_ptr<qor::handle> checkRate(qor::array_const_ref<char> accountId,
                                                     qor::array_const_ref<char> target,
                                                     qor::callback<void(const Rate::Record&)> result) = 0;
        virtual bool isDndActive(qor::array_const_ref<char> accountId) = 0;
        // None unless the list's "active" names an account.
        virtual qor::optional<qor::string> activeAccountId() = 0;
        // None clears it; an id that names no account changes nothing.
        virtual void setActiveAccountId(const qor::optional<qor::string>& accountId) = 0;
        virtual void moveAccount(int32_t from, int32_t to) = 0;
        // Empty while the account's voicemail preference is off.
        virtual Voicemail::Record voicemail(qor::array_const_ref<char> accountId) = 0;
        virtual bool isMessagingAvailable(qor::array_const_ref<char> accountId) = 0;
        // Whether the codec order of the current kind of network names a codec the SIP stack knows.
        virtual bool hasUsableCodecs(qor::array_const_ref<char> accountId) = 0;
        // Whether the agent can call through now.
        virtual bool checkGsmFunctions(qor::array_const_ref<char> accountId) = 0;
        virtual bool isWebCallbackAvailable(const qor::xml::tree& account) = 0;
        // Whether the agent has a web callback.
        virtual bool gsmFunctionsState(qor::array_const_ref<char> accountId) = 0;
    };
    // Writes each call's media security into its event under "security" and tells the observer.
    class Security
    {
    public:
        // The ZRTP operations on a call's peer that need the user, and the reset of the ZRTP cache; a call's
        // operation answers false (or empty) without the call or its security part. Owned by the security
        // sub-interface.
        class ZRTP
        {
        public:
            using CallEventPointer = Call::CallEventPointer;

            virtual ~ZRTP() = default;

            // Established calls only.
            virtual bool confirmSas(const CallEventPointer& event) = 0;
            virtual bool isSasConfirmed(const CallEventPointer& event) = 0;
            // Established or terminated calls only: the peer's cache entry gets or loses the verified mark, and
            // the SAS of an established call is confirmed.
            virtual bool setPeerVerified(const CallEventPointer& event, bool verified) = 0;
            // Established or terminated calls only: the peer's trust switched off when it was on, else on.
            virtual bool toggleCacheMark(const CallEventPointer& event) = 0;
            virtual bool wasCacheMarkToggled(const CallEventPointer& event) = 0;
            virtual qor::string peerName(const CallEventPointer& event) = 0;
            // Verifies the peer, then names its entry; false when it has none.
            virtual bool setPeerName(const CallEventPointer& event, qor::array_const_ref<char> name) = 0;
            // The cache forgets every peer and starts again with a new identifier.
            virtual void resetCache() = 0;
        };

        virtual ~Security() = default;

        qor::auto_ptr<ZRTP> zrtp;
    };
    // The application's own values in the settings document ("specific" / group / key, each an element), the
    // preferences view, and the report of every applied settings change to the observer. Main thread; owned by
    // the root.
    class Settings
    {
    public:
        virtual ~Settings() = default;
        // The stored text, the elements made empty when missing. A group or key that is not an XML name gives a
        // shared empty text and makes nothing.
        virtual const qor::stable_string& specificValue(qor::array_const_ref<char> group,
                                                        qor::array_const_ref<char> key) = 0;
        // Stores the text, the elements made when missing, and schedules a settings commit even when the text is
        // the same. A group or key that is not an XML name changes nothing.
        virtual void setSpecificValue(qor::array_const_ref<char> group, qor::array_const_ref<char> key,
                                      qor::stable_string text) = 0;
        // The preferences view the root was made with; null when the engine ran before the root.
        virtual Preferences* preferences() = 0;
    };
    // The application's life cycle as the engine follows it, and its termination. The state is the engine
    // context's, shared by every root over it. Main thread; owned by the root.
    class State
    {
    public:
        // The application states: 1 background, 2 inactive (in the foreground, not active), 3 active. `set` takes
        // 0 for the background too.
        enum : int32_t
        {
            background = 1,
            inactive = 2,
            active = 3,
        };
        virtual ~State() = default;
        // 1, 2 or 3, the background winning over the active flag.
        virtual int32_t get() = 0;
        // The context's life-cycle steps from the current state to the requested one; a value outside 0 to 3, or
        // the current state, changes nothing.
        virtual void set(int32_t state) = 0;
        // Begins the termination (again: the deadline moves to now plus the grace period).
        virtual void terminate(uint32_t graceSeconds) = 0;
        // Ends a termination that has begun: the agents register again.
        virtual void respawn() = 0;
        virtual bool isTerminating() = 0;
        // Terminating, and past the grace period or with no agent busy and no call left.
        virtual bool canQuit() = 0;
    };
    // What the application asks about the device and the engine. Main thread; owned by the root.
    class System
    {
    public:
        virtual ~System() = default;
        // The machine identity, or the impersonated one.
        virtual qor::string uniqueId() = 0;
        // Copies of the phone user agent's codec lists; empty without a phone environment.
        virtual Rtp::Codec::List audioCodecs() = 0;
        virtual Rtp::Codec::List videoCodecs() = 0;
        // The settings document indented by 2 from level 0, everything in it included: the document is the
        // application's own. Empty without settings.
        virtual qor::string settingsText() = 0;
    };
    // The application's two hooks on the audio frames the voice unit hands to the call repository: the per-group
    // hook sees the active group's frames of the first stream under the group's id, the per-call hook each call's
    // of the second stream under the call event's id in decimal. The hooks run on the audio threads with the
    // repository's lock held and must not call into the engine; they stay until cleared, replaced or this goes.
    // Main thread; owned by the root.
    class VoiceUnitMonitor
    {
    public:
        // The result slot (starting at 0), the key, the sample rate, the samples and their count.
        using Hook = qor::callback<void(int32_t& result, qor::array_const_ref<char> key, int32_t sampleRate,
                                        const int16_t* samples, int32_t count)>;

        virtual ~VoiceUnitMonitor() = default;
        virtual void setCallMonitor(Hook hook) = 0;
        virtual void setGroupMonitor(Hook hook) = 0;
        virtual void clearCallMonitor() = 0;
        virtual void clearGroupMonitor() = 0;
    };
    class Permissions
    {
    public:
        virtual ~Permissions() = default;
    };
    // The video capture devices of the media bridge's video controller, and its state changes to the observer.
    // Without a video controller (this platform's) the list is empty, the current device is none and nothing can be
    // selected. Main thread; owned by the root.
    class Video
    {
    public:
        using CaptureDevice = Rtp::Bridge::VideoCaptureDevice;

        virtual ~Video() = default;
        virtual qor::array<CaptureDevice> captureDevices() = 0;
        // Empty texts, index -1 and a zero size without a video controller.
        virtual CaptureDevice currentCaptureDevice() = 0;
        // The device for the next start, and for the running capture its switch's answer; false without a video
        // controller.
        virtual bool selectCaptureDevice(qor::array_const_ref<char> id) = 0;
    };

    Instance() noexcept = default;
    Instance(const Instance&) = delete;
    Instance& operator=(const Instance&) = delete;
    // The members go in the reverse of their order, the context's hold last.
    virtual ~Instance() = default;

    // The registered objects, or null. A setter stores the new object and deletes the one before unless it is the
    // same; null unregisters. The root owns what is registered.
    virtual Observer* observer() = 0;
    virtual void setObserver(Observer* observer) = 0;
    virtual AppInterface* appInterface() = 0;
    virtual void setAppInterface(AppInterface* appInterface) = 0;

    qor::auto_ptr<Context::Instance> contextHolder;
    qor::auto_ptr<Audio> audio;
    qor::auto_ptr<Calls> calls;
    qor::auto_ptr<Contacts> contacts;
    qor::auto_ptr<DNS> dns;
    qor::auto_ptr<Events> events;
    qor::auto_ptr<GroupManagement> groupManagement;
    qor::auto_ptr<Log> log;
    qor::auto_ptr<DND> dnd;
    qor::auto_ptr<Network> network;
    qor::auto_ptr<Notifications> notifications;
    qor::auto_ptr<Playback> playback;
    qor::auto_ptr<Recording> recording;
    qor::auto_ptr<Registration> registration;
    qor::auto_ptr<Security> security;
    qor::auto_ptr<Settings> settings;
    qor::auto_ptr<State> state;
    qor::auto_ptr<System> system;
    qor::auto_ptr<VoiceUnitMonitor> voiceUnitMonitor;
    qor::auto_ptr<Permissions> permissions;
    qor::auto_ptr<Video> video;
};
} // namespace Softphone

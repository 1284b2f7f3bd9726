// SMS over IP for an account of the IMS variant: relay-layer units in MESSAGE requests, received texts and
// reports handed up, long texts reassembled, and texts sent one RP-MO-DATA at a time.
#pragma once

#include "sipua/Sip_OutgoingTextMessage.h"
#include "sipua/Sip_Shared.h"
#include "sipua/Sip_TextMessage.h"
#include "sipua/Sip_TextMessageManager.h"

#include "core/qor_array.h"
#include "core/qor_auto_ptr.h"
#include "core/qor_error.h"
#include "core/qor_handle.h"
#include "core/qor_message.h"
#include "core/qor_ring_queue.h"
#include "core/qor_shared_ptr.h"
#include "protocols/qor_protocol_sms.h"
#include "text/qor_xml_tree.h"

#include <cstdint>

namespace Sip
{
// SMS over IP for an account of the IMS variant. Runs on the engine's loop thread; the text message manager owns it,
// shared with the messages it sends.
class TextMessageManager::UmtsSms
{
public:
    enum class DataState : int32_t
    {
        Idle = 0,
        AwaitingReport = 1,
    };

    // How long an RP-MO-DATA waits for its RP-ACK or RP-ERROR.
    static constexpr int32_t reportTimeoutMilliseconds = 44000;
    // An incomplete long message that gets no new part for this long is handed up with what it holds: its
    // parts were acknowledged, so the network never repeats them.
    static constexpr int32_t fragmentWaitMilliseconds = 10 * 60 * 1000;
    // Beyond this many incomplete long messages the one idle longest is handed up the same way.
    static constexpr int32_t maxFragmentSets = 64;

    class OutgoingTextMessage;
    class Handle;

    explicit UmtsSms(Shared& agent);
    UmtsSms(const UmtsSms&) = delete;
    UmtsSms& operator=(const UmtsSms&) = delete;
    // Sends nothing more; requests in flight are abandoned.
    ~UmtsSms();

    static qor::shared_ptr<UmtsSms> create(Shared& agent);

    // Null when the request carried SMS and was consumed and answered; else the request unchanged.
    qor::auto_ptr<qor::xml::tree> messageRequestHandler(int32_t requestId, qor::auto_ptr<qor::xml::tree> request);
    // The oldest received text; only after a notification, once per notification.
    qor::auto_ptr<TextMessage> readMessage();
    // Posted once when a text waits, at once when one waits already.
    void setMessageNotification(qor::auto_ptr<qor::message> message);
    void cancelMessageNotification();
    int32_t receivedCount() const noexcept { return mReceived.size(); }
    int32_t openFragmentSets() const noexcept { return mFragments.size(); }
    DataState dataState() const noexcept { return mDataState; }

    static qor::auto_ptr<Sip::OutgoingTextMessage> createOutgoingTextMessage(const qor::shared_ptr<UmtsSms>& sms,
                                                                             qor::auto_ptr<TextMessage> message,
                                                                             qor::auto_ptr<UriParts> sender);

private:
    using bytes = qor::array<unsigned char>;
    using bytes_view = qor::array_const_ref<unsigned char>;

    struct DataMessage
    {
        // The SMS-SUBMIT of each fragment.
        qor::array<bytes> pdus;
        int32_t firstTpMessageReference = 0;
        int32_t currentFragment = 0;
        // Not owned; null once the object is gone.
        OutgoingTextMessage* owner = nullptr;
    };

    struct FragmentSet
    {
        qor::protocol::sms::address originator;
        int32_t reference = 0;
        qor::protocol::sms::deliver first;
        qor::array<qor::protocol::sms::segment> parts;
        // Performance-counter time of the last fragment.
        int64_t lastFragmentAt = 0;
    };

    friend class Handle;

    // Receiving.
    void incomingRpMtData(qor::auto_ptr<qor::xml::tree> request, bytes_view pdu);
    void incomingTpDeliver();
    void incomingTpStatusReport();
    void assembleFragments(int32_t index);
    void handUpFragments(int32_t index);
    void expireFragments();
    void scheduleFragmentExpiry();
    void deliverText(const qor::protocol::sms::deliver& deliver, qor::array_const_ref<char> text);
    void deliverStatusText(const qor::protocol::sms::status_report& report, qor::array_const_ref<char> text);
    void queueReceived(qor::auto_ptr<TextMessage> message);
    void sendRpAck();
    void sendRpError(uint8_t cause, int32_t failureCause);
    void outgoingOtherMessage(bytes_view pdu, const qor::xml::tree* request);
    void outgoingOtherMessageStateChanged(Sip::OutgoingTextMessage* message);
    int32_t findFragmentSet(const qor::protocol::sms::address& originator, int32_t reference) const;

    // Sending.
    qor::auto_ptr<Handle> outgoingDataMessage(const TextMessage& message, OutgoingTextMessage* owner);
    void dispatchDataMessage();
    void setDataState(DataState state);
    void outgoingDataMessageStateChanged();
    void outgoingDataMessageTimedOut();
    void incomingRpMtAck(bytes_view pdu);
    void incomingRpMtError(bytes_view pdu);
    bool answersOutstanding(const char* operation, bytes_view pdu);
    // Ends the oldest queued message in the state and moves on to the next.
    void finishOldest(Sip::OutgoingTextMessage::State state, const qor::array<qor::error>& errors);

    void log(const char* operation, qor::array_const_ref<char> text, qor::array_const_ref<char> reason, bytes_view pdu,
             const qor::array<qor::error>* errors = nullptr);
    UriParts serviceCentre();

    Shared::Reference mAgent;
    DataState mDataState = DataState::Idle;
    qor::array<qor::auto_ptr<DataMessage>> mQueue;
    qor::auto_ptr<Sip::OutgoingTextMessage> mCurrent;
    qor::array<qor::auto_ptr<Sip::OutgoingTextMessage>> mOthers;
    int32_t mConcatenationReference = 0;
    int32_t mNextTpMessageReference = 0;
    int32_t mNextRpMessageReference = 0;
    // The RP message reference of the RP-MO-DATA in flight, which its RP-ACK or RP-ERROR repeats.
    int32_t mOutstandingRpMessageReference = -1;
    qor::message::sender mTimeout;
    qor::auto_ptr<qor::xml::tree> mLastRequest;
    qor::protocol::sms::rp_data mRpData;
    qor::ring_queue<qor::auto_ptr<TextMessage>> mReceived;
    qor::message::notifier mReceivedNotifier;
    qor::array<qor::auto_ptr<FragmentSet>> mFragments;
    qor::message::sender mFragmentExpiry;
    bool mFragmentExpiryPosted = false;
};

// Cuts the link from a queued SMS to the object that reports it, when that object goes first. Owned by that object.
class TextMessageManager::UmtsSms::Handle final : public qor::handle
{
public:
    Handle(UmtsSms& sms, DataMessage& entry) noexcept : mSms(&sms), mEntry(&entry) {}
    ~Handle() override;

private:
    UmtsSms* mSms;
    DataMessage* mEntry;
};

// What the application holds of an SMS it sends: the outcome of all its fragments. Runs on the engine's loop thread;
// its sender owns it.
class TextMessageManager::UmtsSms::OutgoingTextMessage final : public Sip::OutgoingTextMessage
{
public:
    // Queues the SMS, and sends it when nothing else is outstanding.
    OutgoingTextMessage(qor::shared_ptr<UmtsSms> sms, qor::auto_ptr<TextMessage> message,
                        qor::auto_ptr<UriParts> sender);
    ~OutgoingTextMessage() override;

    State state() override;
    void error(qor::array<qor::error>& errors) override;
    void notifyStateChanged(qor::auto_ptr<qor::message> message) override;
    void cancelStateChanged() override;
    const TextMessage* message() override;
    const CodeAndPhrase& lastResponseCodeAndPhrase() override;
    const qor::xml::tree* responseHeader(qor::array_const_ref<char> name) override;
    const qor::xml::tree& responseHeaders() override;
    void toLoggingXml(qor::xml::tree& element) override;

    // The SMS object's final word.
    void setState(State state, const qor::array<qor::error>& errors);

private:
    qor::shared_ptr<UmtsSms> mSms;
    qor::auto_ptr<TextMessage> mMessage;
    qor::auto_ptr<UriParts> mSender;
    CodeAndPhrase mLastResponse;
    qor::xml::tree mResponseHeaders;
    State mState = State::Trying;
    qor::auto_ptr<Handle> mHandle;
    qor::array<qor::error> mErrors;
    qor::message::notifier mStateChanged;
};
} // namespace Sip

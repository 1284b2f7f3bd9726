/*
 * Carries SMS inside SIP MESSAGE requests, in both directions. An incoming request is unwrapped in
 * messageRequestHandler, first the RP layer and then the TP layer; its text goes to mReceived,
 * straight away or once its fragments are joined, and an RP report goes back through mOthers. An
 * outgoing text is cut into PDUs that wait in mQueue, and one PDU at a time is under way in
 * mCurrent: the next leaves when the network has acknowledged the last, or when an error or
 * time-out has ended the message before it. Timers and notifications call back through `this`, so
 * the destructor cancels them.
 */
#include "sipua/Sip_TextMessageManager_UmtsSms.h"

#include "core/qor_format.h"
#include "core/qor_incident.h"
#include "core/qor_time_platform.h"

#include <utility>

namespace Sip
{
using qor::array_const_ref;
using qor::stable_string;
using qor::string;
using qor::xml::tree;
namespace sms = qor::protocol::sms;

namespace
{
constexpr array_const_ref<char> smsContentType = "application/vnd.3gpp.sms";
// Three days, that is 4320 minutes.
constexpr int32_t validityMinutes = 3 * 24 * 60;
constexpr int32_t maxAddressDigits = 20;

array_const_ref<unsigned char> bytesOf(array_const_ref<char> text) noexcept
{
    return array_const_ref<unsigned char>(reinterpret_cast<const unsigned char*>(text.data()), text.size());
}

array_const_ref<char> textOf(array_const_ref<unsigned char> pdu) noexcept
{
    return array_const_ref<char>(reinterpret_cast<const char*>(pdu.data()), pdu.size());
}

// A dialled number as an SMS address: "+" makes it international, other characters that no address holds
// are skipped, and 20 digits at most are kept.
sms::address addressFrom(array_const_ref<char> text)
{
    sms::address address;
    address.numbering_plan = 1;
    address.type_of_number = 2;
    int32_t at = 0;
    if (!text.empty() && text[0] == '+') {
        address.type_of_number = 1;
        at = 1;
    }
    // "+49 170-12" gives the digits "4917012", a length of 7 and type 1; a text without a usable
    // character gives an address of length 0.
    for (; at < text.size() && address.digits.size() < maxAddressDigits; ++at) {
        if (sms::is_address_character(text[at]))
            address.digits.append(text[at]);
    }
    address.length = address.digits.size();
    return address;
}

bool sameAddress(const sms::address& a, const sms::address& b) noexcept
{
    // The type counts too: the same digits as an international and as another type of number are
    // two senders.
    return a.numbering_plan == b.numbering_plan && a.type_of_number == b.type_of_number &&
           array_const_ref<char>(a.digits) == array_const_ref<char>(b.digits);
}

// Microseconds since 1970 of a service-centre time: its fields are the sender's local time.
int64_t microsecondsOf(const sms::timestamp& time) noexcept
{
    // 12:00 at an offset of 120 minutes is 43200 - 7200 = 36000 s into the day, 10:00 UTC.
    return (time.parts.to_unix_seconds() - int64_t(time.zone_offset) * 60) * 1000000;
}

int64_t nowMilliseconds() noexcept
{
    return qor::time::counter_to_milliseconds(qor::time::performance_counter());
}

qor::array<qor::error> oneError(array_const_ref<char> text, qor::location where)
{
    qor::array<qor::error> errors;
    errors.push_back(errorOf(qor::generic_error::make(qor::generic_error::protocol_error), text, where));
    return errors;
}

void sortBySequence(qor::array<sms::segment>& parts)
{
    // Few parts, and never two of one number.
    for (int32_t i = 1; i < parts.size(); ++i) {
        for (int32_t j = i; j > 0 && parts[j - 1].sequence > parts[j].sequence; --j)
            std::swap(parts[j - 1], parts[j]);
    }
}
} // namespace

TextMessageManager::UmtsSms::UmtsSms(Shared& agent)
    : mAgent(&agent),
      mTimeout(agent.dispatcher()),
      mReceivedNotifier(agent.dispatcher()),
      mFragmentExpiry(agent.dispatcher())
{
}

TextMessageManager::UmtsSms::~UmtsSms()
{
    mFragmentExpiry.cancel_all();
    mFragments.clear();
    mReceivedNotifier.cancel();
    mTimeout.cancel_all();
    mOthers.clear();
    mCurrent.reset();
    mQueue.clear();
}

qor::shared_ptr<TextMessageManager::UmtsSms> TextMessageManager::UmtsSms::create(Shared& agent)
{
    return qor::make_shared<UmtsSms>(agent);
}

void TextMessageManager::UmtsSms::log(const char* operation, array_const_ref<char> text, array_const_ref<char> reason,
                                      bytes_view pdu, const qor::array<qor::error>* errors)
{
    qor::incident::hidden::log entry = qor::incident::log_debug(QOR_LOCATION, mAgent->correlationId());
    if (!entry.entry)
        return;
    entry.message(operation).message(text);
    if (!reason.empty())
        entry.attribute("Reason:", reason);
    if (errors) {
        string lines;
        for (const qor::error& error : *errors) {
            if (!lines.empty())
                lines.append("\n");
            lines.append(error.format());
        }
        entry.attribute("Error", lines);
    }
    if (!pdu.empty())
        entry.details(qor::formatted("%{encode:HEX}", textOf(pdu)));
}

UriParts TextMessageManager::UmtsSms::serviceCentre()
{
    UriParts parts;
    mAgent->parseUri(parts, mAgent->settings().optional.shortMessageService.serviceCentreUri);
    return parts;
}

qor::auto_ptr<tree> TextMessageManager::UmtsSms::messageRequestHandler(int32_t requestId, qor::auto_ptr<tree> request)
{
    const tree& headers = request->children.get("Headers");
    // Any other content type goes back untouched, and the manager then treats the request as a
    // plain message.
    if (!array_const_ref<char>::equals_nocase(headers.children.get("Content-Type").attributes.get("type").value,
                                              smsContentType))
        return request;
    // This answer settles the SIP request alone. What became of a data packet is told later in a
    // MESSAGE of our own that holds an RP-ACK or RP-ERROR.
    mAgent->writeServerResponse(requestId, mAgent->createServerResponse("200", "OK", *request));

    // A copy of the bytes, since the request itself is moved on below while the handler still
    // reads them.
    const qor::array<unsigned char> pdu(bytesOf(request->children.get("Body").text));
    uint8_t type = 0;
    if (!sms::peek_rp_message_type(type, pdu)) {
        log("Sip::TextMessageManager::UmtsSms::messageRequestHandler", "\nIgnoring unknown incoming RPDU.", {}, pdu);
        return nullptr;
    }
    switch (type) {
    case 1:
        incomingRpMtData(std::move(request), pdu);
        break;
    case 3:
        incomingRpMtAck(pdu);
        break;
    case 5:
        incomingRpMtError(pdu);
        break;
    default:
        log("Sip::TextMessageManager::UmtsSms::messageRequestHandler", "\nIgnoring unexpected incoming RPDU.", {}, pdu);
        break;
    }
    return nullptr;
}

qor::auto_ptr<TextMessage> TextMessageManager::UmtsSms::readMessage()
{
    if (mReceived.empty())
        return nullptr;
    return mReceived.take();
}

void TextMessageManager::UmtsSms::setMessageNotification(qor::auto_ptr<qor::message> message)
{
    mReceivedNotifier.cancel();
    mReceivedNotifier.set(std::move(message));
    if (!mReceived.empty())
        mReceivedNotifier.notify();
}

void TextMessageManager::UmtsSms::cancelMessageNotification()
{
    mReceivedNotifier.cancel();
}

void TextMessageManager::UmtsSms::incomingRpMtData(qor::auto_ptr<tree> request, bytes_view pdu)
{
    // Stored before parsing, because the report takes its recipient and Call-ID from this request
    // even when the packet cannot be read.
    mLastRequest = std::move(request);
    sms::rp_data parsed;
    array_const_ref<char> reason;
    if (!parsed.parse_mt(pdu, nullptr, reason)) {
        log("Sip::TextMessageManager::UmtsSms::incomingRpMtData", "\nFailed to parse RP-MT-DATA packet.", reason, pdu);
        // Cleared so that the error does not carry the message reference of an earlier packet.
        mRpData = sms::rp_data();
        sendRpError(111, -1);
        return;
    }
    mRpData = std::move(parsed);
    // From here each path sends exactly one report: an RP-ERROR for what cannot be used, an RP-ACK
    // otherwise.
    uint8_t type = 0;
    if (!sms::peek_tp_message_type(type, mRpData.user_data)) {
        log("Sip::TextMessageManager::UmtsSms::incomingRpMtData", "\nIgnoring unknown incoming TPDU.", {},
            mRpData.user_data);
        sendRpError(97, -1);
    } else if (type == 0) {
        incomingTpDeliver();
    } else if (type == 2) {
        incomingTpStatusReport();
    } else {
        log("Sip::TextMessageManager::UmtsSms::incomingRpMtData", "\nIgnoring unexpected incoming TPDU.", {},
            mRpData.user_data);
        sendRpError(97, -1);
    }
}

void TextMessageManager::UmtsSms::incomingTpDeliver()
{
    sms::deliver deliver;
    sms::segment segment;
    array_const_ref<char> reason;
    bool parsed = deliver.parse(mRpData.user_data, nullptr, reason);
    // The first byte of the user data tells how many header bytes follow it, so it has to be
    // smaller than the size: a 5 needs at least 6 bytes, and with 5 bytes the packet is refused.
    if (parsed && deliver.user_data_header_indicator &&
        (deliver.user_data.empty() || int32_t(deliver.user_data[0]) >= deliver.user_data.size())) {
        parsed = false;
        reason = "Failed to extract message fragment information.";
    }
    if (parsed)
        segment.from_deliver(deliver);
    if (!parsed) {
        log("Sip::TextMessageManager::UmtsSms::incomingTpDeliver", "\nFailed to parse TP-SMS-DELIVER packet.", reason,
            mRpData.user_data);
        sendRpError(111, 0xB0);
        return;
    }
    // Checked before the acknowledgement, as an unsupported coding has to be reported as an error.
    if (!sms::is_gsm7(deliver.data_coding_scheme) && !sms::is_ucs2(deliver.data_coding_scheme)) {
        log("Sip::TextMessageManager::UmtsSms::incomingTpDeliver", "\nIgnoring TP-SMS-DELIVER packet.",
            "Unsupported data coding scheme.", mRpData.user_data);
        sendRpError(111, 0x90);
        return;
    }
    // Acknowledged first: nothing below can turn it into an error.
    sendRpAck();

    int32_t index = segment.total > 1 ? findFragmentSet(deliver.originator, segment.reference) : -1;
    // A stored set has at least one part, because it gets its first in the call that creates it.
    // With 3 parts announced there, a fragment that announces 2 is delivered by itself.
    if (segment.total > 1 && index >= 0 && segment.total != mFragments[index]->parts[0].total) {
        // A count at odds with the set's is a message of its own.
        segment.total = 1;
        segment.sequence = 1;
    }
    if (segment.total <= 1) {
        string text;
        sms::decode_text(text, segment);
        deliverText(deliver, text);
        return;
    }
    if (index >= 0) {
        // A fragment sent twice has been acknowledged above and is dropped here. The set counts as
        // whole by its number of parts, so a repeat that was kept would let 1, 2, 2 pass for
        // three.
        for (const sms::segment& held : mFragments[index]->parts) {
            if (held.sequence == segment.sequence)
                return;
        }
    } else {
        // At the limit the set that has waited longest since its last fragment is handed up with
        // its gaps, not thrown away, as its fragments were acknowledged.
        if (mFragments.size() >= maxFragmentSets) {
            int32_t idlest = 0;
            for (int32_t i = 1; i < mFragments.size(); ++i) {
                if (mFragments[i]->lastFragmentAt < mFragments[idlest]->lastFragmentAt)
                    idlest = i;
            }
            handUpFragments(idlest);
        }
        qor::auto_ptr<FragmentSet> set(new FragmentSet);
        set->originator = deliver.originator;
        set->reference = segment.reference;
        // The fragment that came first, whatever its number, gives the joined text its sender and
        // time.
        set->first = deliver;
        set->parts.reserve(segment.total);
        mFragments.push_back(std::move(set));
        index = mFragments.size() - 1;
    }
    FragmentSet& set = *mFragments[index];
    // Read before `segment` is moved from below.
    const int32_t total = set.parts.empty() ? segment.total : set.parts[0].total;
    set.parts.push_back(std::move(segment));
    set.lastFragmentAt = nowMilliseconds();
    if (set.parts.size() == total)
        assembleFragments(index);
    else
        scheduleFragmentExpiry();
}

int32_t TextMessageManager::UmtsSms::findFragmentSet(const sms::address& originator, int32_t reference) const
{
    for (int32_t i = 0; i < mFragments.size(); ++i) {
        // References are counted by the sender and repeat, so two senders can use the same one at
        // once; the address tells their sets apart.
        if (mFragments[i]->reference == reference && sameAddress(mFragments[i]->originator, originator))
            return i;
    }
    return -1;
}

void TextMessageManager::UmtsSms::assembleFragments(int32_t index)
{
    handUpFragments(index);
}

void TextMessageManager::UmtsSms::handUpFragments(int32_t index)
{
    // Taken out of the list before anything is delivered; later sets move down one place, so
    // indices held by a caller no longer fit.
    qor::auto_ptr<FragmentSet> set = std::move(mFragments[index]);
    mFragments.erase(index);
    sortBySequence(set->parts);
    // Gaps of a set handed up incomplete read as the placeholder.
    string text;
    sms::join_text_with_placeholder(text, set->parts);
    deliverText(set->first, text);
}

// One timer serves all sets, and new fragments do not move it while it is posted. If the last
// fragment of a lone set came 2 s after its first, still within the wait, expireFragments keeps
// the set when the timer fires and posts it again for about those 2 s.
void TextMessageManager::UmtsSms::scheduleFragmentExpiry()
{
    if (mFragmentExpiryPosted || mFragments.empty())
        return;
    int64_t oldest = mFragments[0]->lastFragmentAt;
    for (const qor::auto_ptr<FragmentSet>& set : mFragments)
        oldest = set->lastFragmentAt < oldest ? set->lastFragmentAt : oldest;
    const int64_t wait = oldest + fragmentWaitMilliseconds - nowMilliseconds();
    mFragmentExpiryPosted = true;
    mFragmentExpiry.post_delayed(
        qor::make_fun_message(QOR_LOCATION, qor::callback<void()>([this] { expireFragments(); })),
        int32_t(wait < 0 ? 0 : wait));
}

void TextMessageManager::UmtsSms::expireFragments()
{
    // Cleared first, or the call at the end would take the timer for posted and leave the
    // remaining sets waiting.
    mFragmentExpiryPosted = false;
    const int64_t now = nowMilliseconds();
    // handUpFragments erases place i and the next set moves into it, so i advances only past a set
    // that stays.
    for (int32_t i = 0; i < mFragments.size();) {
        if (now - mFragments[i]->lastFragmentAt >= fragmentWaitMilliseconds)
            handUpFragments(i);
        else
            ++i;
    }
    scheduleFragmentExpiry();
}

void TextMessageManager::UmtsSms::deliverText(const sms::deliver& deliver, array_const_ref<char> text)
{
    qor::auto_ptr<TextMessage> message = TextMessage::make();
    message->Contact.scheme = "tel";
    // Puts back the "+" that the address holds as its type, so a reply to this user name gets the
    // same type from addressFrom.
    if (deliver.originator.type_of_number == 1)
        message->Contact.userName = "+";
    message->Contact.userName.append(deliver.originator.digits);
    message->Timestamp = microsecondsOf(deliver.service_centre_time);
    message->setText(qor::charset::kind::utf_8, text, qor::charset::kind::utf_8);
    queueReceived(std::move(message));
}

void TextMessageManager::UmtsSms::incomingTpStatusReport()
{
    sms::status_report report;
    array_const_ref<char> reason;
    if (!report.parse(mRpData.user_data, nullptr, reason)) {
        log("Sip::TextMessageManager::UmtsSms::incomingTpStatusReport",
            "\nFailed to parse TP-SMS-STATUS-REPORT packet.", reason, mRpData.user_data);
        sendRpError(111, 0xB0);
        return;
    }
    sendRpAck();
    string text;
    sms::segment segment;
    // The report's own text is preferred. Without one, the status picks the sentence: 0x00 gives
    // "has been delivered", 0x30 "still trying" and 0x40 "could not be delivered".
    if (!segment.from_status_report(report) || sms::decode_text(text, segment) != sms::decode_result::ok) {
        // Statuses from 0x20 on mean that the centre still tries (up to 0x3F) or has given up.
        const char* pattern = report.status < 0x20   ? "The message you sent to %{}%{} has been delivered."
                              : report.status < 0x40 ? "The message you sent to %{}%{} has not been delivered yet; "
                                                       "the service centre is still trying."
                                                     : "The message you sent to %{}%{} could not be delivered.";
        text = qor::formatted(array_const_ref<char>(pattern, int32_t(std::char_traits<char>::length(pattern))),
                              array_const_ref<char>(report.recipient.type_of_number == 1 ? "+" : ""),
                              array_const_ref<char>(report.recipient.digits));
    }
    deliverStatusText(report, text);
}

void TextMessageManager::UmtsSms::deliverStatusText(const sms::status_report& report, array_const_ref<char> text)
{
    qor::auto_ptr<TextMessage> message = TextMessage::make();
    // The text appears as coming from the service centre, not from the phone it is about, which is
    // named in the sentence itself when that was built here.
    message->Contact = serviceCentre();
    message->Timestamp = microsecondsOf(report.discharge_time);
    message->setText(qor::charset::kind::utf_8, text, qor::charset::kind::utf_8);
    queueReceived(std::move(message));
}

void TextMessageManager::UmtsSms::queueReceived(qor::auto_ptr<TextMessage> message)
{
    mReceived.push(std::move(message));
    mReceivedNotifier.notify();
}

void TextMessageManager::UmtsSms::sendRpAck()
{
    // Uses mRpData and mLastRequest, so incomingRpMtData must have filled them; the network pairs
    // the report with its packet by the message reference repeated here.
    bytes report;
    sms::deliver_report().write(report, false);
    sms::rp_ack ack;
    ack.message_reference = mRpData.message_reference;
    ack.user_data = report;
    bytes pdu;
    ack.write(pdu, 2);
    outgoingOtherMessage(pdu, mLastRequest.get());
}

void TextMessageManager::UmtsSms::sendRpError(uint8_t cause, int32_t failureCause)
{
    bytes report;
    // -1 means no TP report, as used where no DELIVER or STATUS-REPORT was reached; the error then
    // carries the RP cause alone.
    if (failureCause >= 0) {
        sms::deliver_report deliverReport;
        deliverReport.failure_cause = uint8_t(failureCause);
        deliverReport.write(report, true);
    }
    sms::rp_error error;
    error.message_reference = mRpData.message_reference;
    error.cause = cause;
    error.user_data = report;
    bytes pdu;
    error.write(pdu, 4);
    outgoingOtherMessage(pdu, mLastRequest.get());
}

void TextMessageManager::UmtsSms::outgoingOtherMessage(bytes_view pdu, const tree* request)
{
    qor::auto_ptr<TextMessage> message = TextMessage::make();
    const tree& headers = request ? request->children.get("Headers") : message->Headers;
    // The report goes back to the asserted identity of the request, and to the configured service
    // centre when the request has none.
    if (headers.children.find_next("P-Asserted-Identity", -1) >= 0)
        message->Contact.fromNameAddr(headers.children.get("P-Asserted-Identity"), mAgent->sipScheme());
    else
        message->Contact = serviceCentre();
    message->ContentType.type = smsContentType;
    if (headers.children.find_next("Call-ID", -1) >= 0)
        message->Headers.children.add(stable_string::intern("In-Reply-To"), headers.children.get("Call-ID").text);
    message->Body = textOf(pdu);
    qor::auto_ptr<Sip::OutgoingTextMessage> outgoing(
        new Sip::OutgoingTextMessage::Standard(*mAgent, std::move(message)));
    Sip::OutgoingTextMessage* sent = outgoing.get();
    mOthers.push_back(std::move(outgoing));
    // Called directly the first time: this installs the notification and deals with a message that
    // has already failed.
    outgoingOtherMessageStateChanged(sent);
}

void TextMessageManager::UmtsSms::outgoingOtherMessageStateChanged(Sip::OutgoingTextMessage* message)
{
    int32_t index = 0;
    // The address is merely compared until it is found in the list, since the message may have
    // been erased in the meantime.
    while (index < mOthers.size() && mOthers[index].get() != message)
        ++index;
    if (index == mOthers.size())
        return;
    // A notification serves once, so it is set again in each run, and before the state is read, so
    // that a change in between is not lost.
    message->notifyStateChanged(qor::make_fun_message(
        QOR_LOCATION, qor::callback<void()>([this, message] { outgoingOtherMessageStateChanged(message); })));
    const Sip::OutgoingTextMessage::State state = message->state();
    if (state == Sip::OutgoingTextMessage::State::Trying)
        return;
    if (state != Sip::OutgoingTextMessage::State::Delivered) {
        qor::array<qor::error> errors;
        message->error(errors);
        log("Sip::TextMessageManager::UmtsSms::outgoingOtherMessageStateChanged",
            "\nFailed to dispatch an outgoing RP-ACK or RP-ERROR message.", {}, {}, &errors);
    }
    // Destroys the message, delivered or failed; a report that failed is logged and not sent
    // again.
    mOthers.erase(index);
}

qor::auto_ptr<Sip::OutgoingTextMessage> TextMessageManager::UmtsSms::createOutgoingTextMessage(
    const qor::shared_ptr<UmtsSms>& sms, qor::auto_ptr<TextMessage> message, qor::auto_ptr<UriParts> sender)
{
    return qor::auto_ptr<Sip::OutgoingTextMessage>(new OutgoingTextMessage(sms, std::move(message), std::move(sender)));
}

qor::auto_ptr<TextMessageManager::UmtsSms::Handle>
TextMessageManager::UmtsSms::outgoingDataMessage(const TextMessage& message, OutgoingTextMessage* owner)
{
    const Settings::ShortMessageService& service = mAgent->settings().optional.shortMessageService;
    qor::auto_ptr<DataMessage> entry(new DataMessage);
    entry->owner = owner;
    // Refers to the object on the heap, whose address stays the same when its pointer moves into
    // mQueue.
    qor::auto_ptr<Handle> handle(new Handle(*this, *entry));

    qor::array<sms::segment> fragments;
    sms::encode_text(fragments, message.Body, mConcatenationReference, int32_t(service.nationalLanguageIdentifier));
    mConcatenationReference = (mConcatenationReference + 1) % 256;
    // An empty text still needs one PDU: dispatchDataMessage reads the first without asking.
    if (fragments.empty())
        fragments.push_back(sms::segment());

    sms::submit submit;
    submit.destination = addressFrom(message.Contact.userName);
    sms::relative_validity_period(submit, validityMinutes);

    entry->firstTpMessageReference = mNextTpMessageReference;
    mNextTpMessageReference = (mNextTpMessageReference + fragments.size()) % 256;
    for (int32_t i = 0; i < fragments.size(); ++i) {
        // The reference wraps at 256: from 254, three fragments get 254, 255 and 0, and the next
        // message starts at 1.
        submit.message_reference = (entry->firstTpMessageReference + i) % 256;
        // Asked for with the last fragment alone, so a long text requests one report, not one per
        // fragment.
        submit.status_report_request = i == fragments.size() - 1 && service.requestStatusReport;
        fragments[i].fill_submit(submit);
        bytes pdu;
        submit.write(pdu);
        entry->pdus.push_back(std::move(pdu));
    }
    mQueue.push_back(std::move(entry));
    if (mDataState == DataState::Idle)
        dispatchDataMessage();
    return handle;
}

void TextMessageManager::UmtsSms::dispatchDataMessage()
{
    if (mQueue.empty())
        return;
    const DataMessage& entry = *mQueue[0];
    qor::auto_ptr<TextMessage> message = TextMessage::make();
    message->Contact = serviceCentre();
    message->ContentType.type = smsContentType;

    sms::rp_data data;
    data.message_reference = mNextRpMessageReference;
    // answersOutstanding compares this with the reference in the answer; each fragment gets a new
    // one, going from 255 back to 0.
    mOutstandingRpMessageReference = mNextRpMessageReference;
    mNextRpMessageReference = (mNextRpMessageReference + 1) % 256;
    data.service_centre = addressFrom(mAgent->settings().optional.shortMessageService.serviceCentreNumber);
    data.user_data = entry.pdus[entry.currentFragment];
    bytes pdu;
    data.write_mo(pdu);
    message->Body = textOf(pdu);

    // Set before the message is made: if sending fails at once, finishOldest returns to Idle and
    // stops the timer, and setting it later would leave a wait for an entry that is gone.
    setDataState(DataState::AwaitingReport);
    mCurrent.reset(new Sip::OutgoingTextMessage::Standard(*mAgent, std::move(message)));
    outgoingDataMessageStateChanged();
}

void TextMessageManager::UmtsSms::setDataState(DataState state)
{
    // No change means no restart of the timer, so incomingRpMtAck has to go through Idle before it
    // dispatches the next fragment.
    if (state == mDataState)
        return;
    mDataState = state;
    if (state == DataState::AwaitingReport) {
        mTimeout.post_delayed(
            qor::make_fun_message(QOR_LOCATION, qor::callback<void()>([this] { outgoingDataMessageTimedOut(); })),
            reportTimeoutMilliseconds);
    } else {
        mTimeout.cancel_all();
        mOutstandingRpMessageReference = -1;
    }
}

void TextMessageManager::UmtsSms::outgoingDataMessageStateChanged()
{
    if (!mCurrent)
        return;
    mCurrent->notifyStateChanged(
        qor::make_fun_message(QOR_LOCATION, qor::callback<void()>([this] { outgoingDataMessageStateChanged(); })));
    const Sip::OutgoingTextMessage::State state = mCurrent->state();
    // Delivered says here only that the SIP request got through. The RP-ACK is still to come, and
    // the timer started with AwaitingReport covers the case that it does not.
    if (state == Sip::OutgoingTextMessage::State::Trying || state == Sip::OutgoingTextMessage::State::Delivered)
        return;
    qor::array<qor::error> errors;
    mCurrent->error(errors);
    log("Sip::TextMessageManager::UmtsSms::outgoingDataMessageStateChanged",
        "\nFailed to dispatch an outgoing RP-MO-DATA message.", {}, {}, &errors);
    finishOldest(state, errors);
}

void TextMessageManager::UmtsSms::finishOldest(Sip::OutgoingTextMessage::State state,
                                               const qor::array<qor::error>& errors)
{
    // Off the queue before the owner hears of it: setState drops the owner's handle, whose
    // destructor then finds no entry to touch.
    qor::auto_ptr<DataMessage> entry = std::move(mQueue[0]);
    mQueue.erase(0);
    // Null when the owner was destroyed while its text was still on the way.
    if (entry->owner)
        entry->owner->setState(state, errors);
    entry.reset();
    mCurrent.reset();
    setDataState(DataState::Idle);
    dispatchDataMessage();
}

bool TextMessageManager::UmtsSms::answersOutstanding(const char* operation, bytes_view pdu)
{
    if (mDataState != DataState::AwaitingReport) {
        log(operation, "\nIgnoring an answer while no RP-MO-DATA is outstanding.", {}, pdu);
        return false;
    }
    // The network repeats the RP message reference of the RP-MO-DATA it answers.
    if (pdu.size() < 2 || int32_t(pdu[1]) != mOutstandingRpMessageReference) {
        log(operation, "\nIgnoring an answer to another RP-MO-DATA.", {}, pdu);
        return false;
    }
    return true;
}

void TextMessageManager::UmtsSms::incomingRpMtAck(bytes_view pdu)
{
    if (!answersOutstanding("Sip::TextMessageManager::UmtsSms::incomingRpMtAck", pdu))
        return;
    mCurrent.reset();
    setDataState(DataState::Idle);
    DataMessage& entry = *mQueue[0];
    // With 3 PDUs the first two acknowledgements lead to the next dispatch; the third makes the
    // count 3 and finishes the message as delivered.
    if (++entry.currentFragment == entry.pdus.size()) {
        finishOldest(Sip::OutgoingTextMessage::State::Delivered, {});
        return;
    }
    dispatchDataMessage();
}

void TextMessageManager::UmtsSms::incomingRpMtError(bytes_view pdu)
{
    if (!answersOutstanding("Sip::TextMessageManager::UmtsSms::incomingRpMtError", pdu))
        return;
    // Both packets go into the error text before finishOldest destroys the entry. A refused
    // fragment ends the whole message, and the fragments after it are not sent.
    const DataMessage& entry = *mQueue[0];
    const qor::array<qor::error> errors =
        oneError(qor::formatted("RP-MO-DATA-UD: %{encode:HEX}\nRP-MT-ERROR: %{encode:HEX}",
                                textOf(entry.pdus[entry.currentFragment]), textOf(pdu)),
                 QOR_LOCATION);
    log("Sip::TextMessageManager::UmtsSms::incomingRpMtError", "\nFailed to dispatch an outgoing RP-MO-DATA message.",
        {}, {}, &errors);
    finishOldest(Sip::OutgoingTextMessage::State::Error, errors);
}

void TextMessageManager::UmtsSms::outgoingDataMessageTimedOut()
{
    // Silence counts as failure, so that one lost answer does not hold up the queue.
    const qor::array<qor::error> errors = oneError(
        "We didn't receive RP-ACK nor RP-ERROR message in response to our outgoing RP-MO-DATA message.", QOR_LOCATION);
    log("Sip::TextMessageManager::UmtsSms::outgoingDataMessageTimedOut", {}, {}, {}, &errors);
    // The time-out message has run: nothing is left to cancel.
    finishOldest(Sip::OutgoingTextMessage::State::Error, errors);
}

TextMessageManager::UmtsSms::Handle::~Handle()
{
    // The entry may be finished and destroyed by now, so it is looked for in the queue by address.
    // One still queued is sent to the end, without an owner to report to.
    for (int32_t i = mSms->mQueue.size(); i-- > 0;) {
        if (mSms->mQueue[i].get() == mEntry) {
            mEntry->owner = nullptr;
            break;
        }
    }
}

TextMessageManager::UmtsSms::OutgoingTextMessage::OutgoingTextMessage(qor::shared_ptr<UmtsSms> sms,
                                                                      qor::auto_ptr<TextMessage> message,
                                                                      qor::auto_ptr<UriParts> sender)
    : mSms(std::move(sms)), mMessage(std::move(message)), mSender(std::move(sender))
{
    // In the body, after the members are set up, because the dispatch may fail at once and call
    // setState from within this call.
    mHandle = mSms->outgoingDataMessage(*mMessage, this);
}

TextMessageManager::UmtsSms::OutgoingTextMessage::~OutgoingTextMessage()
{
    mStateChanged.cancel();
    // The handle's destructor goes through the SMS part, so it runs while mSms still holds that.
    mHandle.reset();
}

void TextMessageManager::UmtsSms::OutgoingTextMessage::setState(State state, const qor::array<qor::error>& errors)
{
    mHandle.reset();
    if (state == mState)
        return;
    // The first final state stands; it is not replaced by a later one.
    if (mState != State::Trying)
        return;
    if (state == State::Error)
        mErrors = errors;
    mState = state;
    mStateChanged.notify();
}

OutgoingTextMessage::State TextMessageManager::UmtsSms::OutgoingTextMessage::state()
{
    return mState;
}

void TextMessageManager::UmtsSms::OutgoingTextMessage::error(qor::array<qor::error>& errors)
{
    for (const qor::error& entry : mErrors)
        errors.push_back(entry);
}

void TextMessageManager::UmtsSms::OutgoingTextMessage::notifyStateChanged(qor::auto_ptr<qor::message> message)
{
    // No notify follows here for a state already reached, so a caller reads state() after
    // installing the message.
    mStateChanged.set(std::move(message));
}

void TextMessageManager::UmtsSms::OutgoingTextMessage::cancelStateChanged()
{
    mStateChanged.cancel();
}

const TextMessage* TextMessageManager::UmtsSms::OutgoingTextMessage::message()
{
    return mMessage.get();
}

const OutgoingTextMessage::CodeAndPhrase& TextMessageManager::UmtsSms::OutgoingTextMessage::lastResponseCodeAndPhrase()
{
    return mLastResponse;
}

const tree* TextMessageManager::UmtsSms::OutgoingTextMessage::responseHeader(array_const_ref<char>)
{
    // One text may take several MESSAGE requests, and their responses are not passed on to this
    // object.
    return nullptr;
}

const tree& TextMessageManager::UmtsSms::OutgoingTextMessage::responseHeaders()
{
    return mResponseHeaders;
}

void TextMessageManager::UmtsSms::OutgoingTextMessage::toLoggingXml(tree& element)
{
    element.attributes["State"] = stateName(mState);
    element.attributes["StateChanged"] = array_const_ref<char>(mStateChanged.waiting() ? "armed" : "not armed");
    if (mMessage)
        mMessage->toLogTree(element["Message"]);
    else
        element.children.add(stable_string::intern("Message"), stable_string::intern("null"));
    if (mSender)
        mSender->toLoggingXml(element["From"]);
    else
        element.children.add(stable_string::intern("From"), stable_string::intern("null"));
    tree& headers = element.children.add(mResponseHeaders);
    headers.name = stable_string::intern("Headers");
}
} // namespace Sip

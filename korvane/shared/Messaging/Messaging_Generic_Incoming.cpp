#include "Messaging/Messaging_Generic_Incoming.h"

#include "Account/Registrator_Account.h"
#include "EventHistory/EventHistory_EventStream.h"
#include "EventHistory/EventHistory_Storage.h"
#include "Messaging/Messaging_GenericKeys.h"
#include "Messaging/Messaging_GroupBase.h"
#include "Messaging/Messaging_Notifications.h"
#include "Messaging/Messaging_Outgoing.h"
#include "Softphone/Softphone_Incident.h"
#include "core/qor_array_map.h"
#include "core/qor_array_set.h"
#include "core/qor_format.h"
#include "core/qor_integer_text.h"
#include "core/qor_message_loop.h"
#include "core/qor_optional.h"
#include "core/qor_time.h"
#include "core/qor_time_platform.h"

#include <utility>

namespace Softphone::Messaging::IncomingTransport
{
namespace
{
using EventHistory::Direction;
using view = qor::array_const_ref<char>;
using IdSet = qor::array_set<qor::string>;

// In the order the run visits them; the first holds the user's own messages.
constexpr const char* listNames[] = {"sent_smss", "read_smss", "unread_smss", "received_smss"};
constexpr int32_t listCount = 4;
constexpr int32_t readList = 1;

view childText(const qor::xml::tree& tree, view name)
{
    return tree.children.get(name).text;
}

bool isSet(view flag)
{
    return !flag.empty() && flag != view("0");
}

int32_t indexOf(view text, char c) noexcept
{
    for (int32_t i = 0; i < text.size(); ++i)
        if (text[i] == c)
            return i;
    return -1;
}

bool contains(view text, view needle) noexcept
{
    for (int32_t i = 0; i + needle.size() <= text.size(); ++i)
        if (text.slice(i, needle.size()) == needle)
            return true;
    return false;
}

// The space-separated addresses, empty pieces left out.
qor::array<view> addressesOf(view text)
{
    qor::array<view> out;
    int32_t start = 0;
    for (int32_t i = 0; i <= text.size(); ++i)
        if (i == text.size() || text[i] == ' ') {
            if (i > start)
                out.push_back(text.slice(start, i - start));
            start = i + 1;
        }
    return out;
}

// Seconds since 2001 of an RFC 3339 text, its zone offset taken off; none when it does not parse.
qor::optional<double> rfc3339Time(view text)
{
    qor::time::parts parts;
    int32_t offset = 0;
    if (!qor::time::parts::try_parse_rfc3339(text, parts, offset))
        return {};
    return parts.to_absolute_time() - double(offset) * 60.0;
}

void reportError(view title)
{
    Softphone::Incident::report(title, qor::incident::level::error);
}

EventHistory::StreamParty partyAt(view address, view accountId)
{
    EventHistory::StreamParty party;
    party.currentTransportUri = qor::dialable_address::parse(address).text();
    party.genericUri = party.currentTransportUri;
    EventHistory::StreamParty::matchContact(party, accountId);
    return party;
}

IdSet distinctIds(EventHistory::Storage& storage, view accountId, view attribute)
{
    EventHistory::EventFilter filter;
    filter.accountId = qor::string(accountId);
    qor::array<qor::string> values;
    storage.distinctValues(values, filter, attribute);
    IdSet out;
    for (qor::string& value : values)
        out.insert(std::move(value));
    return out;
}

bool isComposing(const qor::mime::content_type& type)
{
    return view::equals_nocase(type.type, "application") && view::equals_nocase(type.subtype, "im-iscomposing+xml");
}

// The service's id of an outgoing message: its notification id before the recipient token.
view imdnIdOf(view notificationId)
{
    const int32_t dot = indexOf(notificationId, '.');
    return dot < 0 ? notificationId : notificationId.slice(0, dot).trim();
}
} // namespace

// Where a run stands and what it has found; moved from block to block.
struct Generic::ProcessMessagesState
{
    int32_t listIndex = 0;
    int32_t itemIndex = 0;
    int32_t subIndex = 0;
    FetchMetadata metadata;
    qor::array_map<qor::string, EventHistory::StreamPointer> touchedStreams;
    // Server time minus local time, in seconds.
    qor::optional<double> clockDiff;
    double fetchTime = 0;
    qor::xml::tree reply;
    int32_t blockCount = 0;
    int32_t totalMilliseconds = 0;
    qor::auto_ptr<IdSet> knownTransportIds;
    qor::auto_ptr<IdSet> knownImdnIds;
};

// One message of a block: its list and its element in the run's reply.
struct Generic::Entry
{
    Direction direction = Direction::incoming;
    const qor::xml::tree* message = nullptr;
    int32_t list = 0;
};

// The next block of a run, posted with its transport as owner. Cancelled unrun, it tells the completion false.
class Generic::Continuation final : public qor::message
{
public:
    Continuation(Generic& transport, qor::auto_ptr<ProcessMessagesState> state, FetchFinished finished)
        : qor::message(QOR_LOCATION), mTransport(transport), mState(std::move(state)), mFinished(std::move(finished))
    {
    }
    ~Continuation() override
    {
        if (mFinished.empty())
            return;
        const FetchFinished finished = std::move(mFinished);
        finished(false, mState->metadata);
    }
    void run() override
    {
        FetchFinished finished = std::move(mFinished);
        mFinished = {};
        mTransport.proceedWithProcessMessagesState(std::move(mState), std::move(finished));
    }

private:
    Generic& mTransport;
    qor::auto_ptr<ProcessMessagesState> mState;
    FetchFinished mFinished;
};

Generic::Generic(EventHistory::Storage* storage, const Registrator::Account& account)
    : Generic(kindToken, storage, account)
{
}

Generic::Generic(TransportKind kind, EventHistory::Storage* storage, const Registrator::Account& account)
    : Http(kind, storage, account)
{
}

Generic::~Generic()
{
    // A block still waiting ends here, while the bases it reports to are whole.
    qor::message_loop::cancel_all_for(this);
}

WebService::Request Generic::fetchRequest()
{
    return WebService::Request::fromSettings(accountDocument(), GenericKeys::fetch);
}

void Generic::processFetchResponse(WebService::Response& response, FetchFinished finished)
{
    qor::auto_ptr<ProcessMessagesState> state(new ProcessMessagesState);
    if (!response.isSuccess() || !response.isValid()) {
        setError(response);
        finished(false, state->metadata);
        return;
    }
    const qor::xml::tree& reply = response.toXml();
    if (reply.name.view().empty()) {
        setError(response);
        finished(false, state->metadata);
        return;
    }
    if (mLog.enabled)
        mLog.log("fetch message response %{}\n", reply.to_pretty_string(2, 0, true));
    const view error = childText(reply, "error");
    if (isSet(error)) {
        const view description = childText(reply, "description");
        if (!description.empty())
            setError(description);
        else
            setError(qor::formatted("Service error: %{}", error));
        finished(false, state->metadata);
        return;
    }

    state->fetchTime = qor::time::absolute_time::now();
    const view date = childText(reply, "date");
    if (!date.empty()) {
        if (const qor::optional<double> serverTime = rfc3339Time(date))
            state->clockDiff = *serverTime - state->fetchTime;
        else
            reportError(qor::formatted("Invalid timestamp format: %{}", date));
    }
    state->reply = reply;
    state->metadata.older = childText(reply, "older") == view("1");
    if (mStorage && response.getBody().size() > knownIdsThreshold)
        state->knownTransportIds = qor::auto_ptr<IdSet>(new IdSet(distinctIds(*mStorage, accountId(), "transportId")));
    mReading = true;
    proceedWithProcessMessagesState(std::move(state), std::move(finished));
}

void Generic::proceedWithProcessMessagesState(qor::auto_ptr<ProcessMessagesState> state, FetchFinished finished)
{
    ProcessMessagesState& run = *state;
    qor::array<Entry> block;
    bool full = false;
    const auto& items = run.reply.children;
    while (!full && run.listIndex < listCount) {
        const view name(listNames[run.listIndex]);
        const Direction direction = run.listIndex == 0 ? Direction::outgoing : Direction::incoming;
        for (; run.itemIndex < items.size(); ++run.itemIndex) {
            const qor::xml::tree& item = items[run.itemIndex];
            if (item.name.view() != name)
                continue;
            const bool single = direction == Direction::outgoing
                                    ? !childText(item, "recipient").empty() || !childText(item, "stream_id").empty()
                                    : !childText(item, "sender").empty();
            if (single) {
                if (block.size() == blockSize) {
                    full = true;
                    break;
                }
                block.push_back(Entry{direction, &item, run.listIndex});
                continue;
            }
            for (; run.subIndex < item.children.size(); ++run.subIndex) {
                if (block.size() == blockSize) {
                    full = true;
                    break;
                }
                block.push_back(Entry{direction, &item.children[run.subIndex], run.listIndex});
            }
            if (full)
                break;
            run.subIndex = 0;
        }
        if (!full) {
            run.itemIndex = 0;
            ++run.listIndex;
        }
    }

    qor::time::stopwatch watch;
    watch.start();
    const bool transaction = !block.empty() && mStorage && mStorage->beginTransaction();
    for (const Entry& entry : block)
        processEntry(run, entry);
    if (transaction)
        mStorage->commitTransaction();

    if (run.listIndex == listCount) {
        run.listIndex = 0;
        mReading = false;
        finished(true, run.metadata);
        return;
    }
    const int64_t elapsed = watch.elapsed_ms();
    run.totalMilliseconds += int32_t(elapsed);
    ++run.blockCount;
    mLog.logAlways(
        "%{}", qor::formatted("FI: Block %{} took %{} (total: %{})\n", run.blockCount, elapsed, run.totalMilliseconds));
    qor::message_loop::post(qor::auto_ptr<qor::message>(new Continuation(*this, std::move(state), std::move(finished))),
                            int32_t(elapsed / 3), qor::message::dispatcher::immediate, this, nullptr);
}

void Generic::processEntry(ProcessMessagesState& run, const Entry& entry)
{
    const qor::xml::tree& item = *entry.message;
    const view smsId = childText(item, "sms_id");
    mLog.logAlways("Processing sms_id: %{}\n", smsId);
    const qor::xml::tree& account = accountDocument();
    view afterDisplayed = childText(item, "delete_after_displayed");
    if (afterDisplayed.empty())
        afterDisplayed = childText(account, GenericKeys::deleteAfterDisplayed);
    view afterSent = childText(item, "delete_after_sent");
    if (afterSent.empty())
        afterSent = childText(account, GenericKeys::deleteAfterSent);
    qor::mime::content_type contentType;
    const view contentTypeText = childText(item, "content_type");
    const bool typed = !contentTypeText.empty() && contentType.parse(contentTypeText);
    if (!typed)
        contentType = qor::mime::content_type();

    const view disposition = childText(item, "disposition_notification");
    const int32_t colon = indexOf(disposition, ':');
    view notificationId;
    bool wantsDelivery = false;
    bool wantsDisplay = false;
    if (colon >= 0) {
        notificationId = disposition.slice(0, colon).trim();
        const view requested = disposition.slice(colon + 1).trim();
        wantsDelivery = contains(requested, "positive-delivery");
        wantsDisplay = contains(requested, "display");
    }
    const bool outgoing = entry.direction == Direction::outgoing;
    const bool read = entry.list == readList;
    const view sender = childText(item, "sender");
    const view recipient = childText(item, "recipient");
    const view serviceStreamId = childText(item, "stream_id");
    FetchMetadata& metadata = run.metadata;

    if (outgoing) {
        if (!smsId.empty()) {
            if (metadata.firstKnownSentSmsId.empty())
                metadata.firstKnownSentSmsId = smsId;
            metadata.lastKnownSentSmsId = smsId;
        }
        if (recipient.empty() && serviceStreamId.empty()) {
            reportError("Empty recipient");
            return;
        }
    } else {
        if (!smsId.empty()) {
            if (metadata.firstKnownSmsId.empty())
                metadata.firstKnownSmsId = smsId;
            metadata.lastKnownSmsId = smsId;
        }
        if (sender.empty()) {
            reportError("Empty sender");
            return;
        }
    }

    const view dateText = childText(item, "sending_date");
    const qor::optional<double> sent = rfc3339Time(dateText);
    if (!sent) {
        reportError(qor::formatted("Invalid timestamp format: %{}", dateText));
        return;
    }
    const double date = *sent - (run.clockDiff ? *run.clockDiff : 0.0);
    if (!outgoing)
        metadata.lastKnownSendingDate = date;
    const qor::string accountKey(account.attributes.get("id").value);

    if (!smsId.empty() && mStorage) {
        // Counted, not loaded: the known message is read only when a stream of this run may show its sender typing.
        const bool knownByTransportId =
            (!run.knownTransportIds || run.knownTransportIds->contains(qor::string(smsId))) &&
            hasMessageWithAttribute(*mStorage, accountKey, "transportId", smsId, uint32_t(entry.direction));
        const view imdnId = imdnIdOf(notificationId);
        bool knownByImdnId = false;
        if (!knownByTransportId && outgoing && !imdnId.empty()) {
            if (run.knownTransportIds && !run.knownImdnIds)
                run.knownImdnIds = qor::auto_ptr<IdSet>(new IdSet(distinctIds(*mStorage, accountKey, "imdnId")));
            knownByImdnId =
                (!run.knownImdnIds || run.knownImdnIds->contains(qor::string(imdnId))) &&
                hasMessageWithAttribute(*mStorage, accountKey, "imdnId", imdnId, uint32_t(Direction::outgoing));
        }
        if (knownByTransportId || knownByImdnId) {
            const MessagePointer known =
                run.touchedStreams.empty() ? MessagePointer()
                : knownByTransportId
                    ? findMessageByTransportId(*mStorage, accountKey, smsId, uint32_t(entry.direction))
                    : findMessageByImdnId(*mStorage, accountKey, imdnId, uint32_t(Direction::outgoing));
            const auto* touched = known ? run.touchedStreams.find_entry(view(known->streamKey)) : nullptr;
            if (touched && touched->value)
                clearComposing(
                    qor::formatted("%{}/%{}", known->streamKey, qor::dialable_address::parse(known->sender).text()));
            return;
        }
    }

    MessagePointer event;
    EventHistory::StreamPointer stream;
    GroupManagementTransport::Interface* groups = host().groupManagementTransport(accountKey);
    if (serviceStreamId.empty()) {
        const view address = outgoing ? recipient : sender;
        if (qor::dialable_address::parse(address).kind() == qor::dialable_address::empty) {
            mLog.logAlways("%{}", "ignoring sms because sender/recipient is empty\n");
            return;
        }
        const EventHistory::StreamParty party = partyAt(address, accountKey);
        if (!outgoing && isComposing(contentType) && !EventHistory::EventStream::getForParty(party, false))
            return;
        event = EventHistory::MessageEvent::create(accountKey, party);
        EventHistory::Event::ensureStream(EventHistory::EventPointer<EventHistory::Event>(event));
        stream = EventHistory::EventStream::get(event->streamKey);
    } else {
        if (mStorage) {
            EventHistory::StreamFilter filter;
            filter.withAttributes.push_back(
                EventHistory::AttributeCondition{qor::string("id"), {qor::string(serviceStreamId)}});
            EventHistory::StreamQueryResult found;
            if (mStorage->queryStreams(found, filter, {}) && found.entries.size() == 1)
                stream = found.entries[0].stream;
        }
        if (!stream) {
            if (!outgoing && isComposing(contentType))
                return;
            stream = EventHistory::EventStream::createGenerated();
            if (groups) {
                stream->attributes.setText("needsFetchStreamInfo", "1");
                if (auto* base = dynamic_cast<GroupManagementTransport::Base*>(groups))
                    base->scheduleFetchStreamInfo();
            }
            const qor::array<view> addresses = addressesOf(recipient);
            if (!addresses.empty()) {
                for (int32_t i = 0; i < addresses.size(); ++i) {
                    EventHistory::StreamParty party = partyAt(addresses[i], accountKey);
                    party.attributes.setText("colorIndex", qor::to_string(i));
                    stream->parties.push_back(std::move(party));
                }
            } else if (!sender.empty()) {
                stream->parties.push_back(partyAt(sender, accountKey));
            }
            stream->attributes.setText("id", serviceStreamId);
            stream->markModified();
            stream->store();
        }
        if (!outgoing) {
            event = EventHistory::MessageEvent::create(accountKey, partyAt(sender, accountKey));
        } else {
            event = MessagePointer(EventHistory::Event::create(EventHistory::EventType::message));
            event->setAccount(accountKey);
            if (stream->parties.empty()) {
                mLog.log("Storing new outgoing message event but we don't have a recipient!\n");
                EventHistory::StreamParty dummy;
                dummy.currentTransportUri = "__dummy__";
                dummy.genericUri = "__dummy__";
                event->addRemoteUser(EventHistory::RemoteUser(dummy));
            } else {
                const double now = qor::time::absolute_time::now();
                for (const EventHistory::StreamParty& party : stream->parties) {
                    EventHistory::StreamParty matched = party;
                    EventHistory::StreamParty::matchContact(matched, accountKey);
                    EventHistory::RemoteUser user(matched);
                    user.status = EventHistory::DeliveryStatus::sent;
                    user.timeSent = now;
                    event->addRemoteUser(std::move(user));
                }
            }
        }
        event->streamKey = stream->streamKey();
    }

    if (outgoing)
        event->setMessageResult(EventHistory::MessageResult::sent);
    run.touchedStreams.set(qor::string(event->streamKey), stream);
    event->setAccount(accountKey);
    event->direction = entry.direction;
    event->timestamp = date;
    int32_t seconds = 0;
    if (qor::parse_int32(seconds, afterSent) && seconds != 0)
        event->attributes.setText("deleteAfterSentInSeconds", afterSent);
    if (qor::parse_int32(seconds, afterDisplayed) && seconds != 0)
        event->attributes.setText("deleteAfterDisplayedInSeconds", afterDisplayed);
    const view threadId = childText(item, "thread_id");
    if (!threadId.empty())
        event->properties[view("notificationThreadId")] = qor::json::value(qor::string(threadId));
    if (!outgoing) {
        if (read || isSet(childText(item, "displayed")))
            event->properties[view("readElsewhere")].as_bool() = true;
        if (isSet(childText(item, "delivered")))
            event->properties[view("delivered")].as_bool() = true;
        event->sender = event->firstTransportUri();
        // Kept until it goes: the agent's sweep of the history sends it again when this first try fails.
        if (wantsDelivery)
            event->attributes.setText("pendingDeliveredDnInfo",
                                      makeDispositionNotification(deliveredNotification, notificationId, run.fetchTime,
                                                                  run.clockDiff, event));
        if (wantsDisplay)
            event->attributes.setText("displayedDnInfo",
                                      makeDispositionNotification(displayedNotification, notificationId, run.fetchTime,
                                                                  run.clockDiff, event));
    } else {
        const int32_t dot = indexOf(notificationId, '.');
        if (dot >= 0) {
            const view token = notificationId.slice(dot + 1).trim();
            const qor::array<view> addresses = addressesOf(recipient);
            if (!addresses.empty()) {
                event->remoteUsers.clear();
                for (const view& address : addresses) {
                    EventHistory::StreamParty party = partyAt(address, accountKey);
                    party.externalId = token;
                    event->addRemoteUser(EventHistory::RemoteUser(party));
                }
            }
            event->attributes.setText("imdnId", imdnIdOf(notificationId));
        }
    }
    if (run.clockDiff)
        event->properties[view("clockDiff")].as_real() = *run.clockDiff;
    if (!smsId.empty())
        event->attributes.setText("transportId", smsId);
    ++metadata.processedCount;
    if (typed && contentType.is_application() && view::begins_with_nocase(contentType.subtype, "x-zunt-delete-message"))
        event->properties[view("msgDeleteTrusted")].as_bool() = isDeleteTrusted();
    event->markModified();

    qor::optional<bool> keep = handleIncomingBody(event, contentType, childText(item, "sms_text"));
    if (!keep) {
        const qor::array<qor::string>& accepted = acceptedContentTypes();
        if (accepted.empty()) {
            keep = !typed || contentType.type.empty() || view::equals_nocase(contentType.type, "text");
        } else {
            const qor::string written =
                typed ? qor::formatted("%{}/%{}", contentType.type, contentType.subtype) : qor::string();
            bool listed = false;
            for (const qor::string& type : accepted)
                listed = listed || (written.empty() ? type == view("text/plain") : type == view(written));
            keep = listed;
        }
    }
    if (!*keep)
        return;
    event->scheduleDeleteAfterSent(date);
    // Stored first, so that whoever hears of the message can find it.
    if (mStorage)
        mStorage->saveEvent(*event);
    if (!event->hidden)
        onMessageReceived(event);
    if (wantsDelivery && !outgoing)
        if (OutgoingTransport::Base* transport = host().outgoingTransport(accountKey))
            transport->sendDeliveredNotification(event);
    // Every id stored here is known to the rest of the run, however the known sets were filled.
    if (run.knownTransportIds && !smsId.empty())
        run.knownTransportIds->insert(qor::string(smsId));
    if (run.knownImdnIds && !event->attributes.text("imdnId").empty())
        run.knownImdnIds->insert(event->attributes.text("imdnId"));
}
} // namespace Softphone::Messaging::IncomingTransport

// The root's events sub-interface: posting and resending events, the history's and the transports' operations,
// and the reports of incoming calls, messages, typing states and history changes.
#include "Interface/Softphone_Implementation.h"

#include "Call/Call_Handler.h"
#include "Call/Call_Repository.h"
#include "EventHistory/EventHistory_EventStream.h"
#include "EventHistory/EventHistory_StreamParty.h"
#include "Logging/Logging_Facility.h"
#include "PreferenceKeys/PreferenceKeys_Settings.h"
#include "Registrator/Registrator_Agents.h"
#include "core/qor_format.h"
#include "core/qor_time.h"
#include "text/qor_dialable_address.h"
#include "text/qor_json.h"

#include <utility>

namespace Softphone
{
namespace
{
using view = qor::array_const_ref<char>;
using EventHistory::Event;
using EventHistory::EventStream;
using EventHistory::EventType;
using EventHistory::RemoteUser;
using EventHistory::StreamParty;
using EventHistory::StreamPointer;

// The one stream that calls share while the storage works in legacy mode; postChecked then accepts
// a call under no other key.
constexpr const char* legacyCallsKey = "legacy:calls";
// Keys that start like this belong to a conversation with one party. Outside legacy mode a call
// needs such a key, and the first recipient must be that party.
constexpr const char* singlePrefix = "single:";

// Pairs a result code with the text that postResultName gives for it.
struct ResultName
{
    int32_t result;
    const char* name;
};
// Searched by code, so the order of the rows does not matter. A code added to PostResult needs a
// row here, or it is logged as "!!!".
constexpr ResultName resultNames[] = {
    {PostResult::Success, "Success"},
    {PostResult::NoNetwork, "NoNetwork"},
    {PostResult::WrongStream, "WrongStream"},
    {PostResult::NoAccount, "NoAccount"},
    {PostResult::NoRecipient, "NoRecipient"},
    {PostResult::TooManyRecipients, "TooManyRecipients"},
    {PostResult::NoStream, "NoStream"},
    {PostResult::UnsupportedByAccount, "UnsupportedByAccount"},
    {PostResult::ProcessingFailed, "ProcessingFailed"},
    {PostResult::AccountOverride, "AccountOverride"},
    {PostResult::UsedEvent, "UsedEvent"},
    {PostResult::UnpostableType, "UnpostableType"},
    {PostResult::UnsupportedFeature, "UnsupportedFeature"},
    {PostResult::InvalidStream, "InvalidStream"},
    {PostResult::InvalidRecipient, "InvalidRecipient"},
};

// The length is compared first so that the slice cannot reach past the text: "sing" has 4
// characters against the 7 of "single:" and fails at once.
bool beginsWith(view text, view prefix) noexcept
{
    return text.size() >= prefix.size() && text.slice(0, prefix.size()) == prefix;
}

// The party of a remote user as the contacts know it. A user without a transport address is looked up by the
// address its generic URI dials; one with an address is taken as it stands.
StreamParty matchedParty(const RemoteUser& user, view accountId)
{
    StreamParty party = StreamParty::fromRemoteUser(user);
    // The address has to be in place before matchContact is called, which is given nothing but the
    // party and the account to go by.
    if (party.currentTransportUri.empty()) {
        party.currentTransportUri = qor::dialable_address::parse(user.genericUri).text();
        StreamParty::matchContact(party, accountId);
    }
    return party;
}

// The event's conversation: the stream its key names, else the one its calls or its single party go to, the
// event then taking its key; an event without users takes one user per party of the stream its key names.
int32_t resolveStream(Event& event, bool legacy, StreamPointer& stream)
{
    // Users given together with a key are not compared with the stream here; postChecked does that
    // later for single-party keys.
    if (!event.remoteUsers.empty()) {
        if (!event.streamKey.empty()) {
            // A key that names no stream is an error, not a reason to fall back on the users.
            stream = EventStream::get(event.streamKey);
            return stream ? PostResult::Success : PostResult::InvalidStream;
        }
        // Tested before the number of users, so a legacy call to two users still gets its stream
        // and is refused later with TooManyRecipients, while a message to two users without a key
        // ends in NoStream.
        if (event.eventType() == EventType::call && legacy)
            stream = EventStream::get(legacyCallsKey);
        else if (event.remoteUsers.size() > 1)
            return PostResult::NoStream;
        else
            stream = EventStream::getForParty(matchedParty(event.remoteUsers[0], event.accountId), true);
        // No stream at this point still counts as success, and the key stays empty. A message can
        // go on like that; a call is stopped by the key check in postChecked.
        if (stream) {
            event.streamKey = stream->streamKey();
            event.markModified();
        }
        return PostResult::Success;
    }
    if (event.streamKey.empty())
        return PostResult::NoRecipient;
    stream = EventStream::get(event.streamKey);
    if (!stream)
        return PostResult::InvalidStream;
    // A stream without parties adds nobody, hence the second look at the users. Success therefore
    // guarantees at least one user, which postChecked relies on when it reads the first.
    for (const StreamParty& party : stream->parties)
        event.addRemoteUser(RemoteUser(party));
    return event.remoteUsers.empty() ? PostResult::NoRecipient : PostResult::Success;
}

// Every user must dial something; one without a transport address gets the contacts' address, and their name and
// contact where it has none.
int32_t completeRecipients(Event& event)
{
    // Stops at the first user that cannot be dialled; those before it keep what was filled in. The
    // generic URI must be dialable even for a user that already has a transport address.
    for (RemoteUser& user : event.remoteUsers) {
        if (qor::dialable_address::parse(user.genericUri).kind() == qor::dialable_address::empty)
            return PostResult::InvalidRecipient;
        if (!user.transportUri.empty())
            continue;
        const StreamParty party = matchedParty(user, event.accountId);
        user.transportUri = party.currentTransportUri;
        user.markModified();
        // Name and contact are tested separately, so a name that the caller supplied stays while
        // the contact is still filled in.
        if (user.displayName.empty()) {
            user.displayName = party.displayName;
            user.markModified();
        }
        // Id, source and label are taken together because they describe the same contact; filling
        // them one at a time could mix two contacts.
        if (user.contactId.empty()) {
            user.contactId = party.contactId;
            user.contactSource = party.contactSource;
            user.contactLabel = party.contactLabel;
            user.markModified();
        }
    }
    return PostResult::Success;
}

// The event's "dialAction" as the call handler takes it: a dictionary by medium, its texts kept; one text for
// every account; anything else, an absent value included (which stays, null), the automatic call.
DialActionMap dialActionsOf(Event& event)
{
    // A dictionary such as {"msg": "text"} gives one entry, msg with text. An empty dictionary
    // gives an empty map, the only case that does, and the message branch of postChecked builds on
    // that.
    DialActionMap actions;
    const qor::json::value& value = event.properties["dialAction"];
    if (value.kind() == qor::json::value_kind::dict)
        for (const qor::json::dict::entry& entry : value.get_dict())
            actions[qor::string(view(entry.key))] = entry.value.get_string();
    else if (value.kind() == qor::json::value_kind::string)
        actions[qor::string()] = value.get_string();
    else
        actions[qor::string()] = qor::string("autoCall");
    return actions;
}

// The checks that need the event's account, stream and recipients, then the call handler.
int32_t postChecked(Context& engine, const Instance::Events::EventPointer& pointer, StreamPointer& stream)
{
    // The checks write to the event as they go. One refused late, for instance with WrongStream,
    // has already been given its account, direction and time, and perhaps a key and recipients.
    Event& event = *pointer;
    // Posting takes new events, whose id is still 0; a failed message that already has an id goes
    // through resend.
    if (event.eventId() != 0)
        return PostResult::UsedEvent;
    // The active account fills in only where the event names none. Either way the agents must know
    // the account, as the next check sees to.
    if (event.accountId.empty()) {
        PreferenceKeys::Settings* settings = engine.getSettings();
        if (!settings || !settings->hasActiveAccount())
            return PostResult::NoAccount;
        event.setAccount(settings->getActiveAccountId());
    }
    Registrator::Agents* agents = engine.getAgents();
    if (!agents || !agents->findAccount(event.accountId))
        return PostResult::NoAccount;
    event.direction = EventHistory::Direction::outgoing;
    event.markModified();
    // Replaces whatever time the caller had set: the moment of posting counts.
    event.timestamp = qor::time::absolute_time::now();
    event.markModified();

    const EventHistory::Storage* storage = engine.getEventHistoryStorage();
    // Without a history storage the legacy rules apply, so a call then needs the shared calls key.
    const bool legacy = !storage || storage->useLegacyStream();
    // The order matters: resolveStream may take the recipients from the stream, and
    // completeRecipients then gives them the addresses that the comparison below needs.
    if (const int32_t result = resolveStream(event, legacy, stream); result != PostResult::Success)
        return result;
    if (const int32_t result = completeRecipients(event); result != PostResult::Success)
        return result;
    // Reading the first user is allowed because resolveStream does not succeed without one. If the
    // key's stream leads to party A while the caller listed B, the addresses differ and the event
    // is refused instead of being filed under the wrong conversation.
    if (beginsWith(event.streamKey, singlePrefix) &&
        (!stream || stream->parties.empty() ||
         !(event.remoteUsers[0].transportUri == stream->parties[0].currentTransportUri)))
        return PostResult::WrongStream;

    // A missing handler is not reported until all checks are done, and then as ProcessingFailed.
    CallHandler* handler = engine.getCallHandler();
    if (event.eventType() == EventType::call) {
        // Also catches a call that found no stream, as its key is still empty and fits neither
        // form.
        if (legacy ? !(view(event.streamKey) == view(legacyCallsKey)) : !beginsWith(event.streamKey, singlePrefix))
            return PostResult::WrongStream;
        if (event.remoteUsers.size() > 1)
            return PostResult::TooManyRecipients;
        if (!agents->isReadyForOutgoingCalls(event.accountId))
            return PostResult::UnsupportedByAccount;
        DialActionMap actions = dialActionsOf(event);
        return handler && handler->callWithDialActions(Call::CallEventPointer(pointer), std::move(actions))
                   ? PostResult::Success
                   : PostResult::ProcessingFailed;
    }
    if (event.eventType() == EventType::message) {
        // Calls and messages are asked about separately, so an account can be fit for one and
        // refused for the other.
        if (!agents->isMessagingAvailable(event.accountId))
            return PostResult::UnsupportedByAccount;
        DialActionMap actions = dialActionsOf(event);
        // Reached with an empty map only when the event carried an empty dictionary; the message
        // then goes out as text, the action that resend falls back on too.
        if (actions.empty())
            actions[qor::string("msg")] = qor::string("text");
        return handler && handler->sendMessageAction(Instance::Events::MessageEventPointer(pointer), std::move(actions),
                                                     {})
                   ? PostResult::Success
                   : PostResult::ProcessingFailed;
    }
    return PostResult::UnpostableType;
}

// Takes the agents' progress callbacks under a fresh key of its own from its making to its destruction, through
// the engine's agents as they are then. Main thread; owned by the application.
template <void (Registrator::Agents::*Add)(unsigned int, Instance::Events::ProgressCallback),
          void (Registrator::Agents::*Remove)(unsigned int)>
class ProgressHandle final : public qor::handle
{
public:
    // The key is raised before use, so the first handle gets 1 and the next 2. It is taken even
    // when there are no agents and nothing is registered.
    ProgressHandle(Context& engine, Instance::Events::ProgressCallback callback) : mKey(++lastKey)
    {
        if (Registrator::Agents* agents = engine.getAgents())
            (agents->*Add)(mKey, std::move(callback));
    }
    ~ProgressHandle() override
    {
        // The engine is looked up anew and not kept from the constructor, because the application
        // may hold the handle longer than the engine lives. In that case there is nothing left to
        // withdraw from.
        Context* engine = Context::current();
        if (Registrator::Agents* agents = engine ? engine->getAgents() : nullptr)
            (agents->*Remove)(mKey);
    }

private:
    // Each instantiation of the template has its own counter, so an upload and a download handle
    // may both have key 1; they do not meet, since they use different add and remove methods.
    static inline unsigned int lastKey = 0;
    const unsigned int mKey;
};
using UploadProgressHandle =
    ProgressHandle<&Registrator::Agents::addUploadProgressListener, &Registrator::Agents::removeUploadProgressListener>;
using DownloadProgressHandle = ProgressHandle<&Registrator::Agents::addDownloadProgressListener,
                                              &Registrator::Agents::removeDownloadProgressListener>;
} // namespace

// The names are literals in the static table, so the returned view stays valid after the call.
qor::array_const_ref<char> postResultName(int32_t result) noexcept
{
    for (const ResultName& entry : resultNames)
        if (entry.result == result)
            return entry.name;
    return "!!!";
}

// Registers with the history storage and the agents, each only if present now. This object's
// address serves as the key everywhere, and the destructor uses it to find the entries again.
Implementation::Events::Events(Implementation& root) : SubInterface(root, "events")
{
    if (EventHistory::Storage* storage = context().getEventHistoryStorage())
        storage->mChangeListeners.set(this,
                                      qor::callback<void(EventHistory::Storage&)>(this, &Events::onHistoryChanged));
    if (Registrator::Agents* agents = context().getAgents()) {
        agents->setIncomingCallListener(this,
                                        qor::callback<void(Call::CallEventPointer)>(this, &Events::onIncomingCall));
        agents->setIncomingMessageListener(this,
                                           qor::callback<void(MessageEventPointer)>(this, &Events::onIncomingMessage));
        agents->setComposingListener(
            this, qor::callback<void(const Messaging::InboundComposingInfo&)>(this, &Events::onComposing));
    }
}

// The listeners point to this object and must not outlast it. The agents have no separate removal
// for them: an empty callback under the same key takes the place of the old one.
Implementation::Events::~Events()
{
    if (EventHistory::Storage* storage = context().getEventHistoryStorage())
        storage->mChangeListeners.erase(this);
    if (Registrator::Agents* agents = context().getAgents()) {
        agents->setIncomingCallListener(this, {});
        agents->setIncomingMessageListener(this, {});
        agents->setComposingListener(this, {});
    }
}

// A null event is answered with UnpostableType without reaching the checks. Success means that the
// call handler took the event, not that a call was answered or a message delivered. Refusals are
// logged with name and number.
int32_t Implementation::Events::post(EventPointer event)
{
    StreamPointer stream;
    const int32_t result = event ? postChecked(context(), event, stream) : int32_t(PostResult::UnpostableType);
    if (result != PostResult::Success)
        Logging::log(qor::formatted("Posting the event was refused: %{} (%{d})\n", postResultName(result), result));
    return result;
}

// The counterpart of post for what it turns down: an event that has an id, is an outgoing message
// and has failed. Account, stream and recipients are not checked again here.
bool Implementation::Events::resend(EventPointer event)
{
    if (!event || event->eventId() == 0 || event->direction != EventHistory::Direction::outgoing ||
        event->eventType() != EventType::message || event->getMessageResult() != EventHistory::MessageResult::failed)
        return false;
    // Read with get and not with the index operator that dialActionsOf uses, so looking for an
    // action does not add the property to the event.
    qor::string action(event->properties.get("dialAction").get_string());
    if (action.empty())
        action = qor::string("text");
    DialActionMap actions;
    actions[qor::string("msg")] = std::move(action);
    CallHandler* handler = context().getCallHandler();
    if (!handler || !handler->sendMessageAction(MessageEventPointer(event), std::move(actions), {}))
        return false;
    // Stored only after the handler has taken the message; a refusal leaves the history as it was.
    event->store();
    return true;
}

// Without a storage the result is false and out is left untouched. The other history methods below
// likewise give false, 0 or an empty value in that case.
bool Implementation::Events::queryStreams(EventHistory::StreamQueryResult& out,
                                          const EventHistory::StreamFilter& filter,
                                          const EventHistory::StreamQueryBounds& bounds)
{
    EventHistory::Storage* storage = context().getEventHistoryStorage();
    return storage && storage->queryStreams(out, filter, bounds);
}

bool Implementation::Events::queryEvents(EventHistory::EventQueryResult& out, const EventHistory::EventFilter& filter,
                                         const EventHistory::EventQueryBounds& bounds)
{
    EventHistory::Storage* storage = context().getEventHistoryStorage();
    return storage && storage->queryEvents(out, filter, bounds);
}

uint32_t Implementation::Events::sumUnread(const EventHistory::StreamFilter& filter)
{
    EventHistory::Storage* storage = context().getEventHistoryStorage();
    return storage ? storage->sumUnread(filter) : 0;
}

bool Implementation::Events::renameStreamKey(qor::array_const_ref<char> from, qor::array_const_ref<char> to)
{
    EventHistory::Storage* storage = context().getEventHistoryStorage();
    return storage && storage->renameStreamKey(from, to);
}

// Matching the parties again can change the stream's key, so the caller should go on with the
// returned one. Without a storage the given key comes back as it was.
qor::string Implementation::Events::refreshStream(qor::array_const_ref<char> streamKey)
{
    EventHistory::Storage* storage = context().getEventHistoryStorage();
    return storage ? storage->rematchStreamParties(streamKey) : qor::string(streamKey);
}

// Goes through the event class and not through the context's storage like its neighbours.
qor::array<Instance::Events::EventPointer> Implementation::Events::eventsById(qor::array<uint32_t> eventIds)
{
    return Event::fetchMany(std::move(eventIds));
}

bool Implementation::Events::deleteStreams(const EventHistory::StreamFilter& filter)
{
    EventHistory::Storage* storage = context().getEventHistoryStorage();
    return storage && storage->deleteStreams(filter);
}

bool Implementation::Events::deleteStream(qor::array_const_ref<char> streamKey)
{
    EventHistory::Storage* storage = context().getEventHistoryStorage();
    return storage && storage->deleteEventStream(streamKey);
}

bool Implementation::Events::deleteEventsWhere(const EventHistory::EventFilter& filter)
{
    EventHistory::Storage* storage = context().getEventHistoryStorage();
    return storage && storage->deleteMatchingEvents(filter);
}

// An attachment that the event does not list ends the call early, which spares a needless write.
void Implementation::Events::removeAttachment(EventPointer event, uint32_t attachmentId)
{
    if (!event || !event->findAttachment(attachmentId))
        return;
    event->removeAttachments(int32_t(attachmentId));
    // The write drops what the event no longer lists.
    event->store();
}

bool Implementation::Events::deleteEvents(const qor::array_set<uint32_t>& eventIds)
{
    EventHistory::Storage* storage = context().getEventHistoryStorage();
    return storage && storage->deleteEvents(eventIds);
}

// Runs the storage's deletion of all events, so this empties the history and does more than remove
// the list of streams.
bool Implementation::Events::deleteAllStreams()
{
    EventHistory::Storage* storage = context().getEventHistoryStorage();
    return storage && storage->deleteAllEvents();
}

// Both pointers are tested before the draft is dereferenced, so a null draft gives false.
bool Implementation::Events::saveDraft(EventPointer draft)
{
    EventHistory::Storage* storage = context().getEventHistoryStorage();
    return draft && storage && storage->saveDraft(*draft);
}

// The optional key is passed on as it is, so an unset one reaches the storage as a case of its
// own. Null means that no draft was loaded.
Instance::Events::EventPointer Implementation::Events::fetchDraft(const qor::optional<qor::string>& streamKey)
{
    EventHistory::Storage* storage = context().getEventHistoryStorage();
    return storage ? storage->loadDraft(streamKey) : EventPointer();
}

bool Implementation::Events::fetchDrafts(EventHistory::EventQueryResult& out)
{
    EventHistory::Storage* storage = context().getEventHistoryStorage();
    return storage && storage->loadAllDrafts(out);
}

bool Implementation::Events::deleteDrafts(const qor::optional<qor::string>& streamKey)
{
    EventHistory::Storage* storage = context().getEventHistoryStorage();
    return storage && storage->deleteDraft(streamKey);
}

// Starts the download of one attachment. The result says whether the agents took the request; this
// variant offers no handle to stop it.
bool Implementation::Events::updateTransport(MessageEventPointer event, uint32_t attachmentId, bool applySizeLimit)
{
    Registrator::Agents* agents = context().getAgents();
    return agents && agents->downloadAttachment(std::move(event), attachmentId, applySizeLimit);
}

// Like updateTransport, but the caller gets a handle for cancelling and a completion. Without
// agents the handle is null and the completion is not called.
qor::auto_ptr<Messaging::CancelableHandle>
Implementation::Events::startTransportOperation(MessageEventPointer event, uint32_t attachmentId,
                                                Messaging::MediaDownload::Agent::Completion completion)
{
    Registrator::Agents* agents = context().getAgents();
    return agents ? agents->downloadAttachmentWithProgress(std::move(event), attachmentId, std::move(completion))
                  : qor::auto_ptr<Messaging::CancelableHandle>();
}

// The caller owns the handle, and its lifetime is that of the registration: dropping the handle
// ends the reports, so a result that is ignored withdraws the callback at once.
qor::auto_ptr<qor::handle> Implementation::Events::addContentUploadProgressCallback(ProgressCallback callback)
{
    return qor::auto_ptr<qor::handle>(new UploadProgressHandle(context(), std::move(callback)));
}

qor::auto_ptr<qor::handle> Implementation::Events::addContentDownloadProgressCallback(ProgressCallback callback)
{
    return qor::auto_ptr<qor::handle>(new DownloadProgressHandle(context(), std::move(callback)));
}

bool Implementation::Events::updateStream(const Messaging::ComposingRequest& request)
{
    Registrator::Agents* agents = context().getAgents();
    return agents && agents->updateStream(request);
}

qor::array<Messaging::InboundComposingInfo> Implementation::Events::collectComposingInfos()
{
    const Registrator::Agents* agents = context().getAgents();
    return agents ? agents->collectComposingInfos() : qor::array<Messaging::InboundComposingInfo>();
}

// Calls that the repository does not hold are ignored, as are those that arrive while no observer
// is registered. The others go to the call handler, which decides whether the user is to be
// notified.
void Implementation::Events::onIncomingCall(Call::CallEventPointer event)
{
    Call::Repository* calls = context().getCallRepository();
    CallHandler* handler = context().getCallHandler();
    if (!event || !root().observer() || !calls || !calls->find(*event) || !handler)
        return;
    // The decision may come later: the report goes to the observer registered by then.
    handler->onIncomingCall(event, CallHandler::Completion([event](bool notify) {
                                // Written before the report, so that the observer can read the
                                // decision from the event. It is told in either case, also when
                                // notify is false. The lambda owns a share of the event, which
                                // keeps it alive until then, and asks for the running instance
                                // because this object may be gone.
                                event->properties["notifyUser"].as_bool() = notify;
                                if (Implementation* running = Implementation::instance())
                                    running->toObserver(
                                        QOR_LOCATION, [&event](Observer& observer) { observer.onNewEvent(event); },
                                        [] {}, "handling incoming call from %{}", event->firstTransportUri());
                            }));
}

// Reported at once, without the decision that a call waits for. A null event is passed on to the
// observer; the test below serves only the log text.
void Implementation::Events::onIncomingMessage(MessageEventPointer event)
{
    root().toObserver(
        QOR_LOCATION, [&event](Observer& observer) { observer.onNewEvent(event); }, [] {},
        "handling incoming message from %{}", event ? event->firstTransportUri() : qor::string());
}

void Implementation::Events::onComposing(const Messaging::InboundComposingInfo& info)
{
    root().toObserver(
        QOR_LOCATION, [&info](Observer& observer) { observer.onComposingInfo(info); }, [] {},
        "handling typing state on account %{}", info.accountId);
}

// The changed ids and keys are read from the storage while the observer is being told, so they are
// those of the change being announced. The revision is used only in the log text.
void Implementation::Events::onHistoryChanged(EventHistory::Storage& storage)
{
    root().toObserver(
        QOR_LOCATION,
        [&storage](Observer& observer) {
            observer.onEventsChanged(storage.changedEventIds(), storage.changedStreamKeys());
        },
        [] {}, "handling history change %{d}", int64_t(storage.revision()));
}
} // namespace Softphone

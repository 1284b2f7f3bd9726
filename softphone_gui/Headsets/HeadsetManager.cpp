// The engine's headers come before Qt's, whose keyword macros ("slots", "emit") would rewrite them.
#include "EventHistory/EventHistory_Storage.h"
#include "Interface/Softphone_Implementation.h"
#include "Logging/Logging_Facility.h"
#include "PreferenceKeys/PreferenceKeys_KeyAccess.h"
#include "core/qor_format.h"
#include "core/qor_incident.h"

#include "Headsets/HeadsetManager.h"

#include "DesktopApplication/DesktopApplication.h"
#include "EngineBridge/ApplicationInterface.h"
#include "Headsets/HIDController.h"
#include "Storage/PreferenceStorage.h"
#include "Utils/CallManager/CallManager.h"
#include "Utils/CallUtils.h"
#include "Utils/QtText.h"

#include <QTimer>

namespace Softphone::Headset
{
namespace
{
constexpr const char* integrationKey = "headsetIntegrationEnabled";
// The one microphone whose mute state this code reads and sets; `onMuteChanged` ignores changes to
// others.
constexpr Softphone::Microphone::Type microphone = Softphone::Microphone::Type(2);

// Atomic because handlers reach the manager through `instance` from their own threads.
std::atomic<Manager*> current{nullptr};

// Returns the SDK only when its calls, conferences and audio are all present, so callers use those
// three without further checks. The event storage is not covered, which is why `redial` tests it
// separately.
Softphone::Instance* sdk()
{
    Softphone::Instance* root = Softphone::Implementation::instance();
    return root && root->calls && root->calls->conferences && root->audio ? root : nullptr;
}

const char* yesNo(bool value)
{
    return value ? "true" : "false";
}

int32_t engineCallId(const CallPointer& call)
{
    return int32_t(call->eventId());
}

// The kind of the direction's current device: the preferred one when a uid is stored (the empty device when it is
// not present), else the engine's current one.
int32_t currentVendorKind(bool output)
{
    Softphone::Instance* root = sdk();
    if (!root)
        return VendorKind::Unrecognised;
    const qor::string preferred =
        PreferenceStorage().readString(output ? "preferredOutputDeviceUid" : "preferredInputDeviceUid");
    if (preferred.empty())
        return root->audio->currentAudioDevice(output).manufacturer;
    const Softphone::AudioDeviceSnapshot snapshot = root->audio->availableAudioDevices();
    for (const Softphone::AudioDevice& device : snapshot.devices)
        if (device.uid == preferred)
            return device.manufacturer;
    return VendorKind::Unrecognised;
}

// An unknown key name counts as unchanged.
bool keyChanged(const char* name)
{
    const PreferenceKeys::BasicKey* key = PreferenceKeys::findKeyByName(name);
    return key && key->isChanged();
}

// The group ID and handler name are optional and left out of the entry when null. Returning
// nothing lets a caller write `return warn(...)` as its early exit.
void warn(const char* message, Event event, const qor::string* groupId = nullptr, const qor::string* handler = nullptr)
{
    if (qor::incident::hidden::log log = qor::incident::log_warning(QOR_LOCATION); log.entry) {
        log.message(qor::array_const_ref<char>(message));
        if (handler)
            log.attribute("Handler", *handler);
        if (groupId)
            log.attribute("Call group ID", *groupId);
        log.attribute("Event", int32_t(event));
    }
}
} // namespace

// The list is built on first use, so a routine can be added during static initialisation whatever
// the order of the source files. The manager's constructor runs the list once, so a routine added
// after that is not run for that manager.
qor::array<Routine>& headsetStartupRoutines()
{
    static qor::array<Routine> routines;
    return routines;
}

qor::array<Routine>& headsetShutdownRoutines()
{
    static qor::array<Routine> routines;
    return routines;
}

// At most one of the two references is set by `storedHandler`; with neither set the result is
// null, which callers take as "handler no longer stored".
Handler* Manager::HandlerReference::get() const noexcept
{
    return single ? static_cast<Handler*>(single.get()) : static_cast<Handler*>(multi.get());
}

// The order matters: the meta types are registered before the queued connections, and the instance
// and vendor kinds are set before the controller and the startup routines, whose handlers may ask
// for both through `isActive`.
Manager::Manager(CallManager* callManager)
{
    registerMetaTypes();
    current.store(this);
    refreshCurrentVendorKinds();
    mHidController = std::make_unique<HIDController>();
    // A routine that returns no token is dropped; the others' tokens are kept until the handlers
    // are gone in the destructor.
    for (const Routine& routine : headsetStartupRoutines())
        if (qor::auto_ptr<qor::handle> token = routine())
            mVendorTokens.push_back(std::move(token));
    // Queued connections move each report from a handler's thread to the manager's. They also keep
    // a slot from running inside the handler's own call to `emit`.
    connect(this, &Manager::eventTriggered, this, &Manager::onHeadsetEvent, Qt::QueuedConnection);
    connect(this, &Manager::headsetEventForCall, this, &Manager::onHeadsetEventForCall, Qt::QueuedConnection);
    connect(this, &Manager::requestCallStateUpdate, this, &Manager::onRequestCallStateUpdate, Qt::QueuedConnection);
    connect(this, &Manager::requestMuteStateUpdate, this, &Manager::onRequestMuteStateUpdate, Qt::QueuedConnection);
    connect(this, &Manager::requestInitiateCall, this, &Manager::onRequestInitiateCall, Qt::QueuedConnection);
    connect(this, &Manager::requestDtmf, this, &Manager::onRequestDtmf, Qt::QueuedConnection);
    // The application's call manager is a fallback for when none was passed in. With neither, no
    // listener is added and single-call handlers follow no visible group changes.
    if (DesktopApplication* application = DesktopApplication::instance(); !callManager && application)
        callManager = application->callManager();
    if (callManager) {
        mCallManager = callManager;
        // The current group is read once here, since the listener serves later changes. The
        // listener captures `this`, so the destructor has to remove it.
        mVisibleCallGroupId = mCallManager->visibleCallGroupId();
        mCallManager->addVisibleCallGroupListener(this,
                                                  [this](const qor::string& id) { onVisibleCallGroupChanged(id); });
    }
    if (qor::incident::hidden::log log = qor::incident::log_info(QOR_LOCATION); log.entry)
        log.message("Starting HeadsetManager\n")
            .attribute("HeadsetIntegrationEnabled", yesNo(isHeadsetIntegrationEnabled()));
}

// Shutdown routines run first, then the controller goes, then the handlers, then the vendor
// tokens. The instance pointer is cleared last, so a handler that calls `Manager::instance` while
// it is being destroyed still finds this object.
Manager::~Manager()
{
    for (const Routine& routine : headsetShutdownRoutines())
        routine();
    {
        // From here on `headsetCallIdOf` answers 0 for every call not tracked anew. The block ends
        // the lock before the controller is destroyed.
        std::lock_guard<std::recursive_mutex> guard(mLock);
        mGroups.clear();
        mCalls.clear();
    }
    mHidController.reset();
    // The handlers go outside the lock: a destructor may wait for its device's thread.
    qor::array_map<qor::string, qor::shared_ptr<SingleCallHandler>> single;
    qor::array_map<qor::string, qor::shared_ptr<MultiCallHandler>> multi;
    {
        // A device thread may be waiting for this lock in `headsetCallIdOf`; joining that thread
        // while holding the lock would deadlock. Hence the tables are emptied under the lock and
        // the handlers destroyed after it.
        std::lock_guard<std::recursive_mutex> guard(mLock);
        single = std::move(mSingleCallHandlers);
        multi = std::move(mMultiCallHandlers);
        mSingleCallHandlers.clear();
        mMultiCallHandlers.clear();
    }
    single.clear();
    multi.clear();
    mVendorTokens.clear();
    if (mCallManager)
        mCallManager->removeVisibleCallGroupListener(this);
    // The pointer is cleared only if it still names this manager; one constructed later has stored
    // itself there and stays.
    Manager* self = this;
    current.compare_exchange_strong(self, nullptr);
}

Manager* Manager::instance() noexcept
{
    return current.load();
}

// The preference is read anew on each call, so a change takes effect at the next event. "on", "ON"
// and "1" enable the integration; "true" or an empty value does not.
bool Manager::isHeadsetIntegrationEnabled()
{
    const QString value = QtText::fromUtf8(PreferenceStorage().readString(integrationKey));
    return value.compare(QStringLiteral("on"), Qt::CaseInsensitive) == 0 || value == QStringLiteral("1");
}

void Manager::addHandler(const qor::string& key, qor::auto_ptr<SingleCallHandler> handler)
{
    if (qor::incident::hidden::log log = qor::incident::log_info(QOR_LOCATION); log.entry)
        log.message("HeadsetManager::addHandler").attribute("Handler Key", key);
    // Declared before the guard and therefore destroyed after it. When the key was already taken,
    // the swap leaves the replaced handler in this variable, and its destructor runs without the
    // lock.
    qor::shared_ptr<SingleCallHandler> stored(std::move(handler));
    std::lock_guard<std::recursive_mutex> guard(mLock);
    std::swap(mSingleCallHandlers[key], stored);
}

void Manager::addHandler(const qor::string& key, qor::auto_ptr<MultiCallHandler> handler)
{
    if (qor::incident::hidden::log log = qor::incident::log_info(QOR_LOCATION); log.entry)
        log.message("HeadsetManager::addHandler").attribute("Handler Key", key);
    qor::shared_ptr<MultiCallHandler> stored(std::move(handler));
    std::lock_guard<std::recursive_mutex> guard(mLock);
    std::swap(mMultiCallHandlers[key], stored);
}

// The multi-call table is searched first and the first hit ends the search, so a key present in
// both tables loses its multi-call handler and keeps the single-call one.
void Manager::removeHandler(const qor::string& key)
{
    Logging::log(qor::formatted("HeadsetManager removing handler with key %{}\n", key));
    // The released handler is destroyed after the lock is let go, by the last of these references.
    qor::shared_ptr<MultiCallHandler> multi;
    qor::shared_ptr<SingleCallHandler> single;
    std::lock_guard<std::recursive_mutex> guard(mLock);
    const int32_t multiAt = mMultiCallHandlers.find_index(key);
    // `find_index` gives a position outside the table for an unknown key, hence the comparison
    // with the size.
    if (multiAt < mMultiCallHandlers.size()) {
        // Moving the reference out before the erase keeps the handler alive until the function's
        // locals go.
        multi = std::move(mMultiCallHandlers.begin()[multiAt].value);
        mMultiCallHandlers.erase(multiAt);
        return;
    }
    const int32_t singleAt = mSingleCallHandlers.find_index(key);
    if (singleAt < mSingleCallHandlers.size()) {
        single = std::move(mSingleCallHandlers.begin()[singleAt].value);
        mSingleCallHandlers.erase(singleAt);
        return;
    }
    Logging::log(qor::formatted("HeadsetManager handler does not exist %{}\n", key));
}

void Manager::onApplicationActivated()
{
    // The loops run over copies of the tables, so a handler may be added or removed meanwhile
    // without disturbing them.
    for (const auto& handler : multiHandlers())
        handler->onApplicationActivated();
    for (const auto& handler : singleHandlers())
        handler->onApplicationActivated();
}

// Handlers call this from any thread, hence the lock. 0 means that the call is not tracked, or no
// longer.
int32_t Manager::headsetCallIdOf(int32_t engineCallId) const
{
    std::lock_guard<std::recursive_mutex> guard(mLock);
    const auto found = mCalls.find(engineCallId);
    return found == mCalls.end() ? 0 : found->second.headsetCallId;
}

// Two atomic reads without the lock, so that a device thread can ask for each report without
// waiting for the main thread.
bool Manager::isCurrentVendorKind(int32_t kind) const noexcept
{
    return kind == mInputVendorKind.load() || kind == mOutputVendorKind.load();
}

// Copies the references under the lock so that callers can invoke the handlers without it. A
// handler removed during such a loop stays alive until the copy is gone.
qor::array<qor::shared_ptr<MultiCallHandler>> Manager::multiHandlers() const
{
    std::lock_guard<std::recursive_mutex> guard(mLock);
    qor::array<qor::shared_ptr<MultiCallHandler>> handlers;
    for (const auto& entry : mMultiCallHandlers)
        handlers.push_back(entry.value);
    return handlers;
}

qor::array<qor::shared_ptr<SingleCallHandler>> Manager::singleHandlers() const
{
    std::lock_guard<std::recursive_mutex> guard(mLock);
    qor::array<qor::shared_ptr<SingleCallHandler>> handlers;
    for (const auto& entry : mSingleCallHandlers)
        handlers.push_back(entry.value);
    return handlers;
}

// Compares addresses and does not dereference the argument, which may point to a destroyed
// handler. The reference returned shares ownership, so the handler outlives the event being
// processed even if it is removed meanwhile.
Manager::HandlerReference Manager::storedHandler(const Handler* handler) const
{
    HandlerReference reference;
    std::lock_guard<std::recursive_mutex> guard(mLock);
    for (const auto& entry : mMultiCallHandlers)
        if (static_cast<const Handler*>(entry.value.get()) == handler) {
            reference.multi = entry.value;
            return reference;
        }
    for (const auto& entry : mSingleCallHandlers)
        if (static_cast<const Handler*>(entry.value.get()) == handler) {
            reference.single = entry.value;
            return reference;
        }
    return reference;
}

void Manager::storeCall(int32_t engineCallId, TrackedCall tracked)
{
    std::lock_guard<std::recursive_mutex> guard(mLock);
    mCalls[engineCallId] = tracked;
}

// Both maps drop the call together; an entry left in `mGroups` would be examined again at every
// repository change.
void Manager::forgetCall(int32_t engineCallId)
{
    std::lock_guard<std::recursive_mutex> guard(mLock);
    mCalls.erase(engineCallId);
    mGroups.erase(engineCallId);
}

// Caches the kinds, because working them out reads preferences and the device list, too much for
// each `isActive` call from a device thread.
void Manager::refreshCurrentVendorKinds()
{
    mInputVendorKind.store(currentVendorKind(false));
    mOutputVendorKind.store(currentVendorKind(true));
}

// Records the new state first, then tells the handlers. Multi-call handlers hear of every call
// with its old and new state, single-call handlers just of calls in the visible group.
void Manager::stateChangedForCall(Call::State::Type state, const CallPointer& call)
{
    if (!call || !isHeadsetIntegrationEnabled())
        return;
    Softphone::Instance* root = sdk();
    const CallState newState = headsetState(state, root ? root->calls->holdState(call) : Call::HoldStates());
    const int32_t id = engineCallId(call);
    const qor::string groupId = CallUtils::callGroupIdOf(call);
    TrackedCall tracked;
    {
        std::lock_guard<std::recursive_mutex> guard(mLock);
        const auto found = mCalls.find(id);
        // A call seen for the first time gets a fresh headset call ID, and keeps it through later
        // state changes.
        if (found == mCalls.end())
            tracked.headsetCallId = nextHeadsetCallId();
        else
            tracked = found->second;
        // The map receives the new state while the local copy goes back to the old one for the
        // handlers. When a ringing call is established, the map holds `ActiveCall` and the
        // handlers get `RingingCall`, then `ActiveCall`.
        const CallState oldState = tracked.state;
        tracked.state = newState;
        mCalls[id] = tracked;
        mGroups[id] = groupId;
        tracked.state = oldState;
    }
    // The lock is free again here and the ID is stored, so a handler can ask for `headsetCallId`
    // during the update.
    for (const auto& handler : multiHandlers())
        handler->updateState(tracked.state, newState, call);
    if (groupId == mVisibleCallGroupId)
        for (const auto& handler : singleHandlers())
            handler->updateState(newState);
    // Forgetting comes after the updates: a handler told that the call ended can still look up
    // which headset call to close.
    if (Call::State::isTerminal(state))
        forgetCall(id);
}

// Only the local hold counts here, unlike in `headsetState`, where a remote hold also makes the
// call inactive. Calls that are not established are ignored.
void Manager::onCallHoldStateChanged(Call::HoldStates holdStates, const CallPointer& call)
{
    if (!call || !isHeadsetIntegrationEnabled() || CallUtils::callState(call) != Call::State::Established)
        return;
    CallState state = CallState::NoCall;
    // These two local values leave the headset and the tracked state as they are.
    if (holdStates.local == 0 || holdStates.local == 2)
        return;
    if (holdStates.local == Call::HoldStates::active)
        state = CallState::ActiveCall;
    else if (holdStates.local == Call::HoldStates::held)
        state = CallState::InactiveCall;
    const int32_t id = engineCallId(call);
    {
        std::lock_guard<std::recursive_mutex> guard(mLock);
        const auto found = mCalls.find(id);
        // The headset call ID survives a hold; a call not tracked so far gets one now, before the
        // handlers can ask for it.
        const int32_t headsetCallId = found == mCalls.end() ? nextHeadsetCallId() : found->second.headsetCallId;
        mCalls[id] = TrackedCall{state, headsetCallId};
    }
    for (const auto& handler : multiHandlers())
        handler->updateStateOnHold(state, call);
    for (const auto& handler : singleHandlers())
        handler->updateStateOnHold(state);
}

// Finds the calls whose group differs from the recorded one. One moved call is announced as a new
// headset call. Several moved into the same group are closed one by one and replaced by a single
// headset call with a shared ID. Several with different targets just have their groups recorded.
void Manager::onCallRepositoryChanged()
{
    struct Move
    {
        int32_t id;
        CallPointer call;
        qor::string to;
    };
    qor::array<Move> moves;
    for (auto& entry : mGroups) {
        CallPointer call = CallUtils::activeCallById(entry.first);
        // A call that is no longer active keeps its recorded group; its entry goes with
        // `forgetCall`.
        if (!call)
            continue;
        qor::string groupId = CallUtils::callGroupIdOf(call);
        if (groupId == entry.second)
            continue;
        // The group is recorded at once, so the same move is not found again at the next change,
        // even when no handler is told.
        entry.second = groupId;
        moves.push_back(Move{entry.first, std::move(call), std::move(groupId)});
    }
    if (moves.empty())
        return;
    if (moves.size() == 1) {
        const CallState state = headsetStateOf(moves[0].call);
        // The new ID is stored before the update, because a handler looking up the call from
        // within `updateState` must get the new one.
        storeCall(moves[0].id, TrackedCall{state, nextHeadsetCallId()});
        for (const auto& handler : multiHandlers())
            handler->updateState(CallState::NoCall, state, moves[0].call);
        return;
    }
    // The moves must all lead to one group to be shown as one headset call; a single differing
    // target ends the function.
    for (const Move& move : moves)
        if (move.to != moves[0].to)
            return;
    const int32_t shared = nextHeadsetCallId();
    for (const Move& move : moves) {
        if (qor::incident::hidden::log log = qor::incident::log_debug(QOR_LOCATION); log.entry)
            log.message("Manager::onCallRepositoryChanged closing call on headset")
                .attribute("call ID:", move.id)
                .attribute("headset call ID:", shared);
        CallState previous = CallState::NoCall;
        {
            std::lock_guard<std::recursive_mutex> guard(mLock);
            if (const auto found = mCalls.find(move.id); found != mCalls.end())
                previous = found->second.state;
        }
        // Here the update precedes the store: the handler must still find the call's old headset
        // ID in order to close it. Once told, the call takes the shared ID.
        for (const auto& handler : multiHandlers())
            handler->updateState(previous, CallState::NoCall, move.call);
        storeCall(move.id, TrackedCall{CallState::ActiveCall, shared});
    }
    // One announcement stands for all merged calls. If calls 7 and 8 moved together and the shared
    // ID is 5, both are closed under their old IDs, then call 7 is announced as active under ID 5.
    for (const auto& handler : multiHandlers())
        handler->updateState(CallState::NoCall, CallState::ActiveCall, moves[0].call);
}

// The group is stored even while the integration is off, so that button events act on the right
// group once it is switched on. Multi-call handlers do not depend on the visible group and are not
// told.
void Manager::onVisibleCallGroupChanged(const qor::string& groupId)
{
    mVisibleCallGroupId = groupId;
    if (!isHeadsetIntegrationEnabled())
        return;
    // When the group has no call to act on, the empty reference becomes `NoCall`, which clears the
    // display of a single-call device.
    const CallState state = headsetStateOf(CallUtils::callToActOn(groupId));
    for (const auto& handler : singleHandlers())
        handler->updateState(state);
}

void Manager::onMuteChanged(bool muted, Softphone::Microphone::Type type)
{
    if (type != microphone || !isHeadsetIntegrationEnabled())
        return;
    for (const auto& handler : multiHandlers())
        handler->updateMuteState(muted);
    for (const auto& handler : singleHandlers())
        handler->updateMuteState(muted);
}

void Manager::onAudioDevicesChanged(const Softphone::AudioDeviceSnapshot& /*devices*/)
{
    // The current devices may have come or gone with the list; their kinds are refreshed even while the
    // integration is off, so that a report after it is switched on meets the devices of that moment.
    refreshCurrentVendorKinds();
}

// The changed device is not taken from the arguments, because a stored preferred device takes
// precedence over the engine's current one.
void Manager::onCurrentAudioDeviceChanged(const Softphone::AudioDevice& /*device*/, Softphone::AudioDeviceType /*type*/)
{
    refreshCurrentVendorKinds();
}

// The device preferences are handled before the integration key is tested, since either can change
// without the other. Switching the integration off removes no handler; the event and update
// methods test the preference themselves.
void Manager::onSettingsChanged()
{
    if (keyChanged("preferredInputDeviceUid") || keyChanged("preferredOutputDeviceUid"))
        refreshCurrentVendorKinds();
    if (!keyChanged(integrationKey))
        return;
    const bool enabled = isHeadsetIntegrationEnabled();
    if (qor::incident::hidden::log log = qor::incident::log_info(QOR_LOCATION); log.entry)
        log.message("HeadsetManager HeadsetIntegrationEnabled option changed\n")
            .attribute("HeadsetIntegrationEnabled : ", yesNo(enabled));
    if (!enabled)
        if (Softphone::ApplicationInterface* application = Softphone::ApplicationInterface::instance())
            application->closeNotificationBar(3);
}

// The preference is tested when the queued event arrives, so events still waiting when the
// integration is switched off are dropped.
void Manager::onHeadsetEvent(Event event, Handler* handler)
{
    if (!isHeadsetIntegrationEnabled())
        return;
    // The handler may have been removed, and destroyed, after it reported: only a stored one is used.
    const HandlerReference reference = storedHandler(handler);
    if (!reference.get()) {
        if (qor::incident::hidden::log log = qor::incident::log_info(QOR_LOCATION); log.entry)
            log.message("HeadsetManager dropping event of removed handler").attribute("Event", int32_t(event));
        return;
    }
    // Redial goes its own way because it needs no call, whereas `handleHeadsetEvent` refuses an
    // empty group.
    if (event == Event::Redial)
        redial();
    else
        handleHeadsetEvent(event, reference.get(), mVisibleCallGroupId);
}

// Translates the headset's call ID back to an engine call and its group, then acts on the whole
// group rather than on the one call.
void Manager::onHeadsetEventForCall(Event event, int callId, Handler* handler)
{
    if (!isHeadsetIntegrationEnabled())
        return;
    const HandlerReference reference = storedHandler(handler);
    if (!reference.get()) {
        if (qor::incident::hidden::log log = qor::incident::log_info(QOR_LOCATION); log.entry)
            log.message("HeadsetManager dropping event of removed handler").attribute("Event", int32_t(event));
        return;
    }
    int32_t engineId = -1;
    qor::string groupId;
    {
        std::lock_guard<std::recursive_mutex> guard(mLock);
        // Merged calls share a headset ID, so several entries may match. The first is enough, as
        // those calls were recorded in the same group when they were merged.
        for (const auto& entry : mCalls)
            if (entry.second.headsetCallId == callId) {
                engineId = entry.first;
                break;
            }
        if (const auto found = mGroups.find(engineId); found != mGroups.end())
            groupId = found->second;
    }
    // The engine ID stays -1 when no tracked call has the headset ID. A call that is tracked but
    // no longer active is refused in the same way.
    if (engineId < 0 || !CallUtils::activeCallById(engineId)) {
        if (qor::incident::hidden::log log = qor::incident::log_warning(QOR_LOCATION); log.entry)
            log.message("Manager::onHeadsetEventForCall no call event for given call ID to handle headset event")
                .attribute("Call ID", engineId)
                .attribute("Event", int32_t(event));
        return;
    }
    handleHeadsetEvent(event, reference.get(), groupId);
}

// Looks up the latest outgoing call in the history and places a new voice call from the same
// account to its first remote user.
void Manager::redial()
{
    Softphone::Instance* root = sdk();
    Softphone::ApplicationInterface* application = Softphone::ApplicationInterface::instance();
    if (!root || !root->events || !application)
        return;
    EventHistory::EventFilter filter;
    filter.eventType = uint32_t(EventHistory::EventType::call);
    filter.directionMask = uint32_t(EventHistory::Direction::outgoing);
    // Descending order with a limit of one makes the newest outgoing call the only result.
    EventHistory::EventQueryBounds bounds;
    bounds.limit = 1;
    bounds.order = EventHistory::SortOrder::descending;
    EventHistory::EventQueryResult result;
    if (!root->events->queryEvents(result, filter, bounds) || result.entries.empty())
        return;
    const EventHistory::EventPointer<EventHistory::Event>& found = result.entries[0].event;
    if (!found || !found->firstRemoteUser())
        return;
    // A new event is built instead of posting the stored one, and the remote user is copied, so
    // the history entry stays as it was.
    CallPointer made(EventHistory::Event::create(EventHistory::EventType::call));
    made->setAccount(found->accountId);
    made->properties["dialAction"] = qor::string("voiceCall");
    made->addRemoteUser(found->firstRemoteUser()->copy());
    application->postCallEvent(made);
}

// Checks that the group has calls, resolves `Talk` to a concrete event, and then acts on the calls
// of the group. The checks apply to every event, so even a mute press is refused with a warning
// when the group is empty.
void Manager::handleHeadsetEvent(Event event, Handler* handler, const qor::string& groupId)
{
    Softphone::Instance* root = sdk();
    Softphone::ApplicationInterface* application = Softphone::ApplicationInterface::instance();
    if (!root || !application)
        return;
    const bool muted = root->audio->isMuted(microphone);
    const bool groupHeld = CallUtils::isGroupOnHold(groupId);
    // The calls are gathered once up front, so the loops below do not depend on the group's
    // membership while calls are answered or hung up.
    const qor::array<CallPointer> calls = CallUtils::callsInGroup(groupId);
    if (groupId.empty())
        return warn("Manager::handleHeadsetEvent call group ID is not set to handle headset event", event);
    if (calls.empty())
        return warn("Manager::handleHeadsetEvent no calls in the call group to handle headset event", event, &groupId);
    if (event == Event::Talk) {
        CallPointer representative = CallUtils::callToActOn(groupId);
        if (!representative)
            return warn("Manager::handleHeadsetEvent no call in the given call group to resolve Talk event", event,
                        &groupId);
        if (!handler)
            return warn("Manager::handleHeadsetEvent no handler to resolve Talk event", event, &groupId);
        // The event is replaced by what the press means: for an incoming ringing call `Talk`
        // becomes `Answer` and takes that branch below. An unresolved press becomes `None` and
        // ends in the default branch.
        event = handler->resolveTalkEvent(std::move(representative));
    }
    const qor::string name = handler ? handler->name() : qor::string();
    switch (event) {
    case Event::Answer:
    case Event::Reject: {
        bool any = false;
        // Every call of the group that is ringing in is answered or rejected, not just the first;
        // calls in other states are passed over.
        for (const CallPointer& call : calls)
            if (CallUtils::callState(call) == Call::State::IncomingRinging) {
                any = true;
                if (event == Event::Answer)
                    application->answerCall(call);
                else
                    application->rejectIncomingCall(call,
                                                    qor::formatted("HeadsetManager %{} reject button pressed", name));
            }
        if (!any)
            if (qor::incident::hidden::log log = qor::incident::log_warning(QOR_LOCATION); log.entry)
                log.message(event == Event::Answer ? qor::array_const_ref<char>("Couldn't answer any call")
                                                   : qor::array_const_ref<char>("Couldn't reject any call"));
        return;
    }
    case Event::ToggleMute:
        root->audio->setMute(microphone, !muted);
        return;
    case Event::Mute:
        root->audio->setMute(microphone, true);
        return;
    case Event::Unmute:
        root->audio->setMute(microphone, false);
        return;
    case Event::HangUp:
        // Hangs up the whole group, so in a conference every call ends, not just the
        // representative one.
        for (const CallPointer& call : calls)
            application->hangUpCall(call, qor::formatted("HeadsetManager %{} hangup button pressed", name));
        return;
    case Event::ToggleHold:
        return toggleHold(groupId);
    case Event::Hold:
        // Hold works by leaving no group active instead of holding call by call; a group already
        // on hold is left alone.
        if (!groupHeld)
            root->calls->conferences->setActiveGroup({});
        return;
    case Event::Resume:
        if (groupHeld)
            for (const CallPointer& call : calls)
                root->calls->conferences->setActiveGroup(CallUtils::callGroupIdOf(call));
        return;
    case Event::Swap:
        return swap(groupId);
    // `None` and, when it comes by way of `onHeadsetEventForCall`, `Redial` end here with a
    // warning.
    default:
        return warn("Manager::handleHeadsetEvent recieved unhandled event type", event, &groupId, &name);
    }
}

// With an active group, a press clears it, whichever group was passed in. Otherwise the calls of
// the given group are resumed or held one by one according to their local hold.
void Manager::toggleHold(const qor::string& groupId)
{
    Softphone::Instance* root = sdk();
    Softphone::ApplicationInterface* application = Softphone::ApplicationInterface::instance();
    if (!root || !application)
        return;
    if (root->calls->conferences->activeGroup()) {
        root->calls->conferences->setActiveGroup({});
        return;
    }
    for (const CallPointer& call : CallUtils::callsInGroup(groupId)) {
        // The first call that is not established ends the loop; calls before it have already been
        // toggled.
        if (CallUtils::callState(call) != Call::State::Established)
            break;
        if (root->calls->holdState(call).local == Call::HoldStates::held)
            root->calls->conferences->setActiveGroup(CallUtils::callGroupIdOf(call));
        else
            application->holdCall(call);
    }
}

// Exchanges two established calls, counted over all groups and not just the given one. With any
// other number there is no clear partner, and the press acts as a hold toggle.
void Manager::swap(const qor::string& groupId)
{
    Softphone::Instance* root = sdk();
    Softphone::ApplicationInterface* application = Softphone::ApplicationInterface::instance();
    if (!root || !application)
        return;
    qor::array<CallPointer> established;
    for (const qor::string& group : root->calls->conferences->groups())
        for (const CallPointer& call : CallUtils::callsInGroup(group))
            if (CallUtils::callState(call) == Call::State::Established)
                established.push_back(call);
    if (established.size() != 2)
        return toggleHold(groupId);
    // Only the first call's hold decides. If the first is held, the second is put on hold and the
    // first resumed; if neither is held, the first is put on hold and the second's group made
    // active.
    const bool firstHeld = root->calls->holdState(established[0]).local == Call::HoldStates::held;
    const CallPointer& held = firstHeld ? established[0] : established[1];
    const CallPointer& active = firstHeld ? established[1] : established[0];
    // The active call is held before the other group is activated.
    application->holdCall(active);
    root->calls->conferences->setActiveGroup(CallUtils::callGroupIdOf(held));
}

// Replays the current state to one handler found by its key, so that a newly stored one catches
// up. An unknown key does nothing.
void Manager::onRequestCallStateUpdate(qor::string key)
{
    if (!isHeadsetIntegrationEnabled())
        return;
    // The mutex is recursive, so a handler can call `headsetCallId` on this thread from within its
    // update although the lock is already held.
    std::lock_guard<std::recursive_mutex> guard(mLock);
    if (const auto* entry = mMultiCallHandlers.find_entry(key)) {
        const qor::shared_ptr<MultiCallHandler> handler = entry->value;
        // The loop runs over a copy, because a handler's update could lead to a change of
        // `mCalls`.
        const std::map<int32_t, TrackedCall> calls = mCalls;
        // Old and new state are passed as the same value, since nothing changed; tracked calls
        // that are no longer active are skipped.
        for (const auto& tracked : calls)
            if (CallPointer call = CallUtils::activeCallById(tracked.first))
                handler->updateState(tracked.second.state, tracked.second.state, call);
    } else if (const auto* single = mSingleCallHandlers.find_entry(key)) {
        const qor::shared_ptr<SingleCallHandler> handler = single->value;
        handler->updateState(headsetStateOf(CallUtils::callToActOn(mVisibleCallGroupId)));
    }
}

void Manager::onRequestMuteStateUpdate(qor::string key)
{
    Softphone::Instance* root = sdk();
    if (!root || !isHeadsetIntegrationEnabled())
        return;
    std::lock_guard<std::recursive_mutex> guard(mLock);
    if (const auto* entry = mMultiCallHandlers.find_entry(key)) {
        const qor::shared_ptr<MultiCallHandler> handler = entry->value;
        handler->updateMuteState(root->audio->isMuted(microphone));
    } else if (const auto* single = mSingleCallHandlers.find_entry(key)) {
        const qor::shared_ptr<SingleCallHandler> handler = single->value;
        handler->updateMuteState(root->audio->isMuted(microphone));
    }
}

// The result is merely logged; the headset that asked is not told whether the call was placed.
void Manager::onRequestInitiateCall(qor::string numberToDial)
{
    if (!isHeadsetIntegrationEnabled())
        return;
    Softphone::ApplicationInterface* application = Softphone::ApplicationInterface::instance();
    const bool dialled =
        application && application->dialWithDefaultAccount(QtText::fromUtf8(numberToDial), "voiceCall", nullptr);
    if (qor::incident::hidden::log log = qor::incident::log_debug(QOR_LOCATION); log.entry)
        log.message("HeadsetManager::onRequestInitiateCall\n")
            .attribute("result", dialled ? "success" : "failure")
            .attribute("numberToDial", numberToDial);
}

// One established call anywhere is enough, in whatever group. Without one the key is ignored.
void Manager::onRequestDtmf(char key)
{
    Softphone::Instance* root = sdk();
    if (!root || !isHeadsetIntegrationEnabled() || !CallUtils::hasEstablishedCall())
        return;
    root->audio->sendDtmf(key, true);
    // The tone is ended 50 ms later without blocking the thread. With `this` as context, Qt drops
    // the timer's call if the manager is destroyed first, and the SDK is looked up again because
    // it may have gone in the meantime.
    QTimer::singleShot(50, this, [] {
        if (Softphone::Instance* now = sdk())
            now->audio->stopDtmfTone();
    });
}
} // namespace Softphone::Headset

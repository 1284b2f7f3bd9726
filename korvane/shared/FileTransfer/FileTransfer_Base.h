// A live file transfer of the engine: its states, the result each change of state writes into its history event,
// and the two notifications its repository arms on it.
#pragma once

#include "EventHistory/EventHistory_Event.h"
#include "core/qor_array_ref.h"
#include "core/qor_auto_ptr.h"
#include "core/qor_message.h"
#include "core/qor_string.h"

#include <cstdint>

namespace Softphone::EventHistory
{
class Storage;
}
namespace qor::filesystem2
{
class path;
}

namespace FileTransfer
{
enum class State : int32_t
{
    Unknown = 0,
    // Outgoing: the session is being set up.
    Trying = 1,
    // Outgoing: the offer reached the peer.
    Ringing = 2,
    Established = 3,
    // A termination asked here is under way.
    Aborting = 4,
    Terminated = 5,
    Busy = 6,
    // Incoming: accepted, the session is being set up.
    IncomingTrying = 7,
    // Incoming: the offer waits for the user.
    IncomingRinging = 8,
    IncomingIgnored = 9,
    IncomingRejected = 10,
    // Incoming: the sender withdrew the offer.
    IncomingMissed = 11,
    Error = 12,
    Unauthorized = 13,
    IncomingForwarded = 14,
    AnsweredElsewhere = 15,
};

// The state's name, as log lines show it; "!!BOGUS!! (<value>)" for a value outside the states.
qor::string toString(State state);

// The "fileTransferResult" that the change of state writes: 0 for none. `rejected`: the transfer was refused here.
// From IncomingTrying, IncomingRinging or IncomingIgnored to AnsweredElsewhere it is 2048, and the event also
// leaves the history.
int32_t resultOfTransition(State from, State to, bool rejected) noexcept;

// A live file transfer: drives its protocol session and keeps its history event current. Runs on the engine's loop
// thread; the file-transfer repository owns it once added, before that whoever made it (a registration agent).
class Base
{
public:
    using EventPointer = Softphone::EventHistory::EventPointer<Softphone::EventHistory::FileTransferEvent>;

    // Takes a reference on the event; the storage is the engine's history, which outlives the transfer.
    Base(qor::string identifier, EventPointer event, Softphone::EventHistory::Storage* storage);
    Base(const Base&) = delete;
    Base& operator=(const Base&) = delete;
    // Cancels every message still posted for the transfer and its notifications, then releases (and so stores)
    // the event.
    virtual ~Base();

    virtual const qor::string& getTag() const noexcept = 0;
    // Computed from the protocol session.
    virtual State getState() const = 0;
    // Incoming: takes the offered file into the path.
    virtual bool accept(const qor::filesystem2::path& path) = 0;
    // Incoming: the offer waits on without being answered; false outside IncomingRinging.
    virtual bool ignore() = 0;
    // Incoming: declines the offer; `byUser`: the user refused it, not the engine.
    virtual bool reject(bool byUser, qor::array_const_ref<char> reason) = 0;
    // Incoming: tells the sender that the offer is being presented.
    virtual bool ring() = 0;
    virtual int64_t getTransferredBytes() const = 0;
    virtual int64_t getTotalSize() const = 0;
    // Ends the transfer in any state.
    virtual bool terminate() = 0;

    // Empty for every transfer that the engine makes.
    const qor::string& identifier() const noexcept { return mIdentifier; }
    const EventPointer& event() const noexcept { return mEvent; }
    Softphone::EventHistory::Storage* storage() const noexcept { return mStorage; }

    // Writes the event through the storage.
    void saveEvent();
    // The repository's notifications, each posted at most once per arming; an older one still armed is deleted.
    void armStateNotification(qor::auto_ptr<qor::message> notification) noexcept;
    void armProgressNotification(qor::auto_ptr<qor::message> notification) noexcept;
    // Posts the armed notification; nothing while none is armed.
    void postStateNotification();
    void postProgressNotification();

protected:
    // Logs the change and writes its result into the event (see resultOfTransition); the caller saves the event.
    void updateFileTransferEventForStateTransition(State from, State to, bool rejected);

private:
    qor::string mIdentifier;
    EventPointer mEvent;
    Softphone::EventHistory::Storage* mStorage;
    qor::message::notifier mStateNotification;
    qor::message::notifier mProgressNotification;
};
} // namespace FileTransfer

// The engine-wide owner of the live file transfers, one per event, with the observers of their changes.
#pragma once

#include "FileTransfer/FileTransfer_Base.h"
#include "Softphone/Softphone_LoopThread.h"
#include "core/qor_array.h"
#include "core/qor_array_ref.h"
#include "core/qor_auto_ptr.h"
#include "core/qor_callback.h"
#include "core/qor_thread_light_mutex.h"

#include <cstdint>

namespace Softphone
{
class Engine;
}

namespace FileTransfer
{
// Owns the live file transfers, one per event, kept in the order of their events' addresses, and tells its
// observers when a transfer's state or progress changed and its listeners when the set of transfers changed. Runs
// on the engine's loop thread (checked in the sanitizer builds); the engine context owns it, from its parts.
class Repository
{
public:
    using Observer = qor::callback<void(const Base::EventPointer&)>;

    Repository() = default;
    Repository(const Repository&) = delete;
    Repository& operator=(const Repository&) = delete;
    // Cancels its posted change message and destroys every transfer, which releases (and stores) their events.
    virtual ~Repository();

    // Takes the transfer over and arms its notifications; a transfer already held for the same event is destroyed.
    // The change listeners hear of it once per pass of the loop.
    bool add(qor::auto_ptr<Base> transfer);
    // The next incoming transfer of the account's agent, admitted through the engine and then added and rung, or
    // rejected and destroyed (declined by the user when the engine's code is 2); null when none was kept.
    virtual Base* takeIncoming(Softphone::Engine& engine, qor::array_const_ref<char> accountId);

    // The transfer of the event; null when none is held.
    Base* find(const Softphone::EventHistory::Event& event) const;
    int32_t size() const noexcept { return mEntries.size(); }

    // Each called with the event of the transfer whose notification ran; an empty callback removes it.
    void setStateObserver(Observer observer) { mStateObserver = std::move(observer); }
    void setProgressObserver(Observer observer) { mProgressObserver = std::move(observer); }
    // Called, in the order added, after transfers were added.
    void addChangeListener(qor::callback<void()> listener);

private:
    struct Entry
    {
        Base::EventPointer event;
        qor::auto_ptr<Base> transfer;
    };

    // The first entry whose event's address is not below the event's.
    int32_t lowerBound(const Softphone::EventHistory::Event* event) const noexcept;
    void arm(Base& transfer, const Base::EventPointer& event, bool state);
    // A notification of the event's transfer ran: armed again and observed, unless the transfer left.
    void notified(Base::EventPointer event, bool state);
    void changed();

    Softphone::LoopThread mThread;

    qor::array<Entry> mEntries;
    // Guards the changes of the table; the notification steps read it without.
    qor::thread::light_mutex mLock;
    Observer mStateObserver;
    Observer mProgressObserver;
    qor::array<qor::callback<void()>> mChangeListeners;
    // The posted change message; 0 while none waits.
    uint32_t mChangeMessage = 0;
};
} // namespace FileTransfer

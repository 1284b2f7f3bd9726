/*
 * Transfers sit in an array sorted by event address, so inserting and finding share one binary
 * search. A transfer carries two armed messages, one for state and one for progress; when one runs
 * it comes back through notified(), which arms a new one and calls the observer. Adding a transfer
 * also posts a single change message that ends in changed() and the listeners. The lock is taken
 * only where add() alters the table.
 */
#include "FileTransfer/FileTransfer_Repository.h"

#include "Softphone/Softphone_Engine.h"
#include "core/qor_message_loop.h"

#include <functional>
#include <mutex>
#include <utility>

namespace FileTransfer
{
Repository::~Repository()
{
    // The posted message goes first and the callbacks next, so that nothing set off by a
    // transfer's destruction reaches an observer or a listener.
    qor::message_loop::cancel_all_for(this);
    mChangeListeners.clear();
    mStateObserver = Observer();
    mProgressObserver = Observer();
    // Each transfer goes before its entry's event reference.
    mEntries.clear();
}

int32_t Repository::lowerBound(const Softphone::EventHistory::Event* event) const noexcept
{
    // With addresses 10, 20 and 30, a search for 20 narrows 0..3 to 0..1 and then to 1; a search
    // for 40 ends at 3, the size, so callers check the bound before they read the entry.
    int32_t low = 0;
    int32_t high = mEntries.size();
    while (low < high) {
        const int32_t middle = low + (high - low) / 2;
        // Unlike the plain operator, std::less orders pointers to unrelated objects consistently.
        if (std::less<const Softphone::EventHistory::Event*>()(mEntries[middle].event.get(), event))
            low = middle + 1;
        else
            high = middle;
    }
    return low;
}

void Repository::arm(Base& transfer, const Base::EventPointer& event, bool state)
{
    qor::auto_ptr<qor::message> notification = qor::make_fun_message(
        QOR_LOCATION, qor::callback<void(Base::EventPointer, bool)>(this, &Repository::notified), event, state);
    if (state)
        transfer.armStateNotification(std::move(notification));
    else
        transfer.armProgressNotification(std::move(notification));
}

bool Repository::add(qor::auto_ptr<Base> transfer)
{
    mThread.check("FileTransfer::Repository::add");
    if (!transfer)
        return false;
    Base::EventPointer event = transfer->event();
    arm(*transfer, event, true);
    arm(*transfer, event, false);
    qor::auto_ptr<Base> replaced;
    {
        const std::lock_guard<qor::thread::light_mutex> hold(mLock);
        const int32_t at = lowerBound(event.get());
        if (at < mEntries.size() && mEntries[at].event.get() == event.get()) {
            replaced = std::move(mEntries[at].transfer);
            mEntries[at].transfer = std::move(transfer);
        } else {
            mEntries.insert(at, Entry{std::move(event), std::move(transfer)});
        }
    }
    // Destroyed outside the lock: its event stays referenced by the entry.
    replaced.reset();
    // A number other than 0 means a message still waits, so several additions in one pass share
    // it.
    if (mChangeMessage == 0)
        mChangeMessage = qor::message_loop::post(
            qor::make_fun_message(QOR_LOCATION, qor::callback<void()>(this, &Repository::changed)), 0,
            qor::message::dispatcher::immediate, this, nullptr);
    return true;
}

Base* Repository::takeIncoming(Softphone::Engine& engine, qor::array_const_ref<char> accountId)
{
    mThread.check("FileTransfer::Repository::takeIncoming");
    qor::auto_ptr<Base> transfer = engine.takeIncomingFileTransfer(accountId);
    if (!transfer)
        return nullptr;
    qor::string reason;
    const int32_t code = transfer->event() ? engine.admitIncomingEvent(*transfer->event(), reason) : 0;
    if (code != 0) {
        transfer->reject(code == 2, reason);
        return nullptr;
    }
    // Taken before the move empties the pointer. Ringing comes after the addition, so that a
    // notification it causes finds the entry.
    Base* kept = transfer.get();
    add(std::move(transfer));
    kept->ring();
    return kept;
}

Base* Repository::find(const Softphone::EventHistory::Event& event) const
{
    mThread.check("FileTransfer::Repository::find");
    const int32_t at = lowerBound(&event);
    return at < mEntries.size() && mEntries[at].event.get() == &event ? mEntries[at].transfer.get() : nullptr;
}

void Repository::addChangeListener(qor::callback<void()> listener)
{
    mThread.check("FileTransfer::Repository::addChangeListener");
    mChangeListeners.push_back(std::move(listener));
}

void Repository::notified(Base::EventPointer event, bool state)
{
    Base* transfer = event ? find(*event) : nullptr;
    if (!transfer)
        return;
    // Armed before the observer runs, so that a change the observer itself causes has a message to
    // send.
    arm(*transfer, event, state);
    if (const Observer& observer = state ? mStateObserver : mProgressObserver)
        observer(event);
}

void Repository::changed()
{
    // Cleared before the listeners run, so that a transfer added by one of them posts a new
    // message.
    mChangeMessage = 0;
    // A copy: a listener may add another.
    const qor::array<qor::callback<void()>> listeners = mChangeListeners;
    for (const qor::callback<void()>& listener : listeners)
        listener();
}
} // namespace FileTransfer

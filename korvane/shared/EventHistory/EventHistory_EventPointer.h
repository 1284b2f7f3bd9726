// The counted pointers to history records: a stored record with unsaved changes is written before it is let go.
#pragma once

#include <concepts>
#include <cstddef>
#include <utility>

namespace Softphone::EventHistory
{
class Event;
class EventStream;

namespace hidden
{
// The count lives in the record; `R::addRecordReference` and `R::releaseRecordReference` (static, taking the
// record) raise it and release it with the record's store-on-release rule.
template <typename R>
struct CountOf;
template <>
struct CountOf<Event>
{
    static void add(Event* record) noexcept;
    static void release(Event* record) noexcept;
};
template <>
struct CountOf<EventStream>
{
    static void add(EventStream* record) noexcept;
    static void release(EventStream* record) noexcept;
};

// The record class that holds the count: Event for every event kind.
template <typename T>
using CountedBase = std::conditional_t<std::derived_from<T, Event>, Event, T>;
} // namespace hidden

// A shared, nullable pointer to an event of a kind (Event, CallEvent, MessageEvent, FileTransferEvent) or to a
// stream. Copies count; a release writes a stored record with changes first, and the last one frees it. Main
// thread only: the counts are plain integers.
template <typename T>
class RecordPointer
{
    using Count = hidden::CountOf<hidden::CountedBase<T>>;

public:
    RecordPointer() noexcept = default;
    RecordPointer(std::nullptr_t) noexcept {}
    // Adds a reference to a record made on the heap.
    explicit RecordPointer(T* record) noexcept : mRecord(record) { add(); }
    RecordPointer(const RecordPointer& other) noexcept : mRecord(other.mRecord) { add(); }
    RecordPointer(RecordPointer&& other) noexcept : mRecord(std::exchange(other.mRecord, nullptr)) {}
    template <typename U>
        requires std::convertible_to<U*, T*> RecordPointer(const RecordPointer<U>& other)
    noexcept : mRecord(other.get()) { add(); }
    template <typename U>
        requires std::convertible_to<U*, T*> RecordPointer(RecordPointer<U>&& other)
    noexcept : mRecord(other.release()) {}
    // The kind from the general event: null when the event is of another kind.
    template <typename U>
        requires(std::derived_from<T, U> && !std::same_as<T, U>)
    explicit RecordPointer(const RecordPointer<U>& other) noexcept
        : mRecord(other && T::isKindOf(*other) ? static_cast<T*>(other.get()) : nullptr)
    {
        add();
    }
    ~RecordPointer() { drop(mRecord); }

    // The new record is counted before the old one goes, so assigning a pointer to itself is safe.
    RecordPointer& operator=(const RecordPointer& other) noexcept
    {
        T* previous = mRecord;
        mRecord = other.mRecord;
        add();
        drop(previous);
        return *this;
    }
    RecordPointer& operator=(RecordPointer&& other) noexcept
    {
        if (this != &other) {
            T* previous = mRecord;
            mRecord = std::exchange(other.mRecord, nullptr);
            drop(previous);
        }
        return *this;
    }
    RecordPointer& operator=(std::nullptr_t) noexcept
    {
        reset();
        return *this;
    }
    void reset() noexcept { drop(std::exchange(mRecord, nullptr)); }

    T* get() const noexcept { return mRecord; }
    T* operator->() const noexcept { return mRecord; }
    T& operator*() const noexcept { return *mRecord; }
    explicit operator bool() const noexcept { return mRecord != nullptr; }
    // Hands the reference over to the caller, who releases it as a pointer.
    T* release() noexcept { return std::exchange(mRecord, nullptr); }

    friend bool operator==(const RecordPointer& a, const RecordPointer& b) noexcept { return a.mRecord == b.mRecord; }
    friend bool operator==(const RecordPointer& a, std::nullptr_t) noexcept { return a.mRecord == nullptr; }

private:
    void add() const noexcept
    {
        if (mRecord)
            Count::add(mRecord);
    }
    static void drop(T* record) noexcept
    {
        if (record)
            Count::release(record);
    }

    T* mRecord = nullptr;
};

template <typename T>
using EventPointer = RecordPointer<T>;
using StreamPointer = RecordPointer<EventStream>;
} // namespace Softphone::EventHistory

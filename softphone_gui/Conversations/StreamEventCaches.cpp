/*
 * Two thin stores over QMap: one holds measured sizes by row number, the other display records by
 * attachment id. Look-ups leave the maps unchanged, and a missing key yields a default-made value,
 * not a new entry. The attachment store is one shared instance; the size store is a plain object
 * that its owner fills and clears.
 */
#include "Conversations/StreamEventCaches.h"

bool StreamEventSizeCache::contains(int row) const
{
    return mEntries.contains(row);
}

StreamEventSizeCache::Entry StreamEventSizeCache::value(int row) const
{
    return mEntries.value(row);
}

QSize StreamEventSizeCache::labelSize(int row) const
{
    const auto found = mEntries.constFind(row);
    // An explicit 0 by 0, since a default-made QSize is -1 by -1 and counts as invalid.
    return found == mEntries.cend() ? QSize(0, 0) : found->labelSize;
}

void StreamEventSizeCache::insert(int row, int width, const QSize& size, const QSize& labelSize)
{
    mEntries.insert(row, Entry{width, size, labelSize});
}

void StreamEventSizeCache::clear()
{
    mEntries.clear();
}

StreamEventAttachmentCache& StreamEventAttachmentCache::instance()
{
    // Never deleted: its pictures may outlive the application object.
    static StreamEventAttachmentCache* const cache = new StreamEventAttachmentCache;
    return *cache;
}

bool StreamEventAttachmentCache::contains(EventAttachmentId key) const
{
    return mEntries.contains(key);
}

CachedAttachmentInfo StreamEventAttachmentCache::value(EventAttachmentId key) const
{
    return mEntries.value(key);
}

void StreamEventAttachmentCache::remove(EventAttachmentId key)
{
    mEntries.remove(key);
}

void StreamEventAttachmentCache::insert(EventAttachmentId key, const CachedAttachmentInfo& record)
{
    mEntries.insert(key, record);
}

QMap<EventAttachmentId, CachedAttachmentInfo> StreamEventAttachmentCache::entries() const
{
    return mEntries;
}

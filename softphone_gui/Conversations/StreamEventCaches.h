// The caches of the conversation view's rows: each row's computed size, and the display records of attachments.
#pragma once

#include <QMap>
#include <QObject>
#include <QPixmap>
#include <QSize>
#include <QString>

#include <compare>
#include <cstdint>

// One attachment of one event. A value of one 64-bit word; ordered by event, then attachment.
struct EventAttachmentId
{
    // The event id in the low half, the attachment id in the high half.
    constexpr uint64_t word() const noexcept { return uint64_t(attachmentId) << 32 | eventId; }
    static constexpr EventAttachmentId fromWord(uint64_t word) noexcept
    {
        return {uint32_t(word & 0xFFFFFFFFu), uint32_t(word >> 32)};
    }
    friend constexpr auto operator<=>(const EventAttachmentId&, const EventAttachmentId&) noexcept = default;

    uint32_t eventId = 0;
    uint32_t attachmentId = 0;
};
static_assert(sizeof(EventAttachmentId) == sizeof(uint64_t));

// The sizes that the conversation view's delegate computed per row, each for the width it had. GUI thread; owned by
// the delegate, which empties it on its reset.
class StreamEventSizeCache : public QObject
{
public:
    struct Entry
    {
        // The available width the sizes were computed for; 0 on an entry that does not exist.
        int width = 0;
        QSize size;
        // The message text's label; invalid on separator and call rows.
        QSize labelSize;
    };

    using QObject::QObject;

    bool contains(int row) const;
    // Width 0 and two invalid sizes when the row has no entry.
    Entry value(int row) const;
    // QSize(0, 0) when the row has no entry.
    QSize labelSize(int row) const;
    // Replaces the row's entry.
    void insert(int row, int width, const QSize& size, const QSize& labelSize);
    void clear();

private:
    QMap<int, Entry> mEntries;
};

// What a message row shows for one attachment, kept so that the row need not read the file or scale the thumbnail
// again when it comes back into view. A value.
struct CachedAttachmentInfo
{
    QString displayName;
    // Left empty by the rows.
    QString secondText;
    // The file's size or the recording's duration.
    QString sizeText;
    QPixmap thumbnail;
    // The icon shown when there is no thumbnail.
    QString iconPath;
};

// The process's attachment display records: filled and read by the message rows, entries removed by the conversation
// model when an attachment changes, never emptied as a whole. GUI thread; made on first use, without parent, and kept
// for the life of the process.
class StreamEventAttachmentCache : public QObject
{
public:
    static StreamEventAttachmentCache& instance();

    bool contains(EventAttachmentId key) const;
    // A copy of the record; one of empty members when there is none.
    CachedAttachmentInfo value(EventAttachmentId key) const;
    // A map shared with a copy taken earlier is copied first, so that the copy keeps the entry.
    void remove(EventAttachmentId key);
    // Makes the entry when missing; all five members take the record's values.
    void insert(EventAttachmentId key, const CachedAttachmentInfo& record);
    // The records as they are now; the copy shares them until one side changes.
    QMap<EventAttachmentId, CachedAttachmentInfo> entries() const;

private:
    StreamEventAttachmentCache() = default;

    QMap<EventAttachmentId, CachedAttachmentInfo> mEntries;
};

// The events of the history: calls, messages and file transfers with their remote users, attributes and
// attachments, kept once per id while alive and written back by their last pointer.
#pragma once

#include "EventHistory/EventHistory_EventPointer.h"
#include "EventHistory/EventHistory_Kinds.h"
#include "core/qor_array.h"
#include "core/qor_array_map.h"
#include "core/qor_array_ref.h"
#include "core/qor_noncopyable.h"
#include "core/qor_optional.h"
#include "core/qor_small_string_map.h"
#include "core/qor_string.h"
#include "files/qor_filesystem2_path.h"
#include "text/qor_dialable_address.h"
#include "text/qor_json.h"
#include "text/qor_mime_content_type.h"
#include "text/qor_xml_tree.h"

#include <cstdint>

namespace Siphone
{
struct Sip;
struct Xmpp;
template <typename Protocol>
class Call;
struct IncomingBinaryMessageOffer;
} // namespace Siphone

namespace Softphone::EventHistory
{
// Whether a record matches the database (events, remote users and attachments; streams use the first four).
enum class StorageState : int32_t
{
    newRecord = 0,
    stored = 1,
    modified = 2,
    removed = 3,
    beingRemoved = 4,
};

// One open-ended value of a history record: its type word (0 for plain text) and its text.
struct Attribute
{
    // The value names an attachment file, whose references the database counts.
    static constexpr int32_t attachmentFile = 0x400;
    // The text holds "%name%" placeholders that become folders before it is used as a path.
    static constexpr int32_t placeholders = 0x800;

    int32_t type = 0;
    qor::string value;

    friend bool operator==(const Attribute& a, const Attribute& b) noexcept
    {
        return a.type == b.type && a.value == b.value;
    }
};

// The attributes of events, remote users, attachments, streams and stream parties, sorted by key bytes.
class AttributeMap : public qor::array_map<qor::string, Attribute>
{
public:
    using qor::array_map<qor::string, Attribute>::array_map;

    // The value under the key, or a shared empty one.
    const Attribute& get(qor::array_const_ref<char> key) const noexcept;
    // The text under the key, empty when absent.
    const qor::string& text(qor::array_const_ref<char> key) const noexcept { return get(key).value; }
    // A plain text value (type 0).
    void setText(qor::array_const_ref<char> key, qor::array_const_ref<char> text);

    // Same entries in the same order.
    friend bool operator==(const AttributeMap& a, const AttributeMap& b) noexcept;
};

struct StreamParty;

// One party of an event, in the event's order; the first is the main party.
struct RemoteUser
{
    using Status = DeliveryStatus;

    RemoteUser() = default;
    // The party's current transport URI and its texts; of its attributes only "fullTransportUri", as plain text.
    // New (state 0).
    explicit RemoteUser(const StreamParty& party);

    // The nine texts and the attributes; status and times 0, state modified.
    RemoteUser copy() const;
    void markModified() noexcept
    {
        if (storageState == StorageState::stored)
            storageState = StorageState::modified;
    }

    qor::string transportUri;
    qor::string genericUri;
    qor::string displayName;
    qor::string contactLabel;
    DeliveryStatus status = DeliveryStatus::notHandled;
    qor::string externalId;
    qor::string contactId;
    qor::string contactSource;
    qor::string quickDialRecordId;
    qor::string buddyUri;
    // Seconds since 2001; 0 when not set.
    double timeSent = 0;
    double timeDelivered = 0;
    double timeRead = 0;
    StorageState storageState = StorageState::newRecord;
    AttributeMap attributes;
};

// Main thread only, like every record of the history. Made by `create` and owned by its pointers; the registry
// of live events holds one entry per id without owning it.
class Event : qor::noncopyable
{
public:
    using Type = EventType;
    using Direction = EventHistory::Direction;

    // A file of a message or file transfer with its own attributes, state and transfer status.
    class Attachment
    {
    public:
        // The transfer statuses that the media agents write.
        enum Status : int32_t
        {
            fresh = 0,
            uploading = 1,
            uploaded = 2,
            downloading = 3,
            downloaded = 4,
            queuedForUpload = 5,
            uploadFailed = 6,
            downloadFailed = 7,
            queuedForDownload = 8,
            cancelled = 9,
        };

        Attachment() = default;
        // A received file: its content type and its "contentPath".
        Attachment(const qor::mime::content_type& contentType, const Attribute& contentPath);
        // A new attachment of the content type.
        static Attachment create(const qor::mime::content_type& contentType);

        // "encryptionKey" decoded from Base64; none when it is absent or not whole Base64.
        qor::optional<qor::array<unsigned char>> getEncryptionKey() const;
        // Present, non-empty bytes are stored as Base64; otherwise the key goes.
        void setEncryptionKey(qor::array_const_ref<unsigned char> key);
        // "hash", empty when absent.
        const qor::string& getHash() const noexcept { return attributes.text("hash"); }
        // A non-empty text is stored; an empty one removes the key.
        void setHash(qor::array_const_ref<char> text);
        // An absent value (type 0, empty text) removes the key; any other is stored as it is.
        void setAttribute(qor::array_const_ref<char> key, const Attribute& value);
        void removeAttribute(qor::array_const_ref<char> key);
        // Sets the status and marks the attachment modified.
        void setStatus(int32_t value);

        // "contentType" parsed, or none.
        qor::optional<qor::mime::content_type> getContentType() const;
        void setContentType(const qor::mime::content_type& contentType);
        const qor::string& getContentUrl() const noexcept { return attributes.text("contentUrl"); }
        // An empty text removes it.
        void setContentUrl(qor::array_const_ref<char> url);
        const qor::string& getOriginalFilename() const noexcept { return attributes.text("originalFilename"); }
        void setOriginalFilename(qor::array_const_ref<char> name);
        // "description"; an empty text removes it.
        const qor::string& getDescription() const noexcept { return attributes.text("description"); }
        void setDescription(qor::array_const_ref<char> text);
        // "contentPath" as a file path, a template expanded; none when it is absent.
        qor::optional<qor::filesystem2::path> getPath() const;
        // "contentLength" as a whole decimal, else the size of the local file; none when neither is known, and a
        // malformed "contentLength" never reads the file. A size found is kept until `setContentLength` or
        // `markSizeStale`.
        qor::optional<int64_t> getContentLength() const;
        void setContentLength(int64_t length);
        void markSizeStale() noexcept { cachedContentLength.reset(); }

        // The file path a path value names: a template goes through the engine's expansion first.
        static qor::filesystem2::path pathFromValue(const Attribute& value);

        void markModified() noexcept
        {
            if (storageState == StorageState::stored)
                storageState = StorageState::modified;
        }
        void markBeingRemoved() noexcept { storageState = StorageState::beingRemoved; }

        // Live only, never stored.
        qor::json::dict properties;
        StorageState storageState = StorageState::newRecord;
        AttributeMap attributes;
        // The database id; 0 until stored.
        int32_t id = 0;
        // Transfer status, one of `Status`.
        int32_t status = fresh;
        mutable qor::optional<int64_t> cachedContentLength;
    };

    // The agents' reports on attachments (defined below, as they hold pointers to events).
    struct AttachmentProgressInfo;
    struct AttachmentInfo;
    struct AttachmentStatusInfo;
    struct AttachmentsStatusInfo;

    virtual ~Event();

    // A call, message or file transfer holding its only reference; null for any other type.
    static EventPointer<Event> create(EventType type);
    // The same with the user added; the type must be one of the three.
    static EventPointer<Event> create(EventType type, RemoteUser user);
    // New and unregistered: the same type, stream, direction, time, sender, account and attributes; remote users
    // copied, attachments by their attributes only.
    EventPointer<Event> clone() const;

    // Incoming events count; calls by bit 2 of "callResult" whatever their direction.
    virtual bool countsAsUnread() const;
    // Appends "{eventType: <name>; mEventId: <id>}"; the options are not read.
    virtual void describe(qor::string& out, qor::array_const_ref<char> options) const;

    EventType eventType() const noexcept { return mEventType; }
    // 0 while never stored.
    uint32_t eventId() const noexcept { return mEventId; }
    StorageState storageState() const noexcept { return mStorageState; }
    int32_t referenceCount() const noexcept { return mRefCount; }

    // The main party: the first remote user, or null.
    const RemoteUser* firstRemoteUser() const noexcept { return remoteUsers.empty() ? nullptr : &remoteUsers[0]; }
    // Its transport URI, empty without one.
    const qor::string& firstTransportUri() const noexcept;
    // Appends the user as given and marks it and the event modified.
    void addRemoteUser(RemoteUser user);
    // From `start` on: the first user whose transport URI is the address (same kind and text), or whose
    // "smartUri" or "dialActionRewrittenTransportUri" is its text; -1 when none.
    int32_t findRemoteUser(const qor::dialable_address& address, int32_t start = 0) const;
    int32_t findRemoteUserByExternalId(qor::array_const_ref<char> externalId, int32_t start = 0) const;
    // The external id and the same address by dialable_address::is_same_as.
    int32_t findRemoteUserByExternalIdAndAddress(qor::array_const_ref<char> externalId,
                                                 const qor::dialable_address& address) const;
    // Every user of the address whose external id differs gets it; true when one changed.
    bool setRemoteUserExternalId(qor::array_const_ref<char> externalId, const qor::dialable_address& address);

    // Gives the event the stream's key, then lets the pointer go (which writes a modified stream).
    void setStream(StreamPointer stream);
    // The event's stream, made when missing: "legacy:calls" for calls when the storage keeps them together, else
    // the stream of the first remote user's party. The same event back.
    static EventPointer<Event> ensureStream(const EventPointer<Event>& event);

    // Empty stands for the settings' active account; "accountName" follows the account's title.
    void setAccount(qor::array_const_ref<char> accountId);

    // Call attributes; absent or malformed values read as 0, 0.0 or empty.
    int32_t getCallResult() const;
    void setCallResult(int32_t result);
    const qor::string& getCallErrorCode() const noexcept { return attributes.text("callErrorCode"); }
    void setCallErrorCode(qor::array_const_ref<char> code);
    double getCallDuration() const;
    // "%f" seconds.
    void setCallDuration(double seconds);
    // From the first remote user's delivery time, when it has one.
    void setCallDurationUntil(double time);

    // Message operations. Each change of a user's status marks the user modified, and any change the event.
    // "messageResult"; 0 when absent or not wholly a number.
    MessageResult getMessageResult() const;
    // Failed first asks for attention to the stream.
    void setMessageResult(MessageResult result);
    // Outgoing only: sent when every user is reached (also with none), else failed.
    void updateMessageResult();
    // Failed with "genericErrorCode", every user failed.
    void setMessageFailed(int32_t errorCode);
    void clearGenericErrorCode() { removeAttribute("genericErrorCode"); }
    qor::optional<qor::mime::content_type> getContentType() const;
    // None removes "contentType".
    void setContentType(const qor::optional<qor::mime::content_type>& type);
    // Marks the event modified only when the key was there.
    void removeAttribute(qor::array_const_ref<char> key);
    // "fileTransferResult".
    void setFileTransferResult(int32_t result);
    // Action 1 "rejectCall", 2 "forwardCall", 3 "answerImmediately", any other but 0 "none", with a non-empty
    // parameter (an older one stays otherwise); 0 removes both.
    void setIncomingCallAction(int32_t action, qor::array_const_ref<char> parameter);
    // The index must be one of a remote user.
    bool isRemoteUserReached(int32_t index) const noexcept;
    // False when the user was sending already.
    bool markRemoteUserSending(int32_t index);
    // Users of the address not yet sent, delivered or read become sent now.
    bool markSent(qor::array_const_ref<char> address);
    // Users of the address that are sending become failed.
    bool markSendingRemoteUsersFailed(qor::array_const_ref<char> address);
    // Users of the external id not failed yet become failed.
    bool markFailedByExternalId(qor::array_const_ref<char> externalId);
    // The user of the external id and address, else every user of the id (of the address for an empty id), not
    // yet delivered or read, becomes delivered at the time; true when one changed.
    bool markDelivered(qor::array_const_ref<char> externalId, double time, qor::array_const_ref<char> address);
    // Schedules the deletion after display from the time, then as markDelivered, up to read.
    bool markRead(qor::array_const_ref<char> externalId, double time, qor::array_const_ref<char> address);
    // Hidden, without attachments and every attribute but a non-empty "transportId".
    void deleteContent();
    // scheduleDeletion with "deleteAfterSentInSeconds" or "deleteAfterDisplayedInSeconds".
    void scheduleDeleteAfterSent(double start) { scheduleDeletion(start, "deleteAfterSentInSeconds"); }
    void scheduleDeleteAfterDisplayed(double start) { scheduleDeletion(start, "deleteAfterDisplayedInSeconds"); }
    // Takes the delay of the attribute (whole seconds, consumed once read) from the start (0: now) as the deadline:
    // past, the content goes at once; otherwise "timeToDelete" only moves earlier. A malformed delay stays unread.
    void scheduleDeletion(double start, qor::array_const_ref<char> delayKey);
    // The "timeToDelete" text of a time: eight fractional digits, none and no point when they round to zero.
    static qor::string formatDeletionTime(double time);

    // Stored becomes modified; other states stay.
    void markModified() noexcept
    {
        if (mStorageState == StorageState::stored)
            mStorageState = StorageState::modified;
    }
    // Modified, or a user or attachment new or modified.
    bool hasUnsavedChanges() const noexcept;
    // Writes through the engine's storage unless removed, or stored without changes.
    void store();
    // The event, its users and attachments match the database.
    void markStored() noexcept;
    void markBeingRemoved() noexcept;
    // Never written again; `unregister` takes it out of the registry at once.
    void markRemoved(bool unregister) noexcept;
    // Registers the event under the id (the storage's first save, or a load) and marks it modified.
    void setEventId(uint32_t id);

    // The live event of the id, else one query of the engine's storage.
    static EventPointer<Event> fetch(uint32_t id);
    // The events in the order asked (an id twice gives its event twice), the missing ones in one query; ids
    // nobody knows are left out.
    static qor::array<EventPointer<Event>> fetchMany(qor::array<uint32_t> ids);
    // Writes every live event with unsaved changes.
    static void storeAllModified();
    // The registry, for the storages: the live event of the id (no reference), and the number of entries.
    static Event* findLive(uint32_t id) noexcept;
    static int32_t liveCount() noexcept;
    // Drops every entry whose event is removed, after a walk that removed events without unregistering them.
    static void dropRemovedFromRegistry() noexcept;

    // Live only, never stored: "customHeaders" (header name to text), "customAlert", "rewrittenTransportUri".
    qor::json::dict properties;
    qor::string streamKey;
    Direction direction = Direction::unspecified;
    // Seconds since 2001; now at construction.
    double timestamp;
    // The sending party's transport address of an incoming event.
    qor::string sender;
    qor::string accountId;
    bool hidden = false;
    AttributeMap attributes;
    qor::array<RemoteUser> remoteUsers;
    qor::array<Attachment> attachments;

    // The attachment with that database id, or null.
    Attachment* findAttachment(uint32_t attachmentId) noexcept;
    const Attachment* findAttachment(uint32_t attachmentId) const noexcept;
    // Appends a copy; the event's state stays (a new attachment is an unsaved change of its own).
    void addAttachment(const Attachment& attachment);
    // Every attachment of the id, the others keeping their order; the event is marked modified.
    void removeAttachments(int32_t attachmentId);
    void removeAttachmentAt(int32_t index);
    // Failed and cancelled transfers back to fresh, each marked modified.
    void resetFailedAttachments();
    // False while a transfer is neither done nor failed; otherwise true, with `allTransferred` whether every one
    // went through. No attachments: true and true.
    bool attachmentsFinished(bool& allTransferred) const noexcept;

protected:
    explicit Event(EventType type);

private:
    friend struct hidden::CountOf<Event>;

    EventType mEventType;
    uint32_t mEventId = 0;
    StorageState mStorageState = StorageState::newRecord;
    int32_t mRefCount = 0;
};

// Bytes of one attachment moved so far, and the total expected (-1 when unknown), as the HTTP client counts them.
struct Event::AttachmentProgressInfo
{
    EventPointer<Event> event;
    uint32_t attachmentId = 0;
    int64_t transferred = 0;
    int64_t total = 0;
};

// An attachment that a transfer completed.
struct Event::AttachmentInfo
{
    EventPointer<Event> event;
    uint32_t attachmentId = 0;
};

// How one download ended: success only when the file is in place.
struct Event::AttachmentStatusInfo
{
    EventPointer<Event> event;
    uint32_t attachmentId = 0;
    bool success = false;
};

// How the uploads of a message ended: the attachments that failed and those cancelled; the rest went up.
struct Event::AttachmentsStatusInfo
{
    EventPointer<Event> event;
    qor::array<uint32_t> failed;
    qor::array<uint32_t> cancelled;
};

class CallEvent final : public Event
{
public:
    static bool isKindOf(const Event& event) noexcept { return event.eventType() == EventType::call; }
    // A new call event of the account (empty: the active one) for the party, matched against the contacts first:
    // one remote user sent now, at the event's time, and the event's stream. The incoming-call rules' verdict
    // gives "autoCallRecording" (unless "norec"), the custom headers and alert and the incoming action. Nothing
    // is written: like every new event, it waits for the caller's store.
    static EventPointer<CallEvent> create(qor::array_const_ref<char> accountId, StreamParty party);
    // The event of an incoming call of the account's phone user agent: the caller, and in "Diversion" how the call
    // reached the user ("Diversion" header, else "X-CalledLabel").
    static EventPointer<CallEvent> createIncomingSip(qor::array_const_ref<char> accountId,
                                                     const Siphone::Call<Siphone::Sip>& call);
    static EventPointer<CallEvent> createIncomingXmpp(qor::array_const_ref<char> accountId,
                                                      const Siphone::Call<Siphone::Xmpp>& call);
    // The running call's remote identity changed: `party` is made from it and resolved for the call's account,
    // `identityName` is its display name. A new address replaces the event's remote users (and, with separate
    // streams, moves the event's stream to the new party's key); the same address only gains a missing name.
    static void updateRemoteParty(const EventPointer<CallEvent>& event, StreamParty party,
                                  qor::array_const_ref<char> identityName);
    // Each header into "customHeaders" (made when missing), its name to its text.
    static void addCustomHeaders(CallEvent& event, const qor::small_string_map<>& headers);
    // One element per text entry of "customHeaders", named after the header with its value as text, in the
    // dictionary's order; the pointer is let go.
    static qor::xml::trees customHeaders(EventPointer<CallEvent> event);
    bool countsAsUnread() const override;

private:
    friend class Event;
    CallEvent() : Event(EventType::call) {}
};

class MessageEvent final : public Event
{
public:
    // What a delivery report of an outgoing message says.
    enum class DeliveryNotificationType : int32_t
    {
        none = 0,
        delivered = 1,
        displayed = 2,
    };

    static bool isKindOf(const Event& event) noexcept { return event.eventType() == EventType::message; }
    // As CallEvent::create, with only the verdict's custom alert, and no stream.
    static EventPointer<MessageEvent> create(qor::array_const_ref<char> accountId, StreamParty party);

private:
    friend class Event;
    MessageEvent() : Event(EventType::message) {}
};

class FileTransferEvent final : public Event
{
public:
    static bool isKindOf(const Event& event) noexcept { return event.eventType() == EventType::fileTransfer; }
    // As MessageEvent::create.
    static EventPointer<FileTransferEvent> create(qor::array_const_ref<char> accountId, StreamParty party);
    // The incoming event of a file offer: its caller as the party and the sender.
    static EventPointer<FileTransferEvent> createIncoming(qor::array_const_ref<char> accountId,
                                                          const Siphone::IncomingBinaryMessageOffer& offer);

private:
    friend class Event;
    FileTransferEvent() : Event(EventType::fileTransfer) {}
};
} // namespace Softphone::EventHistory

#include "Messaging/Messaging_Incoming.h"
#include "Messaging/Messaging_Notifications.h"

#include "EventHistory/EventHistory_Storage.h"
#include "Logging/Logging_Facility.h"
#include "Messaging/Messaging_Bodies.h"
#include "Messaging/Messaging_GroupUpdates.h"
#include "Messaging/Messaging_Routines.h"
#include "PreferenceKeys/PreferenceKeys_Settings.h"
#include "Softphone/Softphone_Engine.h"
#include "WebService/WebService_UrlTemplate.h"
#include "core/qor_format.h"
#include "core/qor_hex.h"
#include "core/qor_integer_text.h"
#include "core/qor_message_loop.h"
#include "core/qor_time.h"
#include "text/qor_json_pull.h"
#include "text/qor_mime_multipart.h"
#include "text/qor_xml_tree.h"

#include <algorithm>
#include <limits>

namespace Softphone::Messaging
{
namespace
{
using EventHistory::Event;
using view = qor::array_const_ref<char>;
using qor::json::token;
using qor::json::value_kind;

constexpr char invalidMultimedia[] = "Invalid multimedia message";
// The transfer status of a received attachment that names no download location.
constexpr int32_t withoutLocation = 10;

MessagePointer findMessageBy(EventHistory::Storage& storage, view accountId, view key, view id, uint32_t mask)
{
    EventHistory::EventQueryBounds bounds;
    bounds.order = EventHistory::SortOrder::descending;
    bounds.limit = 1;
    const qor::array<EventHistory::EventQueryEntry> found =
        queryMessagesByAttribute(storage, accountId, key, id, mask, bounds);
    return found.empty() ? MessagePointer() : MessagePointer(found[0].event);
}

bool sameAddress(const qor::dialable_address& a, const qor::dialable_address& b) noexcept
{
    return a.kind() == b.kind() && a.text() == b.text();
}

// The value as an object: each element of an array (non-objects as empty ones), or the value itself.
template <typename Each>
void forEachObject(const qor::json::value& parsed, Each each)
{
    if (parsed.kind() == value_kind::array) {
        for (const qor::json::value& element : parsed.get_array())
            each(element.get_dict());
    } else {
        each(parsed.get_dict());
    }
}

const qor::string& stringMember(const qor::json::dict& object, view key) noexcept
{
    return object.get(key).get_string();
}

qor::optional<qor::json::value> parseJson(view body)
{
    qor::json::value parsed;
    if (!parsed.parse(body))
        return {};
    return parsed;
}

// Texts of a document being read, each the document's own bytes where it holds no escape, else a copy, so that
// it outlives the next token. The copies take blocks only for such texts.
template <int32_t count>
class KeptTexts
{
public:
    // The value after a key as text `index`: a string's, or none for any other value, which is passed over.
    bool read(qor::json::pull_reader& reader, int32_t index)
    {
        const token first = reader.next();
        if (first != token::string) {
            mTexts[index] = view();
            return reader.skip(first);
        }
        mTexts[index] = reader.text();
        if (!reader.in_document()) {
            if (mCopies.empty())
                mCopies.resize(count);
            mCopies[index] = qor::string(reader.text());
            mTexts[index] = mCopies[index];
        }
        return true;
    }
    void clear(int32_t index) noexcept { mTexts[index] = view(); }
    view operator[](int32_t index) const noexcept { return mTexts[index]; }

private:
    view mTexts[size_t(count)];
    qor::array<qor::string> mCopies;
};

// After an object's "{", up to its "}": `member` takes each key, before it reads the value; false where the
// document fails.
template <typename Member>
bool readMembers(qor::json::pull_reader& reader, Member member)
{
    for (;;) {
        const token next = reader.next();
        if (next == token::end_object)
            return true;
        if (next != token::key || !member(reader.text()))
            return false;
    }
}

// The members of one file-transfer item as its object is read; of a key that repeats, the last one counts.
class FileTransferItem
{
public:
    enum Member : int32_t
    {
        contentType,
        contentUrl,
        description,
        encryptionKey,
        filename,
        hash,
        previewType,
        previewContent,
        texts
    };
    // The attributes an attachment can get from an item.
    static constexpr int32_t attributes = 8;

    // After the item's "{", up to its "}"; false where the document fails.
    bool read(qor::json::pull_reader& reader)
    {
        static constexpr view names[previewType] = {"content-type",   "content-url", "description",
                                                    "encryption-key", "filename",    "hash"};
        return readMembers(reader, [&](view name) {
            if (name == view("content-size")) {
                const token size = reader.next();
                mSize = size == token::integer ? qor::optional<int64_t>(reader.integer()) : qor::optional<int64_t>();
                return reader.skip(size);
            }
            if (name == view("preview"))
                return readPreview(reader);
            const view* found = std::find(names, names + previewType, name);
            if (found == names + previewType)
                return reader.skip(reader.next());
            return mTexts.read(reader, int32_t(found - names));
        });
    }

    view text(Member member) const noexcept { return mTexts[member]; }
    const qor::optional<int64_t>& size() const noexcept { return mSize; }
    bool hasPreview() const noexcept { return mPreview; }

private:
    bool readPreview(qor::json::pull_reader& reader)
    {
        mTexts.clear(previewType);
        mTexts.clear(previewContent);
        const token first = reader.next();
        mPreview = first == token::begin_object;
        if (!mPreview)
            return reader.skip(first);
        return readMembers(reader, [&](view name) {
            if (name == view("content-type"))
                return mTexts.read(reader, previewType);
            if (name == view("content"))
                return mTexts.read(reader, previewContent);
            return reader.skip(reader.next());
        });
    }

    KeptTexts<texts> mTexts;
    qor::optional<int64_t> mSize;
    bool mPreview = false;
};

// The bytes of a hexadecimal key; none unless the whole text is hexadecimal.
qor::array<unsigned char> keyFromHex(view text)
{
    qor::array<unsigned char> key;
    if (qor::append_hex_decoded(key, text) != text.size())
        key.clear();
    return key;
}

bool hasStatus(const qor::json::dict& notification, view key, view status)
{
    const qor::json::value& member = notification.get(key);
    return member.kind() == value_kind::dict && view(stringMember(member.get_dict(), "status")) == status;
}

qor::string accountSetting(const qor::xml::tree& account, view name)
{
    return qor::string(account.children.get(name).text);
}
} // namespace

MessagePointer findMessageByImdnId(EventHistory::Storage& storage, view accountId, view imdnId, uint32_t directionMask)
{
    return findMessageBy(storage, accountId, "imdnId", imdnId, directionMask);
}

MessagePointer findMessageByTransportId(EventHistory::Storage& storage, view accountId, view transportId,
                                        uint32_t directionMask)
{
    return findMessageBy(storage, accountId, "transportId", transportId, directionMask);
}

void deleteStreamEventsUpTo(EventHistory::Storage& storage, const EventHistory::StreamPointer& stream, double time,
                            view accountId)
{
    if (!stream)
        return;
    EventHistory::EventFilter filter;
    filter.streamKey = stream->streamKey();
    filter.accountId = qor::string(accountId);
    filter.timestampBefore = time + 0.001;
    storage.deleteMatchingEvents(filter);
    if (stream->lastEventId == 0)
        storage.deleteEventStream(stream->streamKey());
}

namespace IncomingTransport
{
Base::Base(EventHistory::Storage* storage) noexcept : Transport("Incoming"), mStorage(storage) {}

Base::~Base()
{
    qor::message_loop::cancel_all_for(this);
    mTimers.cancel_all();
}

bool Base::isBusy() const
{
    return false;
}

bool Base::areDispositionNotificationsEnabled() const
{
    return false;
}

bool Base::isFetchingSupported() const
{
    return false;
}

bool Base::isFetchPending() const
{
    return false;
}

bool Base::hasMessageWithTransportId(view accountId, view id, uint32_t directionMask)
{
    return mStorage && hasMessageWithAttribute(*mStorage, accountId, "transportId", id, directionMask);
}

bool Base::handlePushPayload(const MessagePointer& message, const qor::json::value& payload)
{
    if (!message)
        return false;
    const qor::json::dict& fields = payload.get_dict();
    if (const qor::json::value* only = fields.find("only-token"); only && only->kind() == value_kind::string) {
        const PushToken::TokenSet tokens = host().pushTokens();
        if (!view::equals_nocase(only->get_string(), tokens.incomingCall.token) &&
            !view::equals_nocase(only->get_string(), tokens.other.token))
            return false;
    }
    bool localized = false;
    if (const qor::string& key = stringMember(fields, "loc-key"); !key.empty()) {
        message->attributes.setText("localizedBodyKey", key);
        localized = true;
    }
    if (const qor::string& fallback = stringMember(fields, "loc-key-default"); !fallback.empty()) {
        message->attributes.setText("localizedBodyKeyDefault", fallback);
        localized = true;
    }
    storeLocalizedParameters(*message, fields.get("loc-params").get_array());
    if (localized)
        message->attributes.setText("body", "");
    message->markModified();
    return localized;
}

qor::optional<bool> Base::handleIncomingBody(const MessagePointer& message, const qor::mime::content_type& type,
                                             view body)
{
    if (!message)
        return {};
    const qor::optional<bool> kept = [&]() -> qor::optional<bool> {
        if (type.is_application(fileTransferJsonSubtype)) {
            if (!readFileTransferJson(message, body))
                message->attributes.setText("body", invalidMultimedia);
            return true;
        }
        if (type.is_application(fileTransferHeadersSubtype)) {
            if (!readFileTransferHeaders(message, type.parameters.get("boundary").value, body))
                message->attributes.setText("body", invalidMultimedia);
            return true;
        }
        if (type.is_text() && view::equals_nocase(type.subtype, "plain")) {
            message->attributes.setText("body", body);
            message->setContentType(type);
            return true;
        }
        if (type.is_application(dispositionNotificationSubtype))
            return handleDispositionBody(message, body);
        if (type.is_application(streamUpdateSubtype))
            return handleStreamUpdate(message, type, body);
        if (type.is_application(localizedSubtype))
            return handleLocalized(message, body);
        if (type.is_application(checkBalanceSubtype)) {
            host().refreshBalance(mAccountId);
            const qor::optional<qor::json::value> parsed = parseJson(body);
            return parsed && handlePushPayload(message, *parsed);
        }
        if (type.is_application(isComposingSubtype)) {
            handleComposingBody(message, body);
            return false;
        }
        if (type.is_application(deleteRequestSubtype))
            return handleDeleteBody(message, body);
        if (message->attributes.text("body").empty())
            message->attributes.setText("body", body);
        return {};
    }();
    if (kept && *kept)
        applyAutoDeleteDefaults(*message, mAccountId, false, true);
    return kept;
}

qor::optional<bool> Base::handleDispositionBody(const MessagePointer& message, view body)
{
    if (message->direction == EventHistory::Direction::outgoing)
        return false;
    const qor::json::value* difference = message->properties.find("clockDiff");
    const double clockDifference =
        difference && (difference->kind() == value_kind::real || difference->kind() == value_kind::integer)
            ? difference->to_double()
            : 0.0;
    const qor::optional<qor::json::value> parsed = parseJson(body);
    if (!parsed)
        return {};
    const qor::dialable_address sender = qor::dialable_address::parse(message->sender);
    forEachObject(*parsed, [&](const qor::json::dict& notification) {
        handleDispositionNotification(notification, message->accountId, sender, clockDifference);
    });
    return false;
}

qor::optional<bool> Base::handleStreamUpdate(const MessagePointer& message, const qor::mime::content_type& type,
                                             view body)
{
    const qor::optional<qor::json::value> parsed = parseJson(body);
    if (!parsed)
        return {};
    GroupManagementTransport::Interface* groups = host().groupManagementTransport(mAccountId);
    if (!groups)
        return false;
    const EventHistory::StreamPointer stream = streamOf(*message);
    const qor::string defaultStreamId = stream ? streamId(*stream) : qor::string();
    if (parsed->kind() == value_kind::array) {
        for (const qor::json::value& element : parsed->get_array())
            applyStreamInfo(*groups, element.kind() == value_kind::dict ? element : qor::json::value(qor::json::dict()),
                            message->accountId, defaultStreamId, message);
    } else {
        applyStreamInfo(*groups, parsed->kind() == value_kind::dict ? *parsed : qor::json::value(qor::json::dict()),
                        message->accountId, defaultStreamId, message);
    }
    message->attributes.setText("body", body);
    message->setContentType(type);
    return true;
}

bool Base::handleLocalized(const MessagePointer& message, view body)
{
    const qor::optional<qor::json::value> parsed = parseJson(body);
    if (!parsed)
        return true;
    if (const qor::json::value& many = parsed->get_dict().get("multi-body"); many.kind() == value_kind::array) {
        for (const qor::json::value& element : many.get_array())
            handlePushPayload(message, element);
        return true;
    }
    return handlePushPayload(message, *parsed);
}

void Base::handleComposingBody(const MessagePointer& message, view body)
{
    if (message->direction == EventHistory::Direction::outgoing || !message->firstRemoteUser())
        return;
    qor::xml::tree document;
    if (!document.parse(body))
        return;
    EventHistory::StreamPointer stream = streamOf(*message);
    if (!stream)
        return;
    InboundComposingInfo info(std::move(stream), qor::dialable_address::parse(message->firstTransportUri()));
    info.accountId = mAccountId;
    info.active = !(view(document.children.get("state").text) == view("idle"));
    int32_t refresh = defaultComposingRefreshSeconds;
    if (!qor::parse_int32(refresh, document.children.get("refresh").text))
        refresh = defaultComposingRefreshSeconds;
    onComposingIndication(std::move(info), refresh);
}

qor::optional<bool> Base::handleDeleteBody(const MessagePointer& message, view body)
{
    const qor::optional<qor::json::value> parsed = parseJson(body);
    if (!parsed)
        return {};
    forEachObject(*parsed, [&](const qor::json::dict& request) { handleDeleteRequest(request, message); });
    message->hidden = true;
    message->markModified();
    return false;
}

void Base::onMessageReceived(const MessagePointer& message)
{
    if (!message)
        return;
    if (message->direction == EventHistory::Direction::incoming) {
        if (EventHistory::StreamPointer stream = streamOf(*message))
            clearComposing(
                InboundComposingInfo(std::move(stream), qor::dialable_address::parse(message->sender)).getKey());
    }
    if (!mMessageReceivedCallback.empty()) {
        const MessageReceivedCallback report(mMessageReceivedCallback);
        report(*this, message);
    }
}

void Base::onComposingIndication(InboundComposingInfo info, int32_t refreshSeconds)
{
    if (mComposingCallback.empty())
        return;
    const qor::string key = info.getKey();
    const bool active = info.active && refreshSeconds != 0;
    if (ComposingEntry* entry = found(key)) {
        cancelExpiry(*entry);
        if (active)
            entry->timerId = postExpiry(key, refreshSeconds);
        else
            mComposingSenders.remove(key);
    } else if (active) {
        mComposingSenders.set(key, ComposingEntry{info, postExpiry(key, refreshSeconds)});
    }
    const ComposingCallback report(mComposingCallback);
    report(*this, info);
}

Base::ComposingEntry* Base::found(view key) noexcept
{
    auto* entry = mComposingSenders.find_entry(key);
    return entry ? &entry->value : nullptr;
}

void Base::clearComposing(view key)
{
    ComposingEntry* entry = found(key);
    if (!entry)
        return;
    cancelExpiry(*entry);
    InboundComposingInfo info = std::move(entry->info);
    mComposingSenders.remove(key);
    info.active = false;
    if (!mComposingCallback.empty()) {
        const ComposingCallback report(mComposingCallback);
        report(*this, info);
    }
}

qor::array<InboundComposingInfo> Base::getActiveComposing() const
{
    qor::array<InboundComposingInfo> active;
    for (const auto& entry : mComposingSenders)
        if (entry.value.info.active)
            active.push_back(entry.value.info);
    return active;
}

uint32_t Base::postExpiry(const qor::string& key, int32_t refreshSeconds)
{
    // A refresh beyond what a delay holds waits as long as one can.
    const int64_t milliseconds =
        std::clamp<int64_t>(int64_t(refreshSeconds) * 1000, 0, std::numeric_limits<int32_t>::max());
    return mTimers.post_delayed(qor::make_fun_message(QOR_LOCATION, qor::callback<void()>([this, key] {
                                                          if (ComposingEntry* entry = found(key))
                                                              entry->timerId = 0;
                                                          clearComposing(key);
                                                      })),
                                int32_t(milliseconds));
}

void Base::cancelExpiry(ComposingEntry& entry) noexcept
{
    if (entry.timerId != 0)
        qor::message::dispatcher::cancel_on(nullptr, entry.timerId);
    entry.timerId = 0;
}

qor::string Base::makeDispositionNotification(NotificationKind kind, view messageId, qor::optional<double> time,
                                              qor::optional<double> clockDifference,
                                              const MessagePointer& message) const
{
    qor::json::dict notification;
    Engine* engine = Engine::current();
    PreferenceKeys::Settings* settings = engine ? engine->getSettings() : nullptr;
    qor::xml::tree* account = settings ? settings->findAccount(mAccountId) : nullptr;
    if (account)
        notification.set("from", qor::json::value(accountSetting(*account, "username")));
    if (message) {
        notification.set("to", qor::json::value(qor::dialable_address::parse(message->sender).text()));
        if (const EventHistory::StreamPointer stream = streamOf(*message); stream && !streamId(*stream).empty())
            notification.set("stream_id", qor::json::value(streamId(*stream)));
    }
    notification.set("message_id", qor::json::value(qor::string(messageId)));
    if (account)
        if (const qor::string custom = accountSetting(*account, "customImdnProperties"); !custom.empty())
            addCustomImdnProperties(notification, engine->replaceUrlParameters(custom, false, WebService::Encoding::Url,
                                                                               *account, nullptr));
    qor::json::dict state;
    if (kind == deliveredNotification) {
        state.set("status", qor::json::value(qor::string("delivered")));
        double at = time ? *time : qor::time::absolute_time::now();
        if (clockDifference && isWritableNotificationTime(at + *clockDifference))
            at += *clockDifference;
        if (!isWritableNotificationTime(at))
            at = qor::time::absolute_time::now();
        state.set("datetime", qor::json::value(qor::time::absolute_time::to_parts(at).to_iso8601w3c_string()));
        notification.set("delivery-notification", qor::json::value(std::move(state)));
    } else {
        state.set("status", qor::json::value(qor::string("displayed")));
        if (clockDifference) {
            qor::json::value difference;
            difference.as_real() = *clockDifference;
            state.set("clock_diff", std::move(difference));
        }
        notification.set("display-notification", qor::json::value(std::move(state)));
    }
    return qor::json::writer(notification, view()).text();
}

bool Base::readFileTransferJson(const MessagePointer& message, view body)
{
    if (!message)
        return false;
    // The body is read as it stands, without a tree; the attachments go straight to the message and leave it
    // again when the body fails further on. Previews are stored files, kept only once the body was read whole.
    struct Preview
    {
        int32_t attachment;
        qor::mime::content_type type;
        qor::string content;
    };
    qor::array<Event::Attachment>& attachments = message->attachments;
    const int32_t before = attachments.size();
    qor::array<Preview> previews;
    KeptTexts<1> text;
    qor::json::pull_reader reader(body);
    auto readItems = [&] {
        attachments.pop_back(attachments.size() - before);
        previews.clear();
        const token first = reader.next();
        if (first != token::begin_array)
            return reader.skip(first);
        for (;;) {
            const token next = reader.next();
            if (next == token::end_array)
                return true;
            if (next != token::begin_object) {
                if (!reader.skip(next))
                    return false;
                continue;
            }
            FileTransferItem item;
            if (!item.read(reader))
                return false;
            qor::mime::content_type type;
            if (!type.parse(item.text(FileTransferItem::contentType)))
                type.parse("image/jpeg");
            // The attributes go in their keys' order, each at the end of a map that has room for them all.
            Event::Attachment attachment;
            attachment.attributes.reserve(FileTransferItem::attributes);
            if (item.size())
                attachment.setContentLength(*item.size());
            attachment.setContentType(type);
            if (const view url = item.text(FileTransferItem::contentUrl); !url.empty()) {
                attachment.setContentUrl(url);
            } else {
                attachment.setStatus(withoutLocation);
                attachment.markModified();
            }
            if (const view description = item.text(FileTransferItem::description); !description.empty())
                attachment.setDescription(description);
            if (const view key = item.text(FileTransferItem::encryptionKey); !key.empty())
                attachment.setEncryptionKey(keyFromHex(key));
            if (const view hash = item.text(FileTransferItem::hash); !hash.empty())
                attachment.setHash(hash);
            if (const view name = item.text(FileTransferItem::filename); !name.empty())
                attachment.setOriginalFilename(name);
            if (item.hasPreview()) {
                Preview preview{attachments.size(), {}, qor::string(item.text(FileTransferItem::previewContent))};
                if (!preview.type.parse(item.text(FileTransferItem::previewType)))
                    preview.type.parse("image/jpeg");
                previews.push_back(std::move(preview));
            }
            attachments.push_back(std::move(attachment));
        }
    };
    auto readDocument = [&] {
        const bool read = reader.next() == token::begin_object && readMembers(reader, [&](view name) {
                              if (name == view("body"))
                                  return text.read(reader, 0);
                              if (name == view("attachments"))
                                  return readItems();
                              return reader.skip(reader.next());
                          });
        return read && reader.next() == token::end;
    };
    if (!readDocument()) {
        attachments.pop_back(attachments.size() - before);
        return false;
    }
    message->attributes.setText("body", text[0]);
    for (const Preview& preview : previews)
        storeAttachmentPreview(attachments[preview.attachment], preview.type, preview.content);
    message->markModified();
    return true;
}

bool Base::readFileTransferHeaders(const MessagePointer& message, view boundary, view body)
{
    if (!message)
        return false;
    qor::string found;
    if (boundary.empty() && body.size() > 1 && body.slice(0, 2) == view("--")) {
        const view rest = body.slice(2);
        const view lineEnd("\r\n");
        const char* end = std::search(rest.begin(), rest.end(), lineEnd.begin(), lineEnd.end());
        found = qor::string(rest.slice(0, int32_t(end - rest.begin())));
        boundary = found;
    }
    qor::mime::multipart parts;
    if (boundary.empty() || !parts.parse(body, boundary)) {
        constexpr view name = "X-Content-Url:";
        for (view rest = body; !rest.empty();) {
            const char* end = std::find(rest.begin(), rest.end(), '\n');
            const view line = rest.slice(0, int32_t(end - rest.begin()));
            rest = end == rest.end() ? view() : rest.slice(int32_t(end - rest.begin()) + 1);
            if (line.size() >= name.size() && line.slice(0, name.size()) == name) {
                qor::mime::content_type jpeg;
                jpeg.parse("image/jpeg");
                Event::Attachment attachment = Event::Attachment::create(jpeg);
                attachment.setContentUrl(line.slice(name.size()).trim());
                message->addAttachment(attachment);
                message->attributes.setText("body", "");
                message->markModified();
                return true;
            }
        }
        return false;
    }
    for (const qor::auto_ptr<qor::mime::multipart::part>& part : parts.parts) {
        auto header = [&](view name) -> view {
            for (const qor::auto_ptr<qor::mime::header>& one : part->headers)
                if (view::equals_nocase(one->name, name))
                    return one->value;
            return {};
        };
        const view partBody(reinterpret_cast<const char*>(part->body.data()), part->body.size());
        qor::mime::content_type partType;
        const bool typed = partType.parse(header("Content-Type"));
        if (typed && partType.is_text()) {
            message->attributes.setText("body", partBody);
            continue;
        }
        qor::mime::content_type type;
        if (!type.parse(header("X-Ref-Content-Type")))
            type.parse("image/jpeg");
        Event::Attachment attachment = Event::Attachment::create(type);
        attachment.setAttribute("contentPath", EventHistory::Attribute{0, qor::string()});
        attachment.setContentUrl(header("X-Content-Url"));
        if (int32_t size = 0; qor::parse_int32(size, header("X-Ref-Content-Size")))
            attachment.setContentLength(size);
        attachment.setOriginalFilename(header("X-Ref-Filename"));
        attachment.setDescription(header("X-Description"));
        if (const view key = header("X-Ref-Encryption-Key"); !key.empty())
            attachment.setEncryptionKey(keyFromHex(key));
        attachment.setHash(header("X-Ref-Hash"));
        if (!partBody.empty())
            storeAttachmentPreview(attachment,
                                   typed ? qor::optional<qor::mime::content_type>(partType)
                                         : qor::optional<qor::mime::content_type>(),
                                   partBody);
        message->addAttachment(attachment);
    }
    message->markModified();
    return true;
}

bool Base::mayDelete(const EventHistory::StreamPointer& stream, const qor::dialable_address& party)
{
    if (!stream)
        return false;
    return std::any_of(stream->parties.begin(), stream->parties.end(), [&](const EventHistory::StreamParty& one) {
        return (one.getRights() & 1) != 0 && sameAddress(qor::dialable_address::parse(one.currentTransportUri), party);
    });
}

bool Base::handleDeleteRequest(const qor::json::dict& request, const MessagePointer& carrier)
{
    if (!carrier || !mStorage)
        return false;
    const qor::dialable_address requester = qor::dialable_address::parse(carrier->sender);
    const bool fromUser = carrier->direction == EventHistory::Direction::outgoing;
    const qor::json::value* trust = carrier->properties.find("msgDeleteTrusted");
    const bool trusted = trust && trust->kind() == value_kind::boolean && trust->get_bool();
    const bool local = view(stringMember(request, "scope")) == view("here");
    if (const qor::json::value* id = request.find("sms_id"); id && id->kind() == value_kind::string) {
        const MessagePointer target = findMessageByTransportId(*mStorage, carrier->accountId, id->get_string(), 0);
        if (!target)
            return false;
        if (!fromUser) {
            if (local) {
                Logging::log(
                    qor::formatted("not honoring the delete - it is local to sender %{} \n", requester.text()));
                return false;
            }
            const qor::dialable_address original = qor::dialable_address::parse(target->sender);
            if (!trusted && !sameAddress(original, requester) && !mayDelete(streamOf(*target), requester)) {
                Logging::log(qor::formatted("not honoring the delete - original sender %{} differs from %{}\n",
                                            original.text(), requester.text()));
                return false;
            }
        }
        if (const qor::json::value* url = request.find("content_url"); url && url->kind() == value_kind::string) {
            for (int32_t i = 0; i < target->attachments.size(); ++i) {
                if (!(view(target->attachments[i].getContentUrl()) == view(url->get_string())))
                    continue;
                Logging::log(qor::formatted(
                    fromUser ? "syncing removing attachment at index %{}\n" : "removing attachment at index %{}\n", i));
                target->removeAttachmentAt(i);
                return true;
            }
            return false;
        }
        Logging::log(qor::formatted(fromUser ? "syncing deleting message %{}\n" : "soft deleting message %{}\n",
                                    id->get_string()));
        target->deleteContent();
        return true;
    }
    if (const qor::json::value* all = request.find("delete_everything"); all && all->kind() == value_kind::string) {
        if (!fromUser && local) {
            Logging::log(qor::formatted("not honoring the delete - it is local to sender %{} \n", requester.text()));
            return false;
        }
        const EventHistory::StreamPointer stream = streamOf(*carrier);
        if (!stream || (!fromUser && !trusted && !mayDelete(stream, requester)))
            return false;
        deleteStreamEventsUpTo(*mStorage, stream, carrier->timestamp, carrier->accountId);
        return true;
    }
    return false;
}

bool Base::handleDispositionNotification(const qor::json::dict& notification, view accountId,
                                         const qor::dialable_address& defaultSender, double clockDifference)
{
    const qor::json::value* id = notification.find("message_id");
    if (!id || id->kind() != value_kind::string || !mStorage)
        return false;
    const qor::optional<qor::string> imdnId = imdnIdOfMessageId(id->get_string());
    if (!imdnId)
        return false;
    const qor::string& named = stringMember(notification, "sender");
    const qor::dialable_address party = named.empty() ? defaultSender : qor::dialable_address::parse(named);
    const MessagePointer target =
        findMessageByImdnId(*mStorage, accountId, *imdnId, uint32_t(EventHistory::Direction::outgoing));
    if (!target)
        return false;
    bool changed = false;
    if (hasStatus(notification, "delivery-notification", "delivered"))
        changed = target->markDelivered(
            view(), notificationTime(notification.get("delivery-notification").get_dict(), clockDifference),
            party.text());
    if (hasStatus(notification, "display-notification", "displayed"))
        changed = target->markRead(
                      view(), notificationTime(notification.get("display-notification").get_dict(), clockDifference),
                      party.text()) ||
                  changed;
    const qor::optional<qor::mime::content_type> targetType = target->getContentType();
    if (targetType && targetType->is_application() &&
        view::begins_with_nocase(targetType->subtype, "x-zunt-delete-message") &&
        target->getMessageResult() == EventHistory::MessageResult::sent) {
        const bool reached = std::none_of(
            target->remoteUsers.begin(), target->remoteUsers.end(),
            [](const EventHistory::RemoteUser& user) { return user.status == EventHistory::DeliveryStatus::failed; });
        finishDeleteRequest(*mStorage, target, reached);
    }
    if (changed)
        mStorage->saveEvent(*target);
    return changed;
}

bool Base::applyStreamInfo(GroupManagementTransport::Interface& transport, const qor::json::value& info, view accountId,
                           view defaultStreamId, const MessagePointer& message)
{
    return bool(GroupManagementTransport::applyStreamInfo(transport, host(), info.get_dict(), accountId,
                                                          defaultStreamId, message));
}

void Base::storeAttachmentPreview(Event::Attachment& attachment,
                                  const qor::optional<qor::mime::content_type>& contentType, view base64)
{
    Messaging::storeAttachmentPreview(attachment, contentType, base64);
}
} // namespace IncomingTransport
} // namespace Softphone::Messaging

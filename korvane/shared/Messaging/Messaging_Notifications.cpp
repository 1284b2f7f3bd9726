#include "Messaging/Messaging_Notifications.h"

#include "EventHistory/EventHistory_EventStream.h"
#include "EventHistory/EventHistory_Storage.h"
#include "Messaging/Messaging_Incoming.h"
#include "Messaging/Messaging_Outgoing.h"
#include "PreferenceKeys/PreferenceKeys_Settings.h"
#include "PreferenceKeys/PreferenceKeys_TextForm.h"
#include "Services/Services_MimeTypes.h"
#include "Softphone/Softphone_Engine.h"
#include "Softphone/Softphone_UniqueId.h"
#include "core/qor_base64.h"
#include "core/qor_format.h"
#include "core/qor_integer_text.h"
#include "files/qor_filesystem2_common.h"
#include "files/qor_filesystem2_platform.h"
#include "text/qor_xml_tree.h"

namespace Softphone::Messaging
{
namespace
{
using EventHistory::Attribute;
using EventHistory::Event;
using view = qor::array_const_ref<char>;

constexpr char messageMark[] = "msgDeleteSending";
constexpr char attachmentMark[] = "msgAttachmentDeleteSending";

bool isAutoDeleteEnabled(PreferenceKeys::Settings& settings)
{
    const qor::stable_string value = settings.getValue("messageAutoDeleteEnabled");
    return PreferenceKeys::TextForm<bool>::fromText(value);
}

// The setting as the message's delay, unless the message has one or the setting is no whole non-zero number.
bool copyDelay(Event& message, const qor::xml::tree& account, view setting, view delayKey)
{
    if (message.attributes.find_entry(delayKey))
        return false;
    const qor::stable_string& text = account.children.get(setting).text;
    int32_t delay = 0;
    if (!qor::parse_int32(delay, text) || delay == 0)
        return false;
    message.attributes.setText(delayKey, text);
    message.markModified();
    return true;
}

void settleAttachments(Event& message, view id, bool succeeded)
{
    bool pending = false;
    for (int32_t i = message.attachments.size() - 1; i >= 0; --i) {
        Event::Attachment& attachment = message.attachments[i];
        const qor::string& mark = attachment.attributes.text(attachmentMark);
        if (mark == id) {
            if (succeeded) {
                message.removeAttachmentAt(i);
            } else {
                attachment.removeAttribute(attachmentMark);
                attachment.removeAttribute("hidden");
            }
        } else if (!mark.empty()) {
            // Another request still has to delete this one.
            pending = true;
        }
    }
    if (!pending && message.attributes.remove(view(attachmentMark)))
        message.markModified();
}
} // namespace

namespace
{
EventHistory::EventFilter messagesWithAttribute(view accountId, view key, view value, uint32_t directionMask)
{
    EventHistory::EventFilter filter;
    filter.eventType = uint32_t(EventHistory::EventType::message);
    filter.accountId = qor::string(accountId);
    EventHistory::AttributeCondition condition;
    condition.key = qor::string(key);
    condition.values.push_back(qor::string(value));
    filter.withAttributes.push_back(std::move(condition));
    if (directionMask != 0)
        filter.directionMask = directionMask;
    return filter;
}
} // namespace

qor::array<EventHistory::EventQueryEntry> queryMessagesByAttribute(EventHistory::Storage& storage, view accountId,
                                                                   view key, view value, uint32_t directionMask,
                                                                   const EventHistory::EventQueryBounds& bounds)
{
    EventHistory::EventQueryResult result;
    if (!storage.queryEvents(result, messagesWithAttribute(accountId, key, value, directionMask), bounds))
        return {};
    return std::move(result.entries);
}

bool hasMessageWithAttribute(EventHistory::Storage& storage, view accountId, view key, view value,
                             uint32_t directionMask)
{
    return storage.countEvents(messagesWithAttribute(accountId, key, value, directionMask)) != 0;
}

bool isAutoDeleteEnabled()
{
    Engine* engine = Engine::current();
    PreferenceKeys::Settings* settings = engine ? engine->getSettings() : nullptr;
    return settings && isAutoDeleteEnabled(*settings);
}

bool applyAutoDeleteDefaults(Event& message, view accountId, bool sent, bool displayed)
{
    Engine* engine = Engine::current();
    PreferenceKeys::Settings* settings = engine ? engine->getSettings() : nullptr;
    if (!settings || !isAutoDeleteEnabled(*settings))
        return false;
    const qor::xml::tree* account = settings->findAccount(accountId);
    if (!account)
        return false;
    bool changed = false;
    if (sent)
        changed = copyDelay(message, *account, "deleteAfterSent", "deleteAfterSentInSeconds");
    if (displayed)
        changed = copyDelay(message, *account, "deleteAfterDisplayed", "deleteAfterDisplayedInSeconds") || changed;
    return changed;
}

void finishDeleteRequest(EventHistory::Storage& storage, const EventHistory::EventPointer<Event>& request,
                         bool succeeded)
{
    if (!request)
        return;
    const qor::string id = qor::formatted("%{}", request->eventId());
    if (const EventHistory::StreamPointer stream = streamOf(*request);
        stream && stream->attributes.text("streamDeleteSending") == id) {
        if (succeeded) {
            deleteStreamEventsUpTo(storage, stream, request->timestamp, request->accountId);
        } else {
            stream->attributes.remove(view("streamDeleteSending"));
            stream->markModified();
        }
    }
    for (const EventHistory::EventQueryEntry& entry :
         queryMessagesByAttribute(storage, request->accountId, messageMark, id, 0, {})) {
        Event& message = *entry.event;
        if (succeeded) {
            message.deleteContent();
        } else {
            message.attributes.remove(view(messageMark));
            message.hidden = false;
            message.markModified();
        }
    }
    for (const EventHistory::EventQueryEntry& entry :
         queryMessagesByAttribute(storage, request->accountId, attachmentMark, id, 0, {}))
        settleAttachments(*entry.event, id, succeeded);
}

void storeAttachmentPreview(Event::Attachment& attachment, const qor::optional<qor::mime::content_type>& contentType,
                            view base64)
{
    qor::array<unsigned char> bytes;
    qor::base64::append_decoded(bytes, base64, qor::base64::standard_alphabet);
    qor::string extension;
    if (contentType && !extensionForContentType(*contentType, extension))
        extension.clear();
    const qor::string name = qor::formatted("%{}.%{}", qor::string("att_").append(makeUniqueId(10)), extension);
    const Attribute value{Attribute::attachmentFile | Attribute::placeholders, qor::string("%previews%/").append(name)};
    const qor::filesystem2::path path = Event::Attachment::pathFromValue(value);
    if (!path.empty()) {
        qor::filesystem2::create_parent_folders(path);
        // Written beside its final name and renamed into place, so a half-written picture is never shown.
        qor::filesystem2::file::save_atomically_unflushed(path.to_native(), bytes);
    }
    attachment.setAttribute("networkThumb", value);
}
} // namespace Softphone::Messaging

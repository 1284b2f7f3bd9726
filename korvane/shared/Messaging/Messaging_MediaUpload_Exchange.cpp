#include "Messaging/Messaging_MediaUpload_GenericHttpAgent.h"

#include "Account/Registrator_Account.h"
#include "EventHistory/EventHistory_Event.h"
#include "Messaging/Messaging_AttachmentStreams.h"
#include "core/qor_integer_text.h"
#include "files/qor_filesystem2_common.h"
#include "files/qor_filesystem2_platform.h"
#include "text/qor_json.h"
#include "text/qor_mime_content_type.h"
#include "text/qor_uri.h"

#include <utility>

namespace Softphone::Messaging::MediaUpload::Agents
{
namespace
{
using view = qor::array_const_ref<char>;
using Attachment = EventHistory::Event::Attachment;
using EventHistory::Attribute;
namespace file = qor::filesystem2::file;
namespace http = qor::network::http;

constexpr const char* responseCodeKey = "x-uploader-response-code";

// The file and stream chain of one upload's bytes, closed with the transfer.
struct UploadStreams final : TransferStreams
{
    AttachmentStreams::UploadChain chain;
};

bool startsWith(view text, char first) noexcept
{
    return !text.empty() && text[0] == first;
}

void storeResponseCode(Attachment& attachment, view code)
{
    attachment.setAttribute(responseCodeKey, Attribute{0, qor::string(code)});
}

// {"contentLength":<size>,"contentType":"<type>"}, members in key order.
http::request_body announcement(int64_t size, view contentType)
{
    qor::json::dict body;
    qor::json::value length;
    length.as_int64() = size;
    body.set("contentLength", std::move(length));
    body.set("contentType", qor::json::value(contentType));
    const qor::string text = qor::json::writer(body, {}).text();
    http::request_body out;
    out.buffer.append(
        qor::array_const_ref<unsigned char>(reinterpret_cast<const unsigned char*>(text.data()), text.size()));
    return out;
}
// The attachment of a transfer whose request was answered with a "2xx" status; null when the request ended in an
// error, the attachment is gone, or another status came, which is stored (and a refused target forgotten, so that
// the next attempt asks for a new one, when `forgetRefused`).
Attachment* answered(TransferQueue::Active& active, bool forgetRefused)
{
    const TransferClient& client = *active.client;
    Attachment* attachment = active.event->findAttachment(active.attachmentId);
    if (client.failed() || !attachment)
        return nullptr;
    if (startsWith(client.statusCode(), '2'))
        return attachment;
    storeResponseCode(*attachment, client.statusCode());
    if (forgetRefused && startsWith(client.statusCode(), '4'))
        attachment->setContentUrl({});
    active.event->markModified();
    return nullptr;
}
} // namespace

http::client_options GenericHttpAgent::requestOptions() const
{
    http::client_options options = transferClientOptions(transferUserAgent(mAccount.get()));
    options.user_name = mAccount->genericMediaUploader.authUsername;
    options.password = mAccount->genericMediaUploader.authPassword;
    options.expect_continue = false;
    return options;
}

bool GenericHttpAgent::startUpload(int32_t transferId, TransferClient& client, Attachment& attachment)
{
    storeResponseCode(attachment, {});
    const qor::optional<qor::mime::content_type> type = attachment.getContentType();
    const qor::optional<qor::filesystem2::path> path = attachment.getPath();
    if (!type || !path || path->empty())
        return false;
    qor::string contentType;
    type->format(contentType);
    const qor::string native = path->to_native();
    http::client_options options = requestOptions();
    http::headers fields;
    fields.set("Content-Type", contentType);
    const qor::string target = attachment.getContentUrl();
    if (target.empty()) {
        const file::size_result size = file::size_of(native);
        if (size.code != file::size_result::success)
            return false;
        fields.set("Content-Type", "application/json");
        client.reconfigure(options);
        return client.start("POST", mAccount->genericMediaUploader.url, std::move(fields),
                            announcement(size.size, contentType), {},
                            [this, transferId] { uploadTargetReceived(transferId); });
    }
    file::open_result::value opened = file::open_result::success;
    // Others may read the file meanwhile: the same file can go up for two attachments at once.
    qor::auto_generic_handle handle =
        file::open(native, file::mode::open_existing | file::mode::read | file::mode::share_read, &opened);
    if (!handle)
        return false;
    qor::auto_ptr<UploadStreams> streams(new UploadStreams);
    if (!AttachmentStreams::makeUploadChain(streams->chain, attachment,
                                            qor::deserializer2::make<file::deserializer_>(std::move(handle))))
        return false;
    // The length of the file as opened, which is what the body holds.
    const int64_t length = streams->chain.length;
    fields.set("Content-Length", qor::to_string(length));
    TransferQueue::Active* active = mQueue.findActive(transferId);
    const HistoryEventPointer event = active->event;
    const uint32_t attachmentId = uint32_t(attachment.id);
    options.request_options.callbacks.upload_progress = [this, event, attachmentId, length](int64_t sent, int64_t) {
        const qor::callback<void(const EventHistory::Event::AttachmentProgressInfo&)> progress = onProgress;
        if (progress)
            progress({event, attachmentId, sent, length});
    };
    http::request_body body;
    body.source =
        qor::auto_ptr<qor::deserializer>(new qor::deserializer2::model_ref<qor::deserializer2>(streams->chain.body));
    body.source_length = length;
    client.reconfigure(options);
    active->streams = std::move(streams);
    return client.start("PUT", target, std::move(fields), std::move(body), {},
                        [this, transferId] { uploadCompleted(transferId); });
}

void GenericHttpAgent::uploadTargetReceived(int32_t transferId)
{
    TransferQueue::Active* active = mQueue.findActive(transferId);
    if (!active)
        return;
    Attachment* attachment = answered(*active, false);
    if (!attachment)
        return failUpload(transferId);
    const qor::array_const_ref<unsigned char> bytes = active->client->responseBody();
    qor::json::value answer;
    if (!answer.parse(view(reinterpret_cast<const char*>(bytes.data()), bytes.size())))
        return failUpload(transferId);
    qor::string url(answer.get_dict().get("url").get_string());
    if (url.empty())
        return failUpload(transferId);
    qor::uri::resolve_text(url, mAccount->genericMediaUploader.url);
    attachment->setContentUrl(url);
    active->event->markModified();
    mQueue.requeue(transferId);
    continueUploading();
}

void GenericHttpAgent::uploadCompleted(int32_t transferId)
{
    TransferQueue::Active* active = mQueue.findActive(transferId);
    if (!active)
        return;
    Attachment* attachment = answered(*active, true);
    if (!attachment)
        return failUpload(transferId);
    UploadStreams& streams = static_cast<UploadStreams&>(*active->streams);
    AttachmentStreams::storeChecksum(*attachment, streams.chain.hashing->checksum());
    // Closes the file.
    active->streams.reset();
    uploadSucceeded(transferId);
}
} // namespace Softphone::Messaging::MediaUpload::Agents

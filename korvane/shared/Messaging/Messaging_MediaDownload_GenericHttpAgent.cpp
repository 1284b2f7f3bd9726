#include "Messaging/Messaging_MediaDownload_GenericHttpAgent.h"

#include "Account/Registrator_Account.h"
#include "EventHistory/EventHistory_Event.h"
#include "Messaging/Messaging_AttachmentStreams.h"
#include "Messaging/Messaging_GatheringSerializer.h"
#include "Services/Services_MimeTypes.h"
#include "Softphone/Softphone_Engine.h"
#include "Softphone/Softphone_Folders.h"
#include "Softphone/Softphone_PathTemplate.h"
#include "Softphone/Softphone_UniqueId.h"
#include "core/qor_convert_platform.h"
#include "files/qor_file_write_back.h"
#include "files/qor_filesystem2_common.h"
#include "files/qor_filesystem2_platform.h"
#include "text/qor_mime_content_type.h"

#include <cstring>
#include <utility>

namespace Softphone::Messaging::MediaDownload
{
namespace
{
using view = qor::array_const_ref<char>;
using Attachment = EventHistory::Event::Attachment;
using EventHistory::Attribute;
namespace file = qor::filesystem2::file;

constexpr const char* contentPathKey = "contentPath";
// A placed file: counted by the history and kept as a template of the attachments folder.
constexpr int32_t countedPathTemplate = Attribute::attachmentFile | Attribute::placeholders;
constexpr const char* responseCodeKey = "x-downloader-response-code";

// The file and stream chain of one download.
// The client hands the body on in blocks of up to 256 KiB: they reach the file gathered into larger ones, which the
// kernel takes into its page cache more cheaply, and each gathered block starts on its way to the disk at once, so
// that the flush before the move finds little left to wait for.
struct DownloadStreams final : TransferStreams
{
    qor::auto_ptr<GatheringSerializer> file;
    AttachmentStreams::DownloadChain chain;
};

// The index just past the last separator of a name ("/" or "\\"), so that only its last component is read.
int32_t lastComponentStart(view name) noexcept
{
    for (int32_t i = name.size(); i > 0; --i) {
        if (name[i - 1] == '/' || name[i - 1] == '\\')
            return i;
    }
    return 0;
}

// The index of a component's last dot; its length when it has none, and for "." and "..".
int32_t lastDot(view component) noexcept
{
    if (component == view(".") || component == view(".."))
        return component.size();
    for (int32_t i = component.size(); i > 0; --i) {
        if (component[i - 1] == '.')
            return i - 1;
    }
    return component.size();
}

// What follows the last dot of the name's last component; empty without one.
qor::string extensionOf(view name)
{
    const view component = name.slice(lastComponentStart(name));
    const int32_t dot = lastDot(component);
    return dot < component.size() ? qor::string(component.slice(dot + 1)) : qor::string();
}

bool extensionFor(const qor::optional<qor::mime::content_type>& type, qor::string& out)
{
    return type && Softphone::extensionForContentType(*type, out) && !out.empty();
}

// RFC 6838's restricted-name: a letter or digit, then letters, digits and "!#$&-^_.+", up to 127 characters.
bool isRestrictedName(view text) noexcept
{
    const auto alphanumeric = [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    };
    if (text.empty() || text.size() > 127 || !alphanumeric(text[0]))
        return false;
    for (const char c : text) {
        if (!alphanumeric(c) && (c == '\0' || !std::strchr("!#$&-^_.+", c)))
            return false;
    }
    return true;
}

// The start of a final template: the attachments folder for the content type. A sender's content type enters the
// template only as a plain type/subtype, so that none of its characters can change what the template names.
qor::string folderTemplate(const Attachment& attachment)
{
    const qor::optional<qor::mime::content_type> type = attachment.getContentType();
    if (!type || !isRestrictedName(type->type) || !isRestrictedName(type->subtype))
        return qor::string("%downloads%");
    qor::string out("%downloads(");
    out.append(type->type).push_back('/');
    out.append(type->subtype).append(view(")%"));
    return out;
}

bool isOwnFolderName(view component) noexcept
{
    return component == view(".") || component == view("..");
}

// A fresh file in the engine's temporary folder, named by ten random characters and the attachment's extension,
// stored as the attachment's "contentPath"; false without an engine.
bool makeTemporaryPath(Attachment& attachment)
{
    const Engine* engine = Engine::current();
    const qor::filesystem2::path folder = engine ? Folders::temp(engine->getApplicationId()) : qor::filesystem2::path();
    if (folder.empty())
        return false;
    qor::string name;
    qor::convert::append_utf16_as_utf8(name, makeRandomFileName());
    qor::string extension;
    if (!extensionFor(attachment.getContentType(), extension))
        extension = extensionOf(attachment.getOriginalFilename());
    // A sender's long extension is cut so that the name stays one the file system takes.
    if (!extension.empty()) {
        const int32_t kept = qor::filesystem2::fit_name({}, name.size(), extension).extension;
        name.push_back('.').append(view(extension).slice(0, kept));
    }
    qor::string folderText;
    folder.format_utf8(folderText, folder.components.size());
    qor::string stored;
    appendTemplateLiteral(stored, folderText).push_back('/');
    appendTemplateLiteral(stored, name);
    attachment.setAttribute(contentPathKey, Attribute{countedPathTemplate, std::move(stored)});
    attachment.markSizeStale();
    return true;
}

// Opened for writing, truncated: a download shorter than an earlier one into the same file leaves none of its tail.
qor::auto_generic_handle openForWriting(const Attachment& attachment)
{
    const qor::optional<qor::filesystem2::path> path = attachment.getPath();
    if (!path || path->empty())
        return {};
    file::open_result::value opened = file::open_result::success;
    return file::open(path->to_native(), file::mode::create_always | file::mode::write, &opened);
}

// Whether the attachment's file lies in the engine's temporary folder, where an earlier download left it.
bool isTemporaryFile(const Attachment& attachment)
{
    const Engine* engine = Engine::current();
    const qor::optional<qor::filesystem2::path> path = attachment.getPath();
    if (!engine || !path || path->components.empty())
        return false;
    const qor::filesystem2::path folder = Folders::temp(engine->getApplicationId());
    qor::string parent;
    qor::string temporary;
    path->format_utf8(parent, path->components.size() - 1);
    folder.format_utf8(temporary, folder.components.size());
    return !folder.empty() && parent == temporary;
}

// The attachment's earlier temporary file first, then once a fresh one. A file placed already, or one of the
// user's, is never written over: a download queued twice fetches into a new file.
qor::auto_generic_handle openLocalFile(Attachment& attachment)
{
    if (isTemporaryFile(attachment)) {
        qor::auto_generic_handle handle = openForWriting(attachment);
        if (handle)
            return handle;
    }
    return makeTemporaryPath(attachment) ? openForWriting(attachment) : qor::auto_generic_handle();
}

// The file's bytes on the disk before its name moves, so that after a power loss the attachments folder holds
// whole files only.
bool flushFile(const qor::string& native) noexcept
{
    try {
        const qor::auto_generic_handle handle = file::open(native, file::mode::open_existing | file::mode::read);
        if (!handle)
            return false;
        file::flush(handle.get());
        return true;
    } catch (...) {
        return false;
    }
}

// The name the sender meant: "originalFilename", the answer's Content-Disposition "filename" (kept as
// "originalFilename"), else the temporary file's own name with an extension for the answer's Content-Type.
qor::string chooseName(Attachment& attachment, const TransferClient& client, view temporaryName)
{
    const EventHistory::AttributeMap::entry* original = attachment.attributes.find_entry(view("originalFilename"));
    if (original && !original->value.value.empty())
        return original->value.value;
    if (!original) {
        qor::mime::content_disposition disposition;
        const qor::string* header = client.responseHeader("Content-Disposition");
        if (header && disposition.parse(*header)) {
            const int32_t index = disposition.parameters.index_of_nocase("filename");
            if (index < disposition.parameters.size() && !disposition.parameters.at(index).value.empty()) {
                const qor::string name(disposition.parameters.at(index).value);
                attachment.setOriginalFilename(name);
                return name;
            }
        }
    }
    const int32_t dot = lastDot(temporaryName);
    if (dot < temporaryName.size())
        return qor::string(temporaryName);
    qor::string extension;
    qor::mime::content_type answered;
    const qor::string* header = client.responseHeader("Content-Type");
    if (header && answered.parse(*header) && extensionFor(answered, extension)) {
        qor::string out(temporaryName);
        out.push_back('.').append(extension);
        return out;
    }
    return qor::string(temporaryName);
}

qor::auto_ptr<Agent> createDownloadAgent(const Registrator::Account& account)
{
    return qor::auto_ptr<Agent>(new Agents::GenericHttpAgent(account));
}
} // namespace

Registry& registry()
{
    static Registry entries{&Agents::GenericHttpAgent::registration()};
    return entries;
}

namespace Agents
{
GenericHttpAgent::GenericHttpAgent(const Registrator::Account& account)
{
    updateAccount(account);
}

GenericHttpAgent::~GenericHttpAgent()
{
    // Requests in progress are abandoned without reports; handles outliving the agent lose their link.
    for (auto& transfer : mTransfers)
        transfer.value->agent = nullptr;
}

const Registry::Registration& GenericHttpAgent::registration()
{
    static const Registry::Registration entry{100, nullptr, &createDownloadAgent};
    return entry;
}

qor::auto_ptr<TransferClient> GenericHttpAgent::createClient()
{
    Engine* engine = Engine::current();
    return engine ? makeHttpTransferClient(engine->getAgentContext()) : qor::auto_ptr<TransferClient>();
}

qor::auto_ptr<DownloadHandle> GenericHttpAgent::download(const HistoryEventPointer& event, uint32_t attachmentId,
                                                         Completion completion)
{
    checkThread("Softphone::Messaging::MediaDownload::GenericHttpAgent::download");
    // Only an active download of the same attachment declines; one merely queued is queued again.
    if (!event || mQueue.isActive(attachmentId))
        return {};
    Attachment* attachment = event->findAttachment(attachmentId);
    if (!attachment || attachment->status == Attachment::downloaded)
        return {};
    qor::shared_ptr<DownloadTransfer> transfer(
        new DownloadTransfer{this, nextDownloadTransferId(), std::move(completion)});
    const int32_t transferId = transfer->transferId;
    mTransfers.set(transferId, transfer);
    qor::auto_ptr<DownloadHandle> handle(new DownloadHandle(std::move(transfer)));
    mQueue.enqueue({event, attachmentId, transferId});
    if (attachment->status != Attachment::queuedForDownload) {
        attachment->setStatus(Attachment::queuedForDownload);
        event->markModified();
    }
    continueDownloading();
    return handle;
}

void GenericHttpAgent::continueDownloading()
{
    const qor::callback<qor::auto_ptr<TransferClient>()> create([this] { return createClient(); });
    while (const int32_t transferId = mQueue.startNext(create))
        startTransfer(transferId);
}

void GenericHttpAgent::startTransfer(int32_t transferId)
{
    TransferQueue::Active* active = mQueue.findActive(transferId);
    const HistoryEventPointer event = active->event;
    const uint32_t attachmentId = active->attachmentId;
    Attachment* attachment = event->findAttachment(attachmentId);
    if (!attachment) {
        reportDownloadStatus(event, attachmentId, false, transferId);
        mQueue.release(transferId);
        return;
    }
    // An attachment without a URL fails at once, before any file is made for it.
    const qor::string url = attachment->getContentUrl();
    qor::auto_generic_handle handle = url.empty() ? qor::auto_generic_handle() : openLocalFile(*attachment);
    bool started = false;
    if (handle) {
        qor::auto_ptr<DownloadStreams> streams(new DownloadStreams);
        streams->file = qor::auto_ptr<GatheringSerializer>(
            new GatheringSerializer(qor::serializer2::make<file::written_back_serializer>(std::move(handle))));
        streams->chain = AttachmentStreams::makeDownloadChain(*attachment, qor::serializer2::make_ref(*streams->file));
        qor::network::http::client_options options = transferClientOptions(transferUserAgent(mAccount.get()));
        options.request_options.callbacks.download_progress = [this, event, attachmentId](int64_t received,
                                                                                          int64_t total) {
            const qor::callback<void(const EventHistory::Event::AttachmentProgressInfo&)> progress = onProgress;
            if (progress)
                progress({event, attachmentId, received, total});
        };
        qor::network::http::response_body response;
        response.sink =
            qor::auto_ptr<qor::serializer>(new qor::serializer2::model_ref<qor::serializer2>(streams->chain.body));
        active->client->reconfigure(options);
        active->streams = std::move(streams);
        started = active->client->start("GET", url, {}, {}, std::move(response),
                                        [this, transferId] { downloadCompleted(transferId); });
    }
    if (started) {
        attachment->setStatus(Attachment::downloading);
        event->markModified();
        return;
    }
    attachment->setStatus(Attachment::downloadFailed);
    event->markModified();
    reportDownloadStatus(event, attachmentId, false, transferId);
    mQueue.release(transferId);
}

void GenericHttpAgent::downloadCompleted(int32_t transferId)
{
    TransferQueue::Active* active = mQueue.findActive(transferId);
    if (!active)
        return;
    const HistoryEventPointer event = active->event;
    const TransferClient& client = *active->client;
    Attachment* attachment = event->findAttachment(active->attachmentId);
    if (client.failed() || client.statusCode().empty() || client.statusCode()[0] != '2' || !attachment)
        return failDownload(transferId);
    DownloadStreams& streams = static_cast<DownloadStreams&>(*active->streams);
    // The client hands only a 200's body to the sink; another answer of the family kept its body in memory.
    if (client.statusCode() != view("200") && !client.responseBody().empty())
        streams.chain.body.write(client.responseBody());
    if (!streams.file->flush())
        return failDownload(transferId);
    if (!AttachmentStreams::checksumMatches(*attachment, streams.chain.hashing->checksum())) {
        attachment->setAttribute(responseCodeKey, Attribute{0, qor::string("600")});
        return failDownload(transferId);
    }
    // Closes the file.
    active->streams.reset();
    if (!placeFile(*attachment, client))
        return failDownload(transferId);
    attachment->setStatus(Attachment::downloaded);
    event->markModified();
    reportDownloadStatus(event, uint32_t(attachment->id), true, transferId);
    mQueue.release(transferId);
    continueDownloading();
}

bool GenericHttpAgent::placeFile(Attachment& attachment, const TransferClient& client)
{
    const qor::optional<qor::filesystem2::path> temporary = attachment.getPath();
    if (!temporary || temporary->components.empty())
        return false;
    qor::string temporaryName;
    qor::filesystem2::path::append_piece(temporaryName, temporary->components.back());
    const qor::string chosen = chooseName(attachment, client, temporaryName);
    // Only the last component of the name, whatever separators it holds: the file stays in the folder.
    const view component = view(chosen).slice(lastComponentStart(chosen));
    const int32_t dot = lastDot(component);
    qor::string extension;
    if (!extensionFor(attachment.getContentType(), extension))
        extension = dot < component.size() ? qor::string(component.slice(dot + 1)) : qor::string();
    const view stem = component.slice(0, dot);
    const qor::string folder = folderTemplate(attachment);
    const qor::string source = temporary->to_native();
    if (!flushFile(source))
        return false;
    for (int64_t i = 0;; ++i) {
        const qor::string number = i > 0 ? qor::formatted("-(%{})", i) : qor::string();
        // A sender's name of any length still makes one file name: the stem gives way first, then the extension.
        const qor::filesystem2::fitted_name fitted = qor::filesystem2::fit_name(stem, number.size(), extension);
        qor::string name(folder);
        appendTemplateLiteral(name.push_back('/'), stem.slice(0, fitted.stem)).append(number);
        if (!extension.empty())
            appendTemplateLiteral(name.push_back('.'), view(extension).slice(0, fitted.extension));
        qor::string expanded;
        if (!expandPathTemplate(name, expanded))
            return false;
        qor::filesystem2::path target;
        target.parse_utf8(expanded);
        qor::string last;
        if (!target.components.empty())
            qor::filesystem2::path::append_piece(last, target.components.back());
        // "." and ".." name folders that are there already.
        if (isOwnFolderName(last))
            continue;
        qor::filesystem2::create_parent_folders(target);
        qor::filesystem2::transfer_result::value moved = qor::filesystem2::transfer_result::success;
        qor::filesystem2::move(source, target.to_native(), 0, &moved);
        if (moved == qor::filesystem2::transfer_result::already_exists)
            continue;
        if (moved != qor::filesystem2::transfer_result::success)
            return false;
        attachment.setAttribute(contentPathKey, Attribute{countedPathTemplate, std::move(name)});
        attachment.markSizeStale();
        return true;
    }
}

void GenericHttpAgent::failDownload(int32_t transferId)
{
    TransferQueue::Active* active = mQueue.findActive(transferId);
    if (!active)
        return;
    const HistoryEventPointer event = active->event;
    const uint32_t attachmentId = active->attachmentId;
    if (Attachment* attachment = event->findAttachment(attachmentId);
        attachment && attachment->status != Attachment::downloadFailed) {
        attachment->setStatus(Attachment::downloadFailed);
        event->markModified();
    }
    reportDownloadStatus(event, attachmentId, false, transferId);
    mQueue.release(transferId);
    continueDownloading();
}

void GenericHttpAgent::cancel(int32_t transferId)
{
    checkThread("Softphone::Messaging::MediaDownload::GenericHttpAgent::cancel");
    mQueue.cancel(transferId, Attachment::downloading, Attachment::queuedForDownload, cancelReport());
    continueDownloading();
}

void GenericHttpAgent::cancel(const HistoryEventPointer& event, uint32_t attachmentId)
{
    checkThread("Softphone::Messaging::MediaDownload::GenericHttpAgent::cancel");
    if (!event)
        return;
    mQueue.cancel(*event, attachmentId, Attachment::downloading, Attachment::queuedForDownload, cancelReport());
    continueDownloading();
}

qor::callback<void(const TransferQueue::Queued&)> GenericHttpAgent::cancelReport()
{
    return [this](const TransferQueue::Queued& transfer) {
        reportDownloadStatus(transfer.event, transfer.attachmentId, false, transfer.transferId);
    };
}

void GenericHttpAgent::reportDownloadStatus(const HistoryEventPointer& event, uint32_t attachmentId, bool success,
                                            int32_t transferId)
{
    qor::shared_ptr<DownloadTransfer> transfer;
    if (auto* found = mTransfers.find_entry(transferId)) {
        transfer = found->value;
        mTransfers.remove(transferId);
        transfer->agent = nullptr;
    }
    if (success) {
        const qor::callback<void(const EventHistory::Event::AttachmentInfo&)> finished = onFinished;
        if (finished)
            finished({event, attachmentId});
    }
    if (transfer && transfer->statusCallback) {
        const Completion completion = std::move(transfer->statusCallback);
        transfer->statusCallback = {};
        completion({event, attachmentId, success});
    }
}
} // namespace Agents
} // namespace Softphone::Messaging::MediaDownload

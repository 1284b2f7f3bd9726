// The save dialog of attachments and downloads, and the attachments' texts.
#pragma once

#include "EventHistory/EventHistory_Event.h"
#include "EventHistory/EventHistory_EventPointer.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>

class QWidget;

namespace AttachmentUtils
{
// What the dialog asks: the proposed path, the title and the content type (empty: every file type).
using SaveFilePathAsker =
    std::function<QString(QWidget* parent, const QString& proposed, const QString& title, const QString& contentType)>;

// The path the user chose to save to; empty when the dialog was cancelled. The dialog offers the file filter of the
// content type (`saveFileFilter`) and proposes a bare file name in the user's download folder. Main thread.
QString askSaveFilePath(QWidget* parent, const QString& proposed, const QString& title, const QString& contentType);
// The translated name filter of the save dialog by the top-level type: audio, video, text, image, else every file.
QString saveFileFilter(const QString& contentType);
// Puts a test's answer in place of the dialog; none restores the dialog.
void setSaveFilePathAsker(SaveFilePathAsker asker);
// The attachment in one word for a notification, by its content type: the translation of "image", "audio",
// "video_attachment" or, for any other type or none, "file".
QString attachmentSummaryText(const Softphone::EventHistory::Event::Attachment& attachment);

// The native path of "contentPath"; empty when the attachment has none.
QString contentPath(const Softphone::EventHistory::Event::Attachment& attachment);
// The native path of the best preview: "localThumb", else "networkThumb", else "contentPath"; empty when none.
QString thumbnailPath(const Softphone::EventHistory::Event::Attachment& attachment);
// The preferred suffix, lower-cased, of the MIME type of the "contentPath" file; empty without one.
QString attachmentSuffix(const Softphone::EventHistory::Event::Attachment& attachment);
// 0 without a file, 4 for audio by the stored content type, else by the suffix: 3 for "hei…", 2 for a video or "mp3",
// 1 for a picture, 3 for anything else.
int attachmentKind(const Softphone::EventHistory::Event::Attachment& attachment);
// The embedded document-type picture of the suffix, in capitals; the unknown document's when there is none.
QString documentTypeIcon(const QString& suffix);
// The picture that stands for the attachment: the video, MP3 or Ogg picture for sound and video, the preview of a
// picture that has one, else the document-type picture of its suffix.
QString attachmentIcon(const Softphone::EventHistory::Event::Attachment& attachment);
// The attachment of the event gets its previews, each a file "att_" plus a unique id under
// "%data%/Attachments/Previews", and the event is stored. A received one without "localThumb": a picture its
// "contentPath" file scaled to fit 36 by 36 as "networkThumb" and 360 by 360 as "localThumb", any other file the same
// from its `previewForUrl` or its type's icon. One not received and without previews: one 360 preview as
// "networkThumb". Main thread.
void makeAttachmentPreviews(const Softphone::EventHistory::EventPointer<Softphone::EventHistory::Event>& event,
                            uint32_t attachmentId);
// The size of the "contentPath" file: whole mebibytes and "MB" from 1048576 bytes on, else whole kibibytes and
// "kB" (a missing file counts as 0); empty without a path.
QString attachmentSizeText(const Softphone::EventHistory::Event::Attachment& attachment);
// Copies the file beside the target under a temporary name and renames it over the target, so that a file the user
// chose to replace is replaced and a failed copy leaves it whole. False when the copy did not land.
bool copyReplacing(const QString& source, const QString& target);
} // namespace AttachmentUtils

namespace AttachmentUtils
{
// What the user may attach and how it is stored, after the active account's "allowedAttachments",
// "vorivMaxImageSizeInKilobytes" and "vorivImageResolution" (the last two else the preferences of the same names).
// Files go to "%data%/Attachments" and previews to "%data%/Attachments/Previews"; paths come back as stored values
// with their "%data%" placeholder. Main thread; nothing reports an error beyond its result.

// The top-level part of the URL's MIME type, "application" and "text" read as "document".
QString attachmentClass(const QUrl& url);
// True when "allowedAttachments" is empty or names the URL's class, letter case ignored.
bool isAttachmentAllowed(const QUrl& url);
// The attach dialog's translated name filters for "allowedAttachments".
QStringList attachmentFileFilters();
// The size limit in kilobytes of 1024 bytes; 0 for none.
double maxImageSizeInKilobytes();
// False when a valid URL that is no picture names a file over the limit; true without a limit.
bool checkAttachmentSizes(const QList<QUrl>& urls);
// Creates the attachments folder and its previews folder when they are missing.
void ensureAttachmentFolders();
// A copy of the URL's file as a unique name with the file's complete suffix; an empty value, and no file, when the
// copy did not go through.
Softphone::EventHistory::Attribute copyAttachment(const QUrl& url);
// The bytes as a new ".jpg" file; an empty value, and no file, when they could not all be written.
Softphone::EventHistory::Attribute storeJpeg(const QByteArray& bytes);
// The picture as it is sent: copied as it is when within the limit (or with neither a limit nor a resolution), else
// scaled down to the resolution and re-encoded as JPEG until it fits; an empty value when the file could not be
// written.
Softphone::EventHistory::Attribute prepareImageAttachment(const QUrl& url);
// The picture scaled to fit 36 pixels (kind 1, "networkThumb") or 360 pixels (kind 2 "localThumb", kind 3
// "networkThumb") as a new preview named on the attachment; kind 0 does nothing.
void makeImagePreview(const QString& imagePath, Softphone::EventHistory::Event::Attachment& attachment, int kind);
} // namespace AttachmentUtils

namespace AttachmentUtils
{
// What the attach dialog asks: the parent, the caption, the starting folder and the name filters.
using AttachmentFilesAsker = std::function<QList<QUrl>(QWidget* parent, const QString& caption, const QString& folder,
                                                       const QStringList& filters)>;

// The active account's "allowedAttachments" as it stands; empty allows every kind.
QString allowedAttachments();
// The existing files the user chose in the non-native attach dialog, several at a time; empty when cancelled.
QList<QUrl> askAttachmentFiles(QWidget* parent, const QString& caption, const QString& folder,
                               const QStringList& filters);
// Puts a test's answer in place of the attach dialog; none restores the dialog.
void setAttachmentFilesAsker(AttachmentFilesAsker asker);
} // namespace AttachmentUtils

namespace AttachmentUtils
{
// The document-type picture of the MIME type's subtype ("application/pdf" the PDF one), else the unknown document's.
QString contentTypeIcon(const QString& mimeType);
// A new 360-pixel preview of the URL's picture, its native path; empty when the file is no picture.
QString imagePreviewForUrl(const QUrl& url);
// What stands for the URL's file: the video picture for a video, a new preview for a picture, else the
// document-type picture of its type's suffix.
QString previewForUrl(const QUrl& url);
// Sees the quality of every JPEG encoding that `prepareImageAttachment` makes (-1 for the default); none for none.
void setJpegQualityObserver(std::function<void(int)> observer);
} // namespace AttachmentUtils

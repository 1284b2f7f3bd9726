// The save dialog of attachments and downloads, and the attachments' texts.
#pragma once

#include "EventHistory/EventHistory_Event.h"
#include "EventHistory/EventHistory_EventPointer.h"

#include <QString>

#include <functional>

class QWidget;

namespace AttachmentUtils
{
// What the dialog asks: the proposed path, the title and the content type (empty: every file type).
using SaveFilePathAsker =
    std::function<QString(QWidget* parent, const QString& proposed, const QString& title, const QString& contentType)>;

// The path the user chose to save to; empty when the dialog was cancelled. Main thread.
QString askSaveFilePath(QWidget* parent, const QString& proposed, const QString& title, const QString& contentType);
// Puts a test's answer in place of the dialog; none restores the dialog.
void setSaveFilePathAsker(SaveFilePathAsker asker);
// The attachment in one word for a notification, by its content type: the translation of "image", "audio",
// "video_attachment" or, for any other type or none, "file".
QString attachmentSummaryText(const Softphone::EventHistory::Event::Attachment& attachment);
// A received picture of the event without its previews gets them: its "contentPath" file scaled to fit 36 by 36 as
// "networkThumb" and 360 by 360 as "localThumb", each a file "att_" plus a unique id under
// "%data%/Attachments/Previews"; the event is then stored. Any other attachment stays as it is. Main thread.
void makeAttachmentPreviews(const Softphone::EventHistory::EventPointer<Softphone::EventHistory::Event>& event,
                            uint32_t attachmentId);
} // namespace AttachmentUtils

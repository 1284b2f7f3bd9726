// The save dialog of attachments and downloads, and the attachments' texts.
#pragma once

#include "EventHistory/EventHistory_Event.h"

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
} // namespace AttachmentUtils

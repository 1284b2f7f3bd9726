#include "Utils/AttachmentUtils.h"

#include "Utils/GuiTranslate.h"

#include <QFileDialog>

#include <utility>

namespace
{
AttachmentUtils::SaveFilePathAsker& asker()
{
    static AttachmentUtils::SaveFilePathAsker installed;
    return installed;
}
} // namespace

QString AttachmentUtils::askSaveFilePath(QWidget* parent, const QString& proposed, const QString& title,
                                         const QString& contentType)
{
    if (asker())
        return asker()(parent, proposed, title, contentType);
    return QFileDialog::getSaveFileName(parent, title, proposed, contentType);
}

void AttachmentUtils::setSaveFilePathAsker(SaveFilePathAsker replacement)
{
    asker() = std::move(replacement);
}

QString AttachmentUtils::attachmentSummaryText(const Softphone::EventHistory::Event::Attachment& attachment)
{
    const qor::optional<qor::mime::content_type> type = attachment.getContentType();
    if (type && type->is_image())
        return GuiTranslate::translate("image");
    if (type && type->is_audio())
        return GuiTranslate::translate("audio");
    if (type && type->is_video())
        return GuiTranslate::translate("video_attachment");
    return GuiTranslate::translate("file");
}

/*
 * Fills the tile once, in the constructor: a "localThumb" entry leads to the attachment's own
 * picture or icon, its absence to the unknown-document picture. Later changes to the attachment do
 * not reach the tile. The id copied at construction is what the delete click sends out, and the
 * tile does not remove itself.
 */
#include "Conversations/AttachmentThumbnailWidget.h"

#include "Theme/Resources.h"
#include "Utils/AttachmentUtils.h"
#include "Utils/WidgetUtils.h"

#include "ui_AttachmentThumbnailWidget.h"

#include <QPixmap>

namespace
{
const char* const unknownDocument = ":/Images/Resources/Images/Attachments/DocumentTypes/UNKNOWN_Document.png";
const char* const deleteAttachment = ":/Images/Resources/Images/Attachments/deleteAttachment.svg";
} // namespace

AttachmentThumbnailWidget::AttachmentThumbnailWidget(const Softphone::EventHistory::Event::Attachment& attachment,
                                                     QWidget* parent)
    : QWidget(parent), ui(std::make_unique<Ui::AttachmentThumbnailWidget>()), attachmentId(attachment.id)
{
    ui->setupUi(this);
    // The conversation style sheet gives it its background.
    setAttribute(Qt::WA_StyledBackground);
    if (attachment.attributes.find_entry(qor::array_const_ref<char>("localThumb"))) {
        const QString picture = AttachmentUtils::attachmentIcon(attachment);
        if (Resources::isResourcePath(picture)) {
            WidgetUtils::applyLabelImageStyle(ui->thumbnailImage, picture, QString(), QString());
        } else {
            // A picture that cannot be read leaves the label empty.
            const QPixmap loaded(picture);
            // Two steps keep large pictures cheap: a fast cut to 360 by 360, then a smooth one to
            // the label's size. A 4000 by 3000 photo becomes 360 by 270 first; a 72 by 72 label
            // would then get 72 by 54.
            ui->thumbnailImage->setPixmap(
                loaded.isNull()
                    ? QPixmap()
                    : loaded.scaled(360, 360, Qt::KeepAspectRatio, Qt::FastTransformation)
                          .scaled(ui->thumbnailImage->size(), Qt::KeepAspectRatio, Qt::SmoothTransformation));
        }
    } else {
        WidgetUtils::applyLabelImageStyle(ui->thumbnailImage, QLatin1String(unknownDocument), QString(), QString());
    }
    WidgetUtils::applyButtonImageStyle(ui->deleteThumbnailButton, QLatin1String(deleteAttachment), QString(), QString(),
                                       QString());
}

AttachmentThumbnailWidget::~AttachmentThumbnailWidget() = default;

void AttachmentThumbnailWidget::on_deleteThumbnailButton_clicked()
{
    emit onDeleteAttachmentClicked(this, attachmentId);
}

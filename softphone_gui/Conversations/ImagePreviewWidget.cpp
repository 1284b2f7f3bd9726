#include "Conversations/ImagePreviewWidget.h"

#include "Conversations/StreamEvent.h"
#include "Conversations/StreamEventsModel.h"
#include "Utils/AttachmentUtils.h"

#include "ui_ImagePreviewWidget.h"

#include <QImageReader>
#include <QShowEvent>

ImagePreviewWidget::ImagePreviewWidget(QWidget* parent)
    : QWidget(parent), ui(std::make_unique<Ui::ImagePreviewWidget>())
{
    ui->setupUi(this);
}

ImagePreviewWidget::~ImagePreviewWidget() = default;

void ImagePreviewWidget::setAttachment(const StreamEventsRowInfo& rowInfo, const StreamEvent& streamEvent)
{
    if (!streamEvent.event)
        return;
    const Softphone::EventHistory::Event::Attachment* attachment =
        streamEvent.event->findAttachment(rowInfo.attachmentId);
    if (!attachment || !attachment->attributes.find_entry(qor::array_const_ref<char>("contentPath")))
        return;
    // The reader guesses the format from the content and turns the picture upright by its orientation tag; it
    // refuses pictures beyond its allocation limit rather than decoding them.
    QImageReader reader(AttachmentUtils::contentPath(*attachment));
    reader.setAutoTransform(true);
    picture = QPixmap::fromImage(reader.read());
}

void ImagePreviewWidget::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (picture.isNull())
        return;
    ui->imagePreview->setPixmap(picture.scaled(ui->imagePreview->width(), ui->imagePreview->height(),
                                               Qt::KeepAspectRatio, Qt::SmoothTransformation));
}

// The composer's tile of one attachment of the message being written.
#pragma once

#include <QWidget>

#ifndef Q_MOC_RUN
#include "EventHistory/EventHistory_Event.h"
#endif

#include <cstdint>
#include <memory>

namespace Ui
{
class AttachmentThumbnailWidget;
}

// An 80 by 100 tile with the attachment's picture (its preview, or the picture of its document type) and a delete
// button that asks for the attachment's removal. Main thread; owned by the composer's attachment strip.
class AttachmentThumbnailWidget : public QWidget
{
    Q_OBJECT

public:
    AttachmentThumbnailWidget(const Softphone::EventHistory::Event::Attachment& attachment, QWidget* parent = nullptr);
    ~AttachmentThumbnailWidget() override;

signals:
    void onDeleteAttachmentClicked(AttachmentThumbnailWidget* attachmentThumbnailWidget, int32_t attachmentId);

private slots:
    void on_deleteThumbnailButton_clicked();

private:
    std::unique_ptr<Ui::AttachmentThumbnailWidget> ui;
    int32_t attachmentId;
};

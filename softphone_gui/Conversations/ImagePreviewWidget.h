// The window in which a picture attachment opens.
#pragma once

#include <QPixmap>
#include <QWidget>

#include <memory>

class QShowEvent;
class StreamEvent;
struct StreamEventsRowInfo;

namespace Ui
{
class ImagePreviewWidget;
}

// Shows the row's picture upright (as its orientation tag says) fitted into the window, scaled again at every show
// and never on a resize. Main thread; the message rows make it without a parent, deleted on close.
class ImagePreviewWidget : public QWidget
{
    Q_OBJECT

public:
    explicit ImagePreviewWidget(QWidget* parent = nullptr);
    ~ImagePreviewWidget() override;

    // Reads the picture of the row's attachment from its "contentPath"; an attachment without one, or a file that
    // cannot be read, leaves a null picture.
    void setAttachment(const StreamEventsRowInfo& rowInfo, const StreamEvent& streamEvent);

protected:
    void showEvent(QShowEvent* event) override;

private:
    std::unique_ptr<Ui::ImagePreviewWidget> ui;
    QPixmap picture;
};

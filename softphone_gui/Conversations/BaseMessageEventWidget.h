// The shared part of the conversation rows of messages: the text bubble, the attachment box and their actions.
#pragma once

#include "Conversations/BaseStreamEventWidget.h"
#include "Conversations/StreamEventCaches.h"

#include <QSize>

#include <memory>

class ActionLabel;
class ProgressCircle;
class QLabel;
class QPushButton;
class TextMessageLabel;

// A message row: the linkified text (made once per event), the event time and the delete button; on an attachment
// row also the attachment's box (thumbnail or file-type icon, name, size or voice duration, a progress circle while
// the file moves, a download button when it must be fetched) and a save button. A click on the thumbnail previews a
// picture, plays audio and video through `onAttachmentPlayTriggered` or opens the file with the desktop's
// application. Main thread; made without a parent by the events delegate, which re-parents, recycles and owns it; it
// owns its progress circle.
class BaseMessageEventWidget : public BaseStreamEventWidget
{
    Q_OBJECT

public:
    // The form's widgets that both rows have, by their object names.
    struct Controls
    {
        QWidget* contactAvatarWidget;
        QWidget* attachmentContainerWidget;
        QLabel* attachmentFilename;
        QLabel* attachmentSize;
        ActionLabel* attachmentThumbnailImage;
        QPushButton* attDownloadBtn;
        QWidget* progressWidget;
        QWidget* eventMessageWidget;
        TextMessageLabel* eventMessageLabel;
        QLabel* eventTime;
        QPushButton* saveAttachmentToDisk;
        QPushButton* deleteButton;
        QPushButton* contextButton;
    };

    ~BaseMessageEventWidget() override;

    void setEventData(const StreamEventsRowInfo& rowInfo, const StreamEvent& streamEvent, int row) override;

    // A transfer's progress: only the row's own attachment moves the circle; the whole file shows the thumbnail.
    virtual void updateDownloadProgress(const Softphone::EventHistory::Event::AttachmentProgressInfo& progress);
    // Measures the attachment again and shows the new record.
    virtual void reloadAttachmentInfo();
    // Chooses the thumbnail, the busy circle or the download button by the attachment's status; a fresh attachment
    // that the engine wants fetched now starts downloading first.
    virtual void updateAttachmentView();
    // The display record of the attachment (elided name, size or duration, thumbnail, icon) into the cache.
    virtual void cacheAttachmentInfo();
    // Previews, plays or opens a transferred attachment.
    virtual void openAttachment();
    // Copies the attachment's file where the user chooses; the failures in boxes.
    virtual void saveAttachment();

    // The display record of the event's attachment from the cache, made first when the cache holds none or one
    // without picture and icon; an empty record when the event lacks the attachment.
    static CachedAttachmentInfo attachmentInfo(const StreamEvent& streamEvent, EventAttachmentId key);
    // Measures the attachment (elided name, size or voice duration, thumbnail, icon) and replaces its cache entry.
    static void storeAttachmentInfo(const StreamEvent& streamEvent, EventAttachmentId key);
    // The record into a name, a size and a thumbnail label: the picture, else the icon as the label's image.
    static void showAttachmentInfo(const CachedAttachmentInfo& record, QLabel* name, QLabel* size, QLabel* thumbnail);

    // The attachment box's progress circle; null when none.
    ProgressCircle* progressCircle() const { return mProgressCircle.get(); }

signals:
    // Asked whenever the text label is measured; the answer is the label's size hint.
    QSize messageLabelSizeHint(int row);
    void onAttachmentPlayTriggered(Softphone::EventHistory::Event::Attachment attachment);
    void onDownloadAttachmentTriggered(StreamEvent& messageEvent, EventAttachmentId eventAttachmentId);

protected:
    explicit BaseMessageEventWidget(QWidget* parent);
    // After the form is built: the shared look and wiring.
    void prepare(const Controls& shown);
    // The row's attachment in its event; null, logged once per row, when the event no longer holds it.
    const Softphone::EventHistory::Event::Attachment* rowAttachment() const;
    // Whether a file lies at the attachment's "contentPath".
    static bool attachmentFileExists(const Softphone::EventHistory::Event::Attachment& attachment);
    // The busy circle over the whole progress area, the thumbnail and the download button hidden.
    void showBusyCircle();

    Controls controls{};
    EventAttachmentId attachmentKey;

private:
    std::unique_ptr<ProgressCircle> mProgressCircle;
};

// A standalone message bubble: an attachment row over a text with web and telephone links.
#pragma once

// Qt's meta-object compiler cannot read the C++20 library headers beneath these.
#ifndef Q_MOC_RUN
#include "Conversations/StreamEvent.h"
#include "Conversations/StreamEventsModel.h"
#include "Messaging/Messaging_MediaAgents.h"
#endif

#include <QSize>
#include <QString>
#include <QWidget>

#include <memory>

class QEvent;
namespace Ui
{
class TextBubble;
}

// One conversation row as a bubble: it keeps the row's record and event, wraps its text at 70 % of its parent's
// width, opens web links, dials telephone links by "dialActionOnTap", starts the download of the row's attachment and
// opens or plays a downloaded one on a double click of its thumbnail. A new bubble shows only its text. Main thread;
// its parent owns it.
class TextBubble : public QWidget
{
    Q_OBJECT

public:
    explicit TextBubble(QWidget* parent = nullptr);
    ~TextBubble() override;

    // The row whose attachment the bubble's actions work on; its message text, linkified once per event, shows.
    void setRow(const StreamEventsRowInfo& row, const StreamEvent& event);

    // Always the invalid size: the layout sizes the bubble by its minimum.
    QSize sizeHint() const override;

signals:
    // A downloaded audio or video attachment was double-clicked; the path is native text.
    void onAttachmentPlayTrigger(bool isVideo, QString filePath);

protected:
    // A layout request gives the text 70 % of the parent's width and goes no further.
    bool event(QEvent* event) override;

private:
    // The attachment row of an attachment row's attachment, as the message rows show it; hidden otherwise.
    void showAttachmentRow();
    void onRegularLink(const QString& link);
    void onSipLink(const QString& link);
    void onDownloadClicked();
    void onThumbnailDoubleClicked();
    // The download's completion: the history follows the transfer, the bubble does not.
    void onAttachmentStatus(const Softphone::EventHistory::Event::AttachmentStatusInfo& info);

    std::unique_ptr<Ui::TextBubble> ui;
    StreamEventsRowInfo mRowInfo;
    StreamEvent mStreamEvent;
};

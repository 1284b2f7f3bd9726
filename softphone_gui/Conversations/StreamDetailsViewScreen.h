// The view of one conversation: its header, its events, the emoji picker, the attachment strip and the composer.
#pragma once

#include "Conversations/EventStreamsModel.h"
#include "Conversations/StreamEvent.h"
#include "Conversations/StreamEventsModel.h"
#include "Utils/BlfStatusHandler.h"

#include <QList>
#include <QTimer>
#include <QUrl>
#include <QWidget>

#ifndef Q_MOC_RUN
#include "EngineBridge/Delegates.h"
#include "EventHistory/EventHistory_Event.h"
#include "core/qor_auto_ptr.h"
#include "core/qor_handle.h"
#include "core/qor_string.h"
#include "files/qor_filesystem2_path.h"
#endif

#include <cstdint>
#include <memory>

class AttachmentThumbnailWidget;
class ContactAddEditForm;
class EmojiWidget;
class MediaPlayerWidget;
class QAction;
class QKeyEvent;
class QMouseEvent;
class QResizeEvent;
class QShowEvent;
class ScrollToBottomWidget;
class StreamEventsDelegate;
class VoiceMessagePlayer;

namespace Ui
{
class StreamDetailsViewScreen;
}

// The right-hand pane of a history tab in one view mode (all events, calls or messages): binds to the conversation
// the tab selects, shows its header and events and follows the history's changes to them, plays call recordings and
// media attachments, and keeps the conversation's draft message in its composer. Registered as an event-history
// delegate while it lives. GUI thread; owned by its tab.
class StreamDetailsViewScreen : public QWidget, public EventHistoryDelegate
{
    Q_OBJECT

public:
    StreamDetailsViewScreen(EventStreamType viewMode, QWidget* parent = nullptr);
    ~StreamDetailsViewScreen() override;

    // Binds the conversation; the one shown already only has its header refreshed, keeping events and draft.
    void setEventStream(const EventStream& item);
    // The header, busy-lamp number and status and the composer's visibility, without reloading events or draft.
    void refreshStreamInfo();
    // The bound conversation went elsewhere: unbinds, drops the draft and the strip, hides the picker, closes.
    void onCurrentStreamDeleted();

    void onEventsChanged(const qor::array_set<uint32_t>& eventIds,
                         const qor::array_set<qor::string>& streamKeys) override;

    EventStreamType viewMode() const { return mViewMode; }
    // The bound conversation; null while unbound.
    const EventStream* streamItem() const { return mStreamItem.get(); }

public slots:
    void onBlfStatusChanged();

    // The slots of the composer and the attachments are defined with them; those of the history and delete menus
    // in StreamDetailsHistory.cpp.
private slots:
    void on_sendMessageButton_clicked();
    void onHistoryOptionsMenuItemTapped(QAction* menuAction);
    void onHistoryDeleteMenuItemTapped(QAction* menuAction);
    void onDeleteAttachmentClicked(AttachmentThumbnailWidget* attachmentThumbnailWidget, int32_t attachmentId);
    void addContactToQuickDial();
    void on_messageToSendTextField_textChanged();
    void onDeleteEventTriggered(StreamEvent streamEvent, StreamEventsRowInfo streamRowInfo);
    void addAttachmentFromDrag(QList<QUrl> filesUrlList);
    void on_addAttachmentsButton_clicked();
    void on_addEmoticonButton_clicked();
    void on_addVoiceMessageButton_clicked();
    void on_stopVoiceMessageRecordingButton_clicked();
    void on_historyButton_clicked();
    void on_callButton_clicked();
    void on_deleteButton_clicked();

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    // The header, busy-lamp and composer from the bound conversation; optionally the draft loaded and the events
    // reloaded. Nothing while unbound.
    void refreshStreamView(bool loadDraft, bool reloadEvents);
    // The first unread row at the bottom of the list, else the list's end (later).
    void scrollToFirstUnread();
    // The list's end (the top in the calls mode) once pending layout work has run.
    void scrollToEndLater();
    void scrollToEnd();
    bool isScrolledToEnd() const;
    // Shows the floating button with the unread count while the list is away from its end, else hides it.
    void updateScrollToBottomButton();
    void placeScrollToBottomButton();
    // Plays the file in a new media player, with its video area or not.
    void playMedia(bool isVideo, const QString& path);
    // Audio in the voice player, video and other files in the media player; nothing without a stored file.
    void playAttachment(const Softphone::EventHistory::Event::Attachment& attachment);
    // The list's delegate forgets its rows and their sizes, and the list lays them out again.
    void relayoutEvents();
    // The rows of the bound conversation in the mode's filter, from the first unread one.
    void reloadEvents();
    // The filter with which the view mode loads a conversation.
    EventsType modeFilter() const;
    // The bound conversation and its draft released, the strip cleared, the picker hidden.
    void unbind();
    void onUploadProgress(const Softphone::EventHistory::Event::AttachmentProgressInfo& progress);
    void onDownloadProgress(const Softphone::EventHistory::Event::AttachmentProgressInfo& progress);

    // The composer: the draft, the text field, the emoji picker and the send or voice button. Defined with the
    // composer's slots in StreamDetailsComposer.cpp.
    void loadDraft();
    void showDraft();
    void resetComposeBar();
    void updateSendButton();
    void adjustTextFieldHeight();
    void hideEmojiPicker();
    void focusTextField();
    void insertEmoji(const QString& emoji);

    // The attachments and the voice message of the draft, defined with their slots in StreamDetailsAttachments.cpp.
    void addAttachments(const QList<QUrl>& urls);
    void addAttachment(const QUrl& url);
    void clearAttachmentThumbnails();
    void updateRecordingDuration();

    std::unique_ptr<Ui::StreamDetailsViewScreen> ui;
    std::unique_ptr<EventStream> mStreamItem;
    std::shared_ptr<StreamEventsDelegate> mDelegate;
    std::unique_ptr<StreamEventsModel> mModel;
    StreamEvent::EventPointer mDraft;
    qor::auto_ptr<qor::handle> mUploadHandle;
    qor::auto_ptr<qor::handle> mDownloadHandle;
    std::unique_ptr<MediaPlayerWidget> mMediaPlayer;
    std::unique_ptr<VoiceMessagePlayer> mVoicePlayer;
    qor::filesystem2::path mRecordingPath;
    QTimer mDurationTimer;
    std::unique_ptr<EmojiWidget> mEmojiPicker;
    std::unique_ptr<ContactAddEditForm> mQuickDialForm;
    int32_t mLastChangeCounter = 0;
    BlfStatusHandler mBlfHandler;
    BlfState mBlfStatus;
    qor::string mBlfNumber;
    EventStreamType mViewMode;
    std::unique_ptr<ScrollToBottomWidget> mScrollToBottomButton;
};

// The engine's headers come before Qt's, whose keyword macros ("slots", "emit") would rewrite them.
#include "Context/Softphone_Context.h"
#include "EventHistory/EventHistory_Storage.h"
#include "Interface/Softphone_Implementation.h"
#include "Logging/Logging_Facility.h"
#include "text/qor_dialable_address.h"

#include "Conversations/StreamDetailsViewScreen.h"

#include "Contacts/ContactAddEditForm.h"
#include "Conversations/EmojiWidget.h"
#include "DesktopUpdater/ScrollToBottomWidget.h"
#include "EngineBridge/ApplicationInterface.h"
#include "Theme/Resources.h"
#include "Utils/AttachmentUtils.h"
#include "Utils/ContactUtils.h"
#include "Utils/GuiTranslate.h"
#include "Utils/GuiUtils.h"
#include "Utils/QtText.h"
#include "Utils/WidgetUtils.h"
#include "Widgets/MediaPlayerWidget.h"
#include "Widgets/VoiceMessagePlayer.h"
#include "ui_StreamDetailsViewScreen.h"

#include <QApplication>
#include <QClipboard>
#include <QColor>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QResizeEvent>
#include <QScrollBar>
#include <QShowEvent>
#include <QToolTip>

namespace
{
namespace EventHistory = Softphone::EventHistory;

EventHistory::Storage* historyStorage()
{
    // The engine instance and its context holder can each be absent, so both are tested before the
    // context is reached. The result may be null, and callers test it before use.
    Softphone::Instance* root = Softphone::Implementation::instance();
    return root && root->contextHolder ? root->contextHolder->context().getEventHistoryStorage() : nullptr;
}

// The storage's change counter, 0 without a running history.
int32_t changeCounter()
{
    const EventHistory::Storage* storage = historyStorage();
    return storage ? storage->revision() : 0;
}

// The header and the compose bar stand out from the list by this shadow.
void giveBarShadow(QWidget* bar)
{
    WidgetUtils::setDropShadow(bar, QColor(184, 176, 201, 70), 8, 0, 0);
}
} // namespace

StreamDetailsViewScreen::StreamDetailsViewScreen(EventStreamType viewMode, QWidget* parent)
    : QWidget(parent), ui(std::make_unique<Ui::StreamDetailsViewScreen>()), mViewMode(viewMode)
{
    // setupUi also connects slots named on_<widget>_<signal> by name, which is why the button
    // slots have no connect call below. Renaming a widget in the form would silently unhook its
    // slot.
    ui->setupUi(this);
    adjustSize();
    resetComposeBar();
    setAttribute(Qt::WA_StyledBackground);

    // modeFilter() reads mViewMode, which the initializer list has already set. No conversation is
    // bound yet; setEventStream does that.
    mModel = std::make_unique<StreamEventsModel>(int32_t(mViewMode), modeFilter());
    ui->streamEventsListView->setModel(mModel.get());
    // With uniform sizes the view would measure one item and reuse its size for the rest, so rows
    // of different heights would be cut off or padded.
    ui->streamEventsListView->setUniformItemSizes(false);

    ui->sendMessageButton->setToolTip(GuiTranslate::translate("send"));
    ui->stopVoiceMessageRecordingButton->setToolTip(GuiTranslate::translate("stop"));

    connect(mModel.get(), &QAbstractItemModel::rowsInserted, this, [this] {
        relayoutEvents();
        update();
    });
    connect(ui->streamEventsListView, &ConversationListView::onFilesDragged, this,
            &StreamDetailsViewScreen::addAttachmentFromDrag);
    connect(ui->messageToSendTextField, &TextEditWithSend::onFilesDragged, this,
            &StreamDetailsViewScreen::addAttachmentFromDrag);
    // Sending from the text field runs the button's own slot, so both ways of sending share one
    // path.
    connect(ui->messageToSendTextField, &TextEditWithSend::sendTrigger, this,
            &StreamDetailsViewScreen::on_sendMessageButton_clicked);

    ui->attachmentsScrollWidget->setLayout(new QHBoxLayout);
    ui->attachmentsWidget->hide();

    // Without a running engine the two handles stay empty and no progress is reported. Otherwise
    // the handles are kept as members until the destructor releases them.
    if (Softphone::Instance* root = Softphone::Implementation::instance(); root && root->events) {
        mUploadHandle = root->events->addContentUploadProgressCallback(
            Softphone::Instance::Events::ProgressCallback(this, &StreamDetailsViewScreen::onUploadProgress));
        mDownloadHandle = root->events->addContentDownloadProgressCallback(
            Softphone::Instance::Events::ProgressCallback(this, &StreamDetailsViewScreen::onDownloadProgress));
    }

    ui->player_container->hide();

    // This sets the interval without starting the timer. While it runs, the duration is refreshed
    // about every 10 ms.
    mDurationTimer.setInterval(10);
    connect(&mDurationTimer, &QTimer::timeout, this, &StreamDetailsViewScreen::updateRecordingDuration);

    mEmojiPicker = std::make_unique<EmojiWidget>(ui->emojiContainer);
    ui->emojiContainer->layout()->addWidget(mEmojiPicker.get());
    connect(mEmojiPicker.get(), &EmojiWidget::onEmojiSelected, this, &StreamDetailsViewScreen::insertEmoji);

    giveBarShadow(ui->StreamEventsTopBar);
    giveBarShadow(ui->StreamEventsComposeBar);

    mBlfHandler.setIconOnly(true);
    mBlfHandler.attachWidgets(ui->blfStatusIndicator, nullptr, nullptr, nullptr, nullptr);

    // The button is a child of the screen and sits in no layout, so it can float over the list.
    // Its position therefore has to be computed by hand in placeScrollToBottomButton().
    mScrollToBottomButton = std::make_unique<ScrollToBottomWidget>(this);
    mScrollToBottomButton->setFixedSize(60, 60);
    mScrollToBottomButton->setUnreadCount(0);
    mScrollToBottomButton->hide();
    connect(mScrollToBottomButton.get(), &ScrollToBottomWidget::onScrollToBottomClicked, this, [this] {
        scrollToFirstUnread();
        updateScrollToBottomButton();
    });
    // Scrolling by the user and scrolling from code both change the bar's value, so the button
    // follows either without further calls.
    connect(ui->streamEventsListView->verticalScrollBar(), &QScrollBar::valueChanged, this,
            &StreamDetailsViewScreen::updateScrollToBottomButton);
}

StreamDetailsViewScreen::~StreamDetailsViewScreen()
{
    // The owned widgets go before the form that holds their containers.
    mQuickDialForm.reset();
    mEmojiPicker.reset();
    mMediaPlayer.reset();
    mVoicePlayer.reset();
    mScrollToBottomButton.reset();
    // The list lets go of the model before the model is destroyed, and this must happen while ui
    // still exists.
    ui->streamEventsListView->setModel(nullptr);
    mModel.reset();
    ui.reset();
    mUploadHandle.reset();
    mDownloadHandle.reset();
    // The last copy of a modified event stores it when it goes, so releasing the draft here can
    // write it to the history.
    mDraft = StreamEvent::EventPointer();
    mStreamItem.reset();
}

void StreamDetailsViewScreen::setEventStream(const EventStream& item)
{
    // Conversations are compared by stream key, not by pointer, so a new EventStream for the same
    // conversation takes the short path and the loaded rows and the scroll position stay.
    if (mStreamItem && mStreamItem->stream && item.stream &&
        mStreamItem->stream->streamKey() == item.stream->streamKey()) {
        refreshStreamView(false, false);
        updateScrollToBottomButton();
        return;
    }
    // The counter is read before the events are loaded. A change that lands in between then still
    // differs from the remembered value and is handled by onEventsChanged; read afterwards, it
    // would be taken as already seen.
    mLastChangeCounter = changeCounter();
    mDraft = StreamEvent::EventPointer();
    // The binding is built from the stream and this screen's own view mode, so the mode carried by
    // the item passed in does not matter.
    mStreamItem = std::make_unique<EventStream>(item.stream, mViewMode);
    clearAttachmentThumbnails();
    hideEmojiPicker();
    refreshStreamView(true, true);
    updateScrollToBottomButton();
}

void StreamDetailsViewScreen::refreshStreamInfo()
{
    refreshStreamView(false, false);
}

void StreamDetailsViewScreen::onCurrentStreamDeleted()
{
    unbind();
    close();
}

// The model's rows and the header texts stay in place here. Code that needs the conversation must
// therefore test mStreamItem and not judge by what the widgets show.
void StreamDetailsViewScreen::unbind()
{
    mStreamItem.reset();
    mDraft = StreamEvent::EventPointer();
    clearAttachmentThumbnails();
    hideEmojiPicker();
}

void StreamDetailsViewScreen::refreshStreamView(bool loadDraftToo, bool reloadEventsToo)
{
    if (!mStreamItem || !mStreamItem->stream)
        return;
    const EventStream& item = *mStreamItem;
    ui->streamTitleLabel->setText(item.displayName());
    ui->streamNumbersLabel->setText(item.numbers());

    // The picture wins, then the initials if the name has text, then the generic icon. Each branch
    // shows one of the two avatar widgets and hides the other, because the previous conversation
    // may have used the other one.
    if (const QString avatar = item.avatarPath(); !avatar.isEmpty()) {
        ui->contactInitialsContainerWidget->hide();
        ui->contactAvatar->show();
        WidgetUtils::setScaledPixmap(ui->contactAvatar, avatar, Qt::KeepAspectRatioByExpanding);
    } else if (item.hasNameText()) {
        ui->contactInitialsContainerWidget->show();
        ui->contactAvatar->hide();
        ui->contactInitialsLabel->setText(item.initials());
        // The first colour of the pair is for the letters, the second fills the rounded container
        // behind them.
        const QPair<QString, QString> colors = item.initialsColors();
        ui->contactInitialsLabel->setStyleSheet(
            QStringLiteral("font-family: ") + Resources::instance().lookupValue(QStringLiteral("globalFont")) +
            QStringLiteral("; ") +
            QStringLiteral("background-color: transparent; font-style: normal; font-weight: bold; font-size: 17px; "
                           "line-height: 20px; text-align: center; letter-spacing: 0.01em; color: %1;")
                .arg(colors.first));
        ui->contactInitialsContainerWidget->setStyleSheet(
            QStringLiteral("background-color: %1; color: %2; border-radius: 20px;").arg(colors.second, colors.second));
    } else {
        ui->contactInitialsContainerWidget->hide();
        ui->contactAvatar->show();
        WidgetUtils::setScaledPixmap(ui->contactAvatar, Utils::customAvatarIcon(), Qt::KeepAspectRatioByExpanding);
    }

    // The busy lamp follows the first remote user of the conversation's most recent event.
    if (const uint32_t last = item.stream->lastEventId) {
        const StreamEvent::EventPointer event = EventHistory::Event::fetch(last);
        if (event && !event->remoteUsers.empty())
            mBlfNumber = qor::dialable_address::parse(event->remoteUsers[0].genericUri).text();
    }
    // This must follow the update of mBlfNumber above, since the lookup uses that number.
    onBlfStatusChanged();

    if (reloadEventsToo)
        reloadEvents();

    if (Softphone::Gui::isMessagingAvailable() && mViewMode != EventStreamType::Calls) {
        ui->StreamEventsComposeBar->show();
        // The attachment button has a condition of its own, so the compose bar can be visible
        // without it.
        ui->addAttachmentsButton->setVisible(GuiUtils::canSendMessages());
        hideEmojiPicker();
        if (loadDraftToo)
            loadDraft();
        else
            showDraft();
        focusTextField();
        resetComposeBar();
    } else {
        ui->StreamEventsComposeBar->hide();
    }

    // Header-only refreshes reach this point too, so a refresh of a bound conversation also ends
    // playback in the media player.
    if (mMediaPlayer) {
        mMediaPlayer->stop();
        mMediaPlayer->close();
        ui->player_container->hide();
    }
}

// The status is looked up afresh from mBlfNumber, so the caller need not say which number changed.
// While busy lamps are disabled, the last state stays as it is.
void StreamDetailsViewScreen::onBlfStatusChanged()
{
    if (!BlfStatusHandler::isBlfEnabled())
        return;
    mBlfStatus = BlfStatusHandler::lookUp(mBlfNumber);
    mBlfHandler.setState(mBlfStatus);
}

EventsType StreamDetailsViewScreen::modeFilter() const
{
    switch (mViewMode) {
    case EventStreamType::Calls:
        return EventsType::AllCalls;
    case EventStreamType::Messages:
        return EventsType::AllMessages;
    default:
        return EventsType::AllEvents;
    }
}

// mStreamItem is dereferenced without a test, so a conversation must be bound. refreshStreamView
// and onEventsChanged both check this before they call.
void StreamDetailsViewScreen::reloadEvents()
{
    relayoutEvents();
    mModel->setStream(*mStreamItem, modeFilter());
    // Scrolling comes last because the last seen row is looked up in the rows just loaded.
    scrollToFirstUnread();
}

void StreamDetailsViewScreen::relayoutEvents()
{
    ui->streamEventsListView->doItemsLayout();
}

void StreamDetailsViewScreen::onEventsChanged(const qor::array_set<uint32_t>& eventIds,
                                              const qor::array_set<qor::string>& streamKeys)
{
    if (!mStreamItem || !mStreamItem->stream)
        return;
    // An empty key set does not name a conversation, so it is treated as possibly concerning this
    // one; a non-empty set must contain its key.
    if (!streamKeys.empty() && !streamKeys.contains(mStreamItem->stream->streamKey()))
        return;
    const EventHistory::Storage* storage = historyStorage();
    // This is tested before the counter, so a wiped history reloads the list even when the
    // revision equals the remembered one.
    if (storage && storage->allEventsDeleted()) {
        reloadEvents();
        updateScrollToBottomButton();
        return;
    }
    const int32_t counter = changeCounter();
    // A repeated notice for a revision already handled ends here: after revision 41 has been
    // applied, a second call that still reads 41 does nothing.
    if (counter == mLastChangeCounter)
        return;
    mLastChangeCounter = counter;
    bool relayout = false;
    for (const uint32_t id : eventIds) {
        const QModelIndexList rows = mModel->indexesForEvent(id);
        if (rows.isEmpty()) {
            // The position is taken before the row is added, because the new row can move the end
            // of the scroll range. The list follows a new event if the user was already at the
            // end; someone reading older rows is not pulled away.
            const bool wasAtEnd = isScrolledToEnd();
            if (mModel->addEvent(id) && wasAtEnd && isVisible())
                QMetaObject::invokeMethod(this, &StreamDetailsViewScreen::scrollToEnd, Qt::QueuedConnection);
            continue;
        }
        for (const QModelIndex& row : rows) {
            // Rows that carry an embedded widget ask for a new layout. The flag is gathered over
            // the whole loop so that the layout runs once at the end, not once per event.
            relayout = relayout || ui->streamEventsListView->indexWidget(row) != nullptr;
            // An event can own several rows, and they are removed together. The loop must stop
            // then, since the remaining indexes point at rows that are gone.
            if (mModel->isRowEventDeleted(row)) {
                mModel->removeEventRows(rows);
                break;
            }
            mModel->refreshRow(row);
        }
    }
    if (relayout)
        relayoutEvents();
    updateScrollToBottomButton();
}

// The calls mode has its end at the top, the other modes at the bottom. A list too short to scroll
// has equal minimum and maximum, so it counts as being at its end.
bool StreamDetailsViewScreen::isScrolledToEnd() const
{
    const QScrollBar* bar = ui->streamEventsListView->verticalScrollBar();
    return bar->value() == (mViewMode == EventStreamType::Calls ? bar->minimum() : bar->maximum());
}

void StreamDetailsViewScreen::scrollToEnd()
{
    if (mViewMode == EventStreamType::Calls)
        ui->streamEventsListView->scrollToTop();
    else
        ui->streamEventsListView->scrollToBottom();
}

void StreamDetailsViewScreen::scrollToEndLater()
{
    QMetaObject::invokeMethod(this, &StreamDetailsViewScreen::scrollToEnd, Qt::QueuedConnection);
}

void StreamDetailsViewScreen::scrollToFirstUnread()
{
    const int lastSeen = mModel->lastSeenRow();
    // With no seen row, no conversation or nothing unread there is no first unread row to look
    // for.
    if (lastSeen < 0 || !mStreamItem || EventStreamUtils::unreadCount(mStreamItem->stream, mViewMode) == 0) {
        scrollToEndLater();
        return;
    }
    // Separators and rows of kind 2 are passed over so that the target is a real entry. With row 7
    // last seen and a separator at row 8, the list scrolls to row 9. If nothing else follows, the
    // list goes to its end.
    for (int row = lastSeen + 1; row < mModel->rowCount(); ++row) {
        const int32_t kind = mModel->rowInfo(row).kind;
        if (kind == StreamEventsRowKind::Separator || kind == 2)
            continue;
        ui->streamEventsListView->scrollTo(mModel->index(row), QAbstractItemView::PositionAtBottom);
        return;
    }
    scrollToEndLater();
}

void StreamDetailsViewScreen::updateScrollToBottomButton()
{
    // Nothing is decided while the screen is hidden; showEvent calls this again to catch up.
    if (!isVisible())
        return;
    if (mViewMode == EventStreamType::Calls || isScrolledToEnd()) {
        mScrollToBottomButton->hide();
        return;
    }
    mScrollToBottomButton->setUnreadCount(mStreamItem ? EventStreamUtils::unreadCount(mStreamItem->stream, mViewMode)
                                                      : 0);
    // Raising and placing are needed just when the button appears. While it stays visible, a
    // scroll merely updates its count, and resizeEvent moves it.
    if (mScrollToBottomButton->isHidden()) {
        mScrollToBottomButton->show();
        mScrollToBottomButton->raise();
        placeScrollToBottomButton();
    }
}

void StreamDetailsViewScreen::placeScrollToBottomButton()
{
    if (!mScrollToBottomButton->isVisible())
        return;
    const QRect list = ui->streamEventsListView->geometry();
    // The offset of 90 less the button's size of 60 leaves a margin of 30 at the right and bottom.
    // For a list at x 0 with width 600, the button spans 510 to 570.
    mScrollToBottomButton->move(list.x() + list.width() - 90, list.y() + list.height() - 90);
}

void StreamDetailsViewScreen::on_callButton_clicked()
{
    if (!mStreamItem || !mStreamItem->stream)
        return;
    const QString numbers = mStreamItem->numbers();
    if (numbers.isEmpty())
        return;
    if (Softphone::ApplicationInterface* application = Softphone::ApplicationInterface::instance())
        application->dialWithDialActionKey(numbers, "dialActionOnTap", ui->callButton);
}

void StreamDetailsViewScreen::addContactToQuickDial()
{
    if (!mStreamItem)
        return;
    // The form gets no parent here, so this member owns it. Opening it again destroys the earlier
    // form, along with anything typed into it.
    mQuickDialForm = std::make_unique<ContactAddEditForm>(mStreamItem->displayName(), mStreamItem->numbers(),
                                                          mStreamItem->avatarPath());
    mQuickDialForm->show();
}

void StreamDetailsViewScreen::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::RightButton)
        return;
    QApplication::clipboard()->setText(ui->streamNumbersLabel->fullText());
    // The position is copied out because the event no longer exists when the timer fires. Passing
    // this as the timer's context drops the call if the screen is destroyed within those 100 ms.
    const QPoint at = event->globalPosition().toPoint();
    QTimer::singleShot(100, this, [this, at] {
        QToolTip::showText(at, GuiTranslate::translate("number_copied_to_clipboard"), this, rect(), 2000);
    });
}

void StreamDetailsViewScreen::keyReleaseEvent(QKeyEvent* event)
{
    const Qt::KeyboardModifiers modifiers = event->modifiers();
    // Some platforms, macOS among them, set the keypad modifier for ordinary arrow keys, so it
    // counts as plain. Shift or Ctrl with an arrow goes on to the base class.
    const bool plain = modifiers == Qt::NoModifier || modifiers == Qt::KeypadModifier;
    if (plain && (event->key() == Qt::Key_Left || event->key() == Qt::Key_Right)) {
        mEmojiPicker->selectAdjacentGroup(event->key() == Qt::Key_Right);
        return;
    }
    QWidget::keyReleaseEvent(event);
}

void StreamDetailsViewScreen::resizeEvent(QResizeEvent* event)
{
    if (mEmojiPicker && ui->addEmoticonButton->isChecked())
        mEmojiPicker->fitToSize(ui->emojiContainer->size());
    QWidget::resizeEvent(event);
    // A change of height alone leaves the row layout as it is, which spares a full pass over the
    // list.
    if (event->size().width() != event->oldSize().width())
        relayoutEvents();
    updateScrollToBottomButton();
    // The update above may show or hide the button; this call then moves one that was already
    // visible, which the update does not do.
    placeScrollToBottomButton();
}

void StreamDetailsViewScreen::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    updateScrollToBottomButton();
}

void StreamDetailsViewScreen::playMedia(bool isVideo, const QString& path)
{
    // Both players live in the same container, so the voice player has to make room first.
    if (mVoicePlayer)
        mVoicePlayer->hide();
    mMediaPlayer = std::make_unique<MediaPlayerWidget>(isVideo, ui->player_container);
    connect(mMediaPlayer.get(), &MediaPlayerWidget::playerClosed, this, [this] {
        // The player's own signal: it goes once the signal has returned.
        MediaPlayerWidget* closed = mMediaPlayer.release();
        closed->deleteLater();
        ui->player_container->hide();
    });
    mMediaPlayer->setVideoMode(isVideo);
    mMediaPlayer->setMedia(path, true);
    ui->player_container->show();
    mMediaPlayer->show();
}

void StreamDetailsViewScreen::playAttachment(const Softphone::EventHistory::Event::Attachment& attachment)
{
    const QString path = AttachmentUtils::contentPath(attachment);
    if (path.isEmpty())
        return;
    // Kind 4 goes to the voice player, which is created on first use and then kept. The media
    // player, by contrast, is built anew for each file in playMedia.
    if (AttachmentUtils::attachmentKind(attachment) == 4) {
        if (mMediaPlayer)
            mMediaPlayer->hide();
        if (!mVoicePlayer)
            mVoicePlayer = std::make_unique<VoiceMessagePlayer>(ui->player_container);
        mVoicePlayer->play(path);
        ui->player_container->show();
        mVoicePlayer->show();
        return;
    }
    const qor::optional<qor::mime::content_type> type = attachment.getContentType();
    // An attachment without a known content type counts as not being video and is played without
    // the video area.
    playMedia(type && type->is_video(), path);
}

// The progress details are not used; the call leaves a log line and does not touch the rows.
void StreamDetailsViewScreen::onUploadProgress(const Softphone::EventHistory::Event::AttachmentProgressInfo&)
{
    Logging::log("Upload Progress Changed");
}

void StreamDetailsViewScreen::onDownloadProgress(const Softphone::EventHistory::Event::AttachmentProgressInfo&)
{
    Logging::log("Download Progress Changed");
}

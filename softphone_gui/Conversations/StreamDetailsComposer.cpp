// The conversation view's composer: the draft that follows the text field, the field's height, the emoji picker, the
// send or voice button, and the sending of the message.
// The engine's headers come before Qt's, whose keyword macros ("slots", "emit") would rewrite them.
#include "Context/Softphone_Context.h"
#include "EventHistory/EventHistory_EventStream.h"
#include "EventHistory/EventHistory_StreamParty.h"
#include "Interface/Softphone_Implementation.h"
#include "Logging/Logging_Facility.h"
#include "Messaging/Messaging_Outgoing.h"
#include "core/qor_format.h"
#include "core/qor_time.h"

#include "Conversations/StreamDetailsViewScreen.h"

#include "Conversations/AttachmentThumbnailWidget.h"
#include "Conversations/EmojiWidget.h"
#include "Utils/AttachmentUtils.h"
#include "Utils/GuiTranslate.h"
#include "Utils/GuiUtils.h"
#include "Utils/QtText.h"
#include "Utils/WidgetUtils.h"
#include "ui_StreamDetailsViewScreen.h"

#include <QFontMetrics>
#include <QTextCursor>

#include <algorithm>

namespace
{
namespace EventHistory = Softphone::EventHistory;

Softphone::Instance::Events* events()
{
    Softphone::Instance* root = Softphone::Implementation::instance();
    return root ? root->events.get() : nullptr;
}

// The active account's id; empty without one.
qor::string activeAccountId()
{
    Softphone::Instance* root = Softphone::Implementation::instance();
    if (!root || !root->registration)
        return {};
    const qor::optional<qor::string> id = root->registration->activeAccountId();
    return id ? *id : qor::string();
}

// The platform reports a usable network.
bool isOnline()
{
    Softphone::Context* context = Softphone::Context::current();
    return context && context->networkType() == 2;
}

// What the box says of a refused post.
QString postFailureText(int32_t result)
{
    switch (result) {
    case 1:
        return GuiTranslate::translate("no_network_connection_available_at_the");
    case 1005:
        return GuiTranslate::translate("your_account_doesn_t_supports_sending_of");
    case 1100:
        return GuiTranslate::translate("failed_to_process_the_message");
    default:
        return GuiTranslate::translate("message_could_not_be_sent");
    }
}

void setBody(EventHistory::Event& event, qor::array_const_ref<char> body)
{
    event.attributes.setText("body", body);
    event.markModified();
}
} // namespace

void StreamDetailsViewScreen::loadDraft()
{
    if (!mStreamItem || !mStreamItem->stream)
        return;
    Softphone::Instance::Events* history = events();
    const EventHistory::StreamPointer& stream = mStreamItem->stream;
    mDraft = history ? history->fetchDraft(stream->streamKey()) : StreamEvent::EventPointer();
    if (!mDraft) {
        mDraft = EventHistory::Event::create(EventHistory::EventType::message);
        mDraft->direction = EventHistory::Direction::outgoing;
        mDraft->streamKey = stream->streamKey();
        for (const EventHistory::StreamParty& party : stream->parties)
            if (!party.attributes.contains("isMe"))
                mDraft->remoteUsers.push_back(EventHistory::RemoteUser(party));
        mDraft->markModified();
        if (history)
            history->saveDraft(mDraft);
    }
    showDraft();
}

void StreamDetailsViewScreen::showDraft()
{
    clearAttachmentThumbnails();
    if (!mDraft)
        return;
    ui->messageToSendTextField->setPlainText(QtText::fromUtf8(Softphone::Messaging::messageBody(*mDraft)));
    if (mDraft->attachments.empty())
        return;
    QLayout* strip = ui->attachmentsScrollWidget->layout();
    strip->setAlignment(Qt::AlignLeft);
    ui->attachmentsWidget->show();
    for (const EventHistory::Event::Attachment& attachment : mDraft->attachments) {
        auto* tile = new AttachmentThumbnailWidget(attachment, ui->attachmentsScrollWidget);
        connect(tile, &AttachmentThumbnailWidget::onDeleteAttachmentClicked, this,
                &StreamDetailsViewScreen::onDeleteAttachmentClicked);
        strip->addWidget(tile);
    }
}

void StreamDetailsViewScreen::on_messageToSendTextField_textChanged()
{
    adjustTextFieldHeight();
    if (mDraft) {
        const qor::string text = QtText::toUtf8(ui->messageToSendTextField->toPlainText());
        if (Softphone::Messaging::messageBody(*mDraft) != text) {
            setBody(*mDraft, text);
            if (Softphone::Instance::Events* history = events())
                history->saveDraft(mDraft);
        }
    }
    updateSendButton();
}

void StreamDetailsViewScreen::adjustTextFieldHeight()
{
    QTextEdit* field = ui->messageToSendTextField;
    const QRect bounds = QFontMetrics(field->font())
                             .boundingRect(QRect(0, 0, field->width(), 0), Qt::TextWordWrap, field->toPlainText());
    const int measured = bounds.height() + 45;
    const int current = field->height();
    int height = measured;
    if (measured > current)
        height = std::min(measured, 200);
    else if (measured <= 71)
        height = 72;
    else if (current - measured <= 10)
        height = current;
    field->setMaximumHeight(height);
}

void StreamDetailsViewScreen::updateSendButton()
{
    const QString allowed = AttachmentUtils::allowedAttachments();
    const bool voice = ui->messageToSendTextField->toPlainText().trimmed().isEmpty() && mDraft &&
                       mDraft->attachments.empty() && GuiUtils::canSendMessages() &&
                       (allowed.isEmpty() || allowed.contains(QLatin1String("audio"), Qt::CaseInsensitive));
    ui->voiceMessageButtonContainer->setVisible(voice);
    ui->sendMessageButton->setVisible(!voice);
}

void StreamDetailsViewScreen::resetComposeBar()
{
    ui->messageActionButtonsContainerWidget->show();
    ui->messageToSendTextField->setPlaceholderText(GuiTranslate::translate("type_a_message"));
    ui->messageToSendTextField->show();
    ui->voiceMessageActionButtonsContainerWidget->hide();
    WidgetUtils::setBoolProperty(ui->StreamEventsComposeBar, "recording", false);
    updateSendButton();
}

void StreamDetailsViewScreen::on_addEmoticonButton_clicked()
{
    if (ui->addEmoticonButton->isChecked()) {
        ui->emojiContainer->show();
        mEmojiPicker->fitToSize(ui->emojiContainer->size());
        return;
    }
    hideEmojiPicker();
    focusTextField();
}

void StreamDetailsViewScreen::insertEmoji(const QString& emoji)
{
    ui->messageToSendTextField->setPlainText(ui->messageToSendTextField->toPlainText() + emoji);
    focusTextField();
}

void StreamDetailsViewScreen::hideEmojiPicker()
{
    ui->emojiContainer->hide();
    ui->addEmoticonButton->setChecked(false);
}

void StreamDetailsViewScreen::focusTextField()
{
    ui->messageToSendTextField->setFocus();
    ui->messageToSendTextField->moveCursor(QTextCursor::End);
}

void StreamDetailsViewScreen::on_sendMessageButton_clicked()
{
    if (!mStreamItem || !mStreamItem->stream)
        return;
    const qor::string account = activeAccountId();
    if (account.empty()) {
        WidgetUtils::showInformation(this, GuiTranslate::translate("message_can_t_be_sent_you_don_t_seem_to"));
        return;
    }
    if (!isOnline()) {
        WidgetUtils::showInformation(this, GuiTranslate::translate("message_can_t_be_sent_your_machine_to_be"));
        finishRecording();
        return;
    }
    hideEmojiPicker();
    const qor::string text = QtText::toUtf8(GuiUtils::normalizeMessageText(ui->messageToSendTextField->toPlainText()));
    if (!mDraft || (text.empty() && mDraft->attachments.empty() && !mDurationTimer.isActive()))
        return;
    Softphone::Instance::Events* history = events();
    if (!history)
        return;
    if (Softphone::Messaging::messageBody(*mDraft) != text) {
        setBody(*mDraft, text);
        history->saveDraft(mDraft);
    }
    finishRecording();
    mDraft->setAccount(account);
    const StreamEvent::EventPointer message = mDraft->clone();
    message->timestamp = qor::time::absolute_time::now();
    message->markModified();

    history->deleteDrafts(mStreamItem->stream->streamKey());
    loadDraft();

    const int32_t result = history->post(message);
    const qor::array_const_ref<char> name = Softphone::postResultName(result);
    if (result == 0) {
        Logging::log(qor::formatted("Message Event Posted Successfully: Post Event Result %{}-%{}\n", result, name));
        mStreamItem->stream->markSeen(qor::time::absolute_time::now());
        focusTextField();
        scrollToEndLater();
        return;
    }
    Logging::log(qor::formatted("Message Event Post Failed: Post Event Result %{}-%{}\n", result, name));
    // A message the engine refused before storing it would be lost: it goes back into the composer.
    if (message->eventId() == 0 && mDraft) {
        setBody(*mDraft, Softphone::Messaging::messageBody(*message));
        for (const EventHistory::Event::Attachment& attachment : message->attachments) {
            EventHistory::Event::Attachment copy;
            copy.attributes = attachment.attributes;
            mDraft->addAttachment(copy);
        }
        history->saveDraft(mDraft);
        showDraft();
    }
    WidgetUtils::showInformation(this, postFailureText(result));
}

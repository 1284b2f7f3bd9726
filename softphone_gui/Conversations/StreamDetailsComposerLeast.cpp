// The conversation view's composer while the build has no message composer: the bar stays idle and nothing is
// written, attached or sent.
#include "Conversations/StreamDetailsViewScreen.h"

#include "Conversations/AttachmentThumbnailWidget.h"
#include "Utils/GuiTranslate.h"
#include "ui_StreamDetailsViewScreen.h"

#include <QStyle>
#include <QTextCursor>

void StreamDetailsViewScreen::resetComposeBar()
{
    ui->messageActionButtonsContainerWidget->show();
    ui->messageToSendTextField->setPlaceholderText(GuiTranslate::translate("type_a_message"));
    ui->messageToSendTextField->show();
    ui->voiceMessageActionButtonsContainerWidget->hide();
    ui->StreamEventsComposeBar->setProperty("recording", false);
    ui->StreamEventsComposeBar->style()->unpolish(ui->StreamEventsComposeBar);
    ui->StreamEventsComposeBar->style()->polish(ui->StreamEventsComposeBar);
    updateSendButton();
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

void StreamDetailsViewScreen::loadDraft() {}
void StreamDetailsViewScreen::showDraft() {}
void StreamDetailsViewScreen::updateSendButton() {}
void StreamDetailsViewScreen::adjustTextFieldHeight() {}
void StreamDetailsViewScreen::insertEmoji(const QString&) {}
void StreamDetailsViewScreen::on_sendMessageButton_clicked() {}
void StreamDetailsViewScreen::on_messageToSendTextField_textChanged() {}
void StreamDetailsViewScreen::on_addEmoticonButton_clicked() {}
void StreamDetailsViewScreen::addAttachments(const QList<QUrl>&) {}
void StreamDetailsViewScreen::addAttachment(const QUrl&) {}
void StreamDetailsViewScreen::clearAttachmentThumbnails() {}
void StreamDetailsViewScreen::updateRecordingDuration() {}
void StreamDetailsViewScreen::onDeleteAttachmentClicked(AttachmentThumbnailWidget*, int32_t) {}
void StreamDetailsViewScreen::addAttachmentFromDrag(QList<QUrl>) {}
void StreamDetailsViewScreen::on_addAttachmentsButton_clicked() {}
void StreamDetailsViewScreen::on_addVoiceMessageButton_clicked() {}
void StreamDetailsViewScreen::on_stopVoiceMessageRecordingButton_clicked() {}

// The engine's headers come before Qt's, whose keyword macros ("slots", "emit") would rewrite them.
#include "EventHistory/EventHistory_Event.h"

#include "Conversations/MessageEventWidgets.h"

#include "ui_IncomingMessageEventWidget.h"
#include "ui_OutgoingMessageEventWidget.h"

namespace
{
using Attachment = Softphone::EventHistory::Event::Attachment;

// The widgets of either form under the names both forms share.
template <typename Form>
BaseMessageEventWidget::Controls formControls(Form& form)
{
    // The values are matched by position, so their order must follow that of Controls; swapping
    // two widgets of the same type would still compile. A template is used because the two
    // generated forms share member names but no base class.
    return {form.contactAvatarWidget, form.attachmentContainerWidget, form.attachmentFilename,
            form.attachmentSize,      form.attachmentThumbnailImage,  form.attDownloadBtn,
            form.progressWidget,      form.eventMessageWidget,        form.eventMessageLabel,
            form.eventTime,           form.saveAttachmentToDisk,      form.deleteButton,
            form.contextButton};
}
} // namespace

IncomingMessageEventWidget::IncomingMessageEventWidget(QWidget* parent)
    : BaseMessageEventWidget(parent), ui(std::make_unique<Ui::IncomingMessageEventWidget>())
{
    ui->setupUi(this);
    // Must follow setupUi(), which creates the widgets whose pointers are handed over here.
    prepare(formControls(*ui));
}

// Defined here, where the generated form is a complete type, as deleting it through the unique_ptr
// requires.
IncomingMessageEventWidget::~IncomingMessageEventWidget() = default;

void IncomingMessageEventWidget::updateAttachmentView()
{
    // The base class updates the shared part first; the save button's visibility is then set last,
    // by the rule of this direction.
    BaseMessageEventWidget::updateAttachmentView();
    const Attachment* attachment = rowAttachment();
    // The status alone is not enough: an attachment marked as downloaded whose file has since been
    // removed offers no saving.
    ui->saveAttachmentToDisk->setVisible(attachment && attachment->status == Attachment::downloaded &&
                                         attachmentFileExists(*attachment));
}

void IncomingMessageEventWidget::on_deleteButton_clicked()
{
    requestDelete();
}

void IncomingMessageEventWidget::on_attDownloadBtn_clicked()
{
    // Shown before the signal, so that whatever a directly connected receiver changes in the row
    // comes after it and is not covered again.
    showBusyCircle();
    emit onDownloadAttachmentTriggered(streamEvent, attachmentKey);
}

void IncomingMessageEventWidget::on_saveAttachmentToDisk_clicked()
{
    saveAttachment();
}

OutgoingMessageEventWidget::OutgoingMessageEventWidget(QWidget* parent)
    : BaseMessageEventWidget(parent), ui(std::make_unique<Ui::OutgoingMessageEventWidget>())
{
    ui->setupUi(this);
    prepare(formControls(*ui));
}

OutgoingMessageEventWidget::~OutgoingMessageEventWidget() = default;

void OutgoingMessageEventWidget::updateAttachmentView()
{
    BaseMessageEventWidget::updateAttachmentView();
    const Attachment* attachment = rowAttachment();
    // Unlike the incoming form, no status is asked for: the button depends on the file alone, so a
    // picture whose upload failed can still be saved while its file exists.
    ui->saveAttachmentToDisk->setVisible(attachment && attachmentFileExists(*attachment));
}

void OutgoingMessageEventWidget::on_deleteButton_clicked()
{
    requestDelete();
}

// A failed upload shows the download button too; it offers no retry.
void OutgoingMessageEventWidget::on_attDownloadBtn_clicked() {}

void OutgoingMessageEventWidget::on_saveAttachmentToDisk_clicked()
{
    saveAttachment();
}

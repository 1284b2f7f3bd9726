// The conversation rows of received and sent messages.
#pragma once

#include "Conversations/BaseMessageEventWidget.h"

#include <memory>

namespace Ui
{
class IncomingMessageEventWidget;
class OutgoingMessageEventWidget;
} // namespace Ui

// A received message on the left, 150 pixels kept free on the right; its download button fetches the attachment
// through `onDownloadAttachmentTriggered`, and it offers saving only a downloaded file. Main thread; made without a
// parent by the events delegate, which owns it; it owns its form.
class IncomingMessageEventWidget : public BaseMessageEventWidget
{
    Q_OBJECT

public:
    explicit IncomingMessageEventWidget(QWidget* parent = nullptr);
    ~IncomingMessageEventWidget() override;

    void updateAttachmentView() override;

private slots:
    void on_deleteButton_clicked();
    void on_attDownloadBtn_clicked();
    void on_saveAttachmentToDisk_clicked();

private:
    std::unique_ptr<Ui::IncomingMessageEventWidget> ui;
};

// A sent message on the right, its text right-aligned, 150 pixels kept free on the left; its download button does
// nothing, and it offers saving whenever the file is there. Main thread; made without a parent by the events
// delegate, which owns it; it owns its form.
class OutgoingMessageEventWidget : public BaseMessageEventWidget
{
    Q_OBJECT

public:
    explicit OutgoingMessageEventWidget(QWidget* parent = nullptr);
    ~OutgoingMessageEventWidget() override;

    void updateAttachmentView() override;

private slots:
    void on_deleteButton_clicked();
    void on_attDownloadBtn_clicked();
    void on_saveAttachmentToDisk_clicked();

private:
    std::unique_ptr<Ui::OutgoingMessageEventWidget> ui;
};

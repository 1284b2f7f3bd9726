// The engine's headers come before Qt's, whose keyword macros ("slots", "emit") would rewrite them.
#include "Softphone/Softphone_Network.h"

#include "Widgets/MessageActivation/MessageActivationWidget.h"

#include "Utils/GuiTranslate.h"
#include "Widgets/MessageActivation/MessageActivationWebView.h"
#include "ui_MessageActivationWidget.h"

#include <QMessageBox>
#include <QResizeEvent>

#include <utility>

namespace
{
const char* statusTitleKey(QWebEnginePage::RenderProcessTerminationStatus status)
{
    switch (status) {
    case QWebEnginePage::NormalTerminationStatus:
        return "render_process_normal_exit";
    case QWebEnginePage::AbnormalTerminationStatus:
        return "render_process_abnormal_exit";
    case QWebEnginePage::CrashedTerminationStatus:
        return "render_process_crashed";
    case QWebEnginePage::KilledTerminationStatus:
        return "render_process_killed";
    }
    return "render_process_abnormal_exit";
}
} // namespace

MessageActivationWidget::MessageActivationWidget(QString url, QWidget* parent)
    : QWidget(parent), ui(new Ui::MessageActivationWidget), mUrl(std::move(url))
{
    ui->setupUi(this);
    setWindowTitle(GuiTranslate::translate("message_activation"));
    mView = new MessageActivationWebView(mUrl, ui->webViewContainer);
    connect(mView, &QWebEngineView::renderProcessTerminated, this, &MessageActivationWidget::onRenderProcessTerminated);
    connect(mView, &MessageActivationWebView::messageActivationStateChanged, this,
            &MessageActivationWidget::messageActivationStateChanged);
    mView->show();
    mView->adjustSize();
}

MessageActivationWidget::~MessageActivationWidget()
{
    delete mView;
    delete ui;
}

void MessageActivationWidget::onNetworkChangeDetected(Softphone::Network::Type type)
{
    if (int32_t(type) != 0)
        mView->reload();
}

void MessageActivationWidget::resizeEvent(QResizeEvent* event)
{
    mView->setGeometry(QRect(QPoint(0, 0), ui->webViewContainer->frameSize()));
    QWidget::resizeEvent(event);
}

void MessageActivationWidget::onRenderProcessTerminated(QWebEnginePage::RenderProcessTerminationStatus status,
                                                        int exitCode)
{
    QMessageBox box(QMessageBox::Critical, GuiTranslate::translate(statusTitleKey(status)),
                    GuiTranslate::translate("render_process_exited_with_code_1", {QString::number(exitCode)}),
                    QMessageBox::Ok, window());
    box.setDefaultButton(static_cast<QPushButton*>(nullptr));
    box.exec();
    close();
}

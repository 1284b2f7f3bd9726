/*
 * Shows a snapshot of the SIP log and offers to save or clear it through the hosting view's two
 * action buttons. The constructor sets up the buttons and fills the text; button clicks arrive at
 * onActionButtonClicked, which starts the matching action. A save runs in the background and
 * reports back through the event loop, so its result may arrive after this page is gone.
 */
#include "Settings/Logs/SipTrafficLogScreen.h"

#include "EngineBridge/ApplicationInterface.h"
#include "Utils/DiagnosticsUtils.h"
#include "Utils/GuiTranslate.h"
#include "Widgets/AnimatedProgressWidget.h"
#include "ui_SipTrafficLogScreen.h"

#include <QCoreApplication>
#include <QMessageBox>
#include <QMetaObject>

SipTrafficLogScreen::SipTrafficLogScreen(SettingsItemBaseWidget::StorageReference storage,
                                         ApplicationConfigurationView* view, QWidget* parent)
    : ApplicationConfigurationsWidget(storage, view, parent), ui(new Ui::SipTrafficLogScreen)
{
    ui->setupUi(this);
    setupSettingsTopBar(view);
    ui->sipLogPlainTextView->setPlainText(DiagnosticsUtils::sipTrafficLogText());
}

SipTrafficLogScreen::~SipTrafficLogScreen()
{
    delete ui;
}

// Gives the text as shown, not a fresh read: messages logged after construction are not in it, and
// it is empty after a confirmed clear.
QString SipTrafficLogScreen::logText() const
{
    return ui->sipLogPlainTextView->toPlainText();
}

void SipTrafficLogScreen::setupSettingsTopBar(ApplicationConfigurationView* stackView)
{
    // Set before the null check, so the page has its title even without a hosting view.
    mTitle = GuiTranslate::translate("sip_log");
    if (!stackView)
        return;
    using Button = ApplicationConfigurationView::ActionButton;
    stackView->setActionButtonVisible(Button::One, true);
    stackView->setActionButtonStyle(Button::One, 1);
    stackView->setActionButtonText(Button::One, GuiTranslate::translate("save"));
    stackView->setActionButtonVisible(Button::Two, true);
    stackView->setActionButtonStyle(Button::Two, 2);
    stackView->setActionButtonText(Button::Two, GuiTranslate::translate("clear"));
    // With this page as the receiver, Qt ends the connection when the page is destroyed and the
    // view's later clicks do not reach it.
    connect(stackView, &ApplicationConfigurationView::actionButtonClicked, this,
            &SipTrafficLogScreen::onActionButtonClicked);
}

void SipTrafficLogScreen::onActionButtonClicked(ApplicationConfigurationView::ActionButton button)
{
    if (button == ApplicationConfigurationView::ActionButton::One)
        on_saveLogButton_clicked();
    else if (button == ApplicationConfigurationView::ActionButton::Two)
        on_clearLogButton_clicked();
}

bool SipTrafficLogScreen::hasActionButtons()
{
    return true;
}

void SipTrafficLogScreen::on_saveLogButton_clicked()
{
    const QString path = DiagnosticsUtils::askSipTrafficLogSavePath(this);
    // An empty path means there is no file to write, so no indicator appears.
    if (path.isEmpty())
        return;
    // Removes the indicator of an earlier save that may still run. That save holds its own guarded
    // pointer, which becomes null here, so its result cannot close the new indicator.
    delete mProgress;
    mProgress = new AnimatedProgressWidget(this);
    mProgress->setTitle(GuiTranslate::translate("preparing_data"));
    mProgress->show();
    // The page may go (the back button) while the file is written: the result touches it only while it exists.
    QPointer<SipTrafficLogScreen> screen(this);
    QPointer<AnimatedProgressWidget> indicator(mProgress);
    DiagnosticsUtils::exportSipTrafficLog(path, [screen, indicator](bool written) {
        // The callback runs on the writing thread, where widgets must not be touched, so the
        // result is queued to the main thread. The application object is the receiver because a
        // call queued to the page would be dropped with it, and a failure has to be told even
        // then.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [screen, indicator, written] {
                const Softphone::ApplicationInterface* application = Softphone::ApplicationInterface::instance();
                // Counts as shown when there is no application interface to ask.
                const bool settingsShown = !application || application->isSettingsScreenVisible();
                if (screen && indicator && settingsShown) {
                    indicator->hide();
                    delete indicator.data();
                }
                // Outside the check above on purpose of order: a failed save is reported whether
                // or not the page and its indicator still exist.
                if (!written)
                    QMessageBox(QMessageBox::Critical, GuiTranslate::translate("error"),
                                GuiTranslate::translate("unable_to_save_log_file"), QMessageBox::Ok)
                        .exec();
            },
            Qt::QueuedConnection);
    });
}

void SipTrafficLogScreen::on_clearLogButton_clicked()
{
    // The shown text goes only after the user confirmed and the log itself was cleared.
    if (DiagnosticsUtils::confirmAndClearSipTrafficLog())
        ui->sipLogPlainTextView->clear();
}

/*
 * Fills the About page once, in the constructor, from the build's identity and a few preference
 * texts, and hides the parts that are switched off or have no text. When the updater's mode allows
 * it, the embedded update wizard is started and its signal brings up a change-log panel, a child
 * laid over the page rather than placed in its layout. Showing the panel and resizing the page
 * both go through the same docking step. The legal notes open in a window of their own.
 */
#include "Settings/About/AboutScreen.h"

#include "BuildIdentity.h"
#include "DesktopUpdater/ChangeLogView.h"
#include "DesktopUpdater/UpdaterConfiguration.h"
#include "Utils/GuiTranslate.h"
#include "Utils/GuiUtils.h"
#include "Utils/QDateTimeUtils.h"
#include "Utils/QtText.h"
#include "Utils/SystemUtils.h"
#include "Widgets/WebViewWidget.h"
#include "ui_AboutScreen.h"

#include <QResizeEvent>
#include <QVBoxLayout>

AboutScreen::AboutScreen(SettingsItemBaseWidget::StorageReference storage, ApplicationConfigurationView* view,
                         QWidget* parent)
    : ApplicationConfigurationsWidget(storage, view, parent), ui(new Ui::AboutScreen)
{
    ui->setupUi(this);
    mTitle = GuiTranslate::translate("about");
    ui->applicationTitleLabel->setText(QtText::fromView(BuildIdentity::applicationName()));
    ui->applicationVersionLabel->setText(
        GuiTranslate::translate("about_version", {QtText::fromView(BuildIdentity::version())}));

    const QString builtOn = QtText::fromView(BuildIdentity::buildDate());
    const QString date = QDateTimeUtils::longDateFromDateText(builtOn, GuiUtils::applicationLocale());
    ui->applicationBuildLabel->setText(
        GuiTranslate::translate("about_build_number", {QtText::fromView(BuildIdentity::buildNumber()),
                                                       QtText::fromView(BuildIdentity::revision())}));
    ui->applicationBuiltOnLabel->setText(GuiTranslate::translate("about_build_date", {date}));

    // The year is cut from the same build date text, so it follows the build and not the clock of
    // the machine.
    ui->copyrightsLabel->setText(
        GuiTranslate::translate("about_copyright", {QDateTimeUtils::splitDateText(builtOn).year}));
    ui->copyrightsLabel->setVisible(isCopyrightShown(SystemUtils::preferenceText("showTessaron")));
    const QString providerUrl = SystemUtils::preferenceText("providerWebUrl");
    ui->providerUrlLabel->setText(providerUrl);
    ui->providerUrlLabel->setVisible(!providerUrl.isEmpty());
    ui->legalNotesBtn->setText(GuiTranslate::translate("legal_notes"));
    ui->legalNotesButtonContainer->setVisible(!SystemUtils::preferenceText("legalUrl").isEmpty());
    // isHidden() reads each part's own flag, set just above. isVisible() would not do: it is false
    // for every child as long as the page itself is not on screen, as here in the constructor.
    ui->legalNotesContainer->setVisible(!ui->copyrightsLabel->isHidden() || !ui->providerUrlLabel->isHidden() ||
                                        !ui->legalNotesButtonContainer->isHidden());

    using Mode = Softphone::Updater::ApplicationUpdater::UpdaterMode;
    const int32_t mode = Softphone::Updater::UpdaterConfiguration::mode().value();
    if (mode == Mode::Enabled || mode == Mode::NotifyNewVersionOnly) {
        ui->applicationUpdateWizardView->syncWithUpdater(true);
        connect(ui->applicationUpdateWizardView, &ApplicationUpdateWizard::showApplicationUpdateChangeLog, this,
                &AboutScreen::showChangeLog);
    } else {
        ui->applicationUpdateWizardView->hide();
    }
}

AboutScreen::~AboutScreen()
{
    delete ui;
}

bool AboutScreen::isCopyrightShown(const QString& showTessaron)
{
    // "on", "On" and "1" switch the line on; "true", "yes" and an empty text leave it off.
    return showTessaron.compare(QLatin1String("on"), Qt::CaseInsensitive) == 0 || showTessaron == QLatin1String("1");
}

void AboutScreen::showChangeLog()
{
    // One panel at a time: the one shown before goes, and none stays without an update to tell of.
    delete mChangeLogView;
    const auto& update = ui->applicationUpdateWizardView->updateInfo();
    // The QPointer cleared itself with the delete above, so leaving here makes changeLogView()
    // return null.
    if (!update)
        return;
    mChangeLogView = new ChangeLogView(this);
    mChangeLogView->setUpdateInfo(*update);
    mChangeLogView->show();
    mChangeLogView->raise();
    // Comes after show(), because docking skips a panel that is not visible.
    dockChangeLogView();
}

void AboutScreen::resizeEvent(QResizeEvent* event)
{
    ApplicationConfigurationsWidget::resizeEvent(event);
    dockChangeLogView();
}

void AboutScreen::dockChangeLogView()
{
    if (!mChangeLogView || !mChangeLogView->isVisible())
        return;
    // The panel keeps its own width; only its place and height follow the page. On a page of 900
    // by 600, a panel 300 wide goes to x = 600 with height 600.
    const int width = mChangeLogView->width();
    mChangeLogView->setGeometry(this->width() - width, 0, width, height());
}

void AboutScreen::on_legalNotesBtn_clicked()
{
    // Without a parent this is a top-level window that nothing else owns, so WA_DeleteOnClose is
    // what frees it, together with its layout and web view.
    auto* window = new QWidget(nullptr, Qt::Window | Qt::WindowStaysOnTopHint);
    window->setObjectName(QStringLiteral("legalNotesWindow"));
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->setWindowModality(Qt::ApplicationModal);
    const QString title = GuiTranslate::translate("legal_notes");
    window->setWindowTitle(title);
    auto* layout = new QVBoxLayout(window);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new WebViewWidget(SystemUtils::preferenceText("legalUrl"), false, title, window));
    window->setFixedSize(500, 850);
    // show() returns at once: the modality blocks the application's other windows, but this slot
    // ends while the window is still open.
    window->show();
    window->setFocus();
}

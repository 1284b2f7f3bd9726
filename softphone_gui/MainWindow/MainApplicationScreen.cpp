// The engine's headers come before Qt's, whose keyword macros ("slots", "emit") would rewrite them.
#include "Call/Call_Handler.h"
#include "Context/Softphone_SdkContext.h"
#include "Context/Softphone_SdkServiceHolder.h"
#include "Messaging/Messaging_ActivationAgent.h"
#include "Messaging/Messaging_Incoming.h"
#include "PreferenceKeys/PreferenceKeys_KeyAccess.h"
#include "Registrator/Registrator_Agents.h"
#include "Softphone/Softphone_Badges.h"
#include "Updater/Updater_ApplicationUpdater.h"
#include "UrlCommand/UrlCommand_Processor.h"

#include "EngineBridge/ApplicationInterface.h"

#include "MainWindow/MainApplicationScreen.h"
#include "ui_MainApplicationScreen.h"

#include "BuildIdentity.h"
#include "CallScreens/CallProgressDialog.h"
#include "Conversations/MessageFetcher.h"
#include "DesktopApplication/DesktopApplication.h"
#include "DesktopUpdater/TerminateApplicationScreen.h"
#include "EngineBridge/SoftphoneDelegate.h"
#include "EngineBridge/SoftphoneSDKAppInterface.h"
#include "Linux/DefaultApps.h"
#include "Linux/ExternalCommandSource.h"
#include "MainWindow/ContactsTabView.h"
#include "MainWindow/DialPadTabView.h"
#include "MainWindow/RecentsTabView.h"
#include "MainWindow/SettingsScreen.h"
#include "MainWindow/SidePanelWidgets.h"
#include "Storage/QSettingsStorage.h"
#include "Utils/CallManager/CallManager.h"
#include "Utils/CallUtils.h"
#include "Utils/DesktopDiagnosticsHandler.h"
#include "Utils/GuiTranslate.h"
#include "Utils/GuiUtils.h"
#include "Utils/QtText.h"
#include "Utils/SystemUtils.h"
#include "Utils/WidgetUtils.h"
#include "WelcomeWizard/WelcomeWizard.h"
#include "Widgets/TabButton.h"

#include <QApplication>
#include <QCloseEvent>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QStyle>

#include <algorithm>

namespace
{
// A bar keeps this far from the content's top or bottom edge; one beside the side panel leaves its width free.
const int barMargin = 20;
const int sidePanelWidth = 320;
const char geometryKey[] = "geometry";

// The application's settings file, where the window keeps its geometry; null before the application's start-up
// made the storages.
QSettingsStorage* applicationSettings()
{
    // The returned pointer does not keep the service alive, so callers use it at once and must not
    // store it.
    const qor::shared_ptr<QSettingsStorageService> service = QSettingsStorageService::find();
    return service ? &service->storage(false) : nullptr;
}

// Reads a preference as text by its key name. An unknown name gives a null string, which compares
// equal to an empty one, so onSettingsChanged never sees such a key as changed.
QString preference(const char* name)
{
    const PreferenceKeys::BasicKey* key = PreferenceKeys::findKeyByName(qor::array_const_ref<char>(name));
    return key ? QtText::fromUtf8(PreferenceKeys::keyValue(*key)) : QString();
}
} // namespace

MainApplicationScreen::MainApplicationScreen(QWidget* parent)
    : QMainWindow(parent), mUi(std::make_unique<Ui::MainApplicationScreen>())
{
    mUi->setupUi(this);
    setWindowTitle(QtText::fromView(BuildIdentity::applicationName()));
    mUi->statusbar->hide();
    mUi->menubar->hide();
    restoreWindowGeometry();
    mApplicationInterface = Softphone::ApplicationInterface::create(this);
    // A failed start does not stop the window from being built; it only skips the registration
    // with the SDK here and the softphoneStarted signal further down.
    const bool started = SoftphoneDelegate::instance().initialize();
    if (started)
        SoftphoneSDKAppInterface::instance().registerWithSdk(this);
    createMessageFetcherWhenAsked();
    createTabViews();
    createTabButtons();
    // Emitted only after the tab views and buttons have been created, so a slot that runs directly
    // from this signal already finds them in place.
    if (started)
        if (auto* application = qobject_cast<DesktopApplication*>(QCoreApplication::instance()))
            emit application->softphoneStarted();
    mLoggedUserInfo->refresh();
    showPage(resolveInitialPage());
    updateTabBadges();
    connectExternalCommands();
    createTrayIcon();
    connect(mUi->actionQuit, &QAction::triggered, this, &MainApplicationScreen::shutdownApplication);
    connect(mUi->actionExit, &QAction::triggered, this, &MainApplicationScreen::shutdownApplication);
    applyLaunchAtLogin();
    MainApplicationScreenActivator::setInstance(this);
    WidgetUtils::applyAlwaysOnTopPreference(this);
    showWelcomeWizardWhenPending();
    if (Softphone::ApplicationInterface* application = Softphone::ApplicationInterface::instance())
        application->checkAccounts(true);
    // Two filters are installed: one on the window itself and one on the application, which makes
    // eventFilter run for events of every object in the GUI thread. Whatever is added to
    // eventFilter must therefore check the watched object first and stay cheap.
    installEventFilter(this);
    QCoreApplication::instance()->installEventFilter(this);
    if (const qor::shared_ptr<Softphone::Updater::ApplicationUpdater> updater =
            Softphone::SdkServiceHolder::get<Softphone::Updater::ApplicationUpdater>())
        collect(updater->addStateListener([](int32_t) {}));
    // The observer is registered under this window's address, and the destructor removes it by the
    // same key; the callback uses members, so it must not outlive the window. While
    // mBadgeUpdatePending is set, the callback leaves the badges alone.
    if (Softphone::Context* context = Softphone::Context::current())
        if (Softphone::BadgeManager* badges = context->getBadgeManager())
            badges->addObserver(this, [this] {
                if (!mBadgeUpdatePending)
                    updateTabBadges();
            });
    // Records the starting values that onSettingsChanged compares against. Without them the first
    // notification would compare with an empty string, so any non-empty value would count as
    // changed; a non-empty "audioDebug" value that means off would then bring up the question
    // about removing diagnostic data. A key newly followed there must be added here too.
    for (const char* key : {"rebootStart", "msgActivationState", "applicationWindowAlwaysOnTop", "audioDebug"})
        mFollowedSettings.insert(QLatin1String(key), preference(key));
}

MainApplicationScreen::~MainApplicationScreen()
{
    // Clears the registration only if it still points at this window, so that one registered since
    // stays in place.
    if (MainApplicationScreenActivator::instance() == this)
        MainApplicationScreenActivator::setInstance(nullptr);
    if (Softphone::Context* context = Softphone::Context::current())
        if (Softphone::BadgeManager* badges = context->getBadgeManager())
            badges->removeObserver(this);
    // The retry must not run on a window that is gone while the loop still turns for the engine's end.
    mBadgeRetry.cancel();
    // The deletions below produce events of their own; with the application filter gone first,
    // events of other objects no longer pass through a window that is being torn down.
    QCoreApplication::instance()->removeEventFilter(this);
    // The compact windows have no parent: they close (and delete themselves) before this window goes.
    for (const QPointer<CallProgressDialog>& dialog : QList<QPointer<CallProgressDialog>>(mCallProgressDialogs))
        if (dialog)
            dialog->close();
    // The settings screen is created without a parent, so Qt's ownership tree would not delete it
    // along with this window.
    delete mSettingsScreen;
    delete mBar;
    delete mWelcomeWizard;
    mMessageFetcher.reset();
    mTerminationScreen.reset();
}

// Falls through to a default placement both when nothing is stored and when restoreGeometry
// rejects the stored bytes.
void MainApplicationScreen::restoreWindowGeometry()
{
    QSettingsStorage* settings = applicationSettings();
    const QByteArray stored = settings ? settings->readByteArray(geometryKey) : QByteArray();
    if (!stored.isEmpty() && restoreGeometry(stored))
        return;
    // Takes the larger of hint and minimum for width and height separately: a hint of 900x500 with
    // a minimum of 800x630 gives 900x630.
    resize(minimumSizeHint().expandedTo(minimumSize()));
    // rect().center() is the window's middle measured from its own corner, so subtracting it gives
    // the top-left position that centres the window. The available geometry leaves out panels and
    // docks where the desktop reports them.
    if (QScreen* shown = screen())
        move(shown->availableGeometry().center() - rect().center());
}

void MainApplicationScreen::saveWindowGeometry()
{
    if (QSettingsStorage* settings = applicationSettings())
        settings->writeByteArray(geometryKey, saveGeometry());
}

// Makes the fetcher only if the active account has an incoming transport that supports fetching.
// With no context, settings, agents or active account, mMessageFetcher stays empty;
// onSettingsChanged can still create one later, when message activation becomes active.
void MainApplicationScreen::createMessageFetcherWhenAsked()
{
    Softphone::Context* context = Softphone::Context::current();
    PreferenceKeys::Settings* settings = context ? context->getSettings() : nullptr;
    Registrator::Agents* agents = context ? context->getAgents() : nullptr;
    if (!settings || !agents)
        return;
    const qor::stable_string account = settings->getActiveAccountId();
    const Softphone::Messaging::IncomingTransport::Base* transport =
        account.empty() ? nullptr : agents->getIncomingTransport(account);
    if (transport && transport->isFetchingSupported())
        mMessageFetcher = std::make_unique<MessageFetcher>();
}

// Commands from outside the process arrive here. URL commands go on to processUrlCommand, while
// open and provisioning commands are noted in the requests list. Without a command source nothing
// is connected.
void MainApplicationScreen::connectExternalCommands()
{
    ExternalCommandSource* source = ExternalCommandSource::instance();
    if (!source)
        return;
    connect(source, &ExternalCommandSource::commandOpen, this,
            [this](const QString& number, const Softphone::DialAction::Id& action) {
                requests << QStringLiteral("commandOpen %1 %2").arg(number, QtText::fromUtf8(action.text));
            });
    connect(source, &ExternalCommandSource::commandURL, this, &MainApplicationScreen::processUrlCommand);
    connect(source, &ExternalCommandSource::commandProvisioning, this,
            [this](const QUrl& link) { requests << QStringLiteral("commandProvisioning ") + link.toString(); });
}

void MainApplicationScreen::createTrayIcon()
{
    mTrayIcon = new QSystemTrayIcon(QIcon(QStringLiteral(":/Resources/Brandable/Images/Icons/trayIcon.ico")), this);
    connect(mTrayIcon, &QSystemTrayIcon::activated, this, &MainApplicationScreen::iconActivated);
    const QString name = QtText::fromView(BuildIdentity::applicationName());
    mShowAction = new QAction(GuiTranslate::translate("show_1", {name}), this);
    connect(mShowAction, &QAction::triggered, this, &MainApplicationScreen::activate);
    mQuitAction = new QAction(GuiTranslate::translate("quit"), this);
    connect(mQuitAction, &QAction::triggered, this, &MainApplicationScreen::shutdownApplication);
    mTrayMenu = new QMenu(this);
    mTrayMenu->addAction(mShowAction);
    mTrayMenu->addSeparator();
    mTrayMenu->addAction(mQuitAction);
    // QSystemTrayIcon does not take ownership of its context menu; the menu is parented to this
    // window, which deletes it.
    mTrayIcon->setContextMenu(mTrayMenu);
    mTrayIcon->setToolTip(name);
    mTrayIcon->show();
}

// Also called once by the constructor, so the login entry is brought in line with the preference
// at each start and not only when the preference changes.
void MainApplicationScreen::applyLaunchAtLogin()
{
    if (GuiUtils::isOnText(QtText::toUtf8(preference("rebootStart"))))
        enableLaunchAtLogin();
    else
        disableLaunchAtLogin();
}

void MainApplicationScreen::showWelcomeWizardWhenPending()
{
    if (!WelcomeWizard::shouldShow())
        return;
    mWelcomeWizard = WelcomeWizard::show(
        {WelcomeWizard::MicrophonePage, WelcomeWizard::NotificationsPage, WelcomeWizard::LocationPage});
    connect(mWelcomeWizard, &WelcomeWizard::wizardClosed, this, &MainApplicationScreen::onWizardClosed);
}

void MainApplicationScreen::onWizardClosed()
{
    requests << QStringLiteral("onWizardClosed");
    // The location engine the wizard held back.
    if (Softphone::Context* context = Softphone::Context::current())
        context->createLocationEngine();
}

// Brings the main window forward first and the settings screen second, so that an open settings
// screen ends up in front. A window that is already active and holds the focus itself is left
// untouched.
void MainApplicationScreen::activate()
{
    const auto front = [](QWidget* window) {
        if (window->isActiveWindow() && window->hasFocus())
            return;
        // Removes only the minimized bit and keeps the others: a window that was maximized before
        // it was minimized comes back maximized, not at its normal size.
        window->setWindowState((window->windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
        window->show();
        window->raise();
        window->activateWindow();
    };
    front(this);
    if (mSettingsScreen)
        front(mSettingsScreen);
}

void MainApplicationScreen::iconActivated(QSystemTrayIcon::ActivationReason reason)
{
    // Freedesktop tray hosts report a click as this reason; the double click of other desktops never comes there.
    if (reason == QSystemTrayIcon::Trigger)
        activate();
}

// Hiding the icon first matters to closeEvent, which would otherwise answer a close by hiding the
// window in the tray. The termination screen is created once and kept, so repeated quit requests
// change nothing.
void MainApplicationScreen::shutdownApplication()
{
    if (mTrayIcon)
        mTrayIcon->hide();
    if (!mTerminationScreen)
        mTerminationScreen = TerminateApplicationScreen::createSoftQuitScreen();
}

// A close normally only hides the window: the event is ignored while the tray icon is shown and
// the desktop has a tray. The settings screen and notification bar are closed and the geometry is
// saved beforehand, so this happens on either path.
void MainApplicationScreen::closeEvent(QCloseEvent* event)
{
    if (isSettingsScreenVisible())
        mSettingsScreen->close();
    if (mBar && mBar->isVisible())
        mBar->close();
    saveWindowGeometry();
    if (mTrayIcon && mTrayIcon->isVisible() && QSystemTrayIcon::isSystemTrayAvailable()) {
        hide();
        event->ignore();
        return;
    }
    // Reached when the icon is hidden, as after shutdownApplication, or when there is no tray to
    // show it. QSystemTrayIcon::isVisible reports what was asked for, not whether a tray exists,
    // so the check below tells the two apart and starts the shutdown only in the second case.
    QMainWindow::closeEvent(event);
    // Without a tray the window could not be brought back: closing it ends the application.
    if (mTrayIcon && mTrayIcon->isVisible())
        shutdownApplication();
}

void MainApplicationScreen::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
}

// Reacts to moves of this window and consumes nothing: the base implementation returns false, so
// each event goes on to its receiver.
bool MainApplicationScreen::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == this && event->type() == QEvent::Move)
        SoftphoneDelegate::instance().onApplicationWindowMoved();
    return QMainWindow::eventFilter(watched, event);
}

void MainApplicationScreen::moveEvent(QMoveEvent* event)
{
    QMainWindow::moveEvent(event);
    placeNotificationBar();
}

void MainApplicationScreen::resizeEvent(QResizeEvent* event)
{
    const int screenHeight = screen() ? screen()->geometry().height() : 0;
    QMainWindow::resizeEvent(event);
    placeNotificationBar();
    // The minimum height depends on the screen, so it is worked out again only when the screen
    // height differs: 600 gives 520, while 630 or 1080 gives 630. mScreenHeight is updated first
    // because setMinimumHeight may enlarge the window and re-enter this handler, which then finds
    // nothing to change.
    if (screenHeight != mScreenHeight) {
        mScreenHeight = screenHeight;
        setMinimumHeight(screenHeight < 630 ? 520 : 630);
    }
}

// Opens the settings screen or reuses the open one; an empty group leaves the choice of group
// alone, and any non-zero flag is passed on as true.
void MainApplicationScreen::showSettingsScreen(const QString& group, int flag)
{
    if (!mSettingsScreen) {
        mSettingsScreen = new SettingsScreen;
        mSettingsScreen->setAttribute(Qt::WA_DeleteOnClose);
        // Both signals below may fire for one closing. The first clears mSettingsScreen, so the
        // second does nothing and the next request builds a new screen. deleteLater is used
        // because the screen is still emitting the signal when this runs.
        const auto drop = [this] {
            if (mSettingsScreen)
                mSettingsScreen->deleteLater();
            mSettingsScreen = nullptr;
        };
        connect(mSettingsScreen, &SettingsScreen::onSettingsScreenClosed, this, drop);
        connect(mSettingsScreen, &QDialog::finished, this, drop);
    }
    mSettingsScreen->show();
    mSettingsScreen->raise();
    if (!group.isEmpty())
        mSettingsScreen->showGroup(group, flag != 0);
    mSettingsScreen->activateWindow();
    requests << (group.isEmpty() ? QStringLiteral("showSettingsScreen")
                                 : QStringLiteral("showSettingsScreen %1 %2").arg(group).arg(flag));
}

// The geometry is saved before the settings screen opens, so the stored value is current while the
// user is in the settings.
void MainApplicationScreen::openSettings()
{
    saveWindowGeometry();
    showSettingsScreen({}, 0);
}

void MainApplicationScreen::closeSettingsScreen()
{
    if (isSettingsScreenVisible())
        mSettingsScreen->close();
}

SettingsScreen* MainApplicationScreen::settingsScreen() const
{
    return mSettingsScreen;
}

WelcomeWizard* MainApplicationScreen::welcomeWizard() const
{
    return mWelcomeWizard;
}

bool MainApplicationScreen::isSettingsScreenVisible() const
{
    return mSettingsScreen && mSettingsScreen->isVisible();
}

void MainApplicationScreen::onOptionsMenuItemTapped(QAction* menuAction)
{
    if (menuAction && menuAction->data().toString() == QLatin1String("6"))
        showSettingsScreen({}, 0);
}

void MainApplicationScreen::dndClicked()
{
    requests << QStringLiteral("dndClicked");
}

// Handles the commands that end or restart the application here and leaves the rest to the
// engine's URL processor. The comparisons are exact and case-sensitive: "Reset" starts a
// termination flow, while "reset" goes to the processor.
void MainApplicationScreen::processUrlCommand(const QString& command)
{
    requests << QStringLiteral("commandURL ") + command;
    if (auto* application = qobject_cast<DesktopApplication*>(QCoreApplication::instance());
        application && application->isWelcomeWizardVisible() && mWelcomeWizard)
        mWelcomeWizard->hide();
    if (command == QLatin1String("ForceQuit")) {
        // Not quit(), which asks the windows to close: hidden to the tray, this one would refuse.
        QCoreApplication::exit(0);
        return;
    }
    for (const char* flow : {"Reset", "Restart", "SoftQuit"})
        if (command == QLatin1String(flow)) {
            startTerminationFlow(command, {});
            return;
        }
    // dynamic_cast gives null for a null pointer as well as for a context of another type, so both
    // cases end without a processor and the command goes no further.
    auto* context = dynamic_cast<Softphone::SdkContext*>(Softphone::Context::current());
    if (UrlCommand::Processor* processor = context ? context->getUrlCommandProcessor() : nullptr) {
        const QByteArray text = command.toUtf8();
        processor->handle(QtText::viewOf(text));
    }
}

// The notification does not say which setting changed, so the followed keys are compared with
// their last known values. The other steps run each time, since repeating them does no harm.
void MainApplicationScreen::onSettingsChanged()
{
    // Stores the new value as it compares, so a second call for the same key within one pass
    // returns false. Ask once per key and keep the result if it is needed twice.
    const auto changed = [this](const char* key) {
        const QString now = preference(key);
        QString& before = mFollowedSettings[QLatin1String(key)];
        const bool differs = before != now;
        before = now;
        return differs;
    };
    refreshLoggedUserInfo();
    if (changed("rebootStart"))
        applyLaunchAtLogin();
    // An existing fetcher is replaced only when the agent reports Active; in other states the
    // current one stays. The new fetcher is constructed before the old one is destroyed.
    if (changed("msgActivationState")) {
        Softphone::Context* context = Softphone::Context::current();
        Softphone::Messaging::ActivationAgent* agent = context ? context->getMessagingActivationAgent() : nullptr;
        if (agent && agent->state() == Softphone::Messaging::ActivationAgent::Active)
            mMessageFetcher = std::make_unique<MessageFetcher>();
    }
    if (mConferencingAction)
        mConferencingAction->setVisible(CallManager::isConferencingAvailable());
    if (changed("applicationWindowAlwaysOnTop"))
        WidgetUtils::applyAlwaysOnTopPreference(this);
    // changed() must come first. If the on/off test were first, turning the setting on would skip
    // the update and leave the old off value stored; turning it off again would then look like no
    // change, and the question would never appear.
    if (changed("audioDebug") && !GuiUtils::isOnText(QtText::toUtf8(preference("audioDebug"))))
        askToRemoveDiagnosticData();
}

// exec() runs a nested event loop, so onSettingsChanged can be entered again while the box is
// open. The new "audioDebug" value is already stored by then, so the same change does not open a
// second box.
void MainApplicationScreen::askToRemoveDiagnosticData()
{
    QMessageBox box(QMessageBox::Question, GuiTranslate::translate("confirmation"),
                    GuiTranslate::translate("do_you_want_to_remove_all_the_diagnostic_data"), QMessageBox::NoButton,
                    this);
    QPushButton* yes = box.addButton(GuiTranslate::translate("yes"), QMessageBox::AcceptRole);
    box.addButton(GuiTranslate::translate("no"), QMessageBox::RejectRole);
    box.exec();
    // Only an explicit yes removes data; choosing no or dismissing the box with Escape keeps it.
    if (box.clickedButton() == yes)
        DesktopDiagnosticsHandler::clearTroubleshootData(0);
}

void MainApplicationScreen::showStreamForEvent(const QString& streamKey)
{
    requests << QStringLiteral("showStreamForEvent ") + streamKey;
    const bool messages = SystemUtils::isMessagesTabEnabled();
    RecentsTabView* view = messages ? mMessagesTabView : mHistoryTabView;
    // An unknown stream key leaves the current page as it is. Otherwise the same messages flag
    // selects both the page and the view, so the stream opens on the page being shown.
    if (!Softphone::EventHistory::EventStream::get(QtText::toUtf8(streamKey)))
        return;
    showPage(messages ? MessagesPage : HistoryPage);
    view->openStream(streamKey);
}

// A stream counts as visible only if this window is active, the history or messages page is
// current and the view in use shows that very stream. With stream A open there, the answer is
// false for A and true for B.
bool MainApplicationScreen::isEventStreamHidden(const QString& streamKey) const
{
    if (!isActiveWindow() || (mCurrentPage != HistoryPage && mCurrentPage != MessagesPage))
        return true;
    const RecentsTabView* view = SystemUtils::isMessagesTabEnabled() ? mMessagesTabView : mHistoryTabView;
    return !(view && view->showsStream(streamKey));
}

void MainApplicationScreen::refreshLoggedUserInfo()
{
    requests << QStringLiteral("refreshLoggedUserInfo");
    if (mLoggedUserInfo)
        mLoggedUserInfo->refresh();
}

bool MainApplicationScreen::isInConference() const
{
    return mConferencingWidget && mConferencingWidget->isInConference();
}

// Returns false, leaving any bar already up untouched, when a call is active and the request does
// not allow for that. Otherwise the new bar replaces the old one, so there is one at a time, and
// it is placed before it is shown to avoid a visible jump.
bool MainApplicationScreen::showNotificationBar(const NotificationBar::Request& request)
{
    if (!request.showDuringCall && CallUtils::hasActiveCall())
        return false;
    delete mBar;
    mBar = new NotificationBar(request, this);
    requests << QStringLiteral("showNotificationBar %1 group=%2 timeout=%3 atBottom=%4 besideSidePanel=%5 "
                               "showDuringCall=%6")
                    .arg(request.text)
                    .arg(request.group)
                    .arg(request.timeout)
                    .arg(int(request.atBottom))
                    .arg(request.besideSidePanel)
                    .arg(int(request.showDuringCall));
    placeNotificationBar();
    mBar->show();
    mBar->raise();
    return true;
}

void MainApplicationScreen::closeNotificationBarOfKind(int kind)
{
    // A kind of 4 matches whatever bar is up; other values must equal the bar's group. isHidden is
    // used because isVisible would also be false for a child of a window hidden in the tray, and
    // the bar would then survive and come back with the window.
    if (mBar && !mBar->isHidden() && (kind == 4 || kind == mBar->request().group)) {
        requests << QStringLiteral("closeNotificationBarOfKind %1").arg(mBar->request().group);
        mBar->close();
    }
}

void MainApplicationScreen::placeNotificationBar()
{
    if (!mBar)
        return;
    const QRect content = centralWidget() ? centralWidget()->geometry() : rect();
    // The bar takes its preferred width up to 95 percent of the content: with a content width of
    // 1000, a preferred 1200 becomes 950 and 400 stays 400.
    const int width = std::min(mBar->preferredWidth(), int(content.width() * 0.95));
    mBar->setFixedWidth(width);
    const int left = mBar->request().besideSidePanel == 1 ? content.left() + sidePanelWidth : content.left();
    // QRect::right() is the last column inside the rectangle, hence the 1 added here and to
    // bottom() below. For content from 0 to 999 and a bar 400 wide, x is 300; beside the side
    // panel the span is 680 and x is 320 + 140 = 460.
    const int span = content.right() + 1 - left;
    const int top =
        mBar->request().atBottom ? content.bottom() + 1 - barMargin - mBar->height() : content.top() + barMargin;
    mBar->move(left + (span - width) / 2, top);
}

void MainApplicationScreen::closeCallBarWithoutCalls()
{
    if (mBar && !mBar->isHidden() && mBar->request().group == 1 && !CallUtils::hasActiveCall())
        closeNotificationBarOfKind(1);
}

void MainApplicationScreen::startTerminationFlow(const QString& name, const QString& text)
{
    requests << QStringLiteral("startTerminationFlow ") + name + (text.isEmpty() ? QString() : u' ' + text);
}

void MainApplicationScreen::startReprovisioning()
{
    requests << QStringLiteral("startReprovisioning");
}

void MainApplicationScreen::startRetheming()
{
    requests << QStringLiteral("startRetheming");
}

void MainApplicationScreen::showCallProgressForCallGroup(const QString& group)
{
    requests << QStringLiteral("showCallProgressForCallGroup ") + group;
    mDialPadTabView->showCallGroup(QtText::toUtf8(group));
}

void MainApplicationScreen::showCallActionMenu(const CallOptions& options, QWidget* parent)
{
    requests << QStringLiteral("showCallActionMenu %1 over %2")
                    .arg(QtText::fromUtf8(options.message))
                    .arg(parent ? parent->objectName() : objectName());
}

void MainApplicationScreen::onCallRepositoryChanged()
{
    updateCallRefreshTimer();
    closeCallBarWithoutCalls();
}

// Like onCallRepositoryChanged, this works from the current answer of hasActiveCall and not from
// the reported state, so the order of the two notifications and any repeats do not matter.
void MainApplicationScreen::stateChangedForCall(Call::State::Type, const CallEventPointer&)
{
    updateCallRefreshTimer();
    closeCallBarWithoutCalls();
}

// Only blind and attended transfers bring up the transferred screen, and only while in progress or
// once succeeded. One transfer that reports both states makes the call twice.
void MainApplicationScreen::onRedirectStateChanged(Call::Redirection::RedirectType type,
                                                   Call::Redirection::RedirectState state)
{
    using Call::Redirection::RedirectState;
    using Call::Redirection::RedirectType;
    const bool transfer = type == RedirectType::BlindTransfer || type == RedirectType::AttendedTransfer;
    if (transfer && (state == RedirectState::InProgress || state == RedirectState::Succeeded))
        mDialPadTabView->showTransferredScreen();
}

void MainApplicationScreen::updateCallRefreshTimer()
{
    const bool live = CallUtils::hasActiveCall();
    // Starting a running QTimer restarts its interval, so without the isActive check frequent call
    // events would keep pushing the next refresh back. The compact call windows are given this
    // same timer.
    if (live && !mCallRefreshTimer.isActive())
        mCallRefreshTimer.start();
    else if (!live)
        mCallRefreshTimer.stop();
}

// Keeps to one compact window per group: an open one is restored from its minimized state and
// brought forward. A group without calls opens nothing.
void MainApplicationScreen::callProgressSwitchToDialogLayout(QWidget*, qor::string callGroupId)
{
    if (CallUtils::callsInGroup(callGroupId).empty())
        return;
    for (const QPointer<CallProgressDialog>& dialog : mCallProgressDialogs)
        if (dialog && dialog->callGroupId() == callGroupId) {
            dialog->setWindowState(dialog->windowState() & ~Qt::WindowMinimized);
            dialog->show();
            dialog->raise();
            dialog->activateWindow();
            return;
        }
    openCallProgressDialog(callGroupId);
}

void MainApplicationScreen::callProgressShowCallProgressDialogForCall(Call::CallEventPointer callEvent)
{
    if (callEvent)
        openCallProgressDialog(CallUtils::callGroupIdOf(callEvent));
}

void MainApplicationScreen::openCallProgressDialog(const qor::string& callGroupId)
{
    auto* dialog = new CallProgressDialog(this, &mCallRefreshTimer);
    // The window deletes itself on closing; mCallProgressDialogs holds QPointers, so its entry
    // turns null instead of dangling.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->configureForCallGroup(callGroupId);
    // Clears the dialog flags to leave an ordinary window. Qt hides a widget when its window flags
    // change, so show() has to come after this line.
    dialog->setWindowFlags(Qt::WindowFlags());
    dialog->show();
    mCallProgressDialogs.append(dialog);
}

void MainApplicationScreen::removeCallProgressDialog(CallProgressDialog* dialog)
{
    // Drops entries whose window is already gone along with the given one. Because this edits the
    // list, the destructor closes the windows while walking a copy.
    mCallProgressDialogs.removeIf(
        [dialog](const QPointer<CallProgressDialog>& open) { return !open || open.data() == dialog; });
}

// With false the current page stays as it is; this method then only puts the notification bar back
// in place. The bar is raised in both cases so that it stays above the content.
void MainApplicationScreen::showDialPadTab(bool shown)
{
    if (shown && mCurrentPage != DialPadPage)
        showPage(DialPadPage);
    if (mBar) {
        placeNotificationBar();
        mBar->raise();
    }
}

void MainApplicationScreen::onIncomingCallEvent() {}

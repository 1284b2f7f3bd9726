// The engine's headers come before Qt's, whose keyword macros ("slots", "emit") would rewrite them.
#include "Call/Call_Handler.h"
#include "EngineBridge/ApplicationInterface.h"

#include "MainWindow/MainApplicationScreen.h"

#include "BuildIdentity.h"
#include "CallScreens/CallProgressDialog.h"
#include "Conversations/EventStreamsListViewScreen.h"
#include "Conversations/MessageFetcher.h"
#include "DesktopApplication/DesktopApplication.h"
#include "EngineBridge/SoftphoneDelegate.h"
#include "EngineBridge/SoftphoneSDKAppInterface.h"
#include "MainWindow/ContactsTabView.h"
#include "MainWindow/DialPadTabView.h"
#include "MainWindow/GroupChatTabView.h"
#include "MainWindow/RecentsTabView.h"
#include "Utils/CallUtils.h"
#include "Utils/GuiTranslate.h"
#include "Utils/QtText.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace
{
// A bar keeps this far from the content's top or bottom edge; one beside the side panel leaves its width free.
const int barMargin = 20;
const int sidePanelWidth = 320;
} // namespace

MainApplicationScreen::MainApplicationScreen(QWidget* parent) : QMainWindow(parent)
{
    setWindowTitle(QtText::fromView(BuildIdentity::applicationName()));
    resize(400, 600);
    mCallRefreshTimer.setInterval(1000);
    mDialPadTabView = new DialPadTabView(&mCallRefreshTimer, this);
    mDialPadTabView->hide();
    connect(mDialPadTabView, &DialPadTabView::callScreenVisibilityChanged, this,
            &MainApplicationScreen::showDialPadTab);
    connect(mDialPadTabView, &DialPadTabView::callProgressSwitchToDialogLayout, this,
            &MainApplicationScreen::callProgressSwitchToDialogLayout);
    connect(mDialPadTabView, &DialPadTabView::callProgressShowCallProgressDialogForCall, this,
            &MainApplicationScreen::callProgressShowCallProgressDialogForCall);
    mPages = new QWidget(this);
    mPages->setObjectName(QStringLiteral("mainPages"));
    mPages->lower();
    mPageButtons = new QWidget(mPages);
    mPageButtons->setObjectName(QStringLiteral("pageButtons"));
    auto* buttonsLayout = new QHBoxLayout(mPageButtons);
    buttonsLayout->setContentsMargins(4, 4, 4, 4);
    buttonsLayout->setSpacing(4);
    mPageStack = new QStackedWidget(mPages);
    mPageStack->setObjectName(QStringLiteral("pageStack"));
    auto* pagesLayout = new QVBoxLayout(mPages);
    pagesLayout->setContentsMargins(0, 0, 0, 0);
    pagesLayout->setSpacing(0);
    pagesLayout->addWidget(mPageButtons);
    pagesLayout->addWidget(mPageStack, 1);
    mContactsTabView = new ContactsTabView(&mCallRefreshTimer, mPageStack);
    mRecentsTabView = new RecentsTabView(EventStreamType::All, mPageStack);
    mRecentsTabView->setObjectName(QStringLiteral("recentsTabView"));
    mCallsTabView = new RecentsTabView(EventStreamType::Calls, mPageStack);
    mCallsTabView->setObjectName(QStringLiteral("callsTabView"));
    mMessagesTabView = new RecentsTabView(EventStreamType::Messages, mPageStack);
    mMessagesTabView->setObjectName(QStringLiteral("messagesTabView"));
    mGroupChatTabView = new GroupChatTabView(mPageStack);
    mGroupChatTabView->setObjectName(QStringLiteral("groupChatTabView"));
    addPageButton("page_contacts", mContactsTabView);
    addPageButton("page_recents", mRecentsTabView);
    addPageButton("page_calls", mCallsTabView);
    addPageButton("page_messages", mMessagesTabView);
    mPageStack->addWidget(mGroupChatTabView);
    auto* newChat = new QPushButton(GuiTranslate::translate("new_chat"), mPageButtons);
    newChat->setObjectName(QStringLiteral("newChatPageButton"));
    newChat->setAccessibleName(newChat->text());
    buttonsLayout->addWidget(newChat);
    buttonsLayout->addStretch(1);
    connect(newChat, &QPushButton::clicked, this, &MainApplicationScreen::startGroupChat);
    connect(mGroupChatTabView, &GroupChatTabView::groupChatSetupCanceled, this,
            [this] { showPage(mPageBeforeNewChat ? mPageBeforeNewChat.data() : mContactsTabView); });
    showPage(mContactsTabView);
    connect(mContactsTabView, &ContactsTabView::showAccountBindingScreen, this,
            [this] { requests << QStringLiteral("showAccountBindingScreen"); });
    mApplicationInterface = Softphone::ApplicationInterface::create(this);
    MainApplicationScreenActivator::setInstance(this);
    if (ExternalCommandSource* source = ExternalCommandSource::instance()) {
        connect(source, &ExternalCommandSource::commandOpen, this,
                [this](const QString& number, const Softphone::DialAction::Id& action) {
                    requests << QStringLiteral("commandOpen %1 %2").arg(number, QtText::fromUtf8(action.text));
                });
        connect(source, &ExternalCommandSource::commandProvisioning, this,
                [this](const QUrl& link) { requests << QStringLiteral("commandProvisioning ") + link.toString(); });
        connect(source, &ExternalCommandSource::commandURL, this,
                [this](const QString& command) { requests << QStringLiteral("commandURL ") + command; });
    }
    if (SoftphoneDelegate::instance().initialize()) {
        SoftphoneSDKAppInterface::instance().registerWithSdk(this);
        if (auto* application = qobject_cast<DesktopApplication*>(QCoreApplication::instance()))
            emit application->softphoneStarted();
    }
    mMessageFetcher = std::make_unique<MessageFetcher>();
}

void MainApplicationScreen::addPageButton(const char* textKey, QWidget* page)
{
    mPageStack->addWidget(page);
    auto* button = new QPushButton(GuiTranslate::translate(textKey), mPageButtons);
    button->setObjectName(QLatin1String(textKey) + QStringLiteral("Button"));
    button->setAccessibleName(button->text());
    mPageButtons->layout()->addWidget(button);
    connect(button, &QPushButton::clicked, this, [this, page] { showPage(page); });
}

QWidget* MainApplicationScreen::currentPage() const
{
    return mPageStack->currentWidget();
}

void MainApplicationScreen::showPage(QWidget* page)
{
    mPageStack->setCurrentWidget(page);
}

void MainApplicationScreen::startGroupChat()
{
    if (currentPage() != mGroupChatTabView)
        mPageBeforeNewChat = currentPage();
    showPage(mGroupChatTabView);
}

MainApplicationScreen::~MainApplicationScreen()
{
    // The compact windows have no parent: they close (and delete themselves) before this window goes.
    for (const QPointer<CallProgressDialog>& dialog : QList<QPointer<CallProgressDialog>>(mCallProgressDialogs))
        if (dialog)
            dialog->close();
    if (MainApplicationScreenActivator::instance() == this)
        MainApplicationScreenActivator::setInstance(nullptr);
}

void MainApplicationScreen::bringToFront()
{
    requests << QStringLiteral("bringToFront");
    show();
    raise();
    activateWindow();
}

void MainApplicationScreen::showCallScreen(const QString& group)
{
    requests << QStringLiteral("showCallScreen ") + group;
    mDialPadTabView->showCallGroup(QtText::toUtf8(group));
}

void MainApplicationScreen::onCallRepositoryChanged()
{
    updateCallRefreshTimer();
    closeCallBarWithoutCalls();
}

void MainApplicationScreen::stateChangedForCall(Call::State::Type, const CallEventPointer&)
{
    updateCallRefreshTimer();
    closeCallBarWithoutCalls();
}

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
    if (live && !mCallRefreshTimer.isActive())
        mCallRefreshTimer.start();
    else if (!live)
        mCallRefreshTimer.stop();
}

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
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->configureForCallGroup(callGroupId);
    dialog->setWindowFlags(Qt::WindowFlags());
    dialog->show();
    mCallProgressDialogs.append(dialog);
}

void MainApplicationScreen::removeCallProgressDialog(CallProgressDialog* dialog)
{
    mCallProgressDialogs.removeIf(
        [dialog](const QPointer<CallProgressDialog>& open) { return !open || open.data() == dialog; });
}

void MainApplicationScreen::showDialPadTab(bool shown)
{
    if (shown && centralWidget() != mDialPadTabView) {
        setCentralWidget(mDialPadTabView);
        mDialPadTabView->show();
    } else if (!shown && centralWidget() == mDialPadTabView) {
        // Taking the content away unparents it; the tab stays a hidden child of this window.
        takeCentralWidget();
        mDialPadTabView->setParent(this);
        mDialPadTabView->hide();
    }
    mPages->setVisible(centralWidget() != mDialPadTabView);
    if (mBar) {
        placeNotificationBar();
        mBar->raise();
    }
}

void MainApplicationScreen::openStream(const QString& streamKey)
{
    mOpenStream = streamKey;
    requests << QStringLiteral("openStream ") + streamKey;
    const Softphone::EventHistory::StreamPointer stream =
        Softphone::EventHistory::EventStream::get(QtText::toUtf8(streamKey));
    if (!stream)
        return;
    showPage(mMessagesTabView);
    const EventStream entry(stream, EventStreamType::Messages);
    mMessagesTabView->listScreen()->selectStream(entry);
    // A conversation the list does not hold (yet) still opens in the view.
    if (!mMessagesTabView->showsDetails())
        mMessagesTabView->onEventStreamsListViewOnEventStreamSelected(entry, false);
}

bool MainApplicationScreen::shouldAnnounceStream(const QString& streamKey) const
{
    return !(isActiveWindow() && mOpenStream == streamKey);
}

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

void MainApplicationScreen::closeNotificationBar(int group)
{
    if (mBar && !mBar->isHidden() && (group == 4 || group == mBar->request().group)) {
        requests << QStringLiteral("closeNotificationBar %1").arg(mBar->request().group);
        mBar->close();
    }
}

void MainApplicationScreen::placeNotificationBar()
{
    if (!mBar)
        return;
    const QRect content = centralWidget() ? centralWidget()->geometry() : rect();
    const int width = std::min(mBar->preferredWidth(), int(content.width() * 0.95));
    mBar->setFixedWidth(width);
    const int left = mBar->request().besideSidePanel == 1 ? content.left() + sidePanelWidth : content.left();
    const int span = content.right() + 1 - left;
    const int top =
        mBar->request().atBottom ? content.bottom() + 1 - barMargin - mBar->height() : content.top() + barMargin;
    mBar->move(left + (span - width) / 2, top);
}

void MainApplicationScreen::closeCallBarWithoutCalls()
{
    if (mBar && !mBar->isHidden() && mBar->request().group == 1 && !CallUtils::hasActiveCall())
        closeNotificationBar(1);
}

void MainApplicationScreen::resizeEvent(QResizeEvent* event)
{
    QMainWindow::resizeEvent(event);
    mPages->setGeometry(rect());
    placeNotificationBar();
}

void MainApplicationScreen::showSettingsScreen(const QString& page, int flag)
{
    if (!mSettings) {
        mSettings = new QWidget(this, Qt::Window);
        mSettings->setAttribute(Qt::WA_DeleteOnClose);
    }
    mSettings->show();
    mSettings->raise();
    requests << (page.isEmpty() ? QStringLiteral("showSettingsScreen")
                                : QStringLiteral("showSettingsScreen %1 %2").arg(page).arg(flag));
}

void MainApplicationScreen::closeSettingsScreen()
{
    if (mSettings)
        mSettings->close();
}

void MainApplicationScreen::refreshLoggedUserInfo()
{
    requests << QStringLiteral("refreshLoggedUserInfo");
}

void MainApplicationScreen::showCallActionMenu(const CallOptions& options, QWidget* parent)
{
    requests << QStringLiteral("showCallActionMenu %1 over %2")
                    .arg(QtText::fromUtf8(options.message))
                    .arg(parent ? parent->objectName() : objectName());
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

void MainApplicationScreen::onIncomingCallEvent() {}

void MainApplicationScreen::closeEvent(QCloseEvent* event)
{
    QMainWindow::closeEvent(event);
    QCoreApplication::quit();
}

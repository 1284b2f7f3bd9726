/*
 * Builds the windows of a start that is not activated and picks which provisioning screen such a
 * start gets. The factory tests the start-screen description for the phone-number service first,
 * then for the web page, and hands the same shared description to the screen it makes. Both simple
 * windows built here put a word-wrapped, selectable label inside a styled child that fills the
 * window.
 */
#include "MainWindow/ProvisioningScreens.h"

#include "BuildIdentity.h"
#include "Provisioning/ClassicProvisioningScreen.h"
#include "Utils/DesktopFolders.h"
#include "Utils/QtText.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QLabel>
#include <QVBoxLayout>

#include <utility>

StartPhaseScreen::StartPhaseScreen(const QString& text)
{
    setWindowTitle(QtText::fromView(BuildIdentity::applicationName()));
    // The sign-in style sheet paints the screen through this child's name.
    QWidget* central = new QWidget(this);
    central->setObjectName(QStringLiteral("centralwidget"));
    central->setAttribute(Qt::WA_StyledBackground);
    QLabel* label = new QLabel(text, central);
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    QVBoxLayout* inner = new QVBoxLayout(central);
    inner->addWidget(label);
    QVBoxLayout* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(central);
    resize(480, 200);
}

void StartPhaseScreen::closeEvent(QCloseEvent* event)
{
    // The explicit quit does not rely on this being the last open window.
    QWidget::closeEvent(event);
    QCoreApplication::quit();
}

LeastProvisioningScreen::LeastProvisioningScreen(
    std::shared_ptr<const Softphone::Provisioning::InitialScreen> description)
    : BaseProvisioningScreen(std::move(description)), mLabel(new QLabel(this))
{
    setWindowTitle(QtText::fromView(BuildIdentity::applicationName()));
    QWidget* central = new QWidget(this);
    central->setObjectName(QStringLiteral("centralwidget"));
    central->setAttribute(Qt::WA_StyledBackground);
    // The initialiser list runs before the central widget exists, so the label starts as the
    // window's child and moves here.
    mLabel->setParent(central);
    mLabel->setWordWrap(true);
    mLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    mLabel->setText(QStringLiteral("Not activated\n\nThe provisioning document is expected at %1")
                        .arg(DesktopFolders::file(DesktopFolders::data(), QStringLiteral("provisioning.xml"))));
    QVBoxLayout* layout = new QVBoxLayout(central);
    layout->addWidget(mLabel);
    setCentralWidget(central);
    resize(480, 200);
    applyWindowFrameColor();
}

void LeastProvisioningScreen::showError(const QString& text)
{
    // Replaces the whole text, so the expected path of the document is gone once an error is
    // shown.
    mLabel->setText(text);
}

std::unique_ptr<BaseProvisioningScreen>
makeProvisioningScreen(const std::shared_ptr<const Softphone::Provisioning::InitialScreen>& description)
{
    // A null description fails both tests and is passed on as null to the classic screen. When
    // both addresses are set, the phone-number wizard wins because its test runs first.
    if (description && !description->confirmPhoneNumberService.url.empty())
        return std::make_unique<WizardPhoneNumberScreen>(description);
    if (description && !description->webRegistrationUrl.empty())
        return std::make_unique<WebProvisioningScreen>(description);
    return std::make_unique<ClassicProvisioningScreen>(description);
}

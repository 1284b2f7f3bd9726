#include "Linux/ExternalCommandSource.h"

#include "MainWindow/ProvisioningScreens.h"

#include "BuildIdentity.h"
#include "Utils/DesktopFolders.h"
#include "Utils/QtText.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QLabel>
#include <QVBoxLayout>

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
    QWidget::closeEvent(event);
    QCoreApplication::quit();
}

BaseProvisioningScreen::BaseProvisioningScreen()
    : StartPhaseScreen(QStringLiteral("Not activated\n\nThe provisioning document is expected at %1")
                           .arg(DesktopFolders::file(DesktopFolders::data(), QStringLiteral("provisioning.xml"))))
{
    if (ExternalCommandSource* source = ExternalCommandSource::instance())
        connect(source, &ExternalCommandSource::commandProvisioning, this, [this](const QUrl& link) { mLink = link; });
}

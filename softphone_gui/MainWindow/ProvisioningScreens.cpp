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
    QLabel* label = new QLabel(text, this);
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    QVBoxLayout* layout = new QVBoxLayout(this);
    layout->addWidget(label);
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

ThemeUpdateProgressScreen::ThemeUpdateProgressScreen() : StartPhaseScreen(QStringLiteral("Updating the theme")) {}

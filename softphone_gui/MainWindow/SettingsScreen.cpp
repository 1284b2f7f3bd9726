/*
 * Sets up the settings dialog, records the groups it is asked to show and signals after handling a
 * close event.
 */
#include "MainWindow/SettingsScreen.h"

#include "Utils/GuiTranslate.h"

#include <QCloseEvent>

SettingsScreen::SettingsScreen(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("SettingsScreen"));
    setWindowTitle(GuiTranslate::translate("settings"));
    resize(800, 600);
}

void SettingsScreen::showGroup(const QString& title, bool editing)
{
    // The title "Audio" with editing on appends "Audio 1"; repeated requests are kept as separate
    // entries.
    shownGroups << QStringLiteral("%1 %2").arg(title).arg(int(editing));
}

void SettingsScreen::closeEvent(QCloseEvent* event)
{
    QDialog::closeEvent(event);
    emit onSettingsScreenClosed();
}

// The settings window in its least form: a dialog that keeps the groups it was asked to show.
#pragma once

#include <QDialog>
#include <QString>
#include <QStringList>

// A dialog without parent that the main window makes on demand, deletes when it closes and may ask to show a group;
// this form notes each request in `shownGroups` ("<title> <editing 0 or 1>"). Main thread; the main window owns it.
class SettingsScreen : public QDialog
{
    Q_OBJECT

public:
    explicit SettingsScreen(QWidget* parent = nullptr);

    void showGroup(const QString& title, bool editing);

    QStringList shownGroups;

signals:
    // The window was closed by its own close button.
    void onSettingsScreenClosed();

protected:
    void closeEvent(QCloseEvent* event) override;
};

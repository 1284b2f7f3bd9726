// The settings' About page: which application and build runs, its legal notes and its updates.
#pragma once

#include "Settings/ApplicationConfigurationsWidget.h"

#include <QPointer>

class ChangeLogView;

namespace Ui
{
class AboutScreen;
}

// Filled whole in its constructor: the application's name and logo, the version, build and revision, the build
// date in the user-interface language's long form, the copyright line, the provider's web address, the legal notes
// button and the update area, whose change log opens in a panel docked at the right edge. Main thread; owned by the
// hosting configuration view (or the test that makes it alone).
class AboutScreen : public ApplicationConfigurationsWidget
{
    Q_OBJECT

public:
    AboutScreen(SettingsItemBaseWidget::StorageReference storage, ApplicationConfigurationView* view,
                QWidget* parent = nullptr);
    ~AboutScreen() override;

    // The change-log panel, null before it was shown or after it was closed for want of an update.
    ChangeLogView* changeLogView() const { return mChangeLogView; }

    // The copyright line's switch as the preferences give its text: "on" in any letter case, or "1".
    static bool isCopyrightShown(const QString& showTessaron);

public slots:
    // Replaces the change-log panel by one for the updater's available update, or closes it when there is none.
    void showChangeLog();

protected:
    void resizeEvent(QResizeEvent* event) override;

private slots:
    void on_legalNotesBtn_clicked();

private:
    // Glues a visible change-log panel to the right edge, at full height.
    void dockChangeLogView();

    Ui::AboutScreen* ui;
    QPointer<ChangeLogView> mChangeLogView;
};

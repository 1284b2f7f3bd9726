// The settings page with the SIP traffic the engine kept in memory, which the user saves to a file or clears.
#pragma once

#include "Settings/ApplicationConfigurationView.h"
#include "Settings/ApplicationConfigurationsWidget.h"

#include <QPointer>

class AnimatedProgressWidget;

namespace Ui
{
class SipTrafficLogScreen;
}

// Reads the log once when made; its hosting view's buttons One (save) and Two (clear) are its own. A save shows
// "Preparing data…" until the file is written on a thread of its own. Main thread; owned by the hosting view's
// stack, marked delete-on-close when pushed by "View SIP logs".
class SipTrafficLogScreen : public ApplicationConfigurationsWidget
{
    Q_OBJECT

public:
    SipTrafficLogScreen(SettingsItemBaseWidget::StorageReference storage, ApplicationConfigurationView* view,
                        QWidget* parent = nullptr);
    ~SipTrafficLogScreen() override;

    QString logText() const;
    // The indicator of the save under way, null when none runs.
    AnimatedProgressWidget* progressIndicator() const { return mProgress; }

public slots:
    void setupSettingsTopBar(ApplicationConfigurationView* stackView);
    void onActionButtonClicked(ApplicationConfigurationView::ActionButton button);
    bool hasActionButtons() override;

private:
    // The save and the clear, which buttons One and Two start.
    void on_saveLogButton_clicked();
    void on_clearLogButton_clicked();

    Ui::SipTrafficLogScreen* ui;
    QPointer<AnimatedProgressWidget> mProgress;
};

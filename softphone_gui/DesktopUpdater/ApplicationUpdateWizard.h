// The update area of the about page.
#pragma once

// The updater's types use what the meta-object compiler cannot read.
#ifndef Q_MOC_RUN
#include "DesktopUpdater/UpdaterTypes.h"
#endif

#include <QWidget>

#include <optional>

// The least update area until the update wizard comes: 200 pixels high, it records that it was asked to show the
// updater's state and holds the update the updater announced, whose change log it offers. Main thread; owned by
// the page that shows it.
class ApplicationUpdateWizard : public QWidget
{
    Q_OBJECT

public:
    explicit ApplicationUpdateWizard(QWidget* parent = nullptr);

    // Shows the page for the updater's current state; `fromSettings` when the about page asks.
    void syncWithUpdater(bool fromSettings);
    int syncCount() const { return mSyncCount; }

    // The update the updater announced, none before a check found one.
    const std::optional<Softphone::Updater::UpdateMetadata>& updateInfo() const { return mUpdateInfo; }
    void setUpdateInfo(std::optional<Softphone::Updater::UpdateMetadata> info) { mUpdateInfo = std::move(info); }

signals:
    // The user asks for the change log of the available update.
    void showApplicationUpdateChangeLog();

private:
    int mSyncCount = 0;
    std::optional<Softphone::Updater::UpdateMetadata> mUpdateInfo;
};

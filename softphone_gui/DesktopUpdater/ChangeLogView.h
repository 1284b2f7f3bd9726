// The panel with the change log of an available update.
#pragma once

// The updater's types use what the meta-object compiler cannot read.
#ifndef Q_MOC_RUN
#include "DesktopUpdater/UpdaterTypes.h"
#endif

#include <QWidget>

class QLabel;
class QPlainTextEdit;

// The least change-log panel until the update wizard comes: the update's version over its change log. Main thread;
// owned by the page it is docked to.
class ChangeLogView : public QWidget
{
    Q_OBJECT

public:
    explicit ChangeLogView(QWidget* parent = nullptr);

    void setUpdateInfo(const Softphone::Updater::UpdateMetadata& info);
    QString versionText() const;
    QString changeLogText() const;

private:
    QLabel* mVersion;
    QPlainTextEdit* mChangeLog;
};

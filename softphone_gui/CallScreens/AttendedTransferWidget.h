// A one-button strip that asks for an attended transfer.
#pragma once

#include <QWidget>

namespace Ui
{
class AttendedTransferWidget;
}

// Its button "callAttendedTransferButton" reports `attendedTransferWidgetOnDoAttendedTransfer`; it keeps no state.
// Main thread; owned by whoever places it (no call screen does yet).
class AttendedTransferWidget : public QWidget
{
    Q_OBJECT

public:
    explicit AttendedTransferWidget(QWidget* parent = nullptr);
    ~AttendedTransferWidget() override;

signals:
    void attendedTransferWidgetOnDoAttendedTransfer();

public slots:
    void on_callAttendedTransferButton_clicked();

private:
    Ui::AttendedTransferWidget* ui;
};

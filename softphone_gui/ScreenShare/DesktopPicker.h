// The dialog in which the user chooses the screen or window a web page may capture.
#pragma once

#include <QDialog>

namespace Ui
{
class DesktopPicker;
}
class DesktopPickerTabView;

// Two tabs, the screens and the other applications' windows, and Share, enabled while the shown tab has a selected
// source: Share hands that source to the web engine and accepts, Cancel rejects. Main thread; deletes itself when
// closed (made without parent by `ScreenShare::pickSource`).
class DesktopPicker : public QDialog
{
    Q_OBJECT

public:
    explicit DesktopPicker(QWidget* parent);
    ~DesktopPicker() override;

    DesktopPickerTabView* tabView(int type) const;

private slots:
    void on_btnCancel_clicked();
    void on_btnShare_clicked();

private:
    // The tab view of the type at its index, its selection updating Share while it is shown.
    void addSourceTab(int type, const QString& title);
    void updateShareButton(DesktopPickerTabView* view);

    Ui::DesktopPicker* ui;
};

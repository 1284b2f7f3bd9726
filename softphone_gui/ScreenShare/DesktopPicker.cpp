/*
 * Builds the picker from its form, puts one DesktopPickerTabView in each tab and passes the chosen
 * source on. A view reports selection changes by signal, and the dialog answers by enabling or
 * disabling Share. The tab index doubles as the source type, both for finding a view and for
 * ScreenShare::setCaptureDevice.
 */
#include "ScreenShare/DesktopPicker.h"

#include "ScreenShare/DesktopPickerTabView.h"
#include "ScreenShare/ScreenShare.h"
#include "Utils/GuiTranslate.h"

#include "ui_DesktopPicker.h"

DesktopPicker::DesktopPicker(QWidget* parent) : QDialog(parent), ui(new Ui::DesktopPicker)
{
    ui->setupUi(this);
    ui->btnShare->setEnabled(false);
    ui->label->setText(GuiTranslate::translate("choose_what_you_d_like_to_share"));
    ui->btnCancel->setText(GuiTranslate::translate("cancel"));
    ui->btnShare->setText(GuiTranslate::translate("share"));
    setWindowFlags(windowFlags() & Qt::FramelessWindowHint);
    setAttribute(Qt::WA_DeleteOnClose);
    setFixedWidth(550);
    setFixedHeight(450);
    adjustSize();
    // The tabs follow the sizing above because a view computes its own size from the tab widget in
    // its constructor. Screens must come first, so that each tab's index equals its type.
    addSourceTab(DesktopPickerTabView::Screens, GuiTranslate::translate("your_entire_screen"));
    addSourceTab(DesktopPickerTabView::Windows, GuiTranslate::translate("application_window"));
    connect(ui->tabWidget, &QTabWidget::currentChanged, this, [this](int index) { updateShareButton(tabView(index)); });
}

void DesktopPicker::addSourceTab(int type, const QString& title)
{
    auto* view = new DesktopPickerTabView(DesktopPickerTabView::DesktopType(type), ui->tabWidget);
    ui->tabWidget->insertTab(type, view, title);
    connect(view, &DesktopPickerTabView::currentItemUpdated, this, [this, view] {
        // A hidden tab's selection must not change the button.
        if (int(view->type()) == ui->tabWidget->currentIndex())
            updateShareButton(view);
    });
}

DesktopPicker::~DesktopPicker()
{
    delete ui;
}

// Gives null for an index without a tab, such as -1; updateShareButton then disables Share.
DesktopPickerTabView* DesktopPicker::tabView(int type) const
{
    return qobject_cast<DesktopPickerTabView*>(ui->tabWidget->widget(type));
}

void DesktopPicker::updateShareButton(DesktopPickerTabView* view)
{
    ui->btnShare->setEnabled(view && view->hasSelection());
}

void DesktopPicker::on_btnShare_clicked()
{
    const int type = ui->tabWidget->currentIndex();
    DesktopPickerTabView* view = tabView(type);
    // Tested again at the click, as a refresh may have dropped the source.
    if (!view || !view->hasSelection())
        return;
    const qulonglong id = view->sourcesModel()->data(view->selectedCell(), Qt::UserRole).toULongLong();
    ScreenShare::setCaptureDevice(type, size_t(id));
    accept();
}

void DesktopPicker::on_btnCancel_clicked()
{
    reject();
}

#include "Widgets/SelectContactUriForm.h"

#include "PreferenceKeys/PreferenceKeys_KeyAccess.h"

#include "Utils/GuiTranslate.h"
#include "Utils/WidgetUtils.h"
#include "ui_SelectContactUriForm.h"

namespace
{
const char alwaysOnTopKey[] = "applicationWindowAlwaysOnTop";
} // namespace

SelectContactUriForm::SelectContactUriForm(const QList<ContactEntry>& entries, QWidget* parent)
    : QDialog(parent), ui(new Ui::SelectContactUriForm), mEntries(entries)
{
    ui->setupUi(this);
    setWindowTitle(GuiTranslate::translate("select_contact_entry"));
    ui->titleText->setText(GuiTranslate::translate("please_select_contact_entry"));
    ui->cancelButton->setText(GuiTranslate::translate("cancel"));
    ui->okButton->setText(GuiTranslate::translate("select"));
    for (const ContactEntry& entry : mEntries)
        ui->selectBox->addItem(entry.uri);
    ui->selectBox->setCurrentIndex(0);
    WidgetUtils::applyAlwaysOnTopPreference(this);
}

SelectContactUriForm::~SelectContactUriForm()
{
    delete ui;
}

void SelectContactUriForm::onSettingsChanged()
{
    const PreferenceKeys::BasicKey* key = PreferenceKeys::findKeyByName(alwaysOnTopKey);
    if (!key || !key->isChanged())
        return;
    // Changing the flag hides a window: only a dialog still open comes back.
    const bool open = isVisible();
    WidgetUtils::setStaysOnTop(this, WidgetUtils::isAlwaysOnTopPreferred(), open);
}

void SelectContactUriForm::on_okButton_clicked()
{
    const int index = ui->selectBox->currentIndex();
    if (index >= 0 && index < mEntries.size())
        emit onContactEntrySelected(ContactEntry(mEntries[index]));
    close();
}

void SelectContactUriForm::on_cancelButton_clicked()
{
    close();
}

#include "Contacts/ContactItemDetailsWidget.h"

#include "Contacts/ContactAddEditForm.h"
#include "Contacts/ContactInfoWidget.h"
#include "Storage/PreferenceStorage.h"
#include "Utils/ContactUtils.h"
#include "Utils/GuiTranslate.h"
#include "Utils/QtText.h"
#include "Utils/WidgetUtils.h"
#include "Widgets/InitialsDisc.h"
#include "Widgets/SelectContactUriForm.h"
#include "ui_ContactItemDetailsWidget.h"

#include <QVBoxLayout>

namespace
{
const int initialsFontSize = 48;
const int initialsLineHeight = 20;
const int initialsDiscRadius = 48;
} // namespace

ContactItemDetailsWidget::ContactItemDetailsWidget(QWidget* parent)
    : QWidget(parent), ui(new Ui::ContactItemDetailsWidget)
{
    ui->setupUi(this);
    ui->ContactDetailsHeaderWidget->hide();
    ui->goBackButton->hide();
    ui->pinButton->hide();
    ui->goBackButton->setText(GuiTranslate::translate("back"));
    ui->contactInfoHeaderLabel->setText(GuiTranslate::translate("contact_info"));
    ui->pinButton->setAccessibleName(QStringLiteral("Pin to quick dial"));
}

ContactItemDetailsWidget::~ContactItemDetailsWidget()
{
    // The forms may still be open: they go before the rows and the form of the view.
    mQuickDialForm.reset();
    mPicker.reset();
    clearRows();
}

void ContactItemDetailsWidget::clearRows()
{
    QLayout* layout = ui->contactEntriesContainerWidget->layout();
    for (ContactInfoWidget* row : mRows) {
        row->hide();
        if (layout)
            layout->removeWidget(row);
        delete row;
    }
    mRows.clear();
}

void ContactItemDetailsWidget::onContactSelected(Contact* contactInfo)
{
    if (!contactInfo)
        return;
    clearRows();
    mContact = *contactInfo;

    const bool quickDialRecord = mContact.text("src") == QLatin1String("qd") && !mContact.text("id").isEmpty();
    const bool editable = PreferenceStorage().readString(qor::array_const_ref<char>("quickdialMode")) ==
                          qor::array_const_ref<char>("editable");
    ui->pinButton->setVisible(editable && !quickDialRecord);

    showPicture();
    ui->contactDetailName->setText(mContact.displayName());

    QWidget* container = ui->contactEntriesContainerWidget;
    for (const QList<ContactEntry>& entries : {mContact.displayEntries(), mContact.infoEntries()})
        for (const ContactEntry& entry : entries)
            mRows.append(new ContactInfoWidget(entry, this));
    delete container->layout();
    QVBoxLayout* layout = new QVBoxLayout(container);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    for (ContactInfoWidget* row : mRows) {
        row->setParent(container);
        layout->addWidget(row);
        row->show();
    }
    // The rows keep their own height at the top of a taller pane, as the scroll area's top alignment means.
    layout->addStretch();
}

void ContactItemDetailsWidget::showPicture()
{
    const QString name = mContact.displayName();
    if (!mContact.avatar.empty()) {
        mPicturePath = QtText::fromPath(mContact.largeAvatar.empty() ? mContact.avatar : mContact.largeAvatar);
    } else if (Utils::containsNonDigits(name)) {
        ui->contactDetailAvatar->hide();
        ui->contactInitialsContainerWidget->show();
        ui->contactInitialsLabel->setText(ContactUtils::initials(name));
        const ContactUtils::ContactReference reference{QtText::toUtf8(mContact.text("contactId")),
                                                       QtText::toUtf8(mContact.text("src"))};
        const QPair<QString, QString> colours = ContactUtils::initialsColors(reference, name);
        ui->contactInitialsLabel->setStyleSheet(
            InitialsDisc::labelStyle(initialsFontSize, colours.first, initialsLineHeight));
        ui->contactInitialsContainerWidget->setStyleSheet(InitialsDisc::discStyle(colours.second, initialsDiscRadius));
        mPicturePath.clear();
        return;
    } else {
        mPicturePath = Utils::customAvatarIcon();
    }
    ui->contactInitialsContainerWidget->hide();
    ui->contactDetailAvatar->show();
    WidgetUtils::setScaledPixmap(ui->contactDetailAvatar, mPicturePath, Qt::KeepAspectRatioByExpanding);
}

void ContactItemDetailsWidget::on_goBackButton_clicked()
{
    emit contactDetailsOnBackClicked();
}

void ContactItemDetailsWidget::on_pinButton_clicked()
{
    QString number = mContact.text("uri");
    if (number.isEmpty()) {
        const QList<ContactEntry> numbers = mContact.entriesOfType("tel");
        if (numbers.size() > 1) {
            mPicker = std::make_unique<SelectContactUriForm>(numbers);
            connect(mPicker.get(), &SelectContactUriForm::onContactEntrySelected, this,
                    [this](const ContactEntry& entry) { openQuickDialForm(entry.uri); });
            return;
        }
        if (numbers.size() == 1)
            number = numbers.front().uri;
    }
    openQuickDialForm(number);
}

void ContactItemDetailsWidget::openQuickDialForm(const QString& number)
{
    mQuickDialForm = std::make_unique<ContactAddEditForm>(mContact.displayName(), number, mPicturePath);
    mQuickDialForm->show();
}

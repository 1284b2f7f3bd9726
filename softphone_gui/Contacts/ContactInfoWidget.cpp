#include "CountryCode/CountryCode_NumberInfo.h"

#include "Contacts/Contact.h"
#include "Contacts/ContactEntryActionsProcessor.h"
#include "Contacts/ContactInfoWidget.h"
#include "Contacts/ContactItemDetailsWidget.h"
#include "Contacts/ContactLinks.h"
#include "Storage/PreferenceStorage.h"
#include "Utils/GuiTranslate.h"
#include "Utils/QtText.h"
#include "Widgets/CountryPicker/CountryFlag.h"
#include "ui_ContactInfoWidget.h"

#include <QClipboard>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QTimer>
#include <QToolTip>

#include <algorithm>

namespace
{
const QSize actionButtonSize(24, 24);
const int toolTipDelay = 100;
const int confirmationDuration = 2000;

QString preferenceText(const char* name)
{
    return QtText::fromUtf8(PreferenceStorage().readString(qor::array_const_ref<char>(name)));
}
} // namespace

ContactInfoWidget::ContactInfoWidget(const ContactEntry& entry, ContactItemDetailsWidget* parent)
    : QWidget(parent), ui(new Ui::ContactInfoWidget), mEntry(entry)
{
    ui->setupUi(this);
    setAttribute(Qt::WA_StyledBackground);
    mActions = std::make_unique<ContactEntryActionsProcessor>(ui->actionButtonsContainer, actionButtonSize);
    if (ContactEntryType::is(entry, ContactEntryType::email))
        mActions->hideAll();
    else
        mActions->setEntry(entry, preferenceText("contactDetailDialActions"),
                           preferenceText("contactDetailDialActionsSmart"));
    ui->flagPic->hide();
    ui->detailType->setTextFormat(Qt::PlainText);
    ui->detailType->setText(entry.label);

    QLabel* info = ui->detailInfo;
    if (ContactEntryType::is(entry, ContactEntryType::phone)) {
        const Softphone::CountryCode::NumberInfo number(QtText::toUtf8(entry.uri));
        info->setTextFormat(Qt::PlainText);
        info->setText(QtText::fromUtf8(number.country().formatted));
        if (number.hasCountry()) {
            ui->flagPic->show();
            setCountryFlag(ui->flagPic, QtText::fromUtf8(number.country().iso3));
        }
    } else if (ContactEntryType::is(entry, ContactEntryType::url) ||
               ContactEntryType::is(entry, ContactEntryType::email)) {
        info->setTextFormat(Qt::RichText);
        info->setTextInteractionFlags(Qt::LinksAccessibleByMouse);
        info->setOpenExternalLinks(true);
        info->setText(ContactEntryType::is(entry, ContactEntryType::url) ? ContactLinks::webLinkMarkup(entry.uri)
                                                                         : ContactLinks::mailLinkMarkup(entry.uri));
    } else {
        info->setTextFormat(Qt::PlainText);
        info->setText(entry.uri);
    }
    // A value of several lines, such as an address, makes the row taller: in the scrolled list it is never cut.
    setMinimumHeight(std::max(minimumHeight(), layout()->minimumSize().height()));
}

ContactInfoWidget::~ContactInfoWidget() = default;

QString ContactInfoWidget::plainText() const
{
    if (ContactEntryType::is(mEntry, ContactEntryType::url) || ContactEntryType::is(mEntry, ContactEntryType::email))
        return mEntry.uri;
    return ui->detailInfo->text();
}

void ContactInfoWidget::mouseReleaseEvent(QMouseEvent* event)
{
    QWidget::mouseReleaseEvent(event);
    const bool email = ContactEntryType::is(mEntry, ContactEntryType::email);
    if (event->button() == Qt::RightButton) {
        QGuiApplication::clipboard()->setText(plainText());
        const bool phone = ContactEntryType::is(mEntry, ContactEntryType::phone);
        const QString confirmation = email   ? GuiTranslate::translate("email_copied_to_clipboard")
                                     : phone ? GuiTranslate::translate("number_copied_to_clipboard")
                                             : GuiTranslate::translate("copied_to_clipboard");
        const QPoint at = event->globalPosition().toPoint();
        QTimer::singleShot(toolTipDelay, this, [this, at, confirmation] {
            QToolTip::showText(at, confirmation, this, rect(), confirmationDuration);
        });
    } else if (event->button() == Qt::LeftButton && email) {
        QDesktopServices::openUrl(ContactLinks::mailUrl(mEntry.uri));
    }
}

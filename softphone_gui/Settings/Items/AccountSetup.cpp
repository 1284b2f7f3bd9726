/*
 * Lays out a single title label as the whole row; a bind runs the base first, which raises the
 * updating flag and resolves the title, then shows that title and lowers the flag.
 */
#include "Settings/Items/AccountSetup.h"

#include <QHBoxLayout>
#include <QLabel>

AccountSetup::AccountSetup(StorageReference storage, QWidget* parent)
    : SettingsItemBaseWidget(storage, parent), mTitleLabel(new QLabel(this))
{
    mTitleLabel->setObjectName(QStringLiteral("settingsItemTitle"));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(20, 0, 20, 0);
    layout->addWidget(mTitleLabel);
}

void AccountSetup::setItem(const QJsonValue& item)
{
    SettingsItemBaseWidget::setItem(item);
    mTitleLabel->setText(mTitle);
    mUpdating = false;
}

QSize AccountSetup::sizeHint() const
{
    return {320, 100};
}

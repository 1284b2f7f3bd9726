/*
 * Edits one text key in a line edit with two separate checks. The pattern limits what can be
 * typed, while validate applies the item's rules to the whole text and decides whether the slot
 * may store it. Binding runs validate by itself, because the slot does nothing while mUpdating is
 * set.
 */
#include "Settings/Items/SettingsItemTextFieldWidget.h"

#include "Settings/SettingsRules.h"
#include "Storage/DesktopConfigurationStorage.h"
#include "Utils/GuiTranslate.h"
#include "Utils/QtText.h"
#include "Utils/WidgetUtils.h"

#include "ui_SettingsItemTextFieldWidget.h"

#include <QColor>
#include <QJsonObject>
#include <QRegularExpressionValidator>

SettingsItemTextFieldWidget::SettingsItemTextFieldWidget(StorageReference storage, QWidget* parent)
    : SettingsItemBaseWithKey(storage, parent), mForm(new Ui::SettingsItemTextFieldWidget)
{
    mForm->setupUi(this);
    WidgetUtils::setDropShadow(mForm->textFieldFrame, QColor(184, 176, 201, 70), 8, 0, 0);
    mForm->settingsItemTextField->setAttribute(Qt::WA_MacShowFocusRect, false);
}

SettingsItemTextFieldWidget::~SettingsItemTextFieldWidget()
{
    delete mForm;
}

void SettingsItemTextFieldWidget::setItem(const QJsonValue& item)
{
    SettingsItemBaseWithKey::setItem(item);
    const QJsonObject object = item.toObject();
    QLineEdit* field = mForm->settingsItemTextField;
    mForm->validationErrorLabel->hide();
    mForm->settingsItemTitle->setText(mTitle);
    field->setPlaceholderText(resolvedText(object.value(QStringLiteral("placeholder"))));
    // The validator of the row this widget showed before goes with it.
    const QValidator* previous = field->validator();
    // The pattern may be a translation key of its own (without the label table).
    QString pattern = object.value(QStringLiteral("regExp")).toString();
    if (!pattern.isEmpty())
        pattern = GuiTranslate::translate(pattern.toUtf8().constData());
    field->setValidator(pattern.isEmpty() ? nullptr
                                          : new QRegularExpressionValidator(QRegularExpression(pattern), field));
    // Deleted only now that the field has its new validator or none, so the field never points to
    // a deleted one. On the first binding this is null and the delete does nothing.
    delete previous;
    // A validator filters typing but not setText, so a stored text that breaks the pattern is
    // still shown.
    field->setText(QtText::fromUtf8(storage()->readString(mKey)));
    field->setEchoMode(object.value(QStringLiteral("isSecure")).toBool() ? QLineEdit::Password : QLineEdit::Normal);
    if (!mEnabled)
        field->setReadOnly(true);
    // setText leaves the cursor at the end; moving it to the start shows the beginning of a long
    // text.
    field->setCursorPosition(0);
    // Gives the storage a verdict on the stored text as soon as the row appears, without writing
    // the text back.
    validate(field->text());
    mUpdating = false;
}

void SettingsItemTextFieldWidget::setEditable(bool editable)
{
    QLineEdit* field = mForm->settingsItemTextField;
    field->setReadOnly(!editable);
    if (!editable)
        field->setCursorPosition(0);
    WidgetUtils::setSelected(mForm->textFieldFrame, editable);
    mForm->seperatorLineWidget->setVisible(!editable);
}

void SettingsItemTextFieldWidget::loadValue()
{
    QLineEdit* field = mForm->settingsItemTextField;
    const QString value = QtText::fromUtf8(storage()->readString(mKey));
    // Setting an equal text again would move the cursor to the end while the user types. A
    // rejected text was never stored, so it differs here and gives way to the stored one.
    if (value != field->text())
        field->setText(value);
    if (field->isReadOnly())
        field->setCursorPosition(0);
}

bool SettingsItemTextFieldWidget::validate(const QString& text)
{
    QString message;
    const bool valid = SettingsRules::validateItem(mItem, text, message);
    // Reported for valid texts too, since an error reported earlier for this key has to be
    // replaced once the text is right.
    storage()->setFieldError(QtText::fromUtf8(mKey), valid, message);
    mForm->validationErrorLabel->setText(message);
    mForm->validationErrorLabel->setVisible(!valid);
    return valid;
}

void SettingsItemTextFieldWidget::on_settingsItemTextField_textChanged(const QString& arg1)
{
    if (!mUpdating && validate(arg1))
        storage()->writeString(mKey, QtText::toUtf8(arg1));
}

/*
 * Wraps the form's line edit in a styled frame and passes its text and the end button's clicks on
 * as signals. The property setters go through `store`, whose `styleSheetChanged` runs
 * `applyStyle`, which rebuilds the whole look from the stored values. The text methods act
 * directly on the inner line edit, which holds the only copy of the text.
 */
#include "Widgets/IconLineEdit.h"

#include "Theme/Resources.h"
#include "Utils/WidgetUtils.h"

#include "ui_IconLineEdit.h"

IconLineEdit::IconLineEdit(QWidget* parent) : QWidget(parent), ui(new Ui::IconLineEdit)
{
    ui->setupUi(this);
    // Turns off the focus ring that macOS would draw around the inner field, inside the frame.
    ui->lineEdit->setAttribute(Qt::WA_MacShowFocusRect, false);
    ui->prefix->hide();
    connect(ui->editButton, &QPushButton::clicked, this, [this] { emit buttonPressed(); });
    setAttribute(Qt::WA_TranslucentBackground, true);
    connect(this, &IconLineEdit::styleSheetChanged, this, &IconLineEdit::applyStyle);
    connect(ui->lineEdit, &QLineEdit::textChanged, this, [this](const QString& text) { emit editChanged(text); });
}

IconLineEdit::~IconLineEdit()
{
    delete ui;
}

void IconLineEdit::store(QString& field, const QString& value)
{
    if (field == value)
        return;
    field = value;
    // A style sheet that writes several properties triggers one `applyStyle` for each changed
    // value, so that method runs while others may still be unset.
    emit styleSheetChanged();
}

void IconLineEdit::setBackgroundColor(const QString& value)
{
    store(mBackgroundColor, value);
}

void IconLineEdit::setTextColor(const QString& value)
{
    store(mTextColor, value);
}

void IconLineEdit::setBorder(const QString& value)
{
    store(mBorder, value);
}

void IconLineEdit::setBorderRadius(const QString& value)
{
    store(mBorderRadius, value);
}

void IconLineEdit::setEditIcon(const QString& value)
{
    store(mEditIcon, value);
}

void IconLineEdit::setButtonIconNormal(const QString& value)
{
    store(mButtonIconNormal, value);
}

void IconLineEdit::setButtonIconHover(const QString& value)
{
    store(mButtonIconHover, value);
}

void IconLineEdit::setStatusErrorIcon(const QString& value)
{
    store(mStatusErrorIcon, value);
}

void IconLineEdit::setStatusVerifiedIcon(const QString& value)
{
    store(mStatusVerifiedIcon, value);
}

QString IconLineEdit::text() const
{
    return ui->lineEdit->text();
}

bool IconLineEdit::isEmpty() const
{
    return ui->lineEdit->text().isEmpty();
}

void IconLineEdit::setText(const QString& text)
{
    // `QLineEdit` emits `textChanged` only when the text differs, so setting the same text again
    // emits no `editChanged`. A validator does not restrict text set this way.
    ui->lineEdit->setText(text);
}

void IconLineEdit::setPlaceholderText(const QString& text)
{
    ui->lineEdit->setPlaceholderText(text);
}

void IconLineEdit::setValidator(QValidator* validator)
{
    // The line edit does not take ownership, so the caller must keep the validator alive; null
    // removes it.
    ui->lineEdit->setValidator(validator);
}

void IconLineEdit::setPasswordMode(bool password)
{
    ui->lineEdit->setEchoMode(password ? QLineEdit::Password : QLineEdit::Normal);
}

void IconLineEdit::focusInput()
{
    ui->lineEdit->setFocus();
}

void IconLineEdit::setPrefix(const QString& prefix)
{
    ui->prefix->setText(prefix);
}

void IconLineEdit::showPrefix()
{
    ui->prefix->show();
}

void IconLineEdit::applyStyle()
{
    // The radius is stored without a unit, which is added here: "8" becomes "border-radius: 8px;".
    ui->frame->setStyleSheet(QStringLiteral("background-color: %1; border: %2; border-radius: %3px;")
                                 .arg(mBackgroundColor, mBorder, mBorderRadius));
    const QString color = QStringLiteral("color: %1;").arg(mTextColor);
    // The prefix and the input get the colour in sheets of their own, as the frame's sheet sets
    // none.
    ui->prefix->setStyleSheet(color);
    ui->lineEdit->setStyleSheet(color);
    // An empty name keeps the icon already shown; clearing the property does not remove it.
    if (!mEditIcon.isEmpty()) {
        WidgetUtils::applyLabelImageStyle(ui->editIcon, Resources::instance().iconUrl(mEditIcon, QString()), QString(),
                                          QString());
        ui->editIcon->setFixedSize(20, 20);
    }
    // The button's picture is set only once both names are known, so the first of the two to
    // arrive changes nothing yet.
    if (!mButtonIconNormal.isEmpty() && !mButtonIconHover.isEmpty())
        WidgetUtils::applyButtonImageStyle(ui->editButton, mButtonIconNormal, mButtonIconHover, QString(), QString());
    // Hides the status icon on each run, so if it were shown, the next property change would hide
    // it again.
    ui->statusIcon->hide();
}

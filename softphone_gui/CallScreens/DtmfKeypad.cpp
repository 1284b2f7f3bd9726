/*
 * Takes digits from the on-screen keys, from typing in the field and from key events handed over
 * by the host, and treats each in two independent steps: insertText() puts it into the shown text,
 * sendCharacter() sends it as a tone. `mDigits` holds the text, and refreshField() copies it to
 * the field after each change. The engine keeps its own record, which loadCallGroupDigits() reads
 * and clear() empties. A tone lasts until the key is released or the keypad is hidden.
 */
#include "CallScreens/DtmfKeypad.h"

#include "Theme/Resources.h"
#include "Utils/CallUtils.h"
#include "Utils/GuiTranslate.h"
#include "Utils/QtText.h"
#include "Utils/WidgetUtils.h"
#include "ui_DtmfKeypad.h"

// Qt's "slots" keyword is a name in the engine's headers, which come after Qt's here.
#pragma push_macro("slots")
#undef slots
#include "Interface/Softphone_Implementation.h"
#pragma pop_macro("slots")

#include <QFontMetrics>
#include <QKeyEvent>
#include <QPalette>

#include <utility>

namespace
{
// Two thirds: a key of 100 by 56 pixels becomes about 67 by 37.
const double smallFactor = 0.6666666666666666;

Softphone::Instance* sdk()
{
    Softphone::Instance* root = Softphone::Implementation::instance();
    return root && root->calls && root->audio ? root : nullptr;
}

// Pauses and the international prefix are shown but never dialled as tones.
bool isSendable(QChar character)
{
    return character != QLatin1Char(',') && character != QLatin1Char('+') && character != QLatin1Char(';');
}
} // namespace

DtmfKeypad::DtmfKeypad(QWidget* parent)
    : QWidget(parent),
      ui(new Ui::DtmfKeypad),
      mPlaceholder(GuiTranslate::translate("dtmf")),
      mKeySizes(QSize(100, 56), 1, smallFactor),
      mRowSizes(QSize(312, 56), 1, smallFactor)
{
    ui->setupUi(this);
    Resources& theme = Resources::instance();
    setStyleSheet(
        QStringLiteral("background-color: %1;").arg(theme.colorValue(QStringLiteral("desktopth_color_bg_main"))));
    QPalette palette = ui->dtmfDigitsNumberEdit->palette();
    palette.setColor(QPalette::All, QPalette::PlaceholderText,
                     QColor(theme.colorValue(QStringLiteral("desktopth_color_text_main_hint"))));
    ui->dtmfDigitsNumberEdit->setPalette(palette);
    ui->dtmfDigitsNumberEdit->setPlaceholderText(mPlaceholder);
    ui->dtmfDigitsNumberEdit->setAttribute(Qt::WA_MacShowFocusRect, false);
    WidgetUtils::applyButtonImageStyle(ui->button_backspace,
                                       QStringLiteral(":/Images/Resources/Images/Keypad/backspace.svg"), {}, {}, {});
    QSizePolicy backspacePolicy = ui->button_backspace->sizePolicy();
    // The button keeps its place in the layout while hidden, so the field does not jump when the
    // first digit makes it appear.
    backspacePolicy.setRetainSizeWhenHidden(true);
    ui->button_backspace->setSizePolicy(backspacePolicy);
    ui->button_backspace->hide();

    const std::pair<QPushButton*, char> keys[] = {{ui->button_1, '1'},    {ui->button_2, '2'}, {ui->button_3, '3'},
                                                  {ui->button_4, '4'},    {ui->button_5, '5'}, {ui->button_6, '6'},
                                                  {ui->button_7, '7'},    {ui->button_8, '8'}, {ui->button_9, '9'},
                                                  {ui->button_star, '*'}, {ui->button_0, '0'}, {ui->button_hash, '#'}};
    for (const auto& [button, key] : keys) {
        const QChar character = QLatin1Char(key);
        // Press and release are handled separately instead of as a click, because the tone has to
        // last as long as the key is held.
        connect(button, &QPushButton::pressed, this, [this, character] {
            insertText(character);
            sendCharacter(character);
        });
        connect(button, &QPushButton::released, this, [this, character] { releaseCharacter(character); });
    }
    // The on-screen button and the backspace key both clear the whole text, not just the last
    // digit.
    connect(ui->button_backspace, &ThemedButton::mousePressed, this, &DtmfKeypad::clear);
    connect(ui->dtmfDigitsNumberEdit, &NumberEdit::onBackspacePressed, this, &DtmfKeypad::clear);
    // Sends only. The typed text is inserted by the onKeyPressed handler below, so inserting here
    // as well could show a digit twice.
    connect(ui->dtmfDigitsNumberEdit, &NumberEdit::onDtmfKeyPressed, this, [this](QKeyEvent* event) {
        if (!event->text().isEmpty())
            sendCharacter(event->text().at(0));
    });
    // Does the same as releaseCharacter() but leaves the focus alone, since the key was typed in
    // the field itself.
    connect(ui->dtmfDigitsNumberEdit, &NumberEdit::onDtmfKeyReleased, this, [](QKeyEvent* event) {
        Softphone::Instance* root = sdk();
        if (root && !event->text().isEmpty() && isSendable(event->text().at(0)))
            root->audio->stopDtmfTone();
    });
    connect(ui->dtmfDigitsNumberEdit, &NumberEdit::onKeyPressed, this,
            [this](QKeyEvent* event) { insertText(event->text()); });
    // Makes setFocus() on the keypad put the focus into the field, which showEvent(),
    // releaseCharacter() and clear() rely on.
    setFocusProxy(ui->dtmfDigitsNumberEdit);
    refreshField();
}

DtmfKeypad::~DtmfKeypad()
{
    delete ui;
}

void DtmfKeypad::loadCallGroupDigits(const qor::string& callGroupId)
{
    ui->dtmfDigitsNumberEdit->setPlaceholderText(mPlaceholder);
    const qor::array<Call::CallEventPointer> calls = CallUtils::callsInGroup(callGroupId);
    Softphone::Instance* root = sdk();
    // The group's first call stands for the whole group. Without a call or an engine the text
    // becomes empty, so digits of a group shown earlier do not remain.
    mDigits = !calls.empty() && root ? QtText::fromUtf8(root->calls->dtmfDigits(calls[0])) : QString();
    refreshField();
}

void DtmfKeypad::applyScreenHeight(int height)
{
    const QSize key = mKeySizes.forScreenHeight(height);
    const QSize row = mRowSizes.forScreenHeight(height);
    for (QWidget* rowWidget : {ui->widget_2, ui->widget_3, ui->widget_4, ui->widget_5}) {
        // Equal minimum and maximum sizes fix the size, so the layout can neither stretch nor
        // squeeze it.
        rowWidget->setMinimumSize(row);
        rowWidget->setMaximumSize(row);
    }
    for (QPushButton* button :
         {ui->button_1, ui->button_2, ui->button_3, ui->button_4, ui->button_5, ui->button_6, ui->button_7,
          ui->button_8, ui->button_9, ui->button_star, ui->button_0, ui->button_hash}) {
        button->setMinimumSize(key);
        button->setMaximumSize(key);
        button->setIconSize(key);
    }
}

void DtmfKeypad::handleKeyPress(QKeyEvent* event)
{
    // Keys such as Shift produce no text, so the check for emptiness must come before the first
    // character is read.
    if (Utils::isDtmfKey(event->key()) && !event->text().isEmpty()) {
        const QChar character = event->text().at(0);
        insertText(character);
        sendCharacter(character);
    }
    // Accepted even when the key was ignored, which keeps Qt from passing the event on to the
    // parent widget.
    event->accept();
}

void DtmfKeypad::handleKeyRelease(QKeyEvent* event)
{
    if (Utils::isDtmfKey(event->key()) && !event->text().isEmpty())
        releaseCharacter(event->text().at(0));
    event->accept();
}

void DtmfKeypad::stateChangedForCall(Call::State::Type state, const CallEventPointer&)
{
    // The call is not compared with the loaded group. Closing leads to hideEvent(), which stops
    // the tone and reports the change.
    if (Call::State::isTerminal(state))
        close();
}

void DtmfKeypad::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    emit visibilityChanged(true);
    setFocus();
}

void DtmfKeypad::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    emit visibilityChanged(false);
    // A key may still be held down when the keypad disappears, and its release may then not arrive
    // here. Without this the tone could go on.
    if (Softphone::Instance* root = sdk())
        root->audio->stopDtmfTone();
}

void DtmfKeypad::insertText(const QString& text)
{
    if (text.isEmpty())
        return;
    NumberEdit* field = ui->dtmfDigitsNumberEdit;
    if (field->hasSelectedText() && field->selectionStart() >= 0 && field->selectionEnd() >= 0) {
        // Replaces the selection. In "12345" with "23" selected, typing 9 removes two characters
        // from position 1, leaving "145", and then inserts at 1, giving "1945" with the cursor at
        // 2. The positions fit `mDigits` because the field shows the same text. `start` is read
        // first, as refreshField() sets the text anew and thereby drops the selection.
        const int start = field->selectionStart();
        mDigits.remove(start, field->selectionEnd() - start);
        refreshField();
        field->setCursorPosition(start);
    }
    // Read before refreshField(), which moves the cursor to the end. It is put back behind the
    // inserted text, so typing in the middle continues there.
    const int at = field->cursorPosition();
    mDigits.insert(at, text);
    refreshField();
    field->setCursorPosition(at + int(text.size()));
}

void DtmfKeypad::sendCharacter(QChar character)
{
    Softphone::Instance* root = sdk();
    if (root && isSendable(character))
        root->audio->sendDtmf(character.toLatin1(), true);
}

void DtmfKeypad::releaseCharacter(QChar character)
{
    Softphone::Instance* root = sdk();
    if (root && isSendable(character))
        root->audio->stopDtmfTone();
    // Clicking a key can take the focus from the field; giving it back lets the user go on typing.
    setFocus();
}

void DtmfKeypad::clear()
{
    // The engine's record of the first active call is cleared too, because loadCallGroupDigits()
    // fills the text from the engine's record. Without an engine or an active call only the shown
    // text is cleared.
    if (Softphone::Instance* root = sdk()) {
        const qor::array<Call::CallEventPointer> calls = root->calls->activeCalls();
        if (!calls.empty())
            root->calls->clearDtmfDigits(calls[0]);
    }
    mDigits.clear();
    refreshField();
    setFocus();
}

// Must follow each change of `mDigits`, as nothing else writes the field's text. Setting the text
// loses cursor and selection, so a caller that needs them has to restore them afterwards.
void DtmfKeypad::refreshField()
{
    NumberEdit* field = ui->dtmfDigitsNumberEdit;
    const bool empty = mDigits.isEmpty();
    ui->button_backspace->setVisible(!empty);
    // The hint stands at the left of a field just wide enough for it, digits are centred in one of
    // a fixed 228 pixels.
    field->setAlignment((empty ? Qt::AlignLeft : Qt::AlignHCenter) | Qt::AlignVCenter);
    field->setText(mDigits);
    if (!empty) {
        field->setFixedWidth(228);
        field->setToolTip(mDigits);
    } else {
        // Measured in the font the style sheet gives the field.
        field->ensurePolished();
        // The 16 pixels are room around the hint: one that measures 40 pixels gives a field of 56.
        field->setFixedWidth(QFontMetrics(field->font()).horizontalAdvance(mPlaceholder) + 16);
        field->setToolTip({});
    }
}

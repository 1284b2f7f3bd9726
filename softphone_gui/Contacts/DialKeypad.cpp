// The engine's headers come before Qt's, whose keyword macros ("slots", "emit") would rewrite them.
#include "Context/Softphone_Context.h"
#include "CountryCode/CountryCode_NumberInfo.h"
#include "EventHistory/EventHistory_StreamParty.h"
#include "Interface/Softphone_Implementation.h"
#include "PreferenceKeys/PreferenceKeys_KeyAccess.h"
#include "Registrator/Registrator_Agents.h"

#include "Contacts/DialKeypad.h"

#include "EngineBridge/ApplicationInterface.h"
#include "Theme/Resources.h"
#include "Utils/CallUtils.h"
#include "Utils/GuiTranslate.h"
#include "Utils/GuiUtils.h"
#include "Utils/QtText.h"
#include "Utils/WidgetUtils.h"
#include "Widgets/CountryPicker/CountryFlag.h"
#include "ui_DialKeypad.h"

#include <QClipboard>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QPalette>

#include <utility>

namespace
{
const double smallFactor = 0.6666666666666666;
// The longest clipboard text that is pasted; a longer one is dropped as a whole.
const int maxPasteLength = 50;
// Milliseconds the 0 key must stay down before "+" is entered in place of "0".
const int plusDelay = 1000;
// Milliseconds from the backspace press, which deletes at once, to the second deletion;
// repeatDelay then spaces the later ones. Held for 1500 ms, the button deletes at 0, 750, 1100 and
// 1450 ms, four characters in all, provided the number is that long.
const int firstRepeatDelay = 750;
const int repeatDelay = 350;
// The field's fixed width in pixels while it holds text; an empty field is sized by its
// placeholder instead.
const int filledNumberWidth = 228;

// Can be null, so callers test the result, and the member they need, before using it.
Softphone::Instance* sdk()
{
    return Softphone::Implementation::instance();
}

// Null while there is no current context.
Registrator::Agents* agents()
{
    Softphone::Context* context = Softphone::Context::current();
    return context ? context->getAgents() : nullptr;
}

// Off for an unknown key.
bool isPreferenceOn(const char* name)
{
    const PreferenceKeys::BasicKey* key = PreferenceKeys::findKeyByName(qor::array_const_ref<char>(name));
    return key && PreferenceKeys::isKeyOn(*key);
}

// The stored value of the named preference as text, empty for an unknown key.
QString preferenceText(const char* name)
{
    const PreferenceKeys::BasicKey* key = PreferenceKeys::findKeyByName(qor::array_const_ref<char>(name));
    return key ? QtText::fromUtf8(PreferenceKeys::keyValue(*key)) : QString();
}
} // namespace

DialKeypad::DialKeypad(QWidget* parent)
    : QWidget(parent),
      ui(new Ui::DialKeypad),
      mDefaultPlaceholder(GuiTranslate::translate("phone_number")),
      mKeySize(QSize(100, 56), 1.0, smallFactor),
      mKeyRowSize(QSize(312, 56), 1.0, smallFactor),
      mActionButtonSize(QSize(91, 48), 1.0, smallFactor),
      mActionRowSize(QSize(312, 64), 1.0, smallFactor),
      mActionIconSize(QSize(24, 24), 1.0, smallFactor),
      mVoicemailCounterSize(QSize(32, 21), 1.0, smallFactor),
      mVoicemailIconSize(QSize(24, 11), 1.0, smallFactor)
{
    // Both timers fire once per start. The backspace timer repeats only because its own handler
    // starts it again, which lets the first wait differ from the later ones.
    mPlusTimer.setSingleShot(true);
    mBackspaceRepeatTimer.setSingleShot(true);
    ui->setupUi(this);

    // The hidden button keeps its place in the layout, so the number field does not shift when
    // updateDisplay shows or hides it.
    QSizePolicy backspacePolicy = ui->button_backspace->sizePolicy();
    backspacePolicy.setRetainSizeWhenHidden(true);
    ui->button_backspace->setSizePolicy(backspacePolicy);
    ui->button_backspace->hide();
    WidgetUtils::applyButtonImageStyle(ui->button_backspace,
                                       QStringLiteral(":/Images/Resources/Images/Keypad/backspace.svg"), {}, {}, {});

    // Needs the widgets that setupUi created, so it cannot move above that call.
    connectKeys();

    QPalette palette = ui->number_edit->palette();
    palette.setColor(QPalette::All, QPalette::PlaceholderText,
                     Resources::instance().color(QStringLiteral("desktopth_color_text_main_hint")));
    ui->number_edit->setPalette(palette);
    ui->number_edit->setPlaceholderText(mDefaultPlaceholder);
    // Focus given to the keypad as a whole lands in the number field, so typing works at once.
    setFocusProxy(ui->number_edit);
    ui->button_voicemail->setCounterVisible(false);
    updateNumberEditWidth();
}

DialKeypad::~DialKeypad()
{
    delete ui;
}

// Brings the on-screen keys, the backspace button and the field's own key, cut and paste signals
// together on the same few editing methods. These change mRawNumber and let updateDisplay rewrite
// the field.
void DialKeypad::connectKeys()
{
    const std::pair<QPushButton*, char> keys[] = {{ui->button_1, '1'},    {ui->button_2, '2'}, {ui->button_3, '3'},
                                                  {ui->button_4, '4'},    {ui->button_5, '5'}, {ui->button_6, '6'},
                                                  {ui->button_7, '7'},    {ui->button_8, '8'}, {ui->button_9, '9'},
                                                  {ui->button_star, '*'}, {ui->button_0, '0'}, {ui->button_hash, '#'}};
    for (const auto& [button, key] : keys) {
        const QChar character = QLatin1Char(key);
        // A press only starts the tone; the character is entered on release, by releaseKey,
        // because a held 0 may still turn into "+". Clearing mPlusInserted here makes the coming
        // release enter its character again after an earlier long press.
        connect(button, &QPushButton::pressed, this, [this, character] {
            playKeyTone(character);
            if (character == QLatin1Char('0'))
                mPlusTimer.start(plusDelay);
            mPlusInserted = false;
        });
        connect(button, &QPushButton::released, this, [this, character] { releaseKey(character); });
    }
    // The 0 key has been held for plusDelay. The flag tells releaseKey that this press has already
    // entered its character, so no "0" follows the "+".
    connect(&mPlusTimer, &QTimer::timeout, this, [this] {
        insertText(QStringLiteral("+"));
        mPlusTimer.stop();
        mPlusInserted = true;
    });
    connect(ui->button_backspace, &ThemedButton::mousePressed, this, [this] {
        // Started before the deletion on purpose: when the last character goes, updateDisplay
        // stops this timer. Started afterwards, it would keep running on an empty number.
        mBackspaceRepeatTimer.start(firstRepeatDelay);
        deleteBackward();
    });
    connect(ui->button_backspace, &ThemedButton::mouseReleased, &mBackspaceRepeatTimer, &QTimer::stop);
    connect(&mBackspaceRepeatTimer, &QTimer::timeout, this, [this] {
        // Restarted before deleting for the same reason as on the press, now with the shorter
        // interval.
        mBackspaceRepeatTimer.start(repeatDelay);
        deleteBackward();
    });

    NumberEdit* field = ui->number_edit;
    connect(field, &NumberEdit::onBackspacePressed, this, &DialKeypad::deleteBackward);
    connect(field, &NumberEdit::onDeletePressed, this, &DialKeypad::deleteForward);
    connect(field, &NumberEdit::onDtmfKeyPressed, this, [this](QKeyEvent* event) {
        // A key event can carry no text, and at(0) needs at least one character.
        if (!event->text().isEmpty())
            playKeyTone(event->text().at(0));
    });
    connect(field, &NumberEdit::onDtmfKeyReleased, this, &DialKeypad::stopKeyTone);
    connect(field, &NumberEdit::onKeyPressed, this, [this](QKeyEvent* event) { insertText(event->text()); });
    // The range arrives in displayed positions, which removeDisplayedRange translates itself.
    connect(field, &NumberEdit::onCut, this, &DialKeypad::removeDisplayedRange);
    connect(field, &NumberEdit::onPaste, this, &DialKeypad::paste);
    connect(ui->dialpad_input, &ActionFrame::onUserClicked, field, [field] { field->setFocus(); });
}

// Recomputes the sizes of the key rows, keys and action buttons for the given screen height. Equal
// minimum and maximum sizes pin the rows and keys to exactly the computed size.
void DialKeypad::adaptToScreenHeight(int screenHeight)
{
    const QSize key = mKeySize.forScreenHeight(screenHeight);
    const QSize keyRow = mKeyRowSize.forScreenHeight(screenHeight);
    const QSize actionButton = mActionButtonSize.forScreenHeight(screenHeight);
    const QSize actionRow = mActionRowSize.forScreenHeight(screenHeight);
    const QSize actionIcon = mActionIconSize.forScreenHeight(screenHeight);
    for (QWidget* row : {ui->widget_2, ui->widget_3, ui->widget_4, ui->widget_5}) {
        row->setMinimumSize(keyRow);
        row->setMaximumSize(keyRow);
    }
    ui->callModeActionButtonsWidget->setMinimumSize(actionRow);
    ui->callModeActionButtonsWidget->setMaximumSize(actionRow);
    for (QPushButton* button :
         {ui->button_1, ui->button_2, ui->button_3, ui->button_4, ui->button_5, ui->button_6, ui->button_7,
          ui->button_8, ui->button_9, ui->button_star, ui->button_0, ui->button_hash}) {
        button->setIconSize(key);
        button->setMinimumSize(key);
        button->setMaximumSize(key);
    }
    // Only the height is capped here, so these buttons can grow wider than their minimum when the
    // layout has room.
    for (QPushButton* button : {ui->button_call, ui->button_message}) {
        button->setIconSize(actionIcon);
        button->setMinimumSize(actionButton);
        button->setMaximumHeight(actionButton.height());
    }
    ui->button_voicemail->setIconLabelSize(mVoicemailIconSize.forScreenHeight(screenHeight));
    ui->button_voicemail->setCounterSize(mVoicemailCounterSize.forScreenHeight(screenHeight));
    ui->button_voicemail->setMinimumSize(actionButton);
    ui->button_voicemail->setMaximumHeight(actionButton.height());
}

void DialKeypad::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Runs from the event loop, after the current show event has been handled, rather than inside
    // it.
    QTimer::singleShot(0, this, &DialKeypad::updateDisplay);
}

// Puts the text at the cursor, replacing a selection if there is one. The position is worked out
// in mRawNumber, which lacks the separators added for display, and is translated back for the
// field afterwards.
void DialKeypad::insertText(const QString& text)
{
    NumberEdit* field = ui->number_edit;
    if (field->hasSelectedText())
        removeSelection();
    // Read after removeSelection, which shortens the number and moves the cursor.
    const int at = toRawPosition(field->cursorPosition());
    mRawNumber.insert(at, text);
    updateDisplay();
    // Must follow updateDisplay: it rewrites the field and rebuilds the separator positions this
    // translation uses, and setting a line edit's text sends its cursor to the end.
    field->setCursorPosition(toDisplayPosition(at + int(text.size())));
}

// Removes the selection, or else the number's character before the cursor, stepping over
// separators. With 5551234 shown as "555-1234" and the cursor just behind the dash, display
// position 4 is raw position 3, so index 2, the third 5, goes.
void DialKeypad::deleteBackward()
{
    NumberEdit* field = ui->number_edit;
    if (field->hasSelectedText()) {
        removeSelection();
    } else {
        const int at = toRawPosition(field->cursorPosition()) - 1;
        // Negative when the cursor is at the start, where there is nothing to delete.
        if (at >= 0) {
            mRawNumber.remove(at, 1);
            updateDisplay();
            field->setCursorPosition(toDisplayPosition(at));
        }
    }
    field->setFocus();
}

// The counterpart for the character after the cursor. In "555-1234" with the cursor before the
// dash, raw position 3 is the 1, so that digit goes and not the dash. At the end of the number
// nothing happens.
void DialKeypad::deleteForward()
{
    NumberEdit* field = ui->number_edit;
    if (field->hasSelectedText()) {
        removeSelection();
        return;
    }
    const int at = toRawPosition(field->cursorPosition());
    if (at >= 0 && at < mRawNumber.size()) {
        mRawNumber.remove(at, 1);
        updateDisplay();
        field->setCursorPosition(toDisplayPosition(at));
    }
}

void DialKeypad::removeSelection()
{
    const NumberEdit* field = ui->number_edit;
    const int start = field->selectionStart();
    const int end = field->selectionEnd();
    // A line edit reports -1 for both ends when nothing is selected.
    if (start != -1 && end != -1)
        removeDisplayedRange(start, end);
}

// Removes the displayed characters from start up to, but not including, end. In "555-1234" the
// range 2 to 5 becomes raw 2 to 4 and removes "51". A range covering only the dash, 3 to 4,
// becomes 3 to 3 and removes nothing.
void DialKeypad::removeDisplayedRange(int start, int end)
{
    const int from = toRawPosition(start);
    const int to = toRawPosition(end);
    if (from < 0)
        return;
    mRawNumber.remove(from, to - from);
    updateDisplay();
    ui->number_edit->setCursorPosition(toDisplayPosition(from));
}

// The length limit applies to the clipboard text alone, not to the number that results. Accepted
// text goes in through insertText, so it also replaces a selection.
void DialKeypad::paste()
{
    const QString text = QGuiApplication::clipboard()->text();
    if (!text.isEmpty() && text.size() <= maxPasteLength)
        insertText(text);
}

// Brings the whole keypad in line with mRawNumber: backspace button, formatted text, country,
// contact name and field width. Methods that change mRawNumber call it afterwards, and those that
// edit at the cursor then place the cursor themselves.
void DialKeypad::updateDisplay()
{
    NumberEdit* field = ui->number_edit;
    if (!mRawNumber.isEmpty()) {
        ui->button_backspace->show();
        field->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
    } else {
        // Ends a held backspace once nothing is left to delete.
        mBackspaceRepeatTimer.stop();
        ui->button_backspace->hide();
        field->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    }

    const Softphone::CountryCode::NumberInfo info(QtText::toUtf8(mRawNumber));
    const QString formatted = QtText::fromUtf8(info.country().formatted);
    if (field->text() != formatted) {
        // A formatted text shorter than the number means the formatter dropped characters, so the
        // number takes over the shorter text. This has to come before updateFormattingPositions,
        // which compares the text with mRawNumber.
        if (formatted.size() < mRawNumber.size())
            mRawNumber = formatted;
        updateFormattingPositions(formatted);
        field->setText(formatted);
    }

    // Without a recognised country the code, flag and tooltip are cleared, so those of the
    // previous number do not linger.
    if (info.hasCountry()) {
        const QString code = QtText::fromUtf8(info.country().iso3);
        ui->countryName->setText(code);
        setCountryFlag(ui->countryIcon, code);
        ui->countryIcon->setToolTip(QtText::fromUtf8(info.country().name));
    } else {
        ui->countryName->clear();
        ui->countryIcon->setStyleSheet({});
        ui->countryIcon->setToolTip({});
    }
    ui->contact_name->setText(lookUpContactName(mRawNumber));
    updateNumberEditWidth();
}

// Walks the displayed text beside mRawNumber and records the index of each character that does not
// match the next raw one. For 555123 shown as "(555) 123" the list becomes 0, 4, 5. It comes out
// in ascending order, which toDisplayPosition relies on.
void DialKeypad::updateFormattingPositions(const QString& displayed)
{
    mFormattingPositions.clear();
    qsizetype raw = 0;
    for (qsizetype shown = 0; shown < displayed.size(); ++shown) {
        if (raw < mRawNumber.size() && displayed[shown] == mRawNumber[raw])
            ++raw;
        else
            mFormattingPositions.append(int(shown));
    }
}

// Subtracts the separators lying before the cursor. With separators at 0, 4 and 5 in "(555) 123",
// display position 7, behind the 1, gives 7 - 3 = 4.
int DialKeypad::toRawPosition(int displayPosition) const
{
    int below = 0;
    for (int position : mFormattingPositions)
        if (position < displayPosition)
            ++below;
    return displayPosition - below;
}

// The way back: each separator before the position pushes it one further, and the next is compared
// with the position already moved. With separators at 0, 4 and 5, raw 4 goes to 5, 6 and then 7. A
// position right at a separator stays in front of it, so raw 3 in "555-1234" gives 3, not 4.
int DialKeypad::toDisplayPosition(int rawPosition) const
{
    int position = rawPosition;
    for (int added : mFormattingPositions)
        if (added < position)
            ++position;
    return position;
}

// Matches the number against the contacts for the active account. Gives an empty name when the
// number is empty, when there is no registration or active account, or when nothing matches.
QString DialKeypad::lookUpContactName(const QString& number) const
{
    Softphone::Instance* root = sdk();
    if (number.isEmpty() || !root || !root->registration)
        return {};
    const qor::optional<qor::string> account = root->registration->activeAccountId();
    if (!account || account->empty())
        return {};
    Softphone::EventHistory::StreamParty party;
    party.currentTransportUri = QtText::toUtf8(number);
    if (!Softphone::EventHistory::StreamParty::matchContact(party, *account))
        return {};
    return QtText::fromUtf8(party.displayName);
}

// An empty field is made just wide enough for its placeholder, plus 16 pixels. A filled one has a
// fixed width that a long number may exceed, so the tooltip carries the full text.
void DialKeypad::updateNumberEditWidth()
{
    NumberEdit* field = ui->number_edit;
    if (!field->text().isEmpty()) {
        field->setFixedWidth(filledNumberWidth);
        field->setToolTip(field->text());
    } else {
        // Measured in the font the style sheet gives the field.
        field->ensurePolished();
        field->setFixedWidth(QFontMetrics(field->font()).horizontalAdvance(field->placeholderText()) + 16);
        field->setToolTip({});
    }
}

void DialKeypad::setPlaceholder(const QString& placeholder)
{
    ui->number_edit->setPlaceholderText(placeholder);
    // The width of an empty field depends on the placeholder, so it is measured again.
    updateNumberEditWidth();
}

// No key tone is started while an incoming call is ringing.
void DialKeypad::playKeyTone(QChar key)
{
    Softphone::Instance* root = sdk();
    if (root && root->audio && !CallUtils::hasIncomingRingingCall())
        root->audio->startDtmfTone(key.toLatin1());
}

void DialKeypad::stopKeyTone()
{
    Softphone::Instance* root = sdk();
    if (root && root->audio && !CallUtils::hasIncomingRingingCall())
        root->audio->stopDtmfTone();
}

// Finishes a key press. A 0 released after 400 ms stops the plus timer and enters "0"; one held
// past 1000 ms has already entered "+" and adds nothing more.
void DialKeypad::releaseKey(QChar key)
{
    stopKeyTone();
    if (key == QLatin1Char('0'))
        mPlusTimer.stop();
    if (!mPlusInserted)
        insertText(key);
    ui->button_backspace->show();
    ui->number_edit->setFocus();
}

// With a number entered, dials it by the action stored under the given preference key and empties
// the field. With none, it only recalls the last dialled number, so a second activation is needed
// to call it. Either way the placeholder returns to its default, ending a transfer, forward or
// add-call hint.
void DialKeypad::dialWithActionKey(const char* dialActionKey)
{
    if (!mRawNumber.isEmpty()) {
        if (Softphone::ApplicationInterface* application = Softphone::ApplicationInterface::instance())
            application->dialWithDialActionKey(mRawNumber, dialActionKey, ui->button_call);
        mRawNumber.clear();
        ui->button_backspace->hide();
    } else {
        mRawNumber = preferenceText("lastDialedUri");
        ui->number_edit->setFocus();
    }
    updateDisplay();
    setPlaceholder(mDefaultPlaceholder);
}

void DialKeypad::on_button_call_onUserClicked()
{
    dialWithActionKey("dialActionOnTap");
}

void DialKeypad::on_button_call_onUserLongPressed()
{
    dialWithActionKey("dialActionOnLongPress");
}

// A right click shares the long-press action, and Enter in the field shares the tap action.
void DialKeypad::on_button_call_onUserRightClicked()
{
    dialWithActionKey("dialActionOnLongPress");
}

void DialKeypad::on_button_call_onUserDoubleClicked()
{
    dialWithActionKey("dialActionOnDoubleTap");
}

void DialKeypad::on_number_edit_returnPressed()
{
    dialWithActionKey("dialActionOnTap");
}

void DialKeypad::on_button_message_released()
{
    ui->number_edit->clearFocus();
    if (!mRawNumber.isEmpty()) {
        // The number is taken out before the signal is emitted, so slots that run during the emit
        // find the keypad's number already empty.
        const QString number = std::exchange(mRawNumber, QString());
        ui->button_backspace->hide();
        emit onSendMessage(number);
    }
    updateDisplay();
}

// Calls the voicemail number of the account at index 0. Nothing happens without an account, a
// voicemail number or the application interface.
void DialKeypad::on_button_voicemail_released()
{
    Softphone::Instance* root = sdk();
    if (!root || !root->registration || root->registration->accountCount() < 1)
        return;
    Registrator::Agents* found = agents();
    const Registrator::Account* account = found ? found->findAccount(root->registration->accountIdAt(0)) : nullptr;
    Softphone::ApplicationInterface* application = Softphone::ApplicationInterface::instance();
    if (account && !account->voiceMailNumber.empty() && application)
        application->dialWithDefaultAccount(QtText::fromUtf8(account->voiceMailNumber), qor::string("voiceCall"),
                                            nullptr);
}

// The arguments are ignored: updateVoicemailButton reads the current record from the agents
// itself.
void DialKeypad::onVoiceMail(const qor::string&, const Voicemail::Record&)
{
    updateVoicemailButton();
}

void DialKeypad::onSettingsChanged()
{
    updateMessageButton();
    updateVoicemailButton();
}

void DialKeypad::onApplicationWindowActivated()
{
    updateMessageButton();
    updateVoicemailButton();
}

void DialKeypad::updateMessageButton()
{
    ui->button_message->setVisible(Softphone::Gui::isMessagingAvailable());
}

// The button needs an active account with a voicemail number and "vmcheck" on, and then either
// "vmButtonAlwaysVisible" or waiting messages. With that second preference off and nothing waiting
// it is hidden.
void DialKeypad::updateVoicemailButton()
{
    CounterButton* button = ui->button_voicemail;
    Softphone::Context* context = Softphone::Context::current();
    PreferenceKeys::Settings* settings = context ? context->getSettings() : nullptr;
    const qor::stable_string accountId = settings ? settings->getActiveAccountId() : qor::stable_string();
    Registrator::Agents* found = agents();
    const Registrator::Account* account = accountId.empty() || !found ? nullptr : found->findAccount(accountId);
    // A non-null account implies that found is non-null too, so it can be dereferenced here
    // without another test.
    const Voicemail::Record* summary = account ? &found->getVoicemail(accountId) : nullptr;
    const bool waiting = summary && summary->isSet && summary->messagesWaiting;
    const bool shown = account && isPreferenceOn("vmcheck") && !account->voiceMailNumber.empty() &&
                       (isPreferenceOn("vmButtonAlwaysVisible") || waiting);
    button->setVisible(shown);
    button->setCounterVisible(shown && waiting);
    // Three new messages show "3". When messages are reported as waiting but the new count is 0,
    // "VM" appears instead of a misleading zero. The summary is non-null here because waiting
    // requires it.
    if (shown && waiting)
        button->setCounterText(summary->newMessages > 0 ? QString::number(summary->newMessages) : QStringLiteral("VM"));
}

// The hint is reset only when the last call has ended; while another call is active the current
// placeholder stays.
void DialKeypad::stateChangedForCall(Call::State::Type state, const CallEventPointer&)
{
    if (Call::State::isTerminal(state) && !CallUtils::hasActiveCall())
        setPlaceholder(mDefaultPlaceholder);
}

// Shows a transfer or forward hint while the redirection has its source assigned. Any other state,
// or a type not handled here, brings back the default text.
void DialKeypad::onRedirectStateChanged(Call::Redirection::RedirectType type, Call::Redirection::RedirectState state)
{
    using Type = Call::Redirection::RedirectType;
    QString placeholder = mDefaultPlaceholder;
    if (state == Call::Redirection::RedirectState::SourceAssigned) {
        if (type == Type::Forward)
            placeholder = GuiTranslate::translate("action_forward_call");
        else if (type == Type::BlindTransfer || type == Type::AttendedTransfer)
            placeholder = GuiTranslate::translate("transfer_call");
    }
    setPlaceholder(placeholder);
}

// The hint lasts until the next dial action, a redirection change or the end of the last call sets
// the placeholder again.
void DialKeypad::onCallMarkedToAddNewCall(CallEventPointer)
{
    // The event reference goes on return, which stores the event's pending changes.
    setPlaceholder(GuiTranslate::translate("add_call"));
}

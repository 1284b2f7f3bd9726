// The engine's headers come before Qt's, whose keyword macros ("slots", "emit") would rewrite them.
#include "Call/Call_State.h"
#include "Interface/Softphone_Implementation.h"
#include "Widgets/InitialsDisc.h"

#include "CallScreens/ConferenceCallActionWidget.h"

#include "CallScreens/ConferenceCallParticipant.h"
#include "Theme/Resources.h"
#include "Utils/AudioDeviceUtils.h"
#include "Utils/CallUtils.h"
#include "Utils/GuiTranslate.h"
#include "Utils/QtText.h"
#include "Utils/WidgetUtils.h"
#include "Widgets/ScreenSizeSet.h"

#include "ui_ConferenceCallActionWidget.h"

#include <QScreen>

namespace
{
const Softphone::Microphone::Type kMicrophone = Softphone::Microphone::Type(2);

// Null unless the calls, their conferences and the audio part are all present, so one check of the
// result covers the dereferences in this file. Callers ask anew each time and keep no pointer.
Softphone::Instance* sdk()
{
    Softphone::Instance* root = Softphone::Implementation::instance();
    return root && root->calls && root->calls->conferences && root->audio ? root : nullptr;
}

// The three rules of a round button's background, normal, hovered and pressed, under the selector.
QString backgroundRules(const QString& selector, const char* normal, const char* hovered, const char* pressed)
{
    Resources& theme = Resources::instance();
    QString rules;
    // Each pass adds one complete rule. With the selector `QPushButton#holdCallButton`, the second
    // pass yields `QPushButton#holdCallButton:hover { background-color: ...; }`. The colour is
    // looked up when the string is built, so a style set earlier keeps its old colours.
    for (const auto& [state, key] :
         {std::pair{"", normal}, std::pair{":hover", hovered}, std::pair{":pressed", pressed}})
        rules += selector + QString::fromLatin1(state) + QStringLiteral(" { background-color: ") +
                 theme.colorValue(QString::fromLatin1(key)) + QStringLiteral("; }");
    return rules;
}
} // namespace

ConferenceCallActionWidget::ConferenceCallActionWidget(const qor::string& callGroupId, QWidget* parent)
    : QWidget(parent), ui(new Ui::ConferenceCallActionWidget), mCallGroupId(callGroupId)
{
    ui->setupUi(this);
    const QScreen* current = screen();
    // Without a screen the height is 0, which selects the small layout. This call already styles
    // the disc, still in the default colours of the members, as the group's colours are not known
    // yet.
    applyScreenHeight(current ? current->geometry().height() : 0);

    // The timer is only connected here. It first runs when refresh() starts it, so a widget that
    // was never refreshed does not poll the engine.
    connect(&mEnergyTimer, &QTimer::timeout, this, &ConferenceCallActionWidget::callEnergyBarRefreshTimerTicked);
    Softphone::Instance* root = sdk();
    // Without an engine the button starts as not muted. Later changes arrive through
    // onMuteChanged() or the button's own handler.
    WidgetUtils::setMuteButtonState(ui->muteButton, root && root->audio->isMuted(kMicrophone));

    ui->conferenceTitleLabel->setText(GuiTranslate::translate("conference_title"));
    ui->conferenceTitleLabel->setToolTip(CallUtils::callGroupNames(mCallGroupId));
    ui->conferenceStateOrDuration->setText(QString());

    const QString initials = CallUtils::callGroupInitials(mCallGroupId);
    ui->conferenceInitialsLabel->setText(initials);
    // The colours depend on the initials, and the two of a pair belong together: the first is for
    // the letters, the second for the disc behind them. The second is kept because
    // applyDiscStyle() needs it again at each change of size.
    const Resources::ColorPair colours = Resources::instance().initialsColors(QtText::toUtf8(initials));
    mInitialsTextColour = colours.first;
    mInitialsBackgroundColour = colours.second;
    ui->conferenceInitialsLabel->setStyleSheet(InitialsDisc::labelStyle(64, mInitialsTextColour));

    // Repeats the styling done by applyScreenHeight() above, now with the group's background
    // colour.
    applyDiscStyle();
    rebuildParticipants();

    ui->endParticipantCallButton->setStyleSheet(backgroundRules(
        QStringLiteral("QPushButton#endParticipantCallButton"), "desktopth_color_call_action_reject_background_default",
        "desktopth_color_call_action_reject_background_hovered",
        "desktopth_color_call_action_reject_background_selected"));
    // Two sets of rules share this button. The second matches only while its `selected` property
    // is true and wins then, as the extra attribute makes its selectors more specific. refresh()
    // selects the button when the group is not the active one, which switches it from the hold
    // colours to the unhold colours.
    ui->holdCallButton->setStyleSheet(backgroundRules(QStringLiteral("QPushButton#holdCallButton"),
                                                      "desktopth_color_call_action_hold_background_default",
                                                      "desktopth_color_call_action_hold_background_hovered",
                                                      "desktopth_color_call_action_hold_background_selected") +
                                      backgroundRules(QStringLiteral("QPushButton#holdCallButton[selected=\"true\"]"),
                                                      "desktopth_color_call_action_unhold_background_default",
                                                      "desktopth_color_call_action_unhold_background_hovered",
                                                      "desktopth_color_call_action_unhold_background_selected"));

    ui->audioRouteButton->setToolTip(GuiTranslate::translate("select_audio_route"));
    ui->holdCallButton->setToolTip(GuiTranslate::translate("toggle_hold"));
    ui->endParticipantCallButton->setToolTip(GuiTranslate::translate("end_call"));
}

ConferenceCallActionWidget::~ConferenceCallActionWidget()
{
    // Frees only the structure of pointers. The widgets it names, and the participants' discs, are
    // children in this widget's tree and are deleted by QWidget's destructor.
    delete ui;
}

void ConferenceCallActionWidget::applyScreenHeight(int screenHeight)
{
    // The small size is 192 * 0.625 = 120. A screen 700 pixels high thus gets a disc of 120 with
    // margins of 12, one of 1080 pixels a disc of 192 with margins of 32.
    static const ScreenSizeSet avatarSizes(QSize(192, 192), 1, 0.625);
    const QSize avatar = avatarSizes.forScreenHeight(screenHeight);
    const int margin = screenHeight < 720 ? 12 : 32;
    QLayout* layout = ui->AvatarContainerWidget->layout();
    // Starting from the present margins keeps the left and right ones of the form; only top and
    // bottom follow the screen height.
    QMargins margins = layout->contentsMargins();
    margins.setTop(margin);
    margins.setBottom(margin);
    layout->setContentsMargins(margins);
    ui->frame->setFixedSize(avatar);
    ui->conferenceInitialsContainerWidget->setFixedSize(avatar);
    // Must follow setFixedSize(), because the corner radius is computed from the container's new
    // width. With the old radius the disc would no longer be a circle.
    applyDiscStyle();
}

void ConferenceCallActionWidget::applyDiscStyle()
{
    // Half the width as radius makes the square a circle: 96 for a container of 192 pixels, 60 for
    // one of 120.
    ui->conferenceInitialsContainerWidget->setStyleSheet(
        InitialsDisc::discStyle(mInitialsBackgroundColour, ui->conferenceInitialsContainerWidget->width() / 2));
}

void ConferenceCallActionWidget::rebuildParticipants()
{
    QLayout* row = ui->conferenceParticipantsContainerWidget->layout();
    // The discs are deleted at once, not later, so no pointer to one may be kept across a rebuild,
    // including those read through participants().
    for (ConferenceCallParticipant* participant : mParticipants) {
        row->removeWidget(participant);
        delete participant;
    }
    // The pointers dangle from here on. Clearing the list before the engine is checked leaves an
    // empty row when there is no engine, instead of a list that the next tick would follow into
    // freed memory.
    mParticipants.clear();
    Softphone::Instance* root = sdk();
    if (!root)
        return;
    for (const Call::CallEventPointer& call : CallUtils::callsInGroup(mCallGroupId)) {
        if (Call::State::isTerminal(root->calls->state(call)))
            continue;
        // A new disc is not highlighted. It gets its fixed size from setHighlighted(), which the
        // next tick or refresh() calls for each disc in the list.
        auto* participant = new ConferenceCallParticipant(call, ui->conferenceParticipantsContainerWidget);
        row->addWidget(participant);
        mParticipants.append(participant);
    }
}

void ConferenceCallActionWidget::refresh()
{
    // Run once directly, so that the highlight is right now and not only after the first 250
    // milliseconds.
    callEnergyBarRefreshTimerTicked();
    // Starting a running timer would begin its interval anew, so it is started only when idle.
    // This also resumes the polling after the end button stopped it.
    if (!mEnergyTimer.isActive())
        mEnergyTimer.start(250);
    Softphone::Instance* root = sdk();
    const qor::optional<qor::string> active =
        root ? root->calls->conferences->activeGroup() : qor::optional<qor::string>();
    // Without an engine or an active group this is false, and the conference shows as on hold with
    // the button selected.
    const bool isActive = active.has_value() && *active == mCallGroupId;
    WidgetUtils::setSelected(ui->holdCallButton, !isActive);
    ui->conferenceStateOrDuration->setText(GuiTranslate::translate(isActive ? "empty_string" : "on_hold"));
    ui->conferenceTitleLabel->setText(GuiTranslate::translate("conference_title"));
    ui->conferenceTitleLabel->setToolTip(CallUtils::callGroupNames(mCallGroupId));
    ui->conferenceInitialsLabel->setText(CallUtils::callGroupInitials(mCallGroupId));
}

void ConferenceCallActionWidget::callEnergyBarRefreshTimerTicked()
{
    Softphone::Instance* root = sdk();
    if (!root)
        return;
    Call::CallEventPointer loudest;
    double level = 0;
    for (const Call::CallEventPointer& call : CallUtils::callsInGroup(mCallGroupId)) {
        if (!root->calls->exists(call))
            continue;
        const double energy = root->calls->incomingEnergy(call);
        // With `>=` a tie goes to the later call: levels 3, 5 and 5 pick the third. As the search
        // starts at 0, a silent group still picks its last existing call. Only a group without
        // existing calls leaves `loudest` null.
        if (energy >= level) {
            loudest = call;
            level = energy;
        }
    }
    // Every disc is told on each tick, so the previous loudest shrinks in the same pass in which
    // the new one grows. A null `loudest` makes them all small.
    for (ConferenceCallParticipant* participant : mParticipants)
        participant->setHighlighted(loudest && participant->callEvent() == loudest);
}

void ConferenceCallActionWidget::onMuteChanged(bool muted, Softphone::Microphone::Type)
{
    WidgetUtils::setMuteButtonState(ui->muteButton, muted);
}

void ConferenceCallActionWidget::on_endParticipantCallButton_clicked()
{
    // The polling ends before the host is told. A later refresh() would start it again.
    mEnergyTimer.stop();
    emit conferenceCallActionWidgetOnEndCall(mCallGroupId);
}

void ConferenceCallActionWidget::on_holdCallButton_clicked()
{
    // Only a request: the button keeps its look until refresh() finds a different active group.
    emit conferenceCallActionWidgetOnHoldCall(mCallGroupId);
}

void ConferenceCallActionWidget::on_muteButton_clicked()
{
    Softphone::Instance* root = sdk();
    if (!root)
        return;
    // The new state is the opposite of what the engine reports, not of what the button shows, so
    // the toggle is right even if the two differ.
    const bool muted = !root->audio->isMuted(kMicrophone);
    root->audio->setMute(kMicrophone, muted);
    // Shown at once, without waiting for onMuteChanged() to report the change.
    WidgetUtils::setMuteButtonState(ui->muteButton, muted);
}

void ConferenceCallActionWidget::on_audioRouteButton_clicked()
{
    // The slot is given as text and looked up at run time. If it is renamed or its parameter
    // changes, this string must change too, as the compiler does not check it.
    AudioDeviceUtils::showAudioRouteMenu(ui->audioRouteButton, this, SLOT(onAudioRoutePickerMenuItemTapped(QAction*)));
}

void ConferenceCallActionWidget::onAudioRoutePickerMenuItemTapped(QAction* menuAction)
{
    AudioDeviceUtils::onAudioRouteMenuTriggered(menuAction);
}

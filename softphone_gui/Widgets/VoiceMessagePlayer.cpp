// The engine's headers come before Qt's, whose keyword macros ("slots", "emit") would rewrite them.
#include "Interface/Softphone_Implementation.h"
#include "Tones/ToneGenerator_WAVFileToneGenerator2.h"

#include "Widgets/VoiceMessagePlayer.h"

#include "Utils/GuiTranslate.h"
#include "Utils/GuiUtils.h"
#include "Utils/QtText.h"
#include "Utils/WidgetUtils.h"

#include "ui_VoiceMessagePlayer.h"

#include <QTimer>
#include <QVBoxLayout>

namespace
{
// The engine's playback; null before the engine exists.
Softphone::Instance::Playback* playback()
{
    Softphone::Instance* sdk = Softphone::Implementation::instance();
    return sdk ? sdk->playback.get() : nullptr;
}

// Paused playback counts as active too; the play button tells the two apart by the rate.
bool isActive()
{
    Softphone::Instance::Playback* engine = playback();
    return engine && engine->isActive();
}
} // namespace

// Sets up the idle look. The player joins the container's layout only in `play`, and the timer
// stays stopped until playback starts.
VoiceMessagePlayer::VoiceMessagePlayer(QWidget* container)
    : DragableWidget(container), mContainer(container), mRefreshTimer(new QTimer(this)), ui(new Ui::VoiceMessagePlayer)
{
    ui->setupUi(this);
    ui->time_slider->setIgnoreDrag(true);
    connect(ui->time_slider, &ClickSlider::posOnClick, this, &VoiceMessagePlayer::onSliderClicked);
    ui->time_label->setText(QStringLiteral("00:00"));
    ui->dur_label->setText(QStringLiteral("00:00"));
    WidgetUtils::setSelected(ui->player_main, false);
    WidgetUtils::setSelected(ui->play_button, false);
    setFixedHeight(45);
    // Position and end of playback are polled five times a second rather than signalled.
    mRefreshTimer->setInterval(200);
    connect(mRefreshTimer, &QTimer::timeout, this, &VoiceMessagePlayer::refreshTimerTicked);
}

VoiceMessagePlayer::~VoiceMessagePlayer()
{
    delete ui;
}

// Puts the player into its container, loads the file and starts it from the beginning. The slider
// runs in the units of the engine's duration, `mMaximum`; the times shown are scaled from the
// reader's length, `mDurationMs`.
void VoiceMessagePlayer::play(const QString& path)
{
    if (mContainer) {
        QLayout* layout = mContainer->layout();
        if (!layout) {
            layout = new QVBoxLayout(mContainer);
            layout->setContentsMargins(0, 0, 0, 0);
        }
        // On a later call Qt moves the widget within the layout instead of adding it twice.
        layout->addWidget(this);
        mContainer->setLayout(layout);
        mContainer->show();
        mContainer->setFixedHeight(height());
    }
    // Must come before the tests below, since it decides `mPlayable`.
    loadFile(path);
    ui->time_slider->setMinimum(0);
    WidgetUtils::setSelected(ui->play_button, mPlayable);
    Softphone::Instance::Playback* engine = playback();
    if (mPlayable && engine) {
        engine->playFile(QtText::toPath(mFilePath), false);
        // Asked after `playFile`, so that it is the length of the file just started and not of an
        // earlier one.
        mMaximum = engine->duration();
        ui->time_slider->setMaximum(int(mMaximum));
        mRefreshTimer->start();
    } else {
        ui->time_slider->setMaximum(0);
        mRefreshTimer->stop();
    }
    ui->time_slider->setValue(0);
}

// Opens the file with a short-lived reader just to learn whether it has a source and how long it
// is; the engine later opens it again by path. The controls are enabled first and disabled again
// when the reader finds nothing.
void VoiceMessagePlayer::loadFile(const QString& path)
{
    mFilePath = path;
    mPlayable = true;
    ui->play_button->setEnabled(true);
    ui->time_slider->setEnabled(true);
    ToneGenerator::WAVFileToneGenerator2 reader(48000, QtText::toPath(path), false);
    if (reader.hasSource()) {
        mDurationMs = int(reader.duration());
        // Whole seconds, rounded down: 65900 ms is passed on as 65.
        ui->dur_label->setText(GuiUtils::formatCallDuration(mDurationMs / 1000));
        ui->time_label->setText(QStringLiteral("0:00"));
        return;
    }
    mPlayable = false;
    ui->play_button->setEnabled(false);
    ui->time_slider->setEnabled(false);
    ui->dur_label->setText(GuiTranslate::translate("missing"));
    ui->time_slider->setValue(0);
    ui->time_label->setText(QStringLiteral("0:00"));
}

// Plays the current file again from the start. It relies on an earlier `play` for the path and for
// `mMaximum`, which it does not ask for anew.
void VoiceMessagePlayer::startPlayback()
{
    Softphone::Instance::Playback* engine = playback();
    if (!engine)
        return;
    engine->playFile(QtText::toPath(mFilePath), false);
    ui->time_slider->setRange(0, int(mMaximum));
    ui->time_slider->setValue(0);
    mRefreshTimer->start();
}

void VoiceMessagePlayer::on_play_button_clicked()
{
    Softphone::Instance::Playback* engine = playback();
    if (engine && engine->isActive()) {
        // A rate of 1 means running, so the click pauses; any other rate of an active playback is
        // taken as paused, so the click resumes.
        if (engine->rate() == 1) {
            WidgetUtils::setSelected(ui->play_button, false);
            engine->pause();
        } else {
            WidgetUtils::setSelected(ui->play_button, true);
            engine->resume();
        }
        return;
    }
    WidgetUtils::setSelected(ui->play_button, true);
    // Without a loaded file the engine has no playback to resume: it plays the file anew.
    startPlayback();
}

void VoiceMessagePlayer::on_close_button_clicked()
{
    // Stopped first, so that the sound does not go on without its controls. The timer is left
    // running: its next tick that finds no active playback stops it and resets the look.
    if (isActive())
        playback()->stop();
    close();
    // The container has a fixed height and would otherwise stay behind as an empty strip.
    if (mContainer)
        mContainer->hide();
}

// One tick moves the slider along and, at the maximum, stops the engine. A later tick then finds
// playback inactive, ends the timer and returns button, slider and time to the start.
void VoiceMessagePlayer::refreshTimerTicked()
{
    Softphone::Instance::Playback* engine = playback();
    if (!engine || !engine->isActive()) {
        mRefreshTimer->stop();
        WidgetUtils::setSelected(ui->play_button, false);
        setSliderPosition(0);
        return;
    }
    const int32_t position = engine->position();
    setSliderPosition(position);
    if (position >= mMaximum)
        engine->stop();
}

// Moves the handle and derives the time label from where it ended up.
void VoiceMessagePlayer::setSliderPosition(long position)
{
    ui->time_slider->setValue(int(position));
    // The time of the handle, which the slider holds to its range: a click left of the slider reads as the start.
    const int64_t shown = ui->time_slider->value();
    // With 65000 ms, a maximum of 6500 and the handle at 3250, this gives 32500 ms, shown as 32
    // seconds. The product is formed in 64 bits because it can exceed 32, and a zero maximum must
    // not be divided by.
    const int64_t seconds = mMaximum == 0 ? 0 : int64_t(mDurationMs) * shown / mMaximum / 1000;
    ui->time_label->setText(GuiUtils::formatCallDuration(int(seconds)));
}

// While playback is active only the engine is moved, and the handle follows at the next tick.
// Otherwise just the handle and its time move: the next start goes back to zero.
void VoiceMessagePlayer::onSliderClicked(int position)
{
    if (!isActive()) {
        setSliderPosition(position);
        return;
    }
    // `isActive` has already ruled out a null playback.
    playback()->seek(position);
}

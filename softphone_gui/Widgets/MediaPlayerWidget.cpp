// The engine's headers come before Qt's, whose keyword macros ("slots", "emit") would rewrite them.
#include "Interface/Softphone_Implementation.h"

#include "Widgets/MediaPlayerWidget.h"

#include "Utils/AudioPlayer.h"
#include "Utils/GuiTranslate.h"
#include "Utils/QtText.h"
#include "Utils/WidgetUtils.h"

#include "ui_MediaPlayerWidget.h"

#include <QAudioDevice>
#include <QAudioOutput>
#include <QMediaDevices>
#include <QMenu>
#include <QVBoxLayout>
#include <QVideoWidget>

namespace
{
// The part of the engine's output device identifier that Qt's identifier of the same device holds: after the last
// "}.", in upper case.
QString engineOutputKey()
{
    Softphone::Instance* sdk = Softphone::Implementation::instance();
    if (!sdk || !sdk->audio)
        return {};
    const QStringList parts = QtText::fromUtf8(sdk->audio->currentAudioDevice(true).uid).split(QStringLiteral("}."));
    return parts.isEmpty() ? QString() : parts.last().toUpper();
}
} // namespace

MediaPlayerWidget::MediaPlayerWidget(bool isVideo, QWidget* container)
    : DragableWidget(container),
      ui(new Ui::MediaPlayerWidget),
      mContainer(container),
      mPlayer(new AudioPlayer(this)),
      mVideo(new QVideoWidget(this))
{
    ui->setupUi(this);
    mPlayer->setVideoOutput(mVideo);
    ui->verticalLayout_2->insertWidget(0, mVideo);
    setVideoMode(isVideo);
    ui->time_slider->setIgnoreDrag(true);
    connect(mPlayer, &QMediaPlayer::durationChanged, this,
            [this](qint64 duration) { ui->dur_label->setText(AudioPlayer::formatDurationMs(uint64_t(duration))); });
    connect(mPlayer, &QMediaPlayer::positionChanged, this, &MediaPlayerWidget::onPositionChanged);
    connect(mPlayer, &QMediaPlayer::playbackStateChanged, this, &MediaPlayerWidget::onPlaybackStateChanged);
    connect(ui->time_slider, &ClickSlider::posOnClick, this, &MediaPlayerWidget::seekTo);
    ui->time_label->setText(QStringLiteral("00:00"));
    WidgetUtils::setSelected(ui->player_main, false);
    WidgetUtils::setSelected(ui->play_button, false);
    WidgetUtils::setSelected(ui->pin_button, false);
    ui->menu_button->hide();
}

MediaPlayerWidget::~MediaPlayerWidget()
{
    delete ui;
    delete mMenu;
}

void MediaPlayerWidget::setVideoMode(bool isVideo)
{
    mVideo->setVisible(isVideo);
    setFixedHeight(isVideo ? 400 : 45);
    if (!mPinned)
        dock();
}

void MediaPlayerWidget::dock()
{
    if (!mContainer)
        return;
    QLayout* layout = mContainer->layout();
    if (!layout) {
        layout = new QVBoxLayout(mContainer);
        layout->setContentsMargins(0, 0, 0, 0);
    }
    layout->addWidget(this);
    mContainer->setLayout(layout);
    mContainer->show();
    mContainer->setFixedHeight(height());
}

void MediaPlayerWidget::setMedia(const QString& filePath, bool autoPlay)
{
    const QString key = engineOutputKey();
    // An engine that has not opened its output yet names none, which every identifier would hold: the system's
    // default output plays then, not whichever device is listed first.
    const QList<QAudioDevice> outputs =
        key.isEmpty() ? QList<QAudioDevice>{QMediaDevices::defaultAudioOutput()} : QMediaDevices::audioOutputs();
    for (const QAudioDevice& device : outputs) {
        if (device.isNull() || !QString::fromUtf8(device.id()).toUpper().contains(key))
            continue;
        // One output for every file: a later file moves it to the device, and its mute stays the user's choice.
        if (QAudioOutput* output = mPlayer->audioOutput()) {
            output->setDevice(device);
            break;
        }
        auto* output = new QAudioOutput(device, this);
        mPlayer->setAudioOutput(output);
        connect(output, &QAudioOutput::mutedChanged, this,
                [this](bool muted) { WidgetUtils::setSelected(ui->mute_button, muted); });
        break;
    }
    mPlayer->setLocalFile(filePath);
    if (autoPlay)
        mPlayer->play();
    else
        mPlayer->stop();
}

void MediaPlayerWidget::stop()
{
    mPlayer->stop();
}

void MediaPlayerWidget::onPositionChanged(qint64 position)
{
    const qint64 duration = mPlayer->duration();
    if (position > duration)
        return;
    // A position before the duration is known puts the handle at the start rather than dividing by zero.
    const float share = duration > 0 ? float(position) / float(duration) : 0.0f;
    ui->time_slider->setValue(static_cast<int>(share * 100));
    ui->time_label->setText(AudioPlayer::formatDurationMs(uint64_t(position)));
}

void MediaPlayerWidget::onPlaybackStateChanged(QMediaPlayer::PlaybackState state)
{
    switch (state) {
    case QMediaPlayer::StoppedState:
        ui->time_slider->setValue(0);
        ui->time_label->setText(QStringLiteral("00:00"));
        WidgetUtils::setSelected(ui->play_button, false);
        break;
    case QMediaPlayer::PlayingState:
        WidgetUtils::setSelected(ui->play_button, true);
        break;
    case QMediaPlayer::PausedState:
        WidgetUtils::setSelected(ui->play_button, false);
        break;
    }
}

void MediaPlayerWidget::seekTo(int percent)
{
    mPlayer->setPosition(static_cast<qint64>(double(mPlayer->duration()) * (percent / 100.0)));
}

void MediaPlayerWidget::on_play_button_clicked()
{
    if (mPlayer->playbackState() == QMediaPlayer::PlayingState)
        mPlayer->pause();
    else
        mPlayer->play();
}

void MediaPlayerWidget::on_mute_button_clicked()
{
    if (QAudioOutput* output = mPlayer->audioOutput())
        output->setMuted(!output->isMuted());
}

void MediaPlayerWidget::on_close_button_clicked()
{
    mPlayer->stop();
    if (mContainer)
        mContainer->hide();
    close();
    emit playerClosed();
}

void MediaPlayerWidget::on_pin_button_clicked()
{
    mPinned = !mPinned;
    if (mPinned) {
        setParent(nullptr, Qt::Window | Qt::FramelessWindowHint);
        show();
        if (mContainer)
            mContainer->hide();
    } else {
        setParent(mContainer);
        dock();
        show();
    }
    setDragEnabled(mPinned);
    WidgetUtils::setSelected(ui->player_main, mPinned);
    WidgetUtils::setSelected(ui->pin_button, mPinned);
}

void MediaPlayerWidget::on_menu_button_clicked()
{
    delete mMenu;
    mMenu = new QMenu;
    mMenu->addAction(GuiTranslate::translate("share"));
    mMenu->addAction(GuiTranslate::translate("delete"));
    mMenu->exec(ui->menu_button->mapToGlobal(QPoint(0, 0)));
}

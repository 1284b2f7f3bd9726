// The inline player of a conversation's audio and video attachments.
#pragma once

#include "Utils/DragableWidget.h"

#include <QMediaPlayer>
#include <QPointer>
#include <QString>

class AudioPlayer;
class QMenu;
class QVideoWidget;

namespace Ui
{
class MediaPlayerWidget;
}

// Play and pause, mute, the elapsed time, a seek bar, the duration and buttons to pin it as a floating window (which
// can then be dragged) and to close it; it sits in the container given at construction while not pinned and fixes
// the container's height to its own. It plays on the output device whose identifier holds the key of the engine's
// current call output device (on the system's default output while the engine names none), and without sound when
// no device holds it. Main thread; owned by its container.
class MediaPlayerWidget : public DragableWidget
{
    Q_OBJECT

public:
    MediaPlayerWidget(bool isVideo, QWidget* container);
    ~MediaPlayerWidget() override;

    // Shows the video, 400 pixels high, or hides it, 45 pixels high; docks again while not pinned.
    void setVideoMode(bool isVideo);
    void setMedia(const QString& filePath, bool autoPlay);
    void stop();

signals:
    void playerClosed();

private slots:
    void on_play_button_clicked();
    void on_close_button_clicked();
    void on_mute_button_clicked();
    void on_pin_button_clicked();
    void on_menu_button_clicked();

private:
    void dock();
    void onPositionChanged(qint64 position);
    void onPlaybackStateChanged(QMediaPlayer::PlaybackState state);
    void seekTo(int percent);

    Ui::MediaPlayerWidget* ui;
    QPointer<QWidget> mContainer;
    AudioPlayer* mPlayer;
    QVideoWidget* mVideo;
    QMenu* mMenu = nullptr;
    bool mPinned = false;
};

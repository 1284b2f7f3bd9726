/*
 * Plays one local video in a window: the constructor joins a QMediaPlayer to a QVideoWidget,
 * setFilePath hands the player its source, and the buttons and the close event act on the player's
 * playback state. The player and the video area are children of the window, so Qt deletes them
 * with it.
 */
#include "Conversations/VideoPreviewWidget.h"

#include "Utils/GuiTranslate.h"
#include "ui_VideoPreviewWidget.h"

#include <QCloseEvent>
#include <QMediaPlayer>
#include <QUrl>
#include <QVideoWidget>

VideoPreviewWidget::VideoPreviewWidget(QWidget* parent) : QWidget(parent), ui(new Ui::VideoPreviewWidget)
{
    ui->setupUi(this);
    ui->pushButtonStop->setText(GuiTranslate::translate("stop"));
    ui->pushButtonPause->setText(GuiTranslate::translate("pause"));
    mVideoPlayer = new QMediaPlayer(this);
    mVideoOutput = new QVideoWidget(this);
    mVideoPlayer->setVideoOutput(mVideoOutput);
    ui->horizontalLayout->addWidget(mVideoOutput);
}

VideoPreviewWidget::~VideoPreviewWidget() = default;

void VideoPreviewWidget::setFilePath(const QString& path)
{
    mFilePath = path;
    mVideoPlayer->setSource(QUrl::fromLocalFile(path));
}

// setupUi connects this slot and the next by their names, so renaming a slot or its button breaks
// the connection without a compile error.
void VideoPreviewWidget::on_pushButtonStop_clicked()
{
    mVideoPlayer->stop();
}

void VideoPreviewWidget::on_pushButtonPause_clicked()
{
    if (mVideoPlayer->playbackState() == QMediaPlayer::PlayingState)
        mVideoPlayer->pause();
    else
        mVideoPlayer->play();
}

void VideoPreviewWidget::closeEvent(QCloseEvent* event)
{
    if (mVideoPlayer->playbackState() == QMediaPlayer::PlayingState)
        mVideoPlayer->stop();
    QWidget::closeEvent(event);
}

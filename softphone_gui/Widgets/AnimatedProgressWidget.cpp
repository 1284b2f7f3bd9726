/*
 * Builds the panel from its form and plays a looping picture in it.
 */
#include "Widgets/AnimatedProgressWidget.h"

#include "ui_AnimatedProgressWidget.h"

#include <QMovie>

AnimatedProgressWidget::AnimatedProgressWidget(QWidget* parent)
    : QWidget(parent),
      ui(new Ui::AnimatedProgressWidget),
      mSpinner(
          new QMovie(QStringLiteral(":/Images/Resources/Images/Reset/resetPulsingSpinner.gif"), QByteArray(), this))
{
    ui->setupUi(this);
    // Set before the panel is shown, since setWindowFlags hides a visible widget.
    setWindowFlags(windowFlags() | Qt::FramelessWindowHint);
    setAttribute(Qt::WA_TranslucentBackground, true);
    mSpinner->start();
    ui->progressAnimatingView->setAttribute(Qt::WA_NoSystemBackground, true);
    ui->progressAnimatingView->setMovie(mSpinner);
}

AnimatedProgressWidget::~AnimatedProgressWidget()
{
    // The form object is no QObject child, so it needs this delete; the movie goes with its
    // parent.
    delete ui;
}

void AnimatedProgressWidget::setTitle(const QString& title)
{
    ui->progressTitleLabel->setText(title);
}

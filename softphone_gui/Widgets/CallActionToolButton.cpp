/*
 * Draws an icon and caption whose look follows selection and pointer. Pointer events and
 * setSelected go through updateState, which picks an image and a caption colour; changed image
 * paths go through styleSheetChanged instead, which loads the normal image. Paths and colour keys
 * are resolved by Resources at each load.
 */
#include "Widgets/CallActionToolButton.h"

#include "Theme/Resources.h"
#include "Utils/WidgetUtils.h"
#include "ui_CallActionToolButton.h"

#include <QEnterEvent>
#include <QImage>
#include <QMouseEvent>
#include <QPixmap>

namespace
{
const double smallFactor = 0.6666666666666666;
}

CallActionToolButton::CallActionToolButton(QWidget* parent)
    : QWidget(parent),
      ui(new Ui::CallActionToolButton),
      mIconSizes(QSize(28, 28), 1.0, smallFactor),
      mContainerSizes(QSize(70, 40), 1.0, smallFactor)
{
    ui->setupUi(this);
    // Connected after setupUi, because the handler writes to the form's icon label.
    connect(this, &CallActionToolButton::styleSheetChanged, this, &CallActionToolButton::onStyleSheetChanged);
}

CallActionToolButton::~CallActionToolButton()
{
    delete ui;
}

void CallActionToolButton::setNormalImagePath(const QString& path)
{
    if (path == mNormalImagePath)
        return;
    mNormalImagePath = path;
    // Emitted after the store, since the connected handler reads the member.
    emit styleSheetChanged();
}

void CallActionToolButton::setHoverImagePath(const QString& path)
{
    if (path == mHoverImagePath)
        return;
    mHoverImagePath = path;
    emit styleSheetChanged();
}

void CallActionToolButton::setSelectedImagePath(const QString& path)
{
    if (path == mSelectedImagePath)
        return;
    mSelectedImagePath = path;
    emit styleSheetChanged();
}

void CallActionToolButton::setSelected(bool selected)
{
    mSelected = selected;
    // updateState reads mSelected, so the new value must be stored first.
    updateState(false);
}

void CallActionToolButton::setText(const QString& text)
{
    ui->buttonText->setText(text);
}

void CallActionToolButton::setActionToolTip(const QString& toolTip)
{
    ui->customToolButton->setToolTip(toolTip);
}

void CallActionToolButton::hideText()
{
    ui->buttonText->hide();
}

void CallActionToolButton::showText()
{
    ui->buttonText->show();
}

void CallActionToolButton::applyScreenHeight(int height)
{
    ui->buttonIcon->setFixedSize(mIconSizes.forScreenHeight(height));
    // Only the height of the 70 by 40 size is used; the width is left to the layout.
    ui->buttonIconContainer->setFixedHeight(mContainerSizes.forScreenHeight(height).height());
}

QSize CallActionToolButton::sizeHint() const
{
    // Fixed, so hiding the caption or shrinking the icon does not change the space asked of the
    // layout.
    return {70, 100};
}

QSize CallActionToolButton::minimumSizeHint() const
{
    return {70, 100};
}

void CallActionToolButton::enterEvent(QEnterEvent* event)
{
    updateState(true);
    QWidget::enterEvent(event);
}

void CallActionToolButton::leaveEvent(QEvent* event)
{
    updateState(false);
    QWidget::leaveEvent(event);
}

void CallActionToolButton::mouseMoveEvent(QMouseEvent* event)
{
    // While a button is held Qt keeps sending moves from outside the widget, so the position
    // decides whether the pointer still hovers.
    updateState(rect().contains(event->position().toPoint()));
    QWidget::mouseMoveEvent(event);
}

void CallActionToolButton::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton) {
        emit callActionToolButtonClicked();
        // Skipping the base handler leaves the event accepted, so the release does not travel on
        // to the parent widget.
        return;
    }
    QWidget::mouseReleaseEvent(event);
}

void CallActionToolButton::updateState(bool hovered)
{
    if (mSelected) {
        // Kept without an announcement: the hover image stands for the selected one from now on.
        if (mSelectedImagePath.isEmpty())
            mSelectedImagePath = mHoverImagePath;
        loadImage(mSelectedImagePath);
        setCaptionColor("desktopth_color_text_conferencing_headings_highlight");
    } else if (hovered) {
        loadImage(mHoverImagePath);
        setCaptionColor("desktopth_color_text_conferencing_headings_highlight");
    } else {
        loadImage(mNormalImagePath);
        setCaptionColor("desktopth_color_text_conferencing_headings");
    }
}

void CallActionToolButton::onStyleSheetChanged()
{
    // The hover or selected path may arrive before the normal one; until then there is no image to
    // load.
    if (mNormalImagePath.isEmpty())
        return;
    loadImage(mNormalImagePath);
    WidgetUtils::appendToolTipStyle(this);
}

void CallActionToolButton::loadImage(const QString& path)
{
    // An image that can't be read gives a null pixmap, which leaves the icon empty.
    ui->buttonIcon->setPixmap(QPixmap::fromImage(QImage(Resources::instance().iconPath(path))));
}

void CallActionToolButton::setCaptionColor(const char* colorKey)
{
    // Replaces the caption's whole style sheet, so colours do not pile up over repeated calls.
    ui->buttonText->setStyleSheet(
        QStringLiteral("color: %1;").arg(Resources::instance().colorValue(QString::fromLatin1(colorKey))));
}

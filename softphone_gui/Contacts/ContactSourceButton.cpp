/*
 * Draws a pill-shaped button through style sheets and reports left presses on it. The widget
 * filters its own events: entering and leaving restyle it, while a left press only emits the
 * signal, so the selected state changes solely through `setSelected`. `applyStyle` builds each
 * look from the selected flag and the hover state, and the flag takes precedence.
 */
#include "Contacts/ContactSourceButton.h"

#include "Theme/Resources.h"

#include "ui_ContactSourceButton.h"

#include <QEvent>
#include <QMouseEvent>

namespace
{
QString primaryColour()
{
    return Resources::instance().colorValue(QStringLiteral("desktopth_color_base_primary"));
}
} // namespace

ContactSourceButton::ContactSourceButton(QWidget* parent) : QWidget(parent), ui(new Ui::ContactSourceButton)
{
    ui->setupUi(this);
    setFixedHeight(40);
    // A plain QWidget subclass paints the background and border of its style sheet only with this
    // attribute.
    setAttribute(Qt::WA_StyledBackground, true);
    installEventFilter(this);
}

ContactSourceButton::~ContactSourceButton() = default;

void ContactSourceButton::setTitle(const QString& title)
{
    ui->contactSourceTitle->setText(title);
}

QString ContactSourceButton::title() const
{
    return ui->contactSourceTitle->text();
}

void ContactSourceButton::setSelected(bool selected)
{
    mSelected = selected;
    // The mouse may already be over the button, so deselecting it there gives the hover outline,
    // not the plain look.
    applyStyle(underMouse());
}

void ContactSourceButton::applyStyle(bool hovered)
{
    const QString colour = primaryColour();
    // All three looks have a border of 1px, transparent in the plain one, so the content does not
    // shift on hover.
    if (mSelected)
        setStyleSheet(QStringLiteral("QWidget#ContactSourceButton{ background: ") + colour +
                      QStringLiteral("; border: 1px solid ") + colour + QStringLiteral("; border-radius: 20px;}"));
    else if (hovered)
        setStyleSheet(QStringLiteral("QWidget#ContactSourceButton{ background: transparent; border: 1px solid ") +
                      colour + QStringLiteral("; border-radius: 20px;}"));
    else
        setStyleSheet(QStringLiteral("QWidget#ContactSourceButton{ background: transparent; border: 1px solid "
                                     "transparent; border-radius: 20px;}"));
}

bool ContactSourceButton::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == this) {
        switch (event->type()) {
        case QEvent::Enter:
            applyStyle(true);
            break;
        case QEvent::Leave:
            applyStyle(false);
            break;
        case QEvent::MouseButtonPress:
            if (static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton)
                emit onContactSourceSelected(this);
            break;
        default:
            break;
        }
    }
    return QWidget::eventFilter(watched, event);
}

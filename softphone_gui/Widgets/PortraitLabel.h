// The round portrait of a contact or caller.
#pragma once

#include <QLabel>
#include <QPixmap>

// A label that shows each picture cut to its centred square (or, within a pixel of square, whole) as a filled ellipse
// on transparent corners. Its `setPixmap` is virtual, so subclasses and `WidgetUtils::setScaledPixmap` reach the crop
// through it. Main thread; owned by its parent.
class PortraitLabel : public QLabel
{
    Q_OBJECT

public:
    explicit PortraitLabel(QWidget* parent = nullptr);

public slots:
    // Shows the picture cut to a circle; a null picture shows nothing.
    virtual void setPixmap(const QPixmap& pm);
};

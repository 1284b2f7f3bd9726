// A label that can cut its text with an ellipsis.
#pragma once

#include <QLabel>

// A plain `QLabel` until `elideMode` is set to another mode than Qt::ElideNone; then its text is painted on one line,
// cut to the width of its contents with that mode, in the label's alignment. Setting the mode repaints nothing: the
// next paint uses it. Main thread; owned by its parent.
class ElideLabel : public QLabel
{
    Q_OBJECT
    Q_PROPERTY(Qt::TextElideMode elideMode READ elideMode WRITE setElideMode DESIGNABLE true)

public:
    explicit ElideLabel(QWidget* parent = nullptr);

    Qt::TextElideMode elideMode() const { return mElideMode; }
    void setElideMode(Qt::TextElideMode mode) { mElideMode = mode; }

    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Qt::TextElideMode mElideMode = Qt::ElideNone;
};

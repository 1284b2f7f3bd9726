// The label of a message's text, whose size the list measures once and caches.
#pragma once

#include <QLabel>
#include <QSize>

// A label whose size hint is asked from outside: `sizeHint` emits `fetchMessageLabelSize` and answers what the
// connected receiver returns, an invalid size (-1, -1) when nothing is connected. Main thread; owned by its message
// row.
class TextMessageLabel : public QLabel
{
    Q_OBJECT

public:
    explicit TextMessageLabel(QWidget* parent = nullptr);

    QSize sizeHint() const override;

signals:
    QSize fetchMessageLabelSize();
};

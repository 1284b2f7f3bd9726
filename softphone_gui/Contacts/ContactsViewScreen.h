// The contacts screen, for now only the sender of the busy-lamp refreshes that its contact rows follow.
#pragma once

#include <QWidget>

// Tells the contact rows it owns through their delegate that busy-lamp states may have changed. GUI thread; owned by
// its parent widget.
class ContactsViewScreen : public QWidget
{
    Q_OBJECT

public:
    explicit ContactsViewScreen(QWidget* parent = nullptr);

signals:
    // Every row asks for its number's state again.
    void blfStatusChanged();
};

// A row of the conversation list: the conversation's picture or initials with its busy-lamp dot and unread count,
// its title, its last event and that event's time.
#pragma once

#include "Conversations/EventStreamsModel.h"
#include "Utils/BlfStatusHandler.h"

#include <QString>
#include <QWidget>

#ifndef Q_MOC_RUN
#include "core/qor_string.h"
#endif

#include <memory>

class EventStreamsListViewScreen;
class PortraitLabel;
class QEvent;
class QLabel;

namespace Ui
{
class EventStreamWidget;
}

// Shows one conversation entry, bound and rebound by the list's delegate; follows the screen's busy-lamp signal for
// the number of a one-party conversation. Hover and the "selected" property go to the busy-lamp badge. GUI thread;
// held by the delegate through a shared pointer, its Qt parent the list's viewport once placed; the screen outlives
// it.
class EventStreamWidget : public QWidget
{
    Q_OBJECT

public:
    EventStreamWidget(EventStreamsListViewScreen* screen, QWidget* parent = nullptr);
    ~EventStreamWidget() override;

    void setEventStream(const EventStream& entry);
    // Re-reads the busy-lamp state of the bound number, while the busy lamp is enabled.
    void updateBlfStatus();
    qor::string boundStreamKey() const { return mBoundStreamKey; }

signals:
    void isSelected(bool selected);
    void hoverDetected(bool enteringItem);

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::unique_ptr<Ui::EventStreamWidget> ui;
    EventStreamsListViewScreen* mScreen;
    qor::string mBlfNumber;
    qor::string mBoundStreamKey;
    BlfStatusHandler mBlfHandler;
};

namespace EventStreamUtils
{
// The entry's picture in the avatar label, else its initials on the disc in its colours, else the themed avatar.
// Main thread.
void showPicture(const EventStream& entry, PortraitLabel& avatar, QWidget& disc, QLabel& initials);
} // namespace EventStreamUtils

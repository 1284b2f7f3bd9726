// The base library's message loop run inside Qt's event loop on the main thread.
#pragma once

#include <memory>

class QSocketNotifier;

// Watches the message loop's descriptor from Qt's event loop and runs one message per wake, so that Qt's own events
// run between posted messages. Made on the loop's thread once the message loop and the QApplication exist, and
// destroyed there before either goes; the application main owns it.
class EventLoopJoin
{
public:
    EventLoopJoin();
    EventLoopJoin(const EventLoopJoin&) = delete;
    EventLoopJoin& operator=(const EventLoopJoin&) = delete;
    ~EventLoopJoin();

private:
    std::unique_ptr<QSocketNotifier> m_notifier;
};

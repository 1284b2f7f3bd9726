#include "EventLoopJoin.h"

#include "core/qor_message_loop.h"

#include <QSocketNotifier>

EventLoopJoin::EventLoopJoin()
{
    const int descriptor = qor::message_loop::descriptor();
    if (descriptor < 0)
        return;
    m_notifier = std::make_unique<QSocketNotifier>(descriptor, QSocketNotifier::Read);
    // The descriptor stays readable while work is waiting, so Qt wakes again for the next message.
    QObject::connect(m_notifier.get(), &QSocketNotifier::activated, [] { qor::message_loop::dispatch_one(0); });
}

EventLoopJoin::~EventLoopJoin() = default;

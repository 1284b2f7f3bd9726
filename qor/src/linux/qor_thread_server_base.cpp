#include "core/qor_thread_server_base.h"

#include <utility>

namespace qor::thread
{
// One per notify_owner call, run by the owner's loop.
class server_base::owner_notification final : public message
{
public:
    owner_notification(qor::location where, shared_ptr<owner_link> link) noexcept
        : message(where), m_link(std::move(link))
    {
    }

    // The server may be destroyed by its own on_owner_notify, so nothing of it is touched afterwards.
    void run() override
    {
        if (server_base* target = m_link->target)
            target->on_owner_notify();
    }

private:
    shared_ptr<owner_link> m_link;
};

server_base::server_base() : m_owner(message_loop::dispatcher()), m_link(make_shared<owner_link>(owner_link{this})) {}

server_base::~server_base()
{
    // Not stopped: a late notification must still not reach the destroyed object.
    m_link->target = nullptr;
}

void server_base::on_worker_start() {}

void server_base::on_worker_signal() {}

void server_base::on_worker_stop() {}

void server_base::on_owner_notify() {}

void server_base::start_worker_thread()
{
    m_worker = begin(try_begin([this] { run_worker(); }), QOR_LOCATION);
}

void server_base::signal_worker()
{
    m_signals.post();
}

void server_base::notify_owner()
{
    m_owner->post(auto_ptr<message>(new owner_notification(QOR_LOCATION, m_link)));
}

bool server_base::is_stopping() const
{
    mutex::lock hold(m_stop_lock);
    return m_stopping;
}

void server_base::stop_worker_thread()
{
    {
        mutex::lock hold(m_stop_lock);
        m_stopping = true;
    }
    m_signals.post();
    thread_handle worker(std::move(m_worker));
    if (worker)
        worker.join();
    m_link->target = nullptr;
}

// The flag is read after every wait, so signals still counted when stopping begins are not handled.
void server_base::run_worker()
{
    on_worker_start();
    try {
        for (;;) {
            m_signals.wait();
            if (is_stopping())
                break;
            on_worker_signal();
        }
    } catch (...) {
    }
    on_worker_stop();
}
} // namespace qor::thread

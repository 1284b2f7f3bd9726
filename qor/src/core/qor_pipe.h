// A queue whose producer hands over synchronously: it pushes, then calls the consumer's callback.
#pragma once

#include "core/qor_callback.h"
#include "core/qor_ring_queue.h"

namespace qor
{
// `finished` says that nothing more will be pushed; a consumer that sees it with the queue empty is done.
template <typename T>
class pipe : public ring_queue<T>
{
public:
    pipe() noexcept = default;
    explicit pipe(callback<void()> consumer) noexcept : m_consumer(std::move(consumer)) {}

    void set_consumer(callback<void()> consumer) noexcept { m_consumer = std::move(consumer); }
    // Runs the consumer, if one is set; the producer calls it after pushing or finishing.
    void notify() const
    {
        if (m_consumer)
            m_consumer();
    }

    bool finished() const noexcept { return m_finished; }
    void set_finished(bool finished) noexcept { m_finished = finished; }

private:
    callback<void()> m_consumer;
    bool m_finished = false;
};
} // namespace qor

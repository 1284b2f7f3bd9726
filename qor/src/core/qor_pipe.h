// A queue whose producer hands over synchronously: it pushes, then calls the consumer's callback.
#pragma once

#include "core/qor_callback.h"
#include "core/qor_ring_queue.h"

#include <utility>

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

// The unread elements go over in order, by exchanging the storage when the target holds none, and the
// finished flag follows; true when the target's consumer should run.
template <typename T>
bool move_content(pipe<T>& source, pipe<T>& target)
{
    const bool added = !source.empty();
    if (target.empty()) {
        ring_queue<T>& from = source;
        ring_queue<T>& to = target;
        std::swap(from, to);
    } else {
        while (!source.empty())
            target.push(source.take());
    }
    target.set_finished(source.finished());
    return added || target.finished();
}
} // namespace qor

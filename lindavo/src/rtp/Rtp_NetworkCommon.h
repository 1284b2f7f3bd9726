// The single-reader queue that hands items from network and media threads to the main loop's thread.
#pragma once

#include "core/qor_array.h"
#include "core/qor_callback.h"
#include "core/qor_message.h"
#include "core/qor_message_loop.h"
#include "core/qor_ring_queue.h"
#include "core/qor_shared_ptr.h"
#include "core/qor_thread_mutex.h"
#include "net/qor_net_address.h"

#include <cstdint>
#include <utility>

namespace Rtp::Private
{
namespace NetworkShared::Ctrl
{
// One received RTCP datagram. A value, handed from the network thread to the loop.
struct IncomingPacket
{
    qor::network::address localAddress;
    qor::network::address sourceAddress;
    qor::array<unsigned char> bytes;
    // The performance counter when the datagram came in: report delays and round trips count from here, not
    // from when the loop thread got to it.
    int64_t arrival = 0;
};
} // namespace NetworkShared::Ctrl

// Writers on any thread, one reader on the thread that made the queue. The writers' side lives in a shared
// block, so a writer may outlive the reader. The network stream owns one per kind of item; its sinks share the writers'
// block.
template <typename T>
class ThreadSafeSharedQueue
{
public:
    // Far above what a stream needs between two runs of the reader; a flood beyond it is dropped.
    static constexpr uint32_t limit = 1024;

    // What the reader takes over in one go: the items in order and how many were dropped since the last take. A value,
    // the reader's once taken.
    struct Batch
    {
        qor::ring_queue<T> items;
        uint32_t dropped = 0;
    };

private:
    struct Shared
    {
        qor::thread::mutex lock;
        Batch ring;
        qor::shared_ptr<qor::message::dispatcher::multi_thread_context> dispatcher;
        bool readerWaiting = false;
        ThreadSafeSharedQueue* reader = nullptr;
    };

public:
    // The writers' handle: any thread; a copy for each writer, sharing the queue's block.
    class Sink
    {
    public:
        Sink() noexcept = default;
        explicit Sink(qor::shared_ptr<Shared> shared) noexcept : mShared(std::move(shared)) {}

        // Any thread.
        void privateWrite(T item)
        {
            qor::shared_ptr<Shared> wake;
            {
                const qor::thread::mutex::lock hold(mShared->lock);
                Batch& ring = mShared->ring;
                if (uint32_t(ring.items.size()) >= limit) {
                    ++ring.dropped;
                    return;
                }
                ring.items.push(std::move(item));
                if (mShared->readerWaiting) {
                    mShared->readerWaiting = false;
                    wake = mShared;
                }
            }
            if (wake) {
                const qor::shared_ptr<qor::message::dispatcher::multi_thread_context> target = wake->dispatcher;
                target->post(qor::make_fun_message(QOR_LOCATION, qor::callback<void()>([wake] { wakeUp(*wake); })));
            }
        }

    private:
        qor::shared_ptr<Shared> mShared;
    };

    // On the reader's thread, which its loop must run.
    ThreadSafeSharedQueue() : mShared(qor::make_shared<Shared>())
    {
        mShared->dispatcher = qor::message_loop::dispatcher();
        mShared->reader = this;
    }
    ThreadSafeSharedQueue(const ThreadSafeSharedQueue&) = delete;
    ThreadSafeSharedQueue& operator=(const ThreadSafeSharedQueue&) = delete;
    ~ThreadSafeSharedQueue()
    {
        {
            const qor::thread::mutex::lock hold(mShared->lock);
            mShared->reader = nullptr;
        }
        mNotifier.cancel();
    }

    Sink sink() const { return Sink(mShared); }

    // The handler gets every item written from now on, in order, on the reader's thread.
    void setReader(qor::callback<void(Batch&)> handler)
    {
        mHandler = std::move(handler);
        install();
    }

private:
    static void wakeUp(Shared& shared)
    {
        ThreadSafeSharedQueue* reader = nullptr;
        {
            const qor::thread::mutex::lock hold(shared.lock);
            reader = shared.reader;
        }
        if (reader)
            reader->mNotifier.notify();
    }

    void install()
    {
        mNotifier.set(qor::make_fun_message(QOR_LOCATION, qor::callback<void()>([this] { read(); })));
        bool now = false;
        {
            const qor::thread::mutex::lock hold(mShared->lock);
            if (mShared->ring.items.empty())
                mShared->readerWaiting = true;
            else
                now = true;
        }
        if (now)
            mNotifier.notify();
    }

    void read()
    {
        {
            const qor::thread::mutex::lock hold(mShared->lock);
            std::swap(mShared->ring, mBuffer);
        }
        if (mHandler)
            mHandler(mBuffer);
        mBuffer.items.clear();
        mBuffer.dropped = 0;
        install();
    }

    qor::shared_ptr<Shared> mShared;
    qor::message::notifier mNotifier;
    qor::callback<void(Batch&)> mHandler;
    Batch mBuffer;
};
} // namespace Rtp::Private

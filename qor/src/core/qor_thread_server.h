// Blocking requests run one at a time on a worker thread, answered on the thread that made the server.
#pragma once

#include "core/qor_array.h"
#include "core/qor_array_map.h"
#include "core/qor_auto_ptr.h"
#include "core/qor_callback.h"
#include "core/qor_handle.h"
#include "core/qor_thread_mutex.h"
#include "core/qor_thread_server_base.h"

#include <cstdint>
#include <utility>

namespace qor::thread
{
namespace hidden
{
// A first-in first-out queue of owned objects; a push onto a full ring grows it, keeping the order.
template <typename T>
class owning_ring
{
public:
    owning_ring() noexcept = default;
    owning_ring(const owning_ring&) = delete;
    owning_ring& operator=(const owning_ring&) = delete;
    // Destroys what is left, oldest first.
    ~owning_ring()
    {
        while (!empty())
            pop().reset();
    }

    bool empty() const noexcept { return m_count == 0; }
    int32_t size() const noexcept { return m_count; }

    void push(auto_ptr<T> object)
    {
        if (m_count == m_slots.size())
            grow();
        m_slots[(m_head + m_count) % m_slots.size()] = object.release();
        ++m_count;
    }
    // Null when the ring is empty.
    auto_ptr<T> pop() noexcept
    {
        if (m_count == 0)
            return auto_ptr<T>();
        auto_ptr<T> oldest(m_slots[m_head]);
        m_slots[m_head] = nullptr;
        m_head = (m_head + 1) % m_slots.size();
        --m_count;
        return oldest;
    }

private:
    void grow()
    {
        array<T*> slots;
        slots.resize(m_slots.size() < 2 ? 4 : m_slots.size() + m_slots.size() / 2);
        for (int32_t i = 0; i < m_count; ++i)
            slots[i] = m_slots[(m_head + i) % m_slots.size()];
        m_slots = std::move(slots);
        m_head = 0;
    }

    array<T*> m_slots;
    int32_t m_head = 0;
    int32_t m_count = 0;
};
} // namespace hidden

// The creator's reference on the shared server. Requests are handled first in first out, and their
// callbacks run in that order on the creator's thread, from that thread's message loop. Destroying a
// request's handle before its callback ran cancels it: the callback is never called.
template <typename Request, typename Response>
class server
{
public:
    using completion_callback = callback<void(auto_ptr<Request>, auto_ptr<Response>)>;

    // A request on its way; the response stays null until the worker sets one.
    struct work_item
    {
        auto_ptr<Request> request;
        auto_ptr<Response> response;
        uint32_t id = 0;
    };

    class implementation;

    // The per-thread worker: made on the worker thread when it starts, destroyed there when it stops.
    class worker_base
    {
    public:
        worker_base() noexcept = default;
        worker_base(const worker_base&) = delete;
        worker_base& operator=(const worker_base&) = delete;
        virtual ~worker_base() = default;

        // Does the blocking work and ends with complete(item).
        virtual void handle_request(auto_ptr<work_item> item) = 0;

    protected:
        // True when the server is stopping or the request's handle is gone.
        bool is_cancelled(const work_item& item) const { return m_server->is_cancelled(item.id); }
        // Hands the item, with its response set or null, back to the owner's thread.
        void complete(auto_ptr<work_item> item) { m_server->complete(std::move(item)); }

    private:
        friend class implementation;
        implementation* m_server = nullptr;
    };

    using worker_factory = auto_ptr<worker_base> (*)();

    // Starts the worker thread; raises "qor::thread::try_begin failed" when it cannot.
    explicit server(worker_factory factory) : m_implementation(new implementation(factory)) {}
    server(const server&) = delete;
    server& operator=(const server&) = delete;
    // The server lives on while request handles do.
    ~server() { m_implementation->release(); }

    // Takes the request over; destroying the returned handle cancels it.
    auto_ptr<handle> post_request(auto_ptr<Request> request, completion_callback done)
    {
        return m_implementation->post_request(std::move(request), std::move(done));
    }

    // The shared server; its reference count changes on the owner's thread only.
    class implementation final : public server_base
    {
    public:
        explicit implementation(worker_factory factory) : m_factory(factory) { start_worker_thread(); }

        // The request's reference on the server; destroying it cancels the request.
        class request_handle final : public handle
        {
        public:
            request_handle(implementation* server, uint32_t id) noexcept : m_server(server), m_id(id)
            {
                ++server->m_references;
            }
            ~request_handle() override
            {
                m_server->cancel(m_id);
                m_server->release();
            }

        private:
            implementation* const m_server;
            const uint32_t m_id;
        };

        auto_ptr<handle> post_request(auto_ptr<Request> request, completion_callback done)
        {
            auto_ptr<work_item> item = m_pool.pop();
            if (!item)
                item.reset(new work_item);
            item->id = m_next_id++;
            item->request = std::move(request);
            auto_ptr<handle> token(new request_handle(this, item->id));
            {
                mutex::lock hold(m_lock);
                m_pending.set(item->id, std::move(done));
                m_requests.push(std::move(item));
            }
            signal_worker();
            return token;
        }

        void release() noexcept
        {
            if (--m_references == 0)
                delete this;
        }

        bool is_cancelled(uint32_t id) const
        {
            if (is_stopping())
                return true;
            mutex::lock hold(m_lock);
            return !m_pending.contains(id);
        }

        void complete(auto_ptr<work_item> item)
        {
            {
                mutex::lock hold(m_lock);
                m_completions.push(std::move(item));
            }
            notify_owner();
        }

    private:
        // Waits for the worker to finish the request in hand; callbacks still pending are never called.
        ~implementation() override { stop_worker_thread(); }

        void on_worker_start() override
        {
            m_worker = m_factory();
            if (m_worker)
                m_worker->m_server = this;
        }

        void on_worker_signal() override
        {
            auto_ptr<work_item> item;
            {
                mutex::lock hold(m_lock);
                item = m_requests.pop();
            }
            if (!item || !m_worker || is_cancelled(item->id))
                return;
            m_worker->handle_request(std::move(item));
        }

        void on_worker_stop() override { m_worker.reset(); }

        // The callback may destroy the server, so nothing of it is touched after the call.
        void on_owner_notify() override
        {
            auto_ptr<work_item> item;
            completion_callback done;
            {
                mutex::lock hold(m_lock);
                item = m_completions.pop();
                if (!item)
                    return;
                const int32_t index = m_pending.find_index(item->id);
                if (index < m_pending.size()) {
                    done = std::move(m_pending.at(index).value);
                    m_pending.erase(index);
                }
            }
            auto_ptr<Request> request = std::move(item->request);
            auto_ptr<Response> response = std::move(item->response);
            m_pool.push(std::move(item));
            if (done)
                done(std::move(request), std::move(response));
        }

        void cancel(uint32_t id)
        {
            completion_callback dropped;
            mutex::lock hold(m_lock);
            const int32_t index = m_pending.find_index(id);
            if (index < m_pending.size()) {
                dropped = std::move(m_pending.at(index).value);
                m_pending.erase(index);
            }
        }

        const worker_factory m_factory;
        int32_t m_references = 1;
        uint32_t m_next_id = 1;
        auto_ptr<worker_base> m_worker;
        hidden::owning_ring<work_item> m_pool;
        mutable mutex m_lock;
        hidden::owning_ring<work_item> m_requests;
        hidden::owning_ring<work_item> m_completions;
        array_map<uint32_t, completion_callback> m_pending;
    };

private:
    implementation* const m_implementation;
};
} // namespace qor::thread

// Runs a computation on a pool thread and hands its result back to the launching thread through a handle.
#pragma once

#include "core/qor_auto_ptr.h"
#include "core/qor_handle.h"
#include "core/qor_location.h"
#include "core/qor_message.h"
#include "core/qor_optional.h"
#include "core/qor_shared_ptr.h"
#include "core/qor_thread_mutex.h"

#include <concepts>
#include <functional>
#include <type_traits>
#include <utility>

namespace qor
{
// A result is a type whose default value means "none": an owning pointer, an optional value.
template <typename Result>
concept background_work_result = !std::is_reference_v<Result> && std::default_initializable<Result> &&
                                 std::move_constructible<Result> && std::is_move_assignable_v<Result>;

template <background_work_result Result>
class background_work_handle;

namespace hidden
{
class background_work_launcher;

// Hands the pair to the dispatcher, or to the process loop when there is none.
void post_background_pair(const shared_ptr<message::dispatcher>& target, auto_ptr<message> work,
                          auto_ptr<message> completion);
// Called from a catch block: a work that raises completes without a result, and the failure is reported.
void report_background_work_failure(qor::location where) noexcept;
} // namespace hidden

// What the work and the handle share. The lock guards both fields: the pool thread stores the result
// and reads the back-pointer, the owner's thread sets and clears the back-pointer and takes the result.
template <background_work_result Result>
class background_work_context
{
public:
    background_work_context() = default;
    background_work_context(const background_work_context&) = delete;
    background_work_context& operator=(const background_work_context&) = delete;

private:
    friend class background_work_handle<Result>;
    friend class hidden::background_work_launcher;

    thread::mutex m_lock;
    Result m_result{};
    // Null once the handle is gone: a late result is then dropped.
    background_work_handle<Result>* m_handle = nullptr;
};

// The launcher's side of one work, used on the thread that launched it. Destroying it abandons the
// work: one that has not started never computes, one that is running drops its result, and the
// continuation never runs.
template <background_work_result Result>
class background_work_handle final : public handle
{
public:
    ~background_work_handle() override
    {
        Result dropped;
        {
            thread::mutex::lock hold(m_context->m_lock);
            m_context->m_handle = nullptr;
            dropped = std::exchange(m_context->m_result, Result());
        }
        // The notifier goes next and cancels a posted continuation.
    }

    // True once the completion has come back to this thread.
    bool completed() const noexcept { return m_completed; }

    // The continuation is posted to this thread once the work has completed, at once when it already has.
    // Installing another before then replaces it.
    void set_continuation(auto_ptr<message> continuation)
    {
        m_notifier.set(std::move(continuation));
        if (m_completed)
            m_notifier.notify();
    }
    // Cancels a posted continuation and deletes one still waiting; the result stays.
    void cancel_continuation() { m_notifier.cancel(); }

    // Moves the result out; empty before the work has completed and once it has been taken.
    Result take_result()
    {
        if (!m_completed)
            return Result();
        thread::mutex::lock hold(m_context->m_lock);
        return std::exchange(m_context->m_result, Result());
    }

private:
    friend class hidden::background_work_launcher;

    background_work_handle(shared_ptr<background_work_context<Result>> context, shared_ptr<message::dispatcher> target)
        : m_context(std::move(context)), m_notifier(std::move(target))
    {
        thread::mutex::lock hold(m_context->m_lock);
        m_context->m_handle = this;
    }

    shared_ptr<background_work_context<Result>> m_context;
    message::notifier m_notifier;
    bool m_completed = false;
};

namespace hidden
{
// Turns a work into the pair of messages that a dispatcher's post_background_work takes.
class background_work_launcher
{
public:
    template <typename Work>
    using result_of = std::remove_cvref_t<std::invoke_result_t<Work&&>>;

    // Runs where the dispatcher runs background work, normally a pool thread.
    template <background_work_result Result, typename Work>
    class work_message final : public message
    {
    public:
        template <typename W>
        work_message(qor::location where, shared_ptr<background_work_context<Result>> context, W&& work)
            : message(where), m_context(std::move(context)), m_work(std::in_place, std::forward<W>(work))
        {
        }

        void run() override
        {
            if (abandoned()) {
                m_work.reset();
                return;
            }
            Result result;
            try {
                result = std::invoke(std::move(*m_work));
            } catch (...) {
                report_background_work_failure(location);
            }
            // The captured arguments go before the completion is posted, so that none of them is
            // still being destroyed here while the owner's thread already goes on.
            m_work.reset();
            thread::mutex::lock hold(m_context->m_lock);
            if (m_context->m_handle)
                m_context->m_result = std::move(result);
        }

    private:
        bool abandoned()
        {
            thread::mutex::lock hold(m_context->m_lock);
            return m_context->m_handle == nullptr;
        }

        shared_ptr<background_work_context<Result>> m_context;
        optional<Work> m_work;
    };

    // Runs on the owner's thread once the work has returned.
    template <background_work_result Result>
    class work_complete_message final : public message
    {
    public:
        work_complete_message(qor::location where, shared_ptr<background_work_context<Result>> context) noexcept
            : message(where), m_context(std::move(context))
        {
        }

        void run() override
        {
            thread::mutex::lock hold(m_context->m_lock);
            background_work_handle<Result>* const owner = m_context->m_handle;
            if (!owner)
                return;
            owner->m_completed = true;
            owner->m_notifier.notify();
        }

    private:
        shared_ptr<background_work_context<Result>> m_context;
    };

    // Moves the work, with the arguments it captured, into a work message; its result is what the
    // work returns. The continuation runs on the dispatcher's thread, or on the process loop's
    // when there is no dispatcher; launch from that thread.
    template <typename Work>
        requires std::invocable<std::decay_t<Work> &&>&& background_work_result<
            result_of<std::decay_t<Work>>> static auto_ptr<background_work_handle<result_of<std::decay_t<Work>>>>
        launch(qor::location where, Work&& work,
               shared_ptr<message::dispatcher> target = shared_ptr<message::dispatcher>())
        {
            using work_type = std::decay_t<Work>;
            using result_type = result_of<work_type>;
            shared_ptr<background_work_context<result_type>> context =
                make_shared<background_work_context<result_type>>();
            auto_ptr<background_work_handle<result_type>> owner(
                new background_work_handle<result_type>(context, target));
            auto_ptr<message> completion(new work_complete_message<result_type>(where, context));
            auto_ptr<message> work_part(
                new work_message<result_type, work_type>(where, std::move(context), std::forward<Work>(work)));
            post_background_pair(target, std::move(work_part), std::move(completion));
            return owner;
        }
};
} // namespace hidden
} // namespace qor

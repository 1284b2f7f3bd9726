// What owners of low-latency sockets see: flag bits, the notification record and background objects.
#pragma once

#include "core/qor_callback.h"
#include "core/qor_message.h"
#include "core/qor_shared_ptr.h"

#include <cstdint>

namespace qor::network::low_latency
{
// The public bits of a socket's flag word; bits from 7 up belong to the platform layer.
namespace socket_flags
{
inline constexpr uint32_t read_would_block = 0x00000001;
inline constexpr uint32_t write_would_block = 0x00000002;
inline constexpr uint32_t posted_flags_changed = 0x00000020;
inline constexpr uint32_t error = 0x00000040;
} // namespace socket_flags

// The argument of the flags-changed callback; the owner reads the flag word and the errors itself.
struct flags_changed_parameters
{
    uint32_t reserved = 0;
};

using flags_changed_callback = callback<void(const flags_changed_parameters&)>;

// An object of a group's user that lives on the group's network thread: it is constructed there, and its
// holder asks that thread to run the holder's action.
class background_object
{
public:
    class holder
    {
    public:
        holder() noexcept = default;
        holder(const holder&) = delete;
        holder& operator=(const holder&) = delete;
        virtual ~holder() = default;
        // Runs on the network thread of the group the object was attached to, which the group checks in the
        // checked builds.
        virtual void action() = 0;

        // Asks for the action; nothing happens before the object is attached to a group. Any thread: the
        // group runs the action at once on its own thread and queues it from any other.
        void request_action()
        {
            if (m_call)
                m_call(*this);
        }
        // The group's way in; replaces the one installed before.
        void install(callback<void(holder&)> call) noexcept { m_call = std::move(call); }

    private:
        callback<void(holder&)> m_call;
    };

    explicit background_object(holder& h) noexcept : m_holder(&h) {}
    background_object(const background_object&) = delete;
    background_object& operator=(const background_object&) = delete;
    virtual ~background_object() = default;
    // Called once, on the network thread (checked in the checked builds), with the group's dispatcher.
    virtual void construct(shared_ptr<message::dispatcher> dispatcher) = 0;

    holder& object_holder() const noexcept { return *m_holder; }

private:
    holder* m_holder;
};
} // namespace qor::network::low_latency

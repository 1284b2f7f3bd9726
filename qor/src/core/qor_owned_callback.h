// One callback slot that remembers which object filled it.
#pragma once

#include "core/qor_callback.h"

#include <utility>

namespace qor
{
// One callback with the address of the object that set it, never dereferenced. A callback replaces the slot's
// and its owner; an empty one empties the slot only when it comes from that owner, so that an earlier owner's
// leaving keeps a later owner's callback. A value; not synchronised, its owner names the thread.
template <typename Signature>
class owned_callback
{
public:
    using callback_type = callback<Signature>;

    void set(const void* owner, callback_type function) noexcept
    {
        if (function) {
            m_function = std::move(function);
            m_owner = owner;
        } else if (owner == m_owner) {
            m_function.reset();
            m_owner = nullptr;
        }
    }
    const callback_type& get() const noexcept { return m_function; }

private:
    callback_type m_function;
    const void* m_owner = nullptr;
};
} // namespace qor

// The latest living object of a type, for the parts that reach it without holding a reference.
#pragma once

namespace qor
{
// One slot per type. An object takes it when it becomes the one (usually in its constructor) and leaves it in its
// destructor; an older object's end leaves a newer one's slot alone. Not synchronised: the objects of a type are
// made, read and destroyed on one thread, which each user names.
template <typename T>
class current_instance
{
public:
    static void take(T* object) noexcept { s_object = object; }
    static void leave(const T* object) noexcept
    {
        if (s_object == object)
            s_object = nullptr;
    }
    static T* get() noexcept { return s_object; }

private:
    static inline T* s_object = nullptr;
};
} // namespace qor

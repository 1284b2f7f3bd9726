// A pause in the thread's carving, for what is made inside a carving scope but kept long past it.
#pragma once

#include "core/qor_block_cache.h"

namespace qor
{
// While it lives, the thread's innermost carving scope is set aside: the lists and texts made now come from
// the heap, so that keeping them pins none of the scope's slabs. The scope serves again at its end.
class carving_pause
{
public:
    carving_pause() noexcept;
    carving_pause(const carving_pause&) = delete;
    carving_pause& operator=(const carving_pause&) = delete;
    ~carving_pause();

private:
    block_carver* m_previous;
};
} // namespace qor

// Trees built in one go and dropped whole (a message on its way) with their elements carved from slabs.
#pragma once

#include "core/qor_block_cache.h"

namespace qor::xml
{
// While it lives, the elements that this thread makes are carved from the carver, which must outlive it, as a
// carving_scope carves their lists; scopes nest, the innermost serving. An element may outlive the carver and
// move into any tree: it goes back to its slab with its last release, on whichever thread.
class element_carving
{
public:
    explicit element_carving(block_carver& carver) noexcept;
    element_carving(const element_carving&) = delete;
    element_carving& operator=(const element_carving&) = delete;
    ~element_carving();

private:
    block_carver* m_previous;
};
} // namespace qor::xml

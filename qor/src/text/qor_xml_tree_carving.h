// Trees built in one go and dropped whole (a message on its way) with their elements carved from slabs.
#pragma once

#include "core/qor_block_cache.h"
#include "core/qor_carving_pause.h"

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

// While it lives, the elements and the lists and texts of this thread are carved from one carver, as both scopes
// above carve them: its own, or one shared with other trees that must outlive it. For a tree built in one go
// and dropped whole; what outlives it keeps its slabs.
class tree_carving
{
public:
    tree_carving() noexcept : tree_carving(nullptr) {}
    explicit tree_carving(block_carver* shared) noexcept
        : m_scope(shared ? *shared : m_own), m_elements(shared ? *shared : m_own)
    {
    }
    tree_carving(const tree_carving&) = delete;
    tree_carving& operator=(const tree_carving&) = delete;

private:
    block_carver m_own;
    const carving_scope m_scope;
    const element_carving m_elements;
};

// While it lives, this thread carves neither elements nor their lists and texts, for a copy kept long past
// the tree being built: the innermost scopes of both kinds are set aside and serve again at its end.
class carving_pause
{
public:
    carving_pause() noexcept;
    carving_pause(const carving_pause&) = delete;
    carving_pause& operator=(const carving_pause&) = delete;
    ~carving_pause();

private:
    qor::carving_pause m_blocks;
    block_carver* m_previous;
};
} // namespace qor::xml

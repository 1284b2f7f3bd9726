/*
 * Balances, copies, frees and walks red-black trees through untyped nodes, so the map template
 * supplies the comparisons, the cloning and the deletion. Nodes have no parent pointer; ancestors
 * come from a path array that the caller fills by descending, and a path is good for one change,
 * because rotations leave it out of date. Insertion expects a path that starts with a null entry
 * and ends at the parent, whereas removal and iteration expect one that starts at the root and
 * ends at the node itself.
 */
#include "core/qor_rb_tree_map.h"

#include <atomic>

namespace qor::hidden
{
namespace
{
std::atomic<int32_t> path_limit{rb_path_capacity};

// Removal may take one step more than the tree is deep (a rotation pushes the parent down).
constexpr int32_t work_capacity = rb_path_capacity + 2;

// A missing child counts as black, which lets the colour tests below run without separate null
// checks.
bool is_red(const rb_node* n) noexcept
{
    return n && n->colour == rb_red;
}

// Puts `replacement` where `old` hung under `parent`; a null parent stands for the root.
void relink(rb_node*& root, rb_node* parent, const rb_node* old, rb_node* replacement) noexcept
{
    if (!parent)
        root = replacement;
    else if (parent->left == old)
        parent->left = replacement;
    else
        parent->right = replacement;
}

// Gives the new top of the subtree; the caller must hang it where n was. Needs a right child, and
// leaves the colours alone.
rb_node* rotate_left(rb_node* n) noexcept
{
    rb_node* r = n->right;
    n->right = r->left;
    r->left = n;
    return r;
}

rb_node* rotate_right(rb_node* n) noexcept
{
    rb_node* l = n->left;
    n->left = l->right;
    l->right = n;
    return l;
}
} // namespace

int32_t rb_tree_path_limit() noexcept
{
    return path_limit.load(std::memory_order_relaxed);
}

void set_rb_tree_path_limit(int32_t limit) noexcept
{
    // Clamped to 1 through 62: 0 is stored as 1, and 100 as 62. With 1, the leading null still
    // fits, so an empty tree accepts a node.
    path_limit.store(limit < 1 ? 1 : (limit > rb_path_capacity ? rb_path_capacity : limit), std::memory_order_relaxed);
}

void rb_link(rb_node*& root, rb_path& path, rb_node* node, bool as_left) noexcept
{
    int32_t d = path.depth - 1;
    rb_node* parent = path.nodes[d];
    if (!parent)
        root = node;
    else if (as_left)
        parent->left = node;
    else
        parent->right = node;

    // nodes[d] is the parent of x; the leading null ends the walk at the root.
    rb_node* x = node;
    // A red parent is not the root, which is black, so it sits at index 2 or deeper and both d - 1
    // and d - 2 are valid. For 1, 2, 3 inserted in order, the path is {null, 1, 2}: the rotation
    // makes 2 the black root over red 1 and 3.
    while (is_red(path.nodes[d])) {
        rb_node* p = path.nodes[d];
        rb_node* g = path.nodes[d - 1];
        rb_node* above = path.nodes[d - 2];
        const bool parent_is_left = g->left == p;
        rb_node* uncle = parent_is_left ? g->right : g->left;
        // With a red uncle, recolouring keeps the black count of the paths through g, but g may
        // now clash with its own parent, so the check resumes two levels up.
        if (is_red(uncle)) {
            p->colour = rb_black;
            uncle->colour = rb_black;
            g->colour = rb_red;
            x = g;
            d -= 2;
            continue;
        }
        if (parent_is_left) {
            // An inner grandchild is first turned to the outside; otherwise rotating g would just
            // move the red pair to the other side.
            if (x == p->right) {
                g->left = rotate_left(p);
                p = x;
            }
            relink(root, above, g, rotate_right(g));
        } else {
            if (x == p->left) {
                g->right = rotate_right(p);
                p = x;
            }
            relink(root, above, g, rotate_left(g));
        }
        p->colour = rb_black;
        g->colour = rb_red;
        break;
    }
    // Recolouring may have turned the root red, and the first node of a tree arrives red.
    root->colour = rb_black;
}

void rb_unlink(rb_node*& root, const rb_path& path) noexcept
{
    // A working copy, because the path is extended down to the successor and, after a rotation, by
    // one more entry.
    rb_node* nodes[work_capacity];
    int32_t depth = path.depth;
    for (int32_t i = 0; i < depth; ++i)
        nodes[i] = path.nodes[i];

    // A node with two children trades places with its successor, which has no left child.
    rb_node* z = nodes[depth - 1];
    // The nodes themselves are exchanged, not their contents: the caller deletes the node its path
    // ended at, and pointers to the successor stay valid.
    if (z->left && z->right) {
        const int32_t iz = depth - 1;
        for (rb_node* n = z->right; n; n = n->left)
            nodes[depth++] = n;
        const int32_t iy = depth - 1;
        rb_node* y = nodes[iy];
        // Colours stay with the positions, so the exchange does not alter the balance.
        std::swap(y->colour, z->colour);
        rb_node* y_right = y->right;
        y->left = z->left;
        // A successor directly below z would otherwise become its own right child.
        if (iy == iz + 1) {
            y->right = z;
        } else {
            y->right = z->right;
            nodes[iy - 1]->left = z;
        }
        z->left = nullptr;
        z->right = y_right;
        relink(root, iz > 0 ? nodes[iz - 1] : nullptr, z, y);
        // The path must follow the exchange, since the repair below reads parents from it.
        nodes[iz] = y;
        nodes[iy] = z;
    }

    // z has at most one child now, which takes its place.
    rb_node* child = z->left ? z->left : z->right;
    rb_node* parent = depth > 1 ? nodes[depth - 2] : nullptr;
    // Read before the relink: afterwards both children of the parent may be null, and the side
    // could not be told.
    bool x_is_left = parent && parent->left == z;
    relink(root, parent, z, child);
    --depth;
    // Removing a red node changes no black count.
    if (z->colour == rb_red)
        return;
    // A red child turned black makes up for the black node removed.
    if (is_red(child)) {
        child->colour = rb_black;
        return;
    }

    // x (possibly null) carries an extra black; nodes[depth - 1] is its parent.
    rb_node* x = child;
    while (depth > 0) {
        rb_node* p = nodes[depth - 1];
        rb_node* above = depth > 1 ? nodes[depth - 2] : nullptr;
        if (x_is_left) {
            // The sibling exists: the side of x is one black short, so the other side holds at
            // least one black node.
            rb_node* w = p->right;
            // A red sibling is rotated above p to obtain a black one. The path gains w above p,
            // and since p is now red, the repair ends in this round, so this growth happens once
            // at most.
            if (is_red(w)) {
                w->colour = rb_black;
                p->colour = rb_red;
                relink(root, above, p, rotate_left(p));
                nodes[depth - 1] = w;
                nodes[depth++] = p;
                above = w;
                w = p->right;
            }
            // Taking a black from the sibling's side as well evens out both sides and passes the
            // shortage up to p.
            if (!is_red(w->left) && !is_red(w->right)) {
                w->colour = rb_red;
                x = p;
            } else {
                // The last rotation needs the outer nephew red, so a red inner one is turned
                // outwards first.
                if (!is_red(w->right)) {
                    w->left->colour = rb_black;
                    w->colour = rb_red;
                    p->right = rotate_right(w);
                    w = p->right;
                }
                // w takes over the place and colour of p, while p and the outer nephew become
                // black, which restores the missing black on the side of x without changing the
                // other.
                w->colour = p->colour;
                p->colour = rb_black;
                w->right->colour = rb_black;
                relink(root, above, p, rotate_left(p));
                // Ends the repair; the final step then blackens the root, which is black already.
                x = root;
                break;
            }
        } else {
            // The mirror image of the branch above, with left and right exchanged.
            rb_node* w = p->left;
            if (is_red(w)) {
                w->colour = rb_black;
                p->colour = rb_red;
                relink(root, above, p, rotate_right(p));
                nodes[depth - 1] = w;
                nodes[depth++] = p;
                above = w;
                w = p->left;
            }
            if (!is_red(w->left) && !is_red(w->right)) {
                w->colour = rb_red;
                x = p;
            } else {
                if (!is_red(w->left)) {
                    w->right->colour = rb_black;
                    w->colour = rb_red;
                    p->left = rotate_left(w);
                    w = p->left;
                }
                w->colour = p->colour;
                p->colour = rb_black;
                w->left->colour = rb_black;
                relink(root, above, p, rotate_right(p));
                x = root;
                break;
            }
        }
        // A red x absorbs the extra black when it is painted after the loop.
        if (x->colour == rb_red)
            break;
        --depth;
        x_is_left = depth > 0 && nodes[depth - 1]->left == x;
    }
    // x is null here when the last node was removed and the tree is empty.
    if (x)
        x->colour = rb_black;
}

void rb_clear(rb_node*& root, int32_t& count, void (*destroy)(rb_node*) noexcept) noexcept
{
    if (!root)
        return;
    rb_node* nodes[work_capacity];
    int32_t depth = 0;
    nodes[depth++] = root;
    while (depth > 0) {
        rb_node* n = nodes[depth - 1];
        if (n->left) {
            nodes[depth++] = n->left;
            continue;
        }
        if (n->right) {
            nodes[depth++] = n->right;
            continue;
        }
        --depth;
        // Clearing the parent's link makes the parent look like a leaf once its children are gone,
        // so the loop reaches it next and never follows a freed node.
        relink(root, depth > 0 ? nodes[depth - 1] : nullptr, n, nullptr);
        destroy(n);
        --count;
    }
    // The discarding of a failed copy starts its counter at 0 and drives it below zero; this
    // brings it back.
    count = 0;
    wipe(nodes, sizeof nodes);
}

rb_node* rb_copy(const rb_node* root, rb_node* (*clone)(const rb_node*), void (*destroy)(rb_node*) noexcept)
{
    if (!root)
        return nullptr;
    // Outside the try block, because a failure here leaves no nodes to free.
    rb_node* top = clone(root);
    // The colour is set separately, as the map's clone passes on just the key and value.
    top->colour = root->colour;
    const rb_node* sources[work_capacity];
    rb_node* copies[work_capacity];
    int32_t depth = 0;
    try {
        sources[depth] = root;
        copies[depth++] = top;
        // Depth first; each level leaves at most one sibling waiting, so the stacks stay shallow.
        while (depth > 0) {
            --depth;
            const rb_node* from = sources[depth];
            rb_node* to = copies[depth];
            if (from->right) {
                // Each clone is linked in at once, so that the cleanup can reach it from the top
                // if a later clone fails.
                to->right = clone(from->right);
                to->right->colour = from->right->colour;
                sources[depth] = from->right;
                copies[depth++] = to->right;
            }
            if (from->left) {
                to->left = clone(from->left);
                to->left->colour = from->left->colour;
                sources[depth] = from->left;
                copies[depth++] = to->left;
            }
        }
    } catch (...) {
        int32_t discarded = 0;
        rb_clear(top, discarded, destroy);
        throw;
    }
    return top;
}

void rb_reset(rb_path& path) noexcept
{
    for (rb_node*& n : path.nodes)
        n = nullptr;
    // This depth marks the end position; the nulled entries keep no stale nodes.
    path.depth = npos;
}

void rb_first(rb_path& path, rb_node* root) noexcept
{
    if (!root) {
        rb_reset(path);
        return;
    }
    path.depth = 0;
    for (rb_node* n = root; n; n = n->left)
        path.nodes[path.depth++] = n;
}

void rb_next(rb_path& path) noexcept
{
    // Advancing the end leaves it at the end.
    if (path.depth == npos)
        return;
    rb_node* n = path.nodes[path.depth - 1];
    // With root 2 over 1 and 3, the walk from 1 climbs to 2, goes right to 3, then finds no left
    // step to climb and resets.
    if (n->right) {
        for (n = n->right; n; n = n->left)
            path.nodes[path.depth++] = n;
        return;
    }
    // Climb until the step up comes from a left child.
    while (path.depth > 1) {
        rb_node* child = path.nodes[--path.depth];
        if (path.nodes[path.depth - 1]->left == child)
            return;
    }
    rb_reset(path);
}
} // namespace qor::hidden

// The red-black tree map: nodes without parent pointers, walked with an explicit path of at most 62 nodes.
#pragma once

#include "core/qor_array.h"
#include "core/qor_default_comparator.h"
#include "core/qor_wipe.h"

#include <cstdint>
#include <utility>

namespace qor
{
namespace hidden
{
struct rb_node
{
    rb_node* left = nullptr;
    rb_node* right = nullptr;
    int32_t colour = 0;
};

inline constexpr int32_t rb_red = 0;
inline constexpr int32_t rb_black = 1;
// A red-black tree of 2^31 - 1 nodes is at most 62 nodes deep.
inline constexpr int32_t rb_path_capacity = 62;

// A descent from the top of the tree, deepest node last.
struct rb_path
{
    int32_t depth;
    rb_node* nodes[rb_path_capacity];
};

// The number of entries an insertion path may hold (the leading null counted). Tests lower it
// to reach the overflow, which no insert sequence can; it never exceeds rb_path_capacity.
int32_t rb_tree_path_limit() noexcept;
void set_rb_tree_path_limit(int32_t limit) noexcept;

// Appends to an insertion path; past the limit raises "Requested capacity too large".
inline void rb_push(rb_path& path, rb_node* node)
{
    if (path.depth >= rb_tree_path_limit())
        raise_requested_capacity_too_large(QOR_LOCATION);
    path.nodes[path.depth++] = node;
}

// The path is {null, root, ..., parent}; links the red node under the parent and restores the colours.
void rb_link(rb_node*& root, rb_path& path, rb_node* node, bool as_left) noexcept;
// The path is {root, ..., node}; takes the node out of the tree, which stays balanced.
void rb_unlink(rb_node*& root, const rb_path& path) noexcept;
// Frees every node without recursion, lowering the count once per node.
void rb_clear(rb_node*& root, int32_t& count, void (*destroy)(rb_node*) noexcept) noexcept;
// A tree of the same shape and colours; on failure the partial copy is freed and the failure raised.
rb_node* rb_copy(const rb_node* root, rb_node* (*clone)(const rb_node*), void (*destroy)(rb_node*) noexcept);

// In-order walks over a path {root, ..., current}; the end is a reset path.
void rb_reset(rb_path& path) noexcept;
void rb_first(rb_path& path, rb_node* root) noexcept;
void rb_next(rb_path& path) noexcept;
} // namespace hidden

template <typename K, typename V, typename C = default_comparator>
class rb_tree_map
{
public:
    struct node : hidden::rb_node
    {
        template <typename KK, typename VV>
        node(KK&& k, VV&& v) : key(std::forward<KK>(k)), value(std::forward<VV>(v))
        {
        }

        K key;
        V value;
    };

    // The path from the root to the current node; a reset iterator (the end) has depth 0x7FFFFFFF.
    template <typename N>
    class basic_iterator
    {
    public:
        basic_iterator() noexcept { hidden::rb_reset(m_path); }
        N& operator*() const noexcept { return *current(); }
        N* operator->() const noexcept { return current(); }
        basic_iterator& operator++() noexcept
        {
            hidden::rb_next(m_path);
            return *this;
        }
        friend bool operator==(const basic_iterator& a, const basic_iterator& b) noexcept
        {
            return a.current() == b.current();
        }
        operator basic_iterator<const node>() const noexcept requires(!std::is_const_v<N>)
        {
            basic_iterator<const node> other;
            other.m_path = m_path;
            return other;
        }

    private:
        friend class rb_tree_map;
        template <typename>
        friend class basic_iterator;

        N* current() const noexcept
        {
            return m_path.depth == npos ? nullptr : static_cast<N*>(m_path.nodes[m_path.depth - 1]);
        }

        hidden::rb_path m_path;
    };
    using iterator = basic_iterator<node>;
    using const_iterator = basic_iterator<const node>;

    struct insert_result
    {
        int32_t inserted; // 1 when the node is new, 0 when the key was present
        node* where;
    };

    rb_tree_map() noexcept = default;
    rb_tree_map(const rb_tree_map& other)
        : m_root(hidden::rb_copy(other.m_root, &clone, &destroy)), m_count(other.m_count)
    {
    }
    rb_tree_map(rb_tree_map&& other) noexcept
        : m_root(std::exchange(other.m_root, nullptr)), m_count(std::exchange(other.m_count, 0))
    {
    }
    rb_tree_map& operator=(const rb_tree_map& other)
    {
        if (this != &other) {
            rb_tree_map copy(other);
            swap(copy);
        }
        return *this;
    }
    rb_tree_map& operator=(rb_tree_map&& other) noexcept
    {
        if (this != &other) {
            clear();
            swap(other);
        }
        return *this;
    }
    ~rb_tree_map()
    {
        clear();
        hidden::poison(m_root, reinterpret_cast<hidden::rb_node*>(~uintptr_t(0)));
        hidden::poison(m_count, int32_t(0x7FFFFFFF));
    }

    void swap(rb_tree_map& other) noexcept
    {
        std::swap(m_root, other.m_root);
        std::swap(m_count, other.m_count);
    }

    int32_t size() const noexcept { return m_count; }
    bool empty() const noexcept { return m_count == 0; }
    const hidden::rb_node* root() const noexcept { return m_root; }

    iterator begin() noexcept
    {
        iterator it;
        hidden::rb_first(it.m_path, m_root);
        return it;
    }
    iterator end() noexcept { return iterator(); }
    const_iterator begin() const noexcept
    {
        const_iterator it;
        hidden::rb_first(it.m_path, m_root);
        return it;
    }
    const_iterator end() const noexcept { return const_iterator(); }

    // The value of the key, or null when it is absent.
    template <typename Q>
    V* find(const Q& key) noexcept
    {
        return find_value(key);
    }
    template <typename Q>
    const V* find(const Q& key) const noexcept
    {
        return find_value(key);
    }
    template <typename Q>
    bool contains(const Q& key) const noexcept
    {
        return find_value(key) != nullptr;
    }
    // The first entry whose key is not less than the key.
    template <typename Q>
    iterator lower_bound(const Q& key) noexcept
    {
        iterator it;
        seek(it.m_path, key);
        return it;
    }
    template <typename Q>
    const_iterator lower_bound(const Q& key) const noexcept
    {
        const_iterator it;
        seek(it.m_path, key);
        return it;
    }

    // Adds the node unless the key is present; a present key keeps its value.
    template <typename KK, typename VV>
    insert_result insert(KK&& key, VV&& value)
    {
        hidden::rb_path path;
        bool as_left = false;
        if (node* present = descend(path, key, as_left))
            return {0, present};
        node* created = new node(std::forward<KK>(key), std::forward<VV>(value));
        created->colour = hidden::rb_red;
        hidden::rb_link(m_root, path, created, as_left);
        ++m_count;
        return {1, created};
    }
    // The value of the key, inserting the key with an empty value when it is absent.
    template <typename Q>
    V& operator[](const Q& key)
    {
        hidden::rb_path path;
        bool as_left = false;
        if (node* present = descend(path, key, as_left))
            return present->value;
        node* created = new node(K(key), V());
        created->colour = hidden::rb_red;
        hidden::rb_link(m_root, path, created, as_left);
        ++m_count;
        return created->value;
    }
    // Assigns the value of a present key, else inserts the pair.
    template <typename Q, typename VV>
    V& set(const Q& key, VV&& value)
    {
        V& slot = (*this)[key];
        slot = std::forward<VV>(value);
        return slot;
    }

    // Removes the key; false when it was absent.
    template <typename Q>
    bool erase(const Q& key) noexcept
    {
        hidden::rb_path path;
        seek(path, key);
        if (path.depth == npos || C::less(key, static_cast<node*>(path.nodes[path.depth - 1])->key))
            return false;
        unlink(path);
        return true;
    }
    // Removes the entry, found with lower_bound, without seeking its successor; the iterator is then invalid.
    void erase_at(const iterator& position) noexcept { unlink(position.m_path); }
    // Removes the entry and gives its in-order successor.
    iterator erase(iterator position) noexcept
    {
        iterator next = position;
        ++next;
        unlink(position.m_path);
        return next.current() ? lower_bound(next.current()->key) : end();
    }

    // Deletes every node, keys and values destroyed, without recursion.
    void clear() noexcept { hidden::rb_clear(m_root, m_count, &destroy); }

private:
    static hidden::rb_node* clone(const hidden::rb_node* source)
    {
        const node* from = static_cast<const node*>(source);
        return new node(from->key, from->value);
    }
    static void destroy(hidden::rb_node* victim) noexcept { delete static_cast<node*>(victim); }

    template <typename Q>
    V* find_value(const Q& key) const noexcept
    {
        hidden::rb_node* n = m_root;
        while (n) {
            node* here = static_cast<node*>(n);
            const int order = order_of(key, here->key);
            if (order < 0)
                n = n->left;
            else if (order > 0)
                n = n->right;
            else
                return &here->value;
        }
        return nullptr;
    }

    // A three-way order: the comparator's own when it has one for these types, else from two less calls.
    template <typename Q>
    static int order_of(const Q& key, const K& other) noexcept
    {
        if constexpr (requires { C::compare(key, other); })
            return C::compare(key, other);
        else
            return C::less(key, other) ? -1 : (C::less(other, key) ? 1 : 0);
    }

    // Fills the insertion path {null, root, ..., parent}; gives the node of an equal key if there is one.
    template <typename Q>
    node* descend(hidden::rb_path& path, const Q& key, bool& as_left)
    {
        path.depth = 0;
        hidden::rb_push(path, nullptr);
        hidden::rb_node* n = m_root;
        while (n) {
            hidden::rb_push(path, n);
            node* here = static_cast<node*>(n);
            const int order = order_of(key, here->key);
            if (order < 0) {
                as_left = true;
                n = n->left;
            } else if (order > 0) {
                as_left = false;
                n = n->right;
            } else {
                return here;
            }
        }
        return nullptr;
    }

    // The path {root, ..., lower bound}, or a reset path when every key is less than the key.
    template <typename Q>
    void seek(hidden::rb_path& path, const Q& key) const noexcept
    {
        int32_t depth = 0;
        int32_t found = 0;
        hidden::rb_node* n = m_root;
        while (n && depth < hidden::rb_path_capacity) {
            path.nodes[depth++] = n;
            if (C::less(static_cast<node*>(n)->key, key)) {
                n = n->right;
            } else {
                found = depth;
                n = n->left;
            }
        }
        if (found == 0)
            hidden::rb_reset(path);
        else
            path.depth = found;
    }

    void unlink(const hidden::rb_path& path) noexcept
    {
        hidden::rb_node* victim = path.nodes[path.depth - 1];
        hidden::rb_unlink(m_root, path);
        --m_count;
        destroy(victim);
    }

    hidden::rb_node* m_root = nullptr;
    int32_t m_count = 0;
};
} // namespace qor

#include "text/qor_xml_tree.h"
#include "text/qor_xml_tree_carving.h"

#include "core/qor_block_cache.h"
#include "core/qor_default_comparator.h"
#include "core/qor_exception.h"
#include "core/qor_number_text.h"
#include "core/qor_wipe.h"
#include "core/qor_work_list.h"
#include "files/qor_filesystem2_common.h"
#include "files/qor_filesystem2_platform.h"

#include <cstdint>
#include <new>
#include <utility>

namespace qor::xml
{
namespace
{
bool has_name(const auto_ptr<tree>& child, array_const_ref<char> name) noexcept
{
    return child && default_comparator::equal(child->name, name);
}

// The builder's white space, wider than the lexer's: vertical tab and form feed count too.
constexpr bool is_text_space(char c) noexcept
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

template <typename Tree, typename List>
Tree* path_of(List& list, array_const_ref<char> first, array_const_ref<char> second) noexcept
{
    const int32_t i = list.find_next(first, -1);
    if (i < 0)
        return nullptr;
    List& below = list[i].children;
    const int32_t j = below.find_next(second, -1);
    return j < 0 ? nullptr : &below[j];
}

template <typename Tree, typename List>
Tree* with_attribute(List& list, array_const_ref<char> name, array_const_ref<char> attribute_name,
                     array_const_ref<char> value) noexcept
{
    for (int32_t i = list.find_next(name, -1); i >= 0; i = list.find_next(name, i)) {
        Tree& child = list[i];
        const int32_t at = child.attributes.find_index(attribute_name);
        if (at < child.attributes.size() && default_comparator::equal(child.attributes.at(at).value, value))
            return &child;
    }
    return nullptr;
}

// Whether the element is a descendant of the root (the root itself is not).
bool lies_below(const tree& element, const tree& root)
{
    work_list<const tree*> pending;
    pending.push_back(&root);
    while (!pending.empty()) {
        const tree* t = pending.back();
        pending.pop_back();
        for (int32_t i = 0; i < t->children.size(); ++i) {
            const tree* child = t->children.slot(i).get();
            if (child == &element)
                return true;
            if (child)
                pending.push_back(child);
        }
    }
    return false;
}

// The open mode of reading: open an existing file, read access, others may read.
constexpr int32_t load_mode =
    filesystem2::file::mode::open_existing | filesystem2::file::mode::read | filesystem2::file::mode::share_read;
} // namespace

bool try_get_value(const attribute& entry, int32_t& out) noexcept
{
    int64_t value = 0;
    array_const_ref<char> rest;
    if (!parse_signed_decimal(value, INT32_MIN, INT32_MAX, entry.value, &rest) || !rest.empty())
        return false;
    out = static_cast<int32_t>(value);
    return true;
}

// The child list.

// Copies, comparisons, merges and deletions walk with a work list rather than one call per level,
// so that a tree built deeper than any parsed one does not exhaust the stack. Each keeps the order
// of the recursive walk: children in order, each subtree before the next sibling.

trees::trees(const trees& other)
{
    struct pending
    {
        const trees* source;
        trees* target;
        int32_t next;
    };
    work_list<pending> work;
    work.push_back({&other, this, 0});
    while (!work.empty()) {
        pending& top = work.back();
        if (top.next == 0)
            top.target->m_items.reserve_scoped(top.source->size());
        if (top.next == top.source->size()) {
            work.pop_back();
            continue;
        }
        const slot_type& child = top.source->m_items[top.next++];
        if (!child) {
            top.target->m_items.push_back(slot_type());
            continue;
        }
        // Owned by its list at once, so that a failure further on frees it.
        tree* copy = new tree(child->name, child->text);
        top.target->m_items.push_back(slot_type(copy));
        if (!child->attributes.empty()) {
            copy->attributes.reserve(child->attributes.size());
            for (const attribute& a : child->attributes)
                copy->attributes.append_absent(stable_string(a.key)).value = a.value;
        }
        work.push_back({&child->children, &copy->children, 0});
    }
}

trees::trees(trees&& other) noexcept = default;

trees& trees::operator=(const trees& other)
{
    if (this != &other) {
        trees copy(other);
        m_items = std::move(copy.m_items);
    }
    return *this;
}

trees& trees::operator=(trees&& other) noexcept = default;

void trees::delete_all(array<slot_type>& items) noexcept
{
    // Elements whose children are being deleted, innermost last; each is the last slot of the list
    // below it and is deleted once its own list is empty.
    work_list<tree*> open;
    array<slot_type>* list = &items;
    for (;;) {
        if (list->empty()) {
            if (open.empty())
                return;
            open.pop_back();
            list = open.empty() ? &items : &open.back()->children.m_items;
            list->pop_back();
            continue;
        }
        tree* child = list->back().get();
        if (!child) {
            list->pop_back();
            continue;
        }
        // As the destructor does: the attributes first, then the children from the last to the first.
        child->attributes.clear();
        if (child->children.empty()) {
            list->pop_back();
            continue;
        }
        open.push_back(child);
        list = &child->children.m_items;
    }
}

const tree& trees::get(array_const_ref<char> name) const noexcept
{
    const int32_t i = find_next(name, -1);
    return i < 0 ? tree::empty_tree() : *m_items[i];
}

int32_t trees::find_next(array_const_ref<char> name, int32_t after) const noexcept
{
    const int32_t n = m_items.size();
    if (after >= n)
        return -1;
    for (int32_t i = after < 0 ? 0 : after + 1; i < n; ++i)
        if (has_name(m_items[i], name))
            return i;
    return -1;
}

tree* trees::find_path(array_const_ref<char> first, array_const_ref<char> second) noexcept
{
    return path_of<tree>(*this, first, second);
}

const tree* trees::find_path(array_const_ref<char> first, array_const_ref<char> second) const noexcept
{
    return path_of<const tree>(*this, first, second);
}

tree* trees::find_path(array_const_ref<char> first, array_const_ref<char> second, array_const_ref<char> third) noexcept
{
    tree* middle = find_path(first, second);
    if (!middle)
        return nullptr;
    const int32_t i = middle->children.find_next(third, -1);
    return i < 0 ? nullptr : &middle->children[i];
}

const tree* trees::find_path(array_const_ref<char> first, array_const_ref<char> second,
                             array_const_ref<char> third) const noexcept
{
    const tree* middle = find_path(first, second);
    if (!middle)
        return nullptr;
    const int32_t i = middle->children.find_next(third, -1);
    return i < 0 ? nullptr : &middle->children[i];
}

tree* trees::find_with_attribute(array_const_ref<char> name, array_const_ref<char> attribute_name,
                                 array_const_ref<char> value) noexcept
{
    return with_attribute<tree>(*this, name, attribute_name, value);
}

const tree* trees::find_with_attribute(array_const_ref<char> name, array_const_ref<char> attribute_name,
                                       array_const_ref<char> value) const noexcept
{
    return with_attribute<const tree>(*this, name, attribute_name, value);
}

namespace
{
// The carver of the thread's innermost element carving, or null.
constinit thread_local block_carver* element_carver = nullptr;

// Heap blocks start on 16-byte boundaries; a carved element starts 8 bytes past one, with its slab's link in the
// 8 bytes below it, so that its release needs no mark of its own.
constexpr uintptr_t heap_alignment = 16;
constexpr size_t link_size = block_carver::slab_link_size;
static_assert(__STDCPP_DEFAULT_NEW_ALIGNMENT__ >= heap_alignment && link_size < heap_alignment);
// Whole 16-byte steps keep every cached or heap element on a boundary, and a carved one needs no more than
// the link's alignment.
static_assert(sizeof(tree) % heap_alignment == 0 && alignof(tree) <= link_size);
// A carved element's block: the link, then the element.
constexpr size_t carved_element_block = link_size + sizeof(tree);
static_assert(carved_element_block <= block_carver::largest_carved_block);

bool is_carved(const void* element) noexcept
{
    return (reinterpret_cast<uintptr_t>(element) & (heap_alignment - 1)) == link_size;
}

void* allocate_element(size_t size)
{
    block_carver* carver = element_carver;
    if (!carver || size + link_size > block_carver::largest_carved_block)
        return allocate_cached_block(size);
    return static_cast<unsigned char*>(carver->carve(size + link_size, heap_alignment)) + link_size;
}

void release_element(void* element, size_t size) noexcept
{
    if (is_carved(element))
        release_carved_block(static_cast<unsigned char*>(element) - link_size, size + link_size);
    else
        release_cached_block(element, size);
}

// The usual append, made without a call: the list has room and the slab of the thread's element carving too.
// Null when either is missing, for the long way.
template <typename Build>
[[gnu::always_inline]] inline tree* append_in_slab(array<trees::slot_type>& items, Build build) noexcept
{
    block_carver* carver = element_carver;
    if (!carver || items.size() == items.capacity())
        return nullptr;
    void* block = carver->carve_in_slab(carved_element_block, heap_alignment);
    if (!block)
        return nullptr;
    tree* made = build(static_cast<unsigned char*>(block) + link_size);
    items.emplace_back(made);
    return made;
}

// Appends the child that `make` allocates, built in its slot when the list has room: an owner moved into the
// list would be left empty, and its end would still cost a call. The storage comes first, so that a failure
// to grow it leaks nothing.
template <typename Make>
[[gnu::noinline]] tree& append_made(array<trees::slot_type>& items, int32_t first_capacity, Make make)
{
    if (items.capacity() == 0)
        items.reserve_scoped(first_capacity);
    return *items.emplace_back(make());
}
} // namespace

tree& trees::add()
{
    return append_made(m_items, first_capacity, [] { return new tree(); });
}

tree& trees::add(stable_string name)
{
    if (tree* made = append_in_slab(m_items, [&name](void* at) { return ::new (at) tree(std::move(name)); }))
        return *made;
    return append_made(m_items, first_capacity, [&name] { return new tree(std::move(name)); });
}

tree& trees::add(stable_string name, stable_string text)
{
    if (tree* made =
            append_in_slab(m_items, [&](void* at) { return ::new (at) tree(std::move(name), std::move(text)); }))
        return *made;
    return append_made(m_items, first_capacity, [&] { return new tree(std::move(name), std::move(text)); });
}

// The copy is made before the list changes, so the source may be one of this list's children.
tree& trees::add(const tree& source)
{
    return append_made(m_items, first_capacity, [&source] { return new tree(source); });
}

tree& trees::add(tree&& source)
{
    return append_made(m_items, first_capacity, [&source] { return new tree(std::move(source)); });
}

tree& trees::push_back(slot_type&& child)
{
    if (m_items.capacity() == 0)
        m_items.reserve_scoped(first_capacity);
    return *m_items.emplace_back(std::move(child));
}

tree& trees::insert(int32_t index, stable_string name)
{
    return insert(index, slot_type(new tree(std::move(name))));
}

tree& trees::insert(int32_t index, const tree& source)
{
    return insert(index, slot_type(new tree(source)));
}

tree& trees::insert(int32_t index, slot_type&& child)
{
    tree* inserted = child.get();
    if (m_items.capacity() == 0)
        m_items.reserve_scoped(first_capacity);
    m_items.insert(index, std::move(child));
    return *inserted;
}

trees::slot_type trees::extract(int32_t index) noexcept
{
    slot_type child = std::move(m_items[index]);
    m_items.erase(index);
    return child;
}

void trees::move(int32_t to, int32_t from)
{
    if (to == from)
        return;
    // The removal leaves the room that the insertion takes, so nothing is allocated.
    m_items.insert(to, extract(from));
}

int32_t trees::erase_by_name(array_const_ref<char> name) noexcept
{
    const int32_t n = m_items.size();
    int32_t kept = 0;
    for (int32_t i = 0; i < n; ++i) {
        if (has_name(m_items[i], name)) {
            m_items[i].reset();
        } else {
            if (kept != i)
                m_items[kept] = std::move(m_items[i]);
            ++kept;
        }
    }
    m_items.pop_back(n - kept);
    return n - kept;
}

void trees::erase_all() noexcept
{
    delete_all(m_items);
}

void trees::clear() noexcept
{
    delete_all(m_items);
    m_items.clear();
}

void trees::resize(int32_t count)
{
    m_items.resize(count);
}

bool operator==(const trees& a, const trees& b) noexcept
{
    struct pending
    {
        const trees* a;
        const trees* b;
        int32_t next;
    };
    work_list<pending> work;
    work.push_back({&a, &b, 0});
    while (!work.empty()) {
        pending& top = work.back();
        if (top.next == 0 && top.a->size() != top.b->size())
            return false;
        if (top.next == top.a->size()) {
            work.pop_back();
            continue;
        }
        const trees::slot_type& x = top.a->m_items[top.next];
        const trees::slot_type& y = top.b->m_items[top.next];
        ++top.next;
        if (!x || !y) {
            if (x || y)
                return false;
            continue;
        }
        if (!(x->name == y->name) || !(x->text == y->text) || !(x->attributes == y->attributes))
            return false;
        work.push_back({&x->children, &y->children, 0});
    }
    return true;
}

// The element value.

element_carving::element_carving(block_carver& carver) noexcept : m_previous(element_carver)
{
    element_carver = &carver;
}

element_carving::~element_carving()
{
    element_carver = m_previous;
}

carving_pause::carving_pause() noexcept : m_previous(element_carver)
{
    element_carver = nullptr;
}

carving_pause::~carving_pause()
{
    element_carver = m_previous;
}

void* tree::operator new(size_t size)
{
    return allocate_element(size);
}

void tree::operator delete(void* block, size_t size) noexcept
{
    release_element(block, size);
}

void* tree::operator new(size_t size, const std::nothrow_t&) noexcept
{
    try {
        return allocate_element(size);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

// Only for a copy that raises while the nothrow form made it.
void tree::operator delete(void* block, const std::nothrow_t&) noexcept
{
    release_element(block, sizeof(tree));
}

void tree::swap(tree& other) noexcept
{
    name.swap(other.name);
    text.swap(other.text);
    std::swap(children, other.children);
    std::swap(attributes, other.attributes);
}

auto_ptr<tree> tree::clone() const
{
    // A copy is mostly a message on its way, made and dropped whole: its elements and lists share a few slabs.
    const tree_carving carving;
    tree* copy = new (std::nothrow) tree(*this);
    if (!copy)
        throw_out_of_memory_exception(QOR_LOCATION);
    return auto_ptr<tree>(copy);
}

bool operator==(const tree& a, const tree& b) noexcept
{
    return a.name == b.name && a.text == b.text && a.attributes == b.attributes && a.children == b.children;
}

tree& tree::operator[](array_const_ref<char> child_name)
{
    const int32_t i = children.find_next(child_name, -1);
    return i < 0 ? children.add(stable_string::intern(child_name)) : children[i];
}

tree& tree::merge(const tree& other)
{
    // Merged into a tree below it, the source would grow with every level it adds.
    if (lies_below(*this, other))
        throw_general_exception("Precondition violation.", QOR_LOCATION);
    struct pending
    {
        tree* target;
        const tree* source;
        int32_t next;
    };
    work_list<pending> work;
    work.push_back({this, &other, 0});
    while (!work.empty()) {
        pending& top = work.back();
        tree& target = *top.target;
        const tree& source = *top.source;
        if (source.children.empty()) {
            target.text = source.text;
        } else if (top.next < source.children.size()) {
            // By index: appending to the target may move the slots of the source's list when they are one.
            const tree* child = source.children.slot(top.next++).get();
            if (!child)
                continue;
            const int32_t at = target.children.find_next(child->name, -1);
            tree& into = at < 0 ? target.children.add(stable_string(child->name)) : target.children[at];
            work.push_back({&into, child, 0});
            continue;
        }
        for (const attribute& entry : source.attributes)
            target.attributes[entry.key] = entry.value;
        work.pop_back();
    }
    return *this;
}

const tree& tree::empty_tree() noexcept
{
    static const tree empty;
    return empty;
}

bool tree::parse(array_const_ref<char> input, int32_t* consumed)
{
    tree_builder builder;
    parser lexer(builder);
    const bool fed = lexer.feed(input, consumed);
    tree* root = builder.root();
    if (!fed || !root)
        return false;
    // The old contents leave with the builder.
    swap(*root);
    return true;
}

bool tree::parse(deserializer& source)
{
    tree_builder builder;
    parser lexer(builder);
    unsigned char chunk[4096] = {};
    bool read = true;
    try {
        // Bytes after the root element are read but not fed: feeding stops at the done state.
        for (;;) {
            const int32_t count = source.read(array_ref<unsigned char>(chunk));
            if (count <= 0)
                break;
            if (!lexer.feed(reinterpret_cast<const char*>(chunk), count)) {
                read = false;
                break;
            }
        }
    } catch (...) {
        read = false;
    }
    qor::hidden::wipe(chunk, sizeof chunk);
    tree* root = builder.root();
    if (!read || !root)
        return false;
    swap(*root);
    return true;
}

bool tree::load_file(const filesystem2::path& file_path)
{
    filesystem2::file::open_result::value result = filesystem2::file::open_result::success;
    auto_generic_handle handle = filesystem2::file::open(file_path.to_native(), load_mode, &result);
    if (!handle.valid())
        return false;
    // The stream owns the descriptor and closes it.
    filesystem2::file::deserializer_ stream(std::move(handle));
    return parse(stream);
}

// The builder.

tree_builder::~tree_builder() = default;

void tree_builder::forget_attribute_index() noexcept
{
    m_attribute_index.clear();
    m_indexed = nullptr;
}

bool tree_builder::on_start_element(array_const_ref<char> name)
{
    if (m_open.size() >= max_depth)
        return false;
    forget_attribute_index();
    m_open.push_back(auto_ptr<tree>(new tree(stable_string::intern(name))));
    m_text_starts.push_back(m_text.size());
    return true;
}

bool tree_builder::on_attribute(array_const_ref<char> name, array_const_ref<char> value)
{
    if (m_open.empty())
        return false;
    // A repeated attribute keeps its first place and takes the last value.
    tree& element = *m_open.back();
    attribute_map& attributes = element.attributes;
    if (m_indexed != &element && attributes.size() < indexed_attributes) {
        attributes[name] = stable_string::intern(value);
        return true;
    }
    if (m_indexed != &element) {
        forget_attribute_index();
        for (int32_t i = 0; i < attributes.size(); ++i)
            m_attribute_index.insert(array_const_ref<char>(attributes.at(i).key), i);
        m_indexed = &element;
    }
    if (const int32_t* at = m_attribute_index.find(name)) {
        attributes.at(*at) = stable_string::intern(value);
        return true;
    }
    attribute& added = attributes.append_absent(stable_string::intern(name));
    added = stable_string::intern(value);
    m_attribute_index.insert(array_const_ref<char>(added.key), attributes.size() - 1);
    return true;
}

bool tree_builder::on_char(char byte)
{
    if (m_open.empty())
        return false;
    if (!is_text_space(byte) || m_text.size() != m_text_starts.back())
        m_text.push_back(byte);
    return true;
}

int32_t tree_builder::on_chars(array_const_ref<char> bytes)
{
    if (m_open.empty())
        return 0;
    int32_t from = 0;
    if (m_text.size() == m_text_starts.back())
        while (from < bytes.size() && is_text_space(bytes[from]))
            ++from;
    m_text.append(bytes.slice(from));
    return bytes.size();
}

bool tree_builder::on_end_element()
{
    if (m_root || m_open.empty())
        return false;
    forget_attribute_index();
    const int32_t start = m_text_starts.back();
    int32_t end = m_text.size();
    while (end > start && is_text_space(m_text[end - 1]))
        --end;
    m_open.back()->text = stable_string::intern(array_const_ref<char>(m_text.data() + start, end - start));
    // A child's text is cut back out, so the pieces of its parent around it join.
    m_text.erase(start);
    m_text_starts.pop_back();
    auto_ptr<tree> element = std::move(m_open.back());
    m_open.pop_back();
    if (m_open.empty())
        m_root = std::move(element);
    else
        m_open.back()->children.push_back(std::move(element));
    return true;
}

bool tree_builder::on_end_element_named(array_const_ref<char> name)
{
    if (m_open.empty() || !default_comparator::equal(m_open.back()->name, name))
        return false;
    return on_end_element();
}

void tree_builder::reset()
{
    forget_attribute_index();
    m_root.reset();
    m_open.clear();
    m_text_starts.clear();
    m_text.clear();
}
} // namespace qor::xml

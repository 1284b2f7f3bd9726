#include "text/qor_xml_tree.h"

#include "core/qor_default_comparator.h"
#include "core/qor_exception.h"
#include "core/qor_number_text.h"
#include "core/qor_wipe.h"
#include "files/qor_filesystem2_common.h"
#include "files/qor_filesystem2_platform.h"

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

trees::trees(const trees& other)
{
    m_items.reserve(other.size());
    for (const slot_type& child : other.m_items)
        m_items.push_back(child ? slot_type(new tree(*child)) : slot_type());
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

trees::~trees() = default;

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

tree* trees::find_path(array_const_ref<char> first, array_const_ref<char> second,
                       array_const_ref<char> third) noexcept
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

tree& trees::add()
{
    return push_back(slot_type(new tree()));
}

tree& trees::add(stable_string name)
{
    return push_back(slot_type(new tree(std::move(name))));
}

tree& trees::add(stable_string name, stable_string text)
{
    return push_back(slot_type(new tree(std::move(name), std::move(text))));
}

// The copy is made before the list changes, so the source may be one of this list's children.
tree& trees::add(const tree& source)
{
    return push_back(slot_type(new tree(source)));
}

tree& trees::add(tree&& source)
{
    return push_back(slot_type(new tree(std::move(source))));
}

tree& trees::push_back(slot_type&& child)
{
    return insert(m_items.size(), std::move(child));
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
    m_items.pop_back(m_items.size());
}

void trees::clear() noexcept
{
    m_items.clear();
}

void trees::resize(int32_t count)
{
    m_items.resize(count);
}

bool operator==(const trees& a, const trees& b) noexcept
{
    const int32_t n = a.size();
    if (n != b.size())
        return false;
    for (int32_t i = 0; i < n; ++i) {
        const trees::slot_type& x = a.m_items[i];
        const trees::slot_type& y = b.m_items[i];
        if (x ? !y || !(*x == *y) : bool(y))
            return false;
    }
    return true;
}

// The element value.

void tree::swap(tree& other) noexcept
{
    name.swap(other.name);
    text.swap(other.text);
    std::swap(children, other.children);
    std::swap(attributes, other.attributes);
}

auto_ptr<tree> tree::clone() const
{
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
    if (other.children.empty()) {
        text = other.text;
    } else {
        // By index: appending here may move the slots of other's list when other is this tree.
        for (int32_t i = 0; i < other.children.size(); ++i) {
            const tree* source = other.children.slot(i).get();
            if (!source)
                continue;
            const int32_t at = children.find_next(source->name, -1);
            tree& target = at < 0 ? children.add(stable_string(source->name)) : children[at];
            target.merge(*source);
        }
    }
    for (const attribute& entry : other.attributes)
        attributes[entry.key] = entry.value;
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

bool tree_builder::on_start_element(array_const_ref<char> name)
{
    if (m_open.size() >= max_depth)
        return false;
    m_open.push_back(auto_ptr<tree>(new tree(stable_string::intern(name))));
    m_text_starts.push_back(m_text.size());
    return true;
}

bool tree_builder::on_attribute(array_const_ref<char> name, array_const_ref<char> value)
{
    if (m_open.empty())
        return false;
    // A repeated attribute keeps its first place and takes the last value.
    m_open.back()->attributes[name] = stable_string::intern(value);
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

bool tree_builder::on_end_element()
{
    if (m_root || m_open.empty())
        return false;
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
    m_root.reset();
    m_open.clear();
    m_text_starts.clear();
    m_text.clear();
}
} // namespace qor::xml

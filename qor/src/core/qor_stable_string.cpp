#include "core/qor_stable_string.h"

#include "core/qor_block_cache.h"
#include "core/qor_convert_platform.h"
#include "core/qor_exception.h"
#include "core/qor_fixed_string.h"
#include "core/qor_hash_lookup3.h"
#include "core/qor_short_copy.h"
#include "core/qor_wipe.h"

#include <atomic>
#include <cstring>
#include <mutex>
#include <new>

#include <sanitizer/asan_interface.h>

namespace qor
{
namespace hidden
{
namespace
{
template <typename Ch>
interned_header* header_of(const Ch* text) noexcept
{
    return const_cast<interned_header*>(interned_header_of(text));
}

template <typename Ch>
Ch* text_of(interned_header* header) noexcept
{
    return reinterpret_cast<Ch*>(reinterpret_cast<char*>(header) + sizeof(interned_header));
}

// A new block with one reference for the caller; interned blocks are not wiped when freed.
template <typename Ch>
const Ch* make_block(array_const_ref<Ch> text)
{
    const int32_t n = text.size();
    void* raw = ::operator new(sizeof(interned_header) + (size_t(n) + 1) * sizeof(Ch));
    interned_header* header = new (raw) interned_header{1, n};
    Ch* units = text_of<Ch>(header);
    std::memcpy(units, text.data(), size_t(n) * sizeof(Ch));
    units[n] = Ch(0);
    return units;
}

// A carved text's block: the slab link, the header, the units and the terminator.
template <typename Ch>
constexpr size_t carved_text_block_size(int32_t length) noexcept
{
    return block_carver::slab_link_size + sizeof(interned_header) + (size_t(length) + 1) * sizeof(Ch);
}

template <typename Ch>
class pool
{
public:
    static constexpr int32_t bucket_count = 512;
    static constexpr int32_t slot_count = 8;

    pool() = default;
    pool(const pool&) = delete;
    pool& operator=(const pool&) = delete;

    static int32_t bucket_index(array_const_ref<Ch> text) noexcept
    {
        const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
        return int32_t(hash::lookup3(array_const_ref<unsigned char>(bytes, text.size() * int32_t(sizeof(Ch))), 0) &
                       (bucket_count - 1));
    }

    // A held reference to the bucket's copy of the text, or null. A hit moves halfway to the front.
    const Ch* find(int32_t index, array_const_ref<Ch> text)
    {
        bucket& b = m_buckets[index];
        const std::lock_guard<std::mutex> held(b.section);
        for (int32_t i = 0; i < b.count; ++i) {
            const Ch* entry = b.slots[i];
            if (interned_header_of(entry)->length != text.size() ||
                std::memcmp(entry, text.data(), size_t(text.size()) * sizeof(Ch)) != 0)
                continue;
            const int32_t target = i / 2;
            for (int32_t j = i; j > target; --j)
                b.slots[j] = b.slots[j - 1];
            b.slots[target] = entry;
            count_of(header_of(entry)).fetch_add(1, std::memory_order_relaxed);
            return entry;
        }
        return nullptr;
    }

    // Adds the pool's reference to a new block; a full bucket gives up its last entry.
    void insert(int32_t index, const Ch* text) noexcept
    {
        bucket& b = m_buckets[index];
        const std::lock_guard<std::mutex> held(b.section);
        count_of(header_of(text)).fetch_add(1, std::memory_order_relaxed);
        if (b.count == slot_count) {
            release_text(b.slots[slot_count - 1]);
            b.slots[slot_count - 1] = text;
        } else {
            b.slots[b.count++] = text;
        }
    }

    int32_t size(int32_t index)
    {
        bucket& b = m_buckets[index];
        const std::lock_guard<std::mutex> held(b.section);
        return b.count;
    }

    // Last bucket first, each from its last slot; blocks held elsewhere live on.
    void tear_down() noexcept
    {
        for (int32_t i = bucket_count - 1; i >= 0; --i) {
            bucket& b = m_buckets[i];
            const std::lock_guard<std::mutex> held(b.section);
            while (b.count > 0) {
                --b.count;
                release_text(b.slots[b.count]);
                b.slots[b.count] = nullptr;
            }
        }
    }

private:
    struct bucket
    {
        // Held only around the bucket's own slots and never re-entered: a plain mutex, cheaper than the
        // library's re-entrant section on every text interned.
        std::mutex section;
        int32_t count = 0;
        const Ch* slots[slot_count] = {};
    };

    bucket m_buckets[bucket_count];
};

// Set for good when the pool is torn down at exit; later interning bypasses the pool.
template <typename Ch>
constinit std::atomic<bool> pool_closed{false};

template <typename Ch>
struct pool_owner
{
    pool<Ch> instance;

    ~pool_owner()
    {
        pool_closed<Ch>.store(true, std::memory_order_release);
        instance.tear_down();
    }
};

// Created on first use; null once the process has torn it down.
template <typename Ch>
pool<Ch>* live_pool()
{
    if (pool_closed<Ch>.load(std::memory_order_acquire))
        return nullptr;
    static pool_owner<Ch> owner;
    return &owner.instance;
}

// Looks the text up; on a miss `make` provides a block holding one reference for the caller.
template <typename Ch, typename Make>
const Ch* intern_in_pool(array_const_ref<Ch> text, Make&& make)
{
    pool<Ch>* p = live_pool<Ch>();
    if (!p)
        return make();
    const int32_t index = pool<Ch>::bucket_index(text);
    if (const Ch* found = p->find(index, text))
        return found;
    // The lock is not held here: two threads may both add a block for the same text.
    const Ch* made = make();
    p->insert(index, made);
    return made;
}
} // namespace

int32_t interned_bucket_size(int32_t bucket)
{
    pool<char>* p = live_pool<char>();
    return p ? p->size(bucket & (pool<char>::bucket_count - 1)) : 0;
}

template <text_unit Ch>
const Ch* intern_text(array_const_ref<Ch> text)
{
    if (text.empty())
        return interned_empty<Ch>.text;
    throw_general_exception_if(text.size() > basic_string<Ch>::max_length, "Requested capacity too large",
                               QOR_LOCATION);
    return intern_in_pool(text, [text] { return make_block(text); });
}

namespace
{
// Gives back the block of a text whose last reference has gone; `before` is its count before that release.
template <text_unit Ch>
void free_text(const Ch* text, int32_t before) noexcept
{
    interned_header* header = header_of(text);
    if (before & carved_count_flag)
        release_carved_block(reinterpret_cast<unsigned char*>(header) - block_carver::slab_link_size,
                             carved_text_block_size<Ch>(header->length));
    else
        ::operator delete(header);
}
} // namespace

// A sole holder frees the block without changing its count: no other holder exists to raise it meanwhile, and
// the acquiring load ordered the free after the releases of the holders that went before.
template <text_unit Ch>
void release_counted_text(const Ch* text) noexcept
{
    int32_t count = count_of(header_of(text)).load(std::memory_order_acquire);
    if ((count & ~carved_count_flag) != 1)
        count = count_of(header_of(text)).fetch_sub(1, std::memory_order_acq_rel);
    if ((count & ~carved_count_flag) == 1)
        free_text(text, count);
}

template const char* intern_text<char>(array_const_ref<char> text);
template const char16_t* intern_text<char16_t>(array_const_ref<char16_t> text);
template void release_counted_text<char>(const char* text) noexcept;
template void release_counted_text<char16_t>(const char16_t* text) noexcept;
} // namespace hidden

void stable_string::replace_with(view_type text)
{
    const char* made = hidden::intern_text(text);
    hidden::release_text(m_text);
    m_text = made;
}

stable_string& stable_string::operator=(view_type text)
{
    replace_with(text);
    return *this;
}

namespace
{
// Permanent texts lie side by side in chunks that are never freed: the few hundred fixed names that writers copy
// over and over, each copy reading its count, then share a few cache lines rather than a heap block each. Each
// chunk links to the one made before it, so that all stay reachable from here (leak checkers do not report them).
struct permanent_chunk
{
    permanent_chunk* previous;
};

constexpr size_t permanent_chunk_size = 4096;
// A longer text takes a chunk of its own, so that it never leaves most of a chunk unused.
constexpr size_t permanent_shared_block = 256;

constinit std::mutex permanent_section;
constinit permanent_chunk* last_chunk = nullptr;
constinit size_t last_chunk_used = permanent_chunk_size;

// Room for a block of `size` bytes, a multiple of 8, aligned to 8; the caller holds the section.
void* permanent_room(size_t size)
{
    if (size > permanent_shared_block) {
        auto* own = static_cast<permanent_chunk*>(::operator new(sizeof(permanent_chunk) + size));
        // Linked behind the chunk being filled, which stays the one that serves.
        if (last_chunk) {
            own->previous = last_chunk->previous;
            last_chunk->previous = own;
        } else {
            own->previous = nullptr;
            last_chunk = own;
            last_chunk_used = permanent_chunk_size;
        }
        // Poisoned as a shared chunk's room is, so that its padding stays unreadable once the text is in.
        ASAN_POISON_MEMORY_REGION(own + 1, size);
        return own + 1;
    }
    if (last_chunk_used + size > permanent_chunk_size) {
        auto* chunk = static_cast<permanent_chunk*>(::operator new(permanent_chunk_size));
        chunk->previous = last_chunk;
        last_chunk = chunk;
        last_chunk_used = sizeof(permanent_chunk);
        // The room not handed out yet is poisoned, so that the address sanitizer still sees a read past a text.
        ASAN_POISON_MEMORY_REGION(chunk + 1, permanent_chunk_size - sizeof(permanent_chunk));
    }
    void* room = reinterpret_cast<unsigned char*>(last_chunk) + last_chunk_used;
    last_chunk_used += size;
    return room;
}
} // namespace

stable_string stable_string::permanent(view_type text)
{
    if (text.empty())
        return stable_string();
    throw_general_exception_if(text.size() > string::max_length, "Requested capacity too large", QOR_LOCATION);
    const int32_t n = text.size();
    // The block starts 4 bytes into its room, so that its text tells copies and ends that it is never counted.
    constexpr size_t offset = hidden::uncounted_address_bit;
    const size_t size = (offset + sizeof(hidden::interned_header) + size_t(n) + 1 + 7) & ~size_t(7);
    unsigned char* room;
    {
        const std::lock_guard<std::mutex> held(permanent_section);
        room = static_cast<unsigned char*>(permanent_room(size));
    }
    // Only the header, the text and its terminator: the padding after them stays poisoned.
    ASAN_UNPOISON_MEMORY_REGION(room + offset, sizeof(hidden::interned_header) + size_t(n) + 1);
    auto* header = new (room + offset) hidden::interned_header{hidden::permanent_count, n};
    char* units = reinterpret_cast<char*>(header + 1);
    std::memcpy(units, text.data(), size_t(n));
    units[n] = '\0';
    return stable_string(units, adopt);
}

namespace
{
// The longest text that a carved block holds beside its link, its header and its terminator.
constexpr size_t longest_carved_text = block_carver::largest_carved_block - hidden::carved_text_block_size<char>(0);
// Texts up to this long are copied inline.
constexpr int32_t longest_short_copy = 32;

// Fills a carved block with the text, its header and terminator; the block goes with its last holder.
[[gnu::always_inline]] inline const char* fill_carved_block(void* block, const char* text, int32_t n) noexcept
{
    auto* header = new (static_cast<unsigned char*>(block) + block_carver::slab_link_size)
        hidden::interned_header{hidden::carved_count_flag | 1, n};
    char* units = reinterpret_cast<char*>(header + 1);
    hidden::copy_short_bytes(units, text, size_t(n));
    units[n] = '\0';
    return units;
}

// The unshared text that the usual path cannot make without a call: carved into a new slab, carved and copied
// at length, or, too long to carve or made outside a carving scope, a heap block of its own.
[[gnu::noinline]] const char* unshared_block(const char* text, int32_t n)
{
    block_carver* carver = carving_scope::current();
    if (carver && size_t(n) <= longest_carved_text)
        return fill_carved_block(carver->carve(hidden::carved_text_block_size<char>(n)), text, n);
    throw_general_exception_if(n > string::max_length, "Requested capacity too large", QOR_LOCATION);
    return hidden::make_block(array_const_ref<char>(text, n));
}
} // namespace

// The usual text, short and carved from the slab in use, is made without a call.
stable_string stable_string::unshared(view_type text)
{
    const char* units = text.data();
    const int32_t n = text.size();
    if (n == 0)
        return stable_string();
    if (block_carver* carver = carving_scope::current(); carver && n <= longest_short_copy)
        if (void* block = carver->carve_in_slab(hidden::carved_text_block_size<char>(n)))
            return stable_string(fill_carved_block(block, units, n), adopt);
    return stable_string(unshared_block(units, n), adopt);
}

stable_string stable_string::intern_moved(string&& text)
{
    const view_type content(text);
    // A carved block belongs to its slab: its text is copied.
    if (content.empty() || text.is_inline() || text.is_carved())
        return intern(content);
    const char* interned = hidden::intern_in_pool(content, [&text] {
        // The string's block already has the 8 header bytes in front of its text. Its spare room
        // may hold earlier content, and interned blocks are freed without wiping.
        char* units = text.m_data;
        const int32_t n = text.m_length;
        hidden::wipe(units + n + 1, size_t(text.m_capacity - n));
        new (units - string::header_size) hidden::interned_header{1, n};
        text.set_inline_empty();
        return static_cast<const char*>(units);
    });
    return stable_string(interned, adopt);
}

stable_string& stable_string::assign(int value)
{
    return assign(int64_t(value));
}

stable_string& stable_string::assign(unsigned int value)
{
    fixed_string<22> text;
    text.append_decimal(uint32_t(value));
    replace_with(text);
    return *this;
}

stable_string& stable_string::assign(uint16_t value)
{
    return assign(static_cast<unsigned int>(value));
}

stable_string& stable_string::assign(int64_t value)
{
    fixed_string<22> text;
    text.append_decimal(value);
    replace_with(text);
    return *this;
}

stable_string& stable_string::assign(float value)
{
    replace_with(convert::double_to_text(double(value)));
    return *this;
}

stable_wstring::~stable_wstring()
{
    hidden::release_text(m_text);
}

stable_wstring& stable_wstring::operator=(const stable_wstring& other) noexcept
{
    hidden::acquire_text(other.m_text);
    hidden::release_text(m_text);
    m_text = other.m_text;
    return *this;
}

stable_wstring& stable_wstring::operator=(stable_wstring&& other) noexcept
{
    if (&other != this) {
        const char16_t* taken = other.m_text;
        other.m_text = hidden::interned_empty<char16_t>.text;
        hidden::release_text(m_text);
        m_text = taken;
    }
    return *this;
}

stable_wstring& stable_wstring::operator=(view_type text)
{
    const char16_t* made = hidden::intern_text(text);
    hidden::release_text(m_text);
    m_text = made;
    return *this;
}
} // namespace qor

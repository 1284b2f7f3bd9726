#include "crypto/qor_sqlite_encrypted_vfs.h"

#include "core/qor_byte_order.h"
#include "core/qor_exception.h"
#include "core/qor_hash_crc32.h"
#include "core/qor_incident.h"
#include "core/qor_wipe.h"
#include "crypto/qor_key_derivation_function_pbkdf2.h"
#include "crypto/qor_random_fortuna.h"

#include <cstring>
#include <new>

static_assert(SQLITE_VERSION_NUMBER >= 3040000, "SQLite 3.40 or newer is required");

namespace qor::sqlite
{
namespace
{
using xts = block_cipher_mode_of_operation::xts<aes_optimized2>;

constexpr char marker[] = "ConfidentialSqlite";
constexpr int32_t marker_size = sizeof marker - 1;
static_assert(marker_size == 18);
constexpr int32_t pbkdf2_iterations = 1000;
// Header layout: the salt in the clear, then one encrypted XTS unit.
constexpr int32_t body_offset = 64;
constexpr int32_t body_size = encrypted_file::header_size - body_offset;
constexpr int32_t version_offset = 82;
constexpr int32_t data_key_offset = 256;
constexpr int32_t crc_offset = 508;
// The files that hold a journal. One without a valid header was never synced, so there is nothing in it to play back.
constexpr int journal_files = SQLITE_OPEN_MAIN_JOURNAL | SQLITE_OPEN_SUPER_JOURNAL | SQLITE_OPEN_WAL;
// Files of one connection that nobody else writes while it has them open.
constexpr int private_files = SQLITE_OPEN_TEMP_DB | SQLITE_OPEN_TRANSIENT_DB | SQLITE_OPEN_TEMP_JOURNAL |
                              SQLITE_OPEN_SUBJOURNAL | SQLITE_OPEN_SUPER_JOURNAL;
// XTS encrypts the 16-byte blocks of a 512-byte unit apart, so the whole blocks of a cut unit still decrypt.
constexpr int32_t block_size = 16;

// Key material on the stack, wiped however the scope is left.
template <int32_t N>
struct wiped_bytes
{
    unsigned char bytes[size_t(N)] = {};
    wiped_bytes() noexcept = default;
    wiped_bytes(const wiped_bytes&) = delete;
    wiped_bytes& operator=(const wiped_bytes&) = delete;
    ~wiped_bytes() { hidden::wipe(bytes, sizeof bytes); }
    array_ref<unsigned char> part(int32_t start, int32_t count) noexcept
    {
        return array_ref<unsigned char>(bytes + start, count);
    }
};

bool has_nul(array_const_ref<char> text) noexcept
{
    return text.size() != 0 && std::memchr(text.data(), 0, size_t(text.size())) != nullptr;
}

// The header key: PBKDF2-HMAC-SHA-512 of the key text and salt, one 64-byte block.
void derive_header_key(array_const_ref<char> key_text, const unsigned char* salt, array_ref<unsigned char> out)
{
    const array_const_ref<unsigned char> password(reinterpret_cast<const unsigned char*>(key_text.data()),
                                                  key_text.size());
    key_derivation_function::pbkdf2<hash::sha512::computer_optimized> kdf(
        pbkdf2_iterations, password, array_const_ref<unsigned char>(salt, encrypted_file::salt_size));
    kdf.read(out);
}

// The header body is one unit of 448 bytes under the header key with a zero tweak.
void crypt_header_body(array_const_ref<unsigned char> header_key, unsigned char* body, bool decrypt)
{
    xts mode;
    mode.data_unit_length = body_size;
    if (decrypt)
        mode.data_key.set_decryption_key(header_key.slice(0, 32));
    else
        mode.data_key.set_encryption_key(header_key.slice(0, 32));
    mode.tweak_key.set_encryption_key(header_key.slice(32, 32));
    const unsigned char zero_tweak[16] = {};
    if (decrypt)
        mode.decrypt(array_ref<unsigned char>(body, body_size), zero_tweak);
    else
        mode.encrypt(array_ref<unsigned char>(body, body_size), zero_tweak);
}

uint32_t body_crc(const unsigned char* header) noexcept
{
    return hash::crc32::computer().update(header + body_offset, crc_offset - body_offset).finish();
}

// The header in the clear: salt, marker, version, data key and the CRC of the body.
void lay_out_header(uint32_t version, const unsigned char* data_key, const unsigned char* salt, unsigned char* header)
{
    std::memset(header, 0, encrypted_file::header_size);
    std::memcpy(header, salt, encrypted_file::salt_size);
    std::memcpy(header + body_offset, marker, marker_size);
    byte_order::store_be<uint16_t>(header + version_offset, uint16_t(version));
    std::memcpy(header + data_key_offset, data_key, encrypted_file::key_size);
    byte_order::store_be<uint32_t>(header + crc_offset, body_crc(header));
}

// Decrypts a copy of the header under its header key; false unless CRC, marker and version check out.
bool open_header(const unsigned char* block, array_const_ref<unsigned char> header_key, encrypted_file::header_key& out)
{
    wiped_bytes<encrypted_file::header_size> header;
    std::memcpy(header.bytes, block, encrypted_file::header_size);
    crypt_header_body(header_key, header.bytes + body_offset, true);
    const unsigned char* const h = header.bytes;
    if (body_crc(h) != byte_order::load_be<uint32_t>(h + crc_offset) ||
        std::memcmp(h + body_offset, marker, marker_size) != 0 ||
        byte_order::load_be<uint16_t>(h + version_offset) != encrypted_file::header_version)
        return false;
    out.version = encrypted_file::header_version;
    std::memcpy(out.data_key, h + data_key_offset, encrypted_file::key_size);
    return true;
}

int sync(sqlite3_file* file, int flags) noexcept
{
    sqlite3_file* w = encrypted_file::wrapped_file(file);
    return w->pMethods->xSync(w, flags);
}

int lock(sqlite3_file* file, int level) noexcept
{
    sqlite3_file* w = encrypted_file::wrapped_file(file);
    return w->pMethods->xLock(w, level);
}

int unlock(sqlite3_file* file, int level) noexcept
{
    sqlite3_file* w = encrypted_file::wrapped_file(file);
    return w->pMethods->xUnlock(w, level);
}

int check_reserved_lock(sqlite3_file* file, int* reserved) noexcept
{
    sqlite3_file* w = encrypted_file::wrapped_file(file);
    return w->pMethods->xCheckReservedLock(w, reserved);
}

int sector_size(sqlite3_file* file) noexcept
{
    sqlite3_file* w = encrypted_file::wrapped_file(file);
    return w->pMethods->xSectorSize(w);
}

int device_characteristics(sqlite3_file* file) noexcept
{
    sqlite3_file* w = encrypted_file::wrapped_file(file);
    return w->pMethods->xDeviceCharacteristics(w);
}

// Version 1: without shared memory and memory mapping, WAL indexes and mapped pages cannot bypass the cipher.
const sqlite3_io_methods io_methods = {
    1,
    &encrypted_file::close,
    &encrypted_file::read,
    &encrypted_file::write,
    &encrypted_file::truncate,
    &sync,
    &encrypted_file::file_size,
    &lock,
    &unlock,
    &check_reserved_lock,
    &encrypted_file::file_control,
    &sector_size,
    &device_characteristics,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};
} // namespace

encrypted_vfs encrypted_vfs::create(array_const_ref<char> key_text, array_const_ref<char> vfs_name,
                                    array_const_ref<char> wrapped_vfs_name)
{
    // A NUL would silently shorten the key text or the name that SQLite sees.
    if (has_nul(key_text) || has_nul(vfs_name) || has_nul(wrapped_vfs_name))
        return encrypted_vfs();
    sqlite3_vfs* wrapped = nullptr;
    if (wrapped_vfs_name.empty())
        wrapped = sqlite3_vfs_find(nullptr);
    else if (char* name = sqlite3_mprintf("%.*s", int(wrapped_vfs_name.size()), wrapped_vfs_name.data())) {
        wrapped = sqlite3_vfs_find(name);
        sqlite3_free(name);
    }
    if (!wrapped)
        return encrypted_vfs();

    const int64_t size = int64_t(sizeof(sqlite3_vfs) + sizeof(shared)) + vfs_name.size() + 1 + key_text.size() + 1;
    void* block = sqlite3_malloc64(sqlite3_uint64(size));
    if (!block)
        return encrypted_vfs();
    std::memset(block, 0, size_t(size));
    auto* bytes = static_cast<char*>(block);
    auto* vfs = new (bytes) sqlite3_vfs(*wrapped);
    auto* part = new (bytes + sizeof(sqlite3_vfs)) shared();
    char* name = bytes + sizeof(sqlite3_vfs) + sizeof(shared);
    char* key = name + vfs_name.size() + 1;
    std::memcpy(name, vfs_name.data(), size_t(vfs_name.size()));
    std::memcpy(key, key_text.data(), size_t(key_text.size()));

    vfs->szOsFile = wrapped->szOsFile + encrypted_file::record_size();
    vfs->zName = name;
    vfs->pAppData = part;
    vfs->xOpen = &encrypted_file::open;
    vfs->pNext = nullptr;
    part->wrapped = wrapped;
    part->self = vfs;
    part->name = name;
    part->key_text = key;

    encrypted_vfs record;
    record.m_block = block;
    record.m_size = size;
    return record;
}

encrypted_vfs::encrypted_vfs(encrypted_vfs&& other) noexcept : m_block(other.m_block), m_size(other.m_size)
{
    other.m_block = nullptr;
    other.m_size = 0;
}

encrypted_vfs& encrypted_vfs::operator=(encrypted_vfs&& other) noexcept
{
    if (this != &other) {
        release();
        m_block = other.m_block;
        m_size = other.m_size;
        other.m_block = nullptr;
        other.m_size = 0;
    }
    return *this;
}

encrypted_vfs::~encrypted_vfs()
{
    release();
}

void encrypted_vfs::release() noexcept
{
    if (!m_block)
        return;
    // Unregistering a VFS that was never registered is harmless.
    sqlite3_vfs_unregister(vfs());
    hidden::wipe(m_block, size_t(m_size));
    sqlite3_free(m_block);
    m_block = nullptr;
    m_size = 0;
}

int encrypted_vfs::register_vfs() const noexcept
{
    return m_block ? sqlite3_vfs_register(vfs(), 0) : SQLITE_MISUSE;
}

encrypted_file::header_key::~header_key()
{
    hidden::wipe(data_key, sizeof data_key);
}

void encrypted_file::cipher::clear() noexcept
{
    encryptor.data_key.clear();
    encryptor.tweak_key.clear();
    decryptor.data_key.clear();
    decryptor.tweak_key.clear();
}

array_ref<unsigned char> encrypted_file::make_header(uint32_t version, array_const_ref<unsigned char> data_key,
                                                     array_const_ref<unsigned char> salt,
                                                     array_const_ref<char> key_text, array_ref<unsigned char> block)
{
    throw_general_exception_if(block.size() != header_size, "block.size() != header_size", QOR_LOCATION);
    throw_general_exception_if(data_key.size() != key_size, "data_key.size() != key_size", QOR_LOCATION);
    throw_general_exception_if(salt.size() != salt_size, "salt.size() != salt_size", QOR_LOCATION);
    unsigned char* const header = block.data();
    lay_out_header(version, data_key.data(), salt.data(), header);
    wiped_bytes<64> header_key;
    derive_header_key(key_text, header, header_key.part(0, 64));
    crypt_header_body(header_key.part(0, 64), header + body_offset, false);
    return block;
}

bool encrypted_file::check_header(array_const_ref<unsigned char> block, array_const_ref<char> key_text, header_key& out)
{
    if (block.size() != header_size)
        return false;
    wiped_bytes<64> key;
    derive_header_key(key_text, block.data(), key.part(0, 64));
    return open_header(block.data(), key.part(0, 64), out);
}

void encrypted_file::make_cipher(array_const_ref<unsigned char> key, cipher& out) noexcept
{
    const array_const_ref<unsigned char> k1 = key.slice(0, 32);
    const array_const_ref<unsigned char> k2 = key.slice(32, 32);
    out.encryptor.data_unit_length = unit_size;
    out.encryptor.data_key.set_encryption_key(k1);
    out.encryptor.tweak_key.set_encryption_key(k2);
    out.decryptor.data_unit_length = unit_size;
    out.decryptor.data_key.set_decryption_key(k1);
    out.decryptor.tweak_key.set_encryption_key(k2);
}

sqlite3_file* encrypted_file::wrapped_file(sqlite3_file* file) noexcept
{
    return of(file).m_wrapped;
}

int encrypted_file::open(sqlite3_vfs* vfs, const char* name, sqlite3_file* file, int flags, int* out_flags) noexcept
{
    const auto* part = static_cast<const encrypted_vfs::shared*>(vfs->pAppData);
    auto* self = new (file) encrypted_file();
    self->m_wrapped = reinterpret_cast<sqlite3_file*>(reinterpret_cast<unsigned char*>(file) + record_size());
    self->m_shared = part;
    self->m_main_database = (flags & SQLITE_OPEN_MAIN_DB) != 0;
    std::memset(self->m_wrapped, 0, size_t(part->wrapped->szOsFile));
    sqlite3_file* const w = self->m_wrapped;
    // The wrapped VFS finds its own state through its own structure.
    int rc = part->wrapped->xOpen(part->wrapped, name, w, flags, out_flags);
    if (rc != SQLITE_OK) {
        if (w->pMethods)
            w->pMethods->xClose(w);
        return rc;
    }
    if (name && (flags & (SQLITE_OPEN_MAIN_JOURNAL | SQLITE_OPEN_WAL)) != 0) {
        // The pager names its journal and WAL so that the database file can be found from the name.
        sqlite3_file* const database = sqlite3_database_file_object(name);
        if (database && database->pMethods == &io_methods && of(database).m_shared == part)
            self->m_database = &of(database);
    }
    if ((flags & private_files) != 0)
        self->m_owned = true;
    else if (self->m_database && (flags & SQLITE_OPEN_WAL) != 0)
        // Without shared memory a WAL exists only under an exclusive lock.
        self->m_owned = true;
    else if (self->m_database) {
        // Where a journal can be deleted while open, the pager keeps it open between transactions, and
        // another connection may write it meanwhile.
        sqlite3_file* const dw = self->m_database->m_wrapped;
        self->m_owned = (dw->pMethods->xDeviceCharacteristics(dw) & SQLITE_IOCAP_UNDELETABLE_WHEN_OPEN) == 0;
    }
    sqlite3_int64 size = 0;
    rc = w->pMethods->xFileSize(w, &size);
    // The default VFS reports a file of one byte as empty; a byte that reads proves it is not. A journal
    // of one byte holds as little as an empty one, and its first write puts a header over that byte.
    unsigned char probe = 0;
    if (rc == SQLITE_OK && size == 0 && (flags & journal_files) == 0 &&
        w->pMethods->xRead(w, &probe, 1, 0) != SQLITE_IOERR_SHORT_READ)
        rc = SQLITE_ERROR;
    if (rc == SQLITE_OK && self->m_owned)
        self->m_end = size;
    if ((rc != SQLITE_OK || size != 0) && !self->load_header()) {
        if ((flags & journal_files) == 0) {
            w->pMethods->xClose(w);
            self->release();
            return SQLITE_CANTOPEN;
        }
        // Read as empty, as SQLite reads a journal whose header is not valid: not hot, no frames.
        self->m_stale = true;
    }
    self->m_base.pMethods = &io_methods;
    return SQLITE_OK;
}

int encrypted_file::close(sqlite3_file* file) noexcept
{
    encrypted_file& self = of(file);
    const int rc = self.m_wrapped->pMethods->xClose(self.m_wrapped);
    // SQLite frees the object whatever close answers, so the keys and the plaintext go now.
    self.release();
    return rc;
}

void encrypted_file::release() noexcept
{
    m_contexts.clear();
    m_cipher = nullptr;
    m_secret.reset();
    m_database = nullptr;
    forget_units();
    hidden::wipe(m_buffer, sizeof m_buffer);
    hidden::wipe(m_kept, sizeof m_kept);
}

const encrypted_file::header_secret* encrypted_file::database_secret() const noexcept
{
    return m_database ? m_database->m_secret.get() : nullptr;
}

void encrypted_file::keep_secret(const unsigned char* salt, array_const_ref<unsigned char> key) noexcept
{
    if (!m_main_database)
        return;
    try {
        auto secret = std::make_unique<header_secret>();
        std::memcpy(secret->salt, salt, salt_size);
        secret->key.assign(key);
        m_secret = std::move(secret);
    } catch (...) {
        // The journals then derive keys of their own.
        m_secret.reset();
    }
}

bool encrypted_file::load_header() noexcept
{
    try {
        if (m_wrapped->pMethods->xRead(m_wrapped, m_buffer, header_size, 0) != SQLITE_OK)
            return false;
        header_key key;
        const header_secret* const reused = database_secret();
        if (reused && std::memcmp(reused->salt, m_buffer, salt_size) == 0) {
            // Sealed beside the database's salt: its header key is the one PBKDF2 would derive.
            const memory_protector::unprotect_scope open(reused->key);
            if (!open_header(m_buffer, reused->key.bytes.view(), key))
                return false;
        } else {
            wiped_bytes<64> derived;
            derive_header_key(m_shared->key_text, m_buffer, derived.part(0, 64));
            if (!open_header(m_buffer, derived.part(0, 64), key))
                return false;
            keep_secret(m_buffer, derived.part(0, 64));
        }
        make_cipher(key.data_key, m_contexts);
        m_cipher = &m_contexts;
        return true;
    } catch (...) {
        return false;
    }
}

int encrypted_file::create_header() noexcept
{
    try {
        wiped_bytes<key_size + salt_size> fresh;
        wiped_bytes<64> derived;
        unsigned char* const header = m_buffer;
        if (const header_secret* const reused = database_secret()) {
            // A journal seals its own data key under its database's header key, beside the database's salt.
            random::fortuna::fill(fresh.part(0, key_size));
            lay_out_header(header_version, fresh.bytes, reused->salt, header);
            const memory_protector::unprotect_scope open(reused->key);
            crypt_header_body(reused->key.bytes.view(), header + body_offset, false);
        } else {
            random::fortuna::fill(fresh.part(0, key_size + salt_size));
            lay_out_header(header_version, fresh.bytes, fresh.bytes + key_size, header);
            derive_header_key(m_shared->key_text, header, derived.part(0, 64));
            crypt_header_body(derived.part(0, 64), header + body_offset, false);
        }
        const int rc = write_wrapped(header, 1, 0);
        if (rc != SQLITE_OK)
            return rc;
        if (!database_secret())
            keep_secret(fresh.bytes + key_size, derived.part(0, 64));
        make_cipher(fresh.part(0, key_size), m_contexts);
        m_cipher = &m_contexts;
        return SQLITE_OK;
    } catch (...) {
        try {
            if (incident::hidden::log log = incident::log_error(QOR_LOCATION); log.entry)
                log.message("qor::sqlite::encrypted_file::create_header\nNo header for a new file: the random "
                            "generator failed.");
        } catch (...) {
        }
        return SQLITE_IOERR_WRITE;
    }
}

int encrypted_file::key_for_write() noexcept
{
    if (m_stale) {
        // Nothing in it can be read, so the new journal replaces it.
        const int rc = truncate_wrapped(0);
        if (rc != SQLITE_OK)
            return rc;
        m_stale = false;
        return create_header();
    }
    sqlite3_int64 size = 0;
    if ((m_owned && m_end == 0) || (m_wrapped->pMethods->xFileSize(m_wrapped, &size) == SQLITE_OK && size == 0))
        return create_header();
    // Never write a second header over one that another handle wrote.
    return load_header() ? SQLITE_OK : SQLITE_IOERR_WRITE;
}

void encrypted_file::crypt_units(unsigned char* units, int64_t first_index, int count, bool encrypt) const
{
    unsigned char tweak[16] = {};
    for (int i = 0; i < count; ++i) {
        byte_order::store_be<uint64_t>(tweak + 8, uint64_t(first_index + i));
        const array_ref<unsigned char> unit(units + size_t(i) * unit_size, unit_size);
        if (encrypt)
            m_cipher->encryptor.encrypt(unit, tweak);
        else
            m_cipher->decryptor.decrypt(unit, tweak);
    }
}

int encrypted_file::read_units(unsigned char* buffer, int64_t physical_offset, int units) noexcept
{
    const int rc = m_wrapped->pMethods->xRead(m_wrapped, buffer, units * unit_size, physical_offset);
    if (rc == SQLITE_OK)
        crypt_units(buffer, physical_offset / unit_size, units, false);
    return rc;
}

int encrypted_file::read_unit(int64_t index, unsigned char* unit, int& valid) noexcept
{
    const int64_t physical = index * unit_size;
    if (m_owned) {
        if (const unsigned char* const kept = kept_unit(index)) {
            std::memcpy(unit, kept, unit_size);
            valid = unit_size;
            return SQLITE_OK;
        }
        sqlite3_int64 size = 0;
        if (m_end < 0 && m_wrapped->pMethods->xFileSize(m_wrapped, &size) == SQLITE_OK)
            m_end = size;
        if (m_end >= 0 && physical >= m_end) {
            // What a read past the end gives.
            std::memset(unit, 0, unit_size);
            valid = 0;
            return SQLITE_IOERR_SHORT_READ;
        }
    }
    const int rc = read_units(unit, physical, 1);
    valid = rc == SQLITE_OK ? unit_size : 0;
    sqlite3_int64 size = 0;
    if (rc == SQLITE_IOERR_SHORT_READ && m_wrapped->pMethods->xFileSize(m_wrapped, &size) == SQLITE_OK &&
        size > physical && size - physical < unit_size) {
        // The short read left zeros after the bytes it found.
        valid = int(size - physical) / block_size * block_size;
        if (valid > 0)
            crypt_units(unit, index, 1, false);
    }
    std::memset(unit + valid, 0, size_t(unit_size - valid));
    return rc;
}

int encrypted_file::write_wrapped(const unsigned char* units, int count, int64_t index) noexcept
{
    const int rc = m_wrapped->pMethods->xWrite(m_wrapped, units, count * unit_size, index * unit_size);
    if (rc != SQLITE_OK)
        forget_units();
    else if (m_end >= 0 && (index + count) * unit_size > m_end)
        m_end = (index + count) * unit_size;
    return rc;
}

int encrypted_file::truncate_wrapped(int64_t physical_size) noexcept
{
    // The wrapped VFS may round the size up to its chunks; the end is asked again.
    forget_units();
    return m_wrapped->pMethods->xTruncate(m_wrapped, physical_size);
}

const unsigned char* encrypted_file::kept_unit(int64_t index) const noexcept
{
    for (int slot = 0; slot < 2; ++slot)
        if (m_kept_index[slot] == index)
            return m_kept[slot];
    return nullptr;
}

void encrypted_file::keep_unit(int64_t index, const unsigned char* plaintext) noexcept
{
    // The first unit holds a journal's or WAL's header, which is rewritten in place.
    const int slot = index == 1 ? 0 : 1;
    m_kept_index[slot] = index;
    std::memcpy(m_kept[slot], plaintext, unit_size);
}

void encrypted_file::forget_units() noexcept
{
    m_kept_index[0] = -1;
    m_kept_index[1] = -1;
    m_end = -1;
}

int encrypted_file::read(sqlite3_file* file, void* buffer, int length, sqlite3_int64 offset) noexcept
{
    encrypted_file& self = of(file);
    auto* const out = static_cast<unsigned char*>(buffer);
    if (!self.m_cipher) {
        // Still empty, unless another handle has written the header since this one opened the file.
        sqlite3_int64 size = 0;
        if (self.m_stale || self.m_wrapped->pMethods->xFileSize(self.m_wrapped, &size) != SQLITE_OK || size == 0) {
            std::memset(out, 0, size_t(length));
            return SQLITE_IOERR_SHORT_READ;
        }
        if (!self.load_header()) {
            std::memset(out, 0, size_t(length));
            return SQLITE_IOERR_READ;
        }
    }
    int64_t physical = offset + header_size;
    int done = 0;
    bool whole_runs = true;
    while (done < length) {
        const int64_t index = physical / unit_size;
        const int within = int(physical % unit_size);
        const int left = length - done;
        if (whole_runs && within == 0 && left >= unit_size) {
            // Whole units go straight into the caller's buffer; after a failure, unit by unit finds the failing one.
            const int units = left / unit_size;
            if (self.read_units(out + done, physical, units) == SQLITE_OK) {
                done += units * unit_size;
                physical += units * unit_size;
            } else
                whole_runs = false;
            continue;
        }
        const int n = unit_size - within < left ? unit_size - within : left;
        int valid = 0;
        const int rc = self.read_unit(index, self.m_buffer, valid);
        const int present = valid <= within ? 0 : (valid - within < n ? valid - within : n);
        std::memcpy(out + done, self.m_buffer + within, size_t(present));
        if (present < n) {
            std::memset(out + done + present, 0, size_t(left - present));
            return rc;
        }
        done += n;
        physical += n;
    }
    return SQLITE_OK;
}

int encrypted_file::write(sqlite3_file* file, const void* buffer, int length, sqlite3_int64 offset) noexcept
{
    encrypted_file& self = of(file);
    if (!self.m_cipher) {
        const int rc = self.key_for_write();
        if (rc != SQLITE_OK)
            return rc;
    }
    const auto* const in = static_cast<const unsigned char*>(buffer);
    int64_t physical = offset + header_size;
    int done = 0;
    while (done < length) {
        const int64_t index = physical / unit_size;
        const int within = int(physical % unit_size);
        const int64_t span = within + int64_t(length - done);
        const int units = span < int64_t(run_units) * unit_size ? int((span + unit_size - 1) / unit_size) : run_units;
        const int n = int((span < units * unit_size ? span : units * unit_size) - within);
        unsigned char* const run = self.m_buffer;
        unsigned char* const last = run + (units - 1) * unit_size;
        // A unit the write covers in part keeps the rest of its old content.
        const bool cut_first = within != 0;
        const bool cut_last = (within + n) % unit_size != 0 && (units > 1 || !cut_first);
        if ((cut_first && !self.read_for_write(index, run)) ||
            (cut_last && !self.read_for_write(index + units - 1, last)))
            return SQLITE_IOERR_WRITE;
        std::memcpy(run + within, in + done, size_t(n));
        if (self.m_owned) {
            if (index == 1)
                self.keep_unit(1, run);
            self.keep_unit(index + units - 1, last);
        }
        self.crypt_units(run, index, units, true);
        const int rc = self.write_wrapped(run, units, index);
        if (rc != SQLITE_OK)
            return rc;
        done += n;
        physical += n;
    }
    return SQLITE_OK;
}

bool encrypted_file::read_for_write(int64_t index, unsigned char* unit) noexcept
{
    int valid = 0;
    const int rc = read_unit(index, unit, valid);
    return rc == SQLITE_OK || rc == SQLITE_IOERR_SHORT_READ;
}

int encrypted_file::truncate(sqlite3_file* file, sqlite3_int64 size) noexcept
{
    encrypted_file& self = of(file);
    if (!self.m_cipher) {
        // An empty file stays empty; growing one first gives it its header, so that it can be opened again.
        if (size == 0) {
            const int rc = self.truncate_wrapped(0);
            if (rc == SQLITE_OK)
                self.m_stale = false;
            return rc;
        }
        const int rc = self.key_for_write();
        if (rc != SQLITE_OK)
            return rc;
    }
    return self.truncate_wrapped(size + header_size);
}

int encrypted_file::file_control(sqlite3_file* file, int operation, void* argument) noexcept
{
    encrypted_file& self = of(file);
    // A size hint or chunk size can grow the file below the shim.
    self.forget_units();
    return self.m_wrapped->pMethods->xFileControl(self.m_wrapped, operation, argument);
}

int encrypted_file::file_size(sqlite3_file* file, sqlite3_int64* size) noexcept
{
    encrypted_file& self = of(file);
    if (self.m_stale && !self.m_cipher) {
        *size = 0;
        return SQLITE_OK;
    }
    sqlite3_int64 wrapped_size = 0;
    const int rc = self.m_wrapped->pMethods->xFileSize(self.m_wrapped, &wrapped_size);
    if (rc != SQLITE_OK)
        return rc;
    // What can be read: of a unit that was cut, only its whole blocks.
    *size = wrapped_size > header_size ? (wrapped_size - header_size) / block_size * block_size : 0;
    return SQLITE_OK;
}
} // namespace qor::sqlite

// Encrypted SQLite files: a shim VFS that keeps every file it opens in 512-byte XTS-AES-256 units behind a keyed
// header.
#pragma once

#include "core/qor_array_ref.h"
#include "crypto/qor_aes_xts.h"
#include "crypto/qor_memory_protector.h"

#include <sqlite3.h>

#include <cstdint>
#include <memory>

namespace qor::sqlite
{
// One block from SQLite's allocator: the shim's VFS structure, its shared part, the name and the key text.
class encrypted_vfs
{
public:
    // What every file of the VFS reads through its structure's application data.
    struct shared
    {
        sqlite3_vfs* wrapped;
        sqlite3_vfs* self;
        const char* name;
        const char* key_text;
    };

    // Wraps the named VFS (SQLite's default one for an empty name). The record is empty when that VFS
    // does not exist, a text holds a NUL or the allocation fails.
    static encrypted_vfs create(array_const_ref<char> key_text, array_const_ref<char> vfs_name,
                                array_const_ref<char> wrapped_vfs_name = array_const_ref<char>());

    encrypted_vfs() noexcept = default;
    encrypted_vfs(encrypted_vfs&& other) noexcept;
    encrypted_vfs& operator=(encrypted_vfs&& other) noexcept;
    encrypted_vfs(const encrypted_vfs&) = delete;
    encrypted_vfs& operator=(const encrypted_vfs&) = delete;
    // Unregisters the VFS, then overwrites the block with zeros and frees it. No connection may still use it.
    ~encrypted_vfs();

    bool empty() const noexcept { return m_block == nullptr; }
    sqlite3_vfs* vfs() const noexcept { return static_cast<sqlite3_vfs*>(m_block); }
    // Registers the VFS with SQLite, never as the default one; SQLITE_MISUSE for an empty record.
    int register_vfs() const noexcept;

private:
    void release() noexcept;

    void* m_block = nullptr;
    int64_t m_size = 0;
};

// The file object SQLite allocates for each file of the VFS; the wrapped VFS's file object follows it.
class encrypted_file
{
public:
    static constexpr int32_t unit_size = 512;
    static constexpr int32_t header_size = 512;
    static constexpr int32_t salt_size = 64;
    static constexpr int32_t key_size = 64;
    static constexpr uint32_t header_version = 1;
    // A write moves through the wrapped file in runs of at most this many units: a page that starts
    // inside a unit, as in a journal, fits in one.
    static constexpr int32_t run_units = 16;

    // What a valid header yields; the key is wiped on destruction.
    struct header_key
    {
        uint32_t version = 0;
        unsigned char data_key[key_size] = {};
        header_key() noexcept = default;
        header_key(const header_key&) = delete;
        header_key& operator=(const header_key&) = delete;
        ~header_key();
    };

    // The contexts of the data units: K1 and K2 as encryption schedules for writing, K1 as a decryption
    // schedule and K2 as an encryption schedule for reading. The schedules wipe themselves on destruction.
    struct cipher
    {
        block_cipher_mode_of_operation::xts<aes_optimized2> encryptor;
        block_cipher_mode_of_operation::xts<aes_optimized2> decryptor;
        void clear() noexcept;
    };

    // Fills the 512-byte block: salt, the encrypted marker, version, data key and CRC.
    static array_ref<unsigned char> make_header(uint32_t version, array_const_ref<unsigned char> data_key,
                                                array_const_ref<unsigned char> salt, array_const_ref<char> key_text,
                                                array_ref<unsigned char> block);
    // False for a block of another size, another key text, a damaged block or another version.
    static bool check_header(array_const_ref<unsigned char> block, array_const_ref<char> key_text, header_key& out);
    static void make_cipher(array_const_ref<unsigned char> key, cipher& out) noexcept;

    // SQLite's entry points: the VFS's open and the I/O methods of version 1.
    static int open(sqlite3_vfs* vfs, const char* name, sqlite3_file* file, int flags, int* out_flags) noexcept;
    static int close(sqlite3_file* file) noexcept;
    static int read(sqlite3_file* file, void* buffer, int length, sqlite3_int64 offset) noexcept;
    static int write(sqlite3_file* file, const void* buffer, int length, sqlite3_int64 offset) noexcept;
    static int truncate(sqlite3_file* file, sqlite3_int64 size) noexcept;
    static int file_size(sqlite3_file* file, sqlite3_int64* size) noexcept;
    static int file_control(sqlite3_file* file, int operation, void* argument) noexcept;

    // The wrapped VFS's file object behind a file of the shim.
    static sqlite3_file* wrapped_file(sqlite3_file* file) noexcept;
    // The shim's record size, a multiple of the wrapped file object's alignment.
    static constexpr int record_size() noexcept;

private:
    // A database file's header key with the salt it was derived from, kept protected while the file is
    // open: the journals of its connection seal their own data keys under it instead of deriving one each.
    struct header_secret
    {
        unsigned char salt[salt_size];
        protected_bytes key{protected_bytes::sealed};
    };

    static encrypted_file& of(sqlite3_file* file) noexcept { return *reinterpret_cast<encrypted_file*>(file); }

    // Wipes the keys and the plaintext; SQLite frees the object after close.
    void release() noexcept;
    // Reads and checks the header that another handle or an earlier session wrote.
    bool load_header() noexcept;
    // Writes the header of a new file with a fresh data key, and a fresh salt unless the database's is reused.
    int create_header() noexcept;
    // Keys a handle that opened the file empty; another handle may have written the header since.
    int key_for_write() noexcept;
    // For a journal or WAL: the header key its database file keeps, else null.
    const header_secret* database_secret() const noexcept;
    // Keeps a database file's header key; without it its journals derive their own.
    void keep_secret(const unsigned char* salt, array_const_ref<unsigned char> key) noexcept;
    int read_units(unsigned char* buffer, int64_t physical_offset, int units) noexcept;
    // One unit into `unit`; of a unit that the file holds only in part, its whole blocks. `valid`
    // counts the bytes read, the rest of the unit is zero.
    int read_unit(int64_t index, unsigned char* unit, int& valid) noexcept;
    // The old content of a unit that a write covers in part; false on a read error other than a short read.
    bool read_for_write(int64_t index, unsigned char* unit) noexcept;
    void crypt_units(unsigned char* units, int64_t first_index, int count, bool encrypt) const;
    // Writes and truncations of the wrapped file go through these, which keep the owner's knowledge current.
    int write_wrapped(const unsigned char* units, int count, int64_t index) noexcept;
    int truncate_wrapped(int64_t physical_size) noexcept;
    // The plaintext of a unit this handle wrote last (the first unit or the last one written), else null.
    const unsigned char* kept_unit(int64_t index) const noexcept;
    void keep_unit(int64_t index, const unsigned char* plaintext) noexcept;
    void forget_units() noexcept;

    // First member: SQLite reads the method table through the file pointer.
    sqlite3_file m_base;
    sqlite3_file* m_wrapped;
    const encrypted_vfs::shared* m_shared;
    cipher* m_cipher;
    // A journal opened without a valid header: it reads as empty until its first write replaces it.
    bool m_stale = false;
    // A main database file keeps its header key for its journals.
    bool m_main_database = false;
    // Only this handle writes the file while it is open (a journal, a WAL, a temporary file), so the units
    // it wrote last and the file's end need no reading back.
    bool m_owned = false;
    // The wrapped file's size while owned, -1 when it has to be asked.
    int64_t m_end = -1;
    // For a journal or WAL: the record of its database file, whose pager closes it after this one.
    encrypted_file* m_database = nullptr;
    std::unique_ptr<header_secret> m_secret;
    cipher m_contexts;
    unsigned char m_buffer[run_units * unit_size];
    int64_t m_kept_index[2] = {-1, -1};
    unsigned char m_kept[2][unit_size];
};

constexpr int encrypted_file::record_size() noexcept
{
    return int((sizeof(encrypted_file) + 7) / 8 * 8);
}
} // namespace qor::sqlite

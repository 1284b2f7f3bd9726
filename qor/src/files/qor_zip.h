// Reading ZIP archives: the central directory, stored and deflated entries, and safe relative paths of entry names.
#pragma once

#include "core/qor_array.h"
#include "core/qor_array_ref.h"
#include "core/qor_auto_ptr.h"
#include "core/qor_hash_crc32.h"
#include "core/qor_optional.h"
#include "core/qor_string.h"
#include "files/qor_filesystem2_common.h"
#include "files/qor_filesystem2_path.h"
#include "files/qor_stream.h"

#include <cstdint>

namespace qor::zip
{
// Turns one entry's compressed bytes into its content, written to the output in pieces of at most
// 32 KiB, with the CRC-32 of what it wrote. Never raises; a failed run keeps what it already wrote.
class entry_decoder
{
public:
    // What a successful run accepted beyond a strict reading of the format.
    enum leniency : uint32_t
    {
        stored_length_unchecked = 1,
        read_past_end = 2,
        reference_before_start = 4,
        incomplete_code = 8,
        repeat_first = 16,
    };

    static constexpr int32_t window_size = 32768;

    // `reads_past_end` bit requests may be served with zero bits after the input ends. A run fails
    // before writing anything beyond `output_limit` bytes.
    entry_decoder(serializer& output, array_const_ref<unsigned char> input, int32_t reads_past_end,
                  int64_t output_limit = INT64_MAX) noexcept;
    entry_decoder(const entry_decoder&) = delete;
    entry_decoder& operator=(const entry_decoder&) = delete;
    ~entry_decoder();

    // The whole DEFLATE stream.
    bool inflate() noexcept;
    // The input as it stands.
    bool copy_stored() noexcept;
    // After a successful run.
    uint32_t crc() const noexcept { return m_crc; }
    int64_t produced() const noexcept { return m_flushed + m_position; }
    uint32_t leniencies() const noexcept { return m_leniencies; }

    struct code_entry
    {
        uint16_t value;
        // Bits of the code at this level.
        uint8_t length;
        // The kind in the high nibble, extra bits or sub-table bits in the low one.
        uint8_t operation;
    };
    struct table
    {
        array<code_entry> entries;
        int32_t lookup_bits = 0;
        bool present = false;
    };

private:
    enum class fast_end
    {
        careful,
        end_of_block,
        failed,
    };

    bool allocate_window();
    bool run_inflate();
    bool stored_block();
    bool dynamic_tables();
    bool decode_block();
    fast_end decode_fast() noexcept;
    bool copy_match(int32_t length, int32_t distance);
    bool build(table& t, const uint8_t* lengths, int32_t count, int32_t lookup_bits, int32_t kind);
    bool decode_symbol(const table& t, code_entry& found);
    void refill() noexcept;
    uint32_t peek(int32_t n) noexcept;
    bool consume(int32_t n) noexcept;
    bool get(int32_t n, uint32_t& value) noexcept;
    bool flush();
    bool finish();

    serializer* m_output;
    const unsigned char* m_input;
    int32_t m_left;
    int32_t m_reads_past_end;
    uint64_t m_bits = 0;
    int32_t m_count = 0;
    // Uninitialised: only what was written is ever read, and only that is wiped when it is freed.
    unsigned char* m_window = nullptr;
    int32_t m_position = 0;
    int64_t m_flushed = 0;
    int64_t m_limit;
    hash::crc32::computer m_crc_computer;
    uint32_t m_crc = 0;
    uint32_t m_leniencies = 0;
    table m_lengths;
    table m_distances;
    table m_code_lengths;
};

namespace hidden
{
// For tests only: false makes the decoder take its careful path, one symbol at a time, everywhere.
void set_fast_inflate(bool enabled) noexcept;
} // namespace hidden

// The end-of-central-directory record.
struct end_record
{
    uint16_t disk_number = 0;
    uint16_t directory_disk = 0;
    uint16_t disk_entries = 0;
    uint16_t total_entries = 0;
    uint32_t directory_size = 0;
    uint32_t directory_offset = 0;
    string comment;
};

// A central directory file header. The name's bytes are kept as stored, whatever the UTF-8 flag.
struct central_entry
{
    static constexpr uint16_t flag_encrypted = 0x0001;
    static constexpr uint16_t flag_utf8 = 0x0800;

    uint16_t version_made_by = 0;
    uint16_t version_needed = 0;
    uint16_t flags = 0;
    uint16_t method = 0;
    uint16_t modification_time = 0;
    uint16_t modification_date = 0;
    uint32_t crc32 = 0;
    uint32_t compressed_size = 0;
    uint32_t uncompressed_size = 0;
    uint16_t disk_number_start = 0;
    uint16_t internal_attributes = 0;
    uint32_t external_attributes = 0;
    uint32_t local_header_offset = 0;
    string name;
    string comment;
};

// Single-disk archives in the classic format with stored and deflated entries. Operations answer
// true or false and never raise. Archives that need ZIP64 (a ZIP64 locator before the end record, or a
// central directory whose size differs from that of the entries counted) are refused.
class reader
{
public:
    reader() noexcept = default;
    reader(const reader&) = delete;
    reader& operator=(const reader&) = delete;
    ~reader();

    // Opens the file with "open existing, read, others may read" and keeps it on success.
    bool open(array_const_ref<char> native_path);
    // The stream must have a seekable part and outlive the reader's use of it.
    bool read_directory(deserializer& stream);
    const array<central_entry>& entries() const noexcept { return m_entries; }
    const optional<end_record>& end() const noexcept { return m_end_record; }
    // Writes the content and checks its size and CRC-32; bytes written before a failure stay written.
    bool extract(const central_entry& entry, serializer& output);
    void reset() noexcept;

private:
    bool read_directory_of(deserializer& stream, seekable& position);
    bool extract_from(const central_entry& entry, serializer& output, seekable& position);

    deserializer* m_stream = nullptr;
    optional<end_record> m_end_record;
    array<central_entry> m_entries;
    auto_ptr<filesystem2::file::deserializer_> m_file;
};

// The relative path that an entry name stands for, split at "/" and "\"; a trailing separator marks a
// folder. False for names that could leave the folder they are extracted into: absolute names, drive
// and server roots, "." and ".." components, empty components and NUL bytes. The name is read as UTF-8.
bool entry_relative_path(array_const_ref<char> name, filesystem2::path& out, bool& is_folder);

// Writes every entry whose name lies below `archive_folder` (empty: the whole archive) to the same
// relative place below `target_folder`, creating folders as needed. Refuses the archive before writing
// anything when any entry name is unsafe (see entry_relative_path), longer than PATH_MAX bytes or deeper
// than 255 components. Symbolic links inside the target are never followed. On a failure everything
// this call created is removed again and false is returned. The platform layer implements it.
bool extract_folder(reader& archive, array_const_ref<char> archive_folder, const filesystem2::path& target_folder);
} // namespace qor::zip

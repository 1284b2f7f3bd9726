// Fuzzes the ZIP archive reader as a whole, beside the entry decoder's own target: the central directory
// read from memory, every entry extracted with its size and CRC-32 checked by the reader and again here,
// and the relative path of every entry name, which never leaves the folder it is extracted into.
#include "qor_fuzz_support.h"

#include "core/qor_hash_crc32.h"
#include "files/qor_zip.h"

#include <cstdint>

namespace
{
namespace zip = qor::zip;
using view = qor::array_const_ref<char>;

// The decoder writes at most this much per entry and run, so that a bomb stays quick.
constexpr int64_t output_limit = int64_t(1) << 22;
constexpr int32_t entry_limit = 64;

void check_relative_path(const zip::central_entry& entry)
{
    qor::filesystem2::path relative;
    bool is_folder = false;
    if (!zip::entry_relative_path(entry.name, relative, is_folder))
        return;
    QOR_FUZZ_CHECK(relative.root == qor::filesystem2::path::root_kind::none);
    QOR_FUZZ_CHECK(!relative.components.empty());
    for (const qor::wstring& component : relative.components) {
        const qor::array_const_ref<char16_t> name = component;
        QOR_FUZZ_CHECK(!name.empty() && name != qor::array_const_ref<char16_t>(u".") &&
                       name != qor::array_const_ref<char16_t>(u".."));
        for (char16_t c : name)
            QOR_FUZZ_CHECK(c != u'/' && c != u'\\' && c != 0);
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 20))
        return -1;
    qor_fuzz::memory_source stream(qor::array_const_ref<unsigned char>(data, int32_t(size)));
    zip::reader archive;
    if (!archive.read_directory(stream)) {
        QOR_FUZZ_CHECK(archive.entries().empty());
        return 0;
    }
    QOR_FUZZ_CHECK(archive.end().has_value());
    int64_t budget = output_limit;
    int32_t extracted = 0;
    for (const zip::central_entry& entry : archive.entries()) {
        check_relative_path(entry);
        if (extracted == entry_limit || budget <= 0)
            continue;
        ++extracted;
        qor_fuzz::memory_sink sink(budget);
        if (archive.extract(entry, sink)) {
            QOR_FUZZ_CHECK(int64_t(sink.data.size()) == entry.uncompressed_size);
            qor::hash::crc32::computer crc;
            crc.update(sink.data.data(), uint32_t(sink.data.size()));
            QOR_FUZZ_CHECK(crc.finish() == entry.crc32);
        }
        budget -= int64_t(sink.data.size());
    }
    archive.reset();
    QOR_FUZZ_CHECK(archive.entries().empty());
    return 0;
}

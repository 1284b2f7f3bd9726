// The BSON form of JSON values: encoder, decoder, and loading and saving BSON files.
#pragma once

#include "core/qor_array.h"
#include "core/qor_array_ref.h"
#include "files/qor_filesystem2_path.h"
#include "text/qor_json.h"

namespace qor::bson
{
// Appends the document of a dict; false, with nothing appended, for any other kind or when a key
// anywhere in it holds U+0000 (names are NUL-terminated on the wire).
bool encode(array<unsigned char>& out, const json::value& item);
// The value becomes an empty dict, then receives the document at the start of the bytes; bytes after it are ignored.
bool decode(array_const_ref<unsigned char> bytes, json::value& item);

bool load_file(const filesystem2::path& file, json::value& item);
// Saves atomically only what `encode` accepts; otherwise false and the file is left as it is.
bool save_file(const filesystem2::path& file, const json::value& item);

// One document from an array's elements (named by index) or a dict's entries; empty for other kinds.
// Keys are written as they are: callers check them with `encode`'s rule first.
void write_document(array<unsigned char>& out, const json::value& item);
// Reads one document, advancing the view. Unknown element types store null and end that document.
// Documents nested deeper than json::max_nesting_depth fail.
bool read_document(array_const_ref<unsigned char>& bytes, json::value& item);

// The bytes `encode` gives a document of one array, {name: [elements]}, written element by element so that no tree
// of the whole is held. Owned and used by one caller on its thread, appending to an array that outlives it; the name
// holds no U+0000.
class array_document_writer
{
public:
    array_document_writer(array<unsigned char>& out, array_const_ref<char> name);
    array_document_writer(const array_document_writer&) = delete;
    array_document_writer& operator=(const array_document_writer&) = delete;

    // The next element; false, with nothing appended, when a key anywhere in it holds U+0000, as `encode` refuses.
    bool add(const json::value& item);
    // Closes the array and the document; nothing is added after.
    void finish();

private:
    array<unsigned char>& m_out;
    int32_t m_document_start;
    int32_t m_array_start;
    int32_t m_count = 0;
};
} // namespace qor::bson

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
} // namespace qor::bson

// Index documents as bare CLucene receives them: each field's name, text and flags, prepared in advance, and their
// adding, for the benchmarks that write an index beside the library alone.
#pragma once

#include "Index/Index_Document.h"
#include "Index/Index_Lucene.h"
#include "text/qor_icu.h"

#include <CLucene.h>

#include <string>
#include <vector>

namespace Softphone::Index::bench
{
struct PreparedField
{
    std::wstring name;
    std::wstring value;
    int configuration;
};
using PreparedDocument = std::vector<PreparedField>;

// The texts and flags of every record's document, as the library receives them.
inline std::vector<PreparedDocument> prepared(const std::vector<qor::json::dict>& records)
{
    qor::icu::transliterator transliterator(keypadTransformId, true);
    std::vector<PreparedDocument> out;
    out.reserve(records.size());
    for (const qor::json::dict& record : records) {
        lucene::document::Document library;
        buildLuceneDocument(buildDocument(record, transliterator), library);
        PreparedDocument fields;
        for (lucene::document::Field* field : *library.getFields()) {
            const int configuration =
                (field->isStored() ? 1 : 2) |
                (!field->isIndexed()    ? 16
                 : field->isTokenized() ? 32
                                        : 64) |
                (!field->isTermVectorStored() ? 256
                                              : 512 | (field->isStorePositionWithTermVector() ? 1024 : 0) |
                                                    (field->isStoreOffsetWithTermVector() ? 2048 : 0));
            fields.push_back({field->name(), field->stringValue(), configuration});
        }
        out.push_back(std::move(fields));
    }
    return out;
}

// Adds the documents through the library's writer and the analyzer it was opened with.
inline void addPrepared(lucene::index::IndexWriter& writer, lucene::analysis::Analyzer& analyzer,
                        const std::vector<PreparedDocument>& documents)
{
    for (const PreparedDocument& document : documents) {
        lucene::document::Document library;
        for (const PreparedField& field : document)
            library.add(*new lucene::document::Field(field.name.c_str(), field.value.c_str(), field.configuration));
        writer.addDocument(&library, &analyzer);
    }
}
} // namespace Softphone::Index::bench

// The tokens a library token stream gives: text and offsets, read to the end.
#pragma once

#include <CLucene.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace Softphone::Index::test
{
struct Piece
{
    std::wstring text;
    int32_t start;
    int32_t end;
    bool operator==(const Piece& other) const { return text == other.text && start == other.start && end == other.end; }
};

inline std::ostream& operator<<(std::ostream& out, const Piece& piece)
{
    std::string narrow;
    for (const wchar_t c : piece.text)
        narrow += c < 0x80 ? char(c) : '?';
    return out << narrow << "@" << piece.start << "-" << piece.end;
}

// Every token of the stream, with the types when asked for.
inline std::vector<Piece> drain(lucene::analysis::TokenStream& stream, std::vector<std::wstring>* types = nullptr)
{
    std::vector<Piece> out;
    lucene::analysis::Token token;
    while (stream.next(&token)) {
        out.push_back({std::wstring(token.termBuffer(), token.termLength()), token.startOffset(), token.endOffset()});
        if (types)
            types->emplace_back(token.type());
    }
    return out;
}
} // namespace Softphone::Index::test

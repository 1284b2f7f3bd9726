// What the HTTP client tests share: the notes of a client's error list, and zlib, gzip or bare deflate data.
#pragma once

#include "files/qor_zlib.h"
#include "net/qor_http_client.h"
#include "qor_test_incidents.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace qor::test
{
// The note texts of the client's errors, then its request's, in order.
inline std::vector<std::string> error_notes(const network::http::client& c)
{
    error_stack errors;
    c.append_error(errors);
    std::vector<std::string> out;
    for (const auto& e : errors.entries)
        out.push_back(qor_test::std_text(e.text));
    return out;
}

// gzip (format 1) or zlib (0) of the text; `raw` strips the zlib wrapper down to the bare deflate stream.
inline std::string deflated(const std::string& text, int32_t format, bool raw = false)
{
    zlib::deflater d(zlib::deflate_parameters{format, 6});
    std::string out(text.size() + 1024, '\0');
    array_ref<unsigned char> o(reinterpret_cast<unsigned char*>(out.data()), int32_t(out.size()));
    array_const_ref<unsigned char> in(reinterpret_cast<const unsigned char*>(text.data()), int32_t(text.size()));
    d.write(o, in);
    while (d.finish(o) == zlib::deflater::finishing) {
    }
    out.resize(out.size() - size_t(o.size()));
    return raw ? out.substr(2, out.size() - 6) : out;
}

// gzip of that many zero bytes, made a block at a time: a small body that inflates far beyond its size.
inline std::string gzip_of_zeros(int64_t count)
{
    zlib::deflater d(zlib::deflate_parameters{1, 9});
    const std::string zeros(size_t(1) << 20, '\0');
    std::string out;
    std::string room(size_t(1) << 16, '\0');
    const auto drain = [&](array_ref<unsigned char>& o) {
        out.append(room.data(), room.size() - size_t(o.size()));
        o = array_ref<unsigned char>(reinterpret_cast<unsigned char*>(room.data()), int32_t(room.size()));
    };
    array_ref<unsigned char> o(reinterpret_cast<unsigned char*>(room.data()), int32_t(room.size()));
    for (int64_t left = count; left > 0;) {
        const int32_t n = int32_t(std::min<int64_t>(left, int64_t(zeros.size())));
        array_const_ref<unsigned char> in(reinterpret_cast<const unsigned char*>(zeros.data()), n);
        while (!in.empty()) {
            d.write(o, in);
            drain(o);
        }
        left -= n;
    }
    while (d.finish(o) == zlib::deflater::finishing)
        drain(o);
    drain(o);
    return out;
}
} // namespace qor::test

// Fuzzes the readers of the TLS handshake message bodies: the first byte picks the message and the version or
// transport kind it is read with. What reads must write and read back equal; a failed read leaves the record
// and the range as they were.
#include "tls/qor_protocol_tls.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace
{
namespace tls = qor::protocol::tls;
using bytes_view = qor::array_const_ref<unsigned char>;

// Aborting turns a broken rule into a crash that the fuzzer reports with its input; the text on
// stderr tells which rule it was.
void check(bool condition, const char* what)
{
    if (condition)
        return;
    std::fprintf(stderr, "failed: %s\n", what);
    std::abort();
}

// Raw extensions of the empty-entry type are kept on reading and never written.
bool writes_everything(const tls::hello_extensions& e)
{
    for (const tls::raw_extension& raw : e.raw)
        if (raw.type == uint16_t(tls::extension_type::none))
            return false;
    return true;
}

bool writes_everything(const tls::client_hello& h)
{
    return writes_everything(h.extensions);
}

bool writes_everything(const tls::server_hello& h)
{
    return writes_everything(h.extensions);
}

// Fallback for records without hello extensions. Overload resolution prefers the non-template
// functions above for the types they name, so a new record type that can drop data on writing
// needs its own overload, or round_trip will compare it in full.
template <typename R>
bool writes_everything(const R&)
{
    return true;
}

// `make` gives a fresh record of the kind or version to read with.
template <typename Make, typename Read>
void round_trip(Make make, bytes_view input, Read read)
{
    using R = decltype(make());
    // A second record from the same factory, so that the failure check below also notices a field
    // filled in before the read gave up.
    const R blank = make();
    R record = make();
    // The reader advances this copy, while input keeps the original range to compare with.
    bytes_view in = input;
    if (!read(record, in)) {
        check(record == blank, "a failed read changed the record");
        check(in.data() == input.data() && in.size() == input.size(), "a failed read consumed bytes");
        return;
    }
    check(in.size() <= input.size(), "consumed more than the input");
    // The failure and size checks have already run; only the comparison is skipped, as an entry
    // left out on writing would make it fail.
    if (!writes_everything(record))
        return;
    qor::array<unsigned char> written;
    record.write(written);
    // It comes from make too, so that it is read with the same kind or version as the first
    // record.
    R again = make();
    bytes_view back(written.data(), written.size());
    check(read(again, back), "what was written does not read");
    check(again == record, "what was written reads differently");
}

template <typename Make>
void round_trip(Make make, bytes_view input)
{
    round_trip(make, input, [](auto& r, bytes_view& in) { return r.read(in); });
}

// Returns a factory that sets the kind before anything is read. The lambda captures by value
// because it outlives this call.
template <typename R>
auto with_kind(tls::transport_kind kind)
{
    return [kind] {
        R r;
        r.kind = kind;
        return r;
    };
}

template <typename R>
auto with_version(tls::protocol_version version)
{
    return [version] {
        R r;
        r.version = version;
        return r;
    };
}

template <typename R>
R fresh()
{
    return R();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Without a first byte there is no selector, and size - 1 would wrap around. A single byte is
    // fine and gives an empty body.
    if (size == 0)
        return 0;
    const bytes_view input(data + 1, int32_t(size - 1));
    // Stands in for the default reader, so that signatures also go through read_whole.
    const auto read_whole = [](tls::signature& s, bytes_view& in) { return s.read_whole(in); };
    // The remainder is 0 to 13, and 13 goes to default: a first byte of 30 gives 2, a TLS server
    // hello, and 27 gives 13.
    switch (data[0] % 14) {
    case 0:
        round_trip(with_kind<tls::client_hello>(tls::transport_kind::tls), input);
        break;
    case 1:
        round_trip(with_kind<tls::client_hello>(tls::transport_kind::dtls), input);
        break;
    case 2:
        round_trip(with_kind<tls::server_hello>(tls::transport_kind::tls), input);
        break;
    case 3:
        round_trip(with_kind<tls::server_hello>(tls::transport_kind::dtls), input);
        break;
    case 4:
        round_trip(fresh<tls::hello_verify_request>, input);
        break;
    case 5:
        round_trip(with_version<tls::certificate_request>(tls::tls_1_1), input);
        break;
    case 6:
        round_trip(with_version<tls::certificate_request>(tls::tls_1_2), input);
        break;
    case 7:
        round_trip(fresh<tls::server_dh_params>, input);
        break;
    case 8:
        round_trip(fresh<tls::server_ecdh_params>, input);
        break;
    case 9:
        round_trip(fresh<tls::ec_parameters>, input);
        break;
    case 10:
        // Both versions get the same bytes, each with records of its own.
        round_trip(with_version<tls::signature>(tls::tls_1_1), input);
        round_trip(with_version<tls::signature>(tls::tls_1_2), input);
        break;
    case 11:
        round_trip(with_version<tls::signature>(tls::tls_1_1), input, read_whole);
        round_trip(with_version<tls::signature>(tls::tls_1_2), input, read_whole);
        break;
    case 12:
        round_trip(fresh<tls::hello_extensions>, input);
        break;
    default: {
        // No writer: these only must not read out of bounds.
        qor::array<unsigned char> value;
        // Set back to the full input before the second reader, so that both start at the first
        // byte.
        bytes_view in = input;
        if (tls::read_optional_opaque16(value, in))
            check(in.size() <= input.size(), "opaque16 consumed more than the input");
        in = input;
        if (tls::read_optional_opaque8(value, in))
            check(in.size() <= input.size(), "opaque8 consumed more than the input");
        break;
    }
    }
    return 0;
}

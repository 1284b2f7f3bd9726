// The vocabulary of name resolution: requests, the five record types, record type numbers, transaction
// results and the DNS client's options.
#pragma once

#include "core/qor_array.h"
#include "core/qor_array_ref.h"
#include "core/qor_auto_ptr.h"
#include "core/qor_callback.h"
#include "core/qor_string.h"
#include "core/qor_time_platform.h"
#include "net/qor_net_address.h"

#include <cstdint>

namespace qor::network::dns
{
// What a caller asks for and gets back with the answer.
struct request
{
    // Compared ignoring ASCII case; a trailing dot is part of the name.
    string name;
    // The caller's own value, never interpreted.
    uint64_t context = 0;
};

// The answer to a request: the request handed back, and the records, or none when nothing was found.
template <typename Record>
using answer_callback = callback<void(auto_ptr<request>, auto_ptr<array<Record>>)>;

// Every record begins with these: the lifetime in milliseconds (negative when none was given) and the time
// the record was decoded or made up.
struct record_times
{
    int64_t time_to_live = -1;
    time::stopwatch received;
};

namespace a
{
struct record : record_times
{
    // The first octet most significant.
    uint32_t address = 0;
};
using callback = answer_callback<record>;
} // namespace a

namespace aaaa
{
struct record : record_times
{
    ipv6_address address;
};
using callback = answer_callback<record>;
} // namespace aaaa

namespace mx
{
struct record : record_times
{
    uint16_t preference = 0;
    string exchange;
};
} // namespace mx

namespace srv
{
struct record : record_times
{
    uint16_t priority = 0;
    uint16_t weight = 0;
    string target;
    uint16_t port = 0;
    // Addresses of the target that came in the same response.
    array<a::record> a_records;
    array<aaaa::record> aaaa_records;
};
using callback = answer_callback<record>;
} // namespace srv

namespace naptr
{
struct record : record_times
{
    uint16_t order = 0;
    uint16_t preference = 0;
    string flags;
    // The first piece of the services text; the pieces after it, which "+" separates, follow.
    string service;
    array<string> more_services;
    string regexp;
    string replacement;
};
using callback = answer_callback<record>;
} // namespace naptr

// The standard resource-record type numbers.
using record_type = int32_t;
namespace record_types
{
inline constexpr record_type a = 1;
inline constexpr record_type ns = 2;
inline constexpr record_type cname = 5;
inline constexpr record_type soa = 6;
inline constexpr record_type mx = 15;
inline constexpr record_type aaaa = 28;
inline constexpr record_type srv = 33;
inline constexpr record_type naptr = 35;
inline constexpr record_type opt = 41;
} // namespace record_types
// "A", "AAAA", "SRV" and the other names of log entries; "!!!" for a number without one.
array_const_ref<char> type_name(record_type type) noexcept;

// The outcome of one transaction.
enum class result : int32_t
{
    success = 0,
    invalid_name = 1,
    logic_error = 2,
    invalid_answer = 3,
    timeout = 4,
};
// "Success", "Invalid Name", "Logic Error", "Invalid Answer", "Timeout"; "!!!" for other values.
array_const_ref<char> result_name(result value) noexcept;

// The resolver of the communicator, as far as its options go.
class client
{
public:
    struct options
    {
        // Asked in list order; usable only with a numeric address, whose port is the server's. Empty: the
        // root servers.
        array<address> nameservers;
        // Nonzero asks every query for DNSSEC records.
        int32_t dnssec_ok = 0;
    };

    client() = default;
    client(const client&) = delete;
    client& operator=(const client&) = delete;

    // Copies the options, then drops the unusable name servers.
    void set_options(const options& replacement);
    // Drops every name server without a numeric address, listing them in one Error entry.
    void ensure_valid_options();
    const options& get_options() const noexcept { return m_options; }

private:
    options m_options;
};
} // namespace qor::network::dns

// Incidents, the structured log: entries, levels and domains, the one-statement builder, filters and consumers.
#pragma once

#include "core/qor_array_ref.h"
#include "core/qor_auto_ptr.h"
#include "core/qor_callback.h"
#include "core/qor_format.h"
#include "core/qor_location.h"
#include "core/qor_message.h"
#include "core/qor_shared_ptr.h"
#include "core/qor_small_string_map.h"
#include "core/qor_stable_string.h"
#include "core/qor_string.h"

#include <cstddef>
#include <cstdint>

namespace qor::incident
{
// Any other value is a level too; its name is "???".
enum class level : int32_t
{
    request_only = 0, // channel traces that only consumers asking for them receive; never logged
    debug = 1,
    info = 2,
    warning = 3,
    error = 4,
    bug = 5, // broken invariants found at run time
};

array_const_ref<char> level_name(level value) noexcept;

// One static instance per domain; domains compare by address.
class domain
{
public:
    domain() noexcept = default;
    domain(const domain&) = delete;
    domain& operator=(const domain&) = delete;
    virtual ~domain() = default;
    virtual array_const_ref<char> name() const noexcept = 0;
    // Appends the text of one code value of this domain.
    virtual void describe(string& out, int32_t code_value) const = 0;
};

namespace general
{
// "GENERAL": 0 "Message", 1 "Busy Code", anything else "???".
class _domain final : public incident::domain
{
public:
    array_const_ref<char> name() const noexcept override;
    void describe(string& out, int32_t code_value) const override;
};

const incident::domain& domain() noexcept;
} // namespace general

// {0, general domain} by default: the plain message code that nearly every statement uses.
struct code
{
    int32_t value = 0;
    const incident::domain* domain = &general::domain();

    bool is_plain_message() const noexcept { return value == 0 && domain == &general::domain(); }
    friend bool operator==(const code& a, const code& b) noexcept { return a.value == b.value && a.domain == b.domain; }
};

// Made by a builder and not changed after commit; consumers share it.
struct entry
{
    // The statement's file name, ":" and line.
    string origin;
    string correlation_id;
    // Unix microseconds.
    int64_t time = 0;
    incident::level level = incident::level::info;
    incident::code code;
    // By convention the reporting function's qualified name, "\n", then the description.
    string message;
    small_string_map<> attributes;
    // A bulky payload: a protocol message, a request with its body, an exception's description.
    string details;

    // Appends the entry as the block of lines that logs write; `no_time` leaves the time line empty.
    void format(string& out, bool no_time) const;
};

// What filters decide on, before any entry exists.
struct filter_input
{
    array_const_ref<char> origin;
    array_const_ref<char> correlation_id;
    incident::level level = incident::level::info;
    incident::code code;
};

// Results are combined with bitwise or.
using filter_result = int32_t;
inline constexpr filter_result not_wanted = 0;
// Made and handed to the log hook, not queued.
inline constexpr filter_result wanted_for_log = 1;
// Made, logged and queued for the consumers.
inline constexpr filter_result wanted_queued = 2;

// Filters run on committing threads under the incident lock: quick, thread-safe, and never logging.
using filter_function = callback<filter_result(const filter_input&)>;
using filter = shared_ptr<const filter_function>;
filter make_filter(filter_function function);

// Every committed entry, at once on the committing thread; defined by the engine's logging unit, and
// until then by the library's stand-in, which feeds the standard-error log.
void log_hook(const entry& committed);

namespace hidden
{
class queue;
class dispatcher;

// The builder of one statement. Filling operations may only be called while `entry` is not null;
// the destructor commits.
class log
{
public:
    log(incident::level level, qor::location where, array_const_ref<char> correlation_id, incident::code code) noexcept;
    log(const log&) = delete;
    log& operator=(const log&) = delete;
    ~log();

    // Appends the text unchanged.
    log& message(array_const_ref<char> text);
    log& details(array_const_ref<char> text);

    // Sets the attribute to the text that the "%{}" formatter makes of the value, replacing an earlier
    // value of the key in its first position. Any argument kind of the formatter serves: texts of
    // either width (wide ones stored as UTF-8), integers, floating-point values, bytes, times, trees.
    template <format::hidden::narrow_argument T>
    log& attribute(array_const_ref<char> key, const T& value)
    {
        return attribute_formatted(key, "%{}", value);
    }
    log& attribute(array_const_ref<char> key, const stable_string& text);
    // A literal is a pattern without placeholders: "%%{" in it stands for "%{".
    template <size_t N>
    log& attribute(array_const_ref<char> key, const char (&literal)[N])
    {
        return attribute_formatted(key, array_const_ref<char>(literal));
    }
    // The attribute's text is the pattern filled from the values.
    template <typename... Args>
    log& attribute_formatted(array_const_ref<char> key, array_const_ref<char> pattern, const Args&... values)
    {
        scratch.clear();
        format_append(scratch, pattern, values...);
        set(key, stable_string::intern(scratch));
        return *this;
    }

    // Drops the entry without committing it; the statement's later filling calls see no entry.
    void dismiss() noexcept;

    // The gate: the current queue with one reference taken when some filter wants the entry, else null.
    static incident::hidden::queue* retain_if_exists(int32_t& filter_bits, const filter_input& input) noexcept;

    auto_ptr<incident::entry> entry;
    int32_t filter_bits = 0;
    incident::hidden::queue* queue = nullptr;
    string scratch;

private:
    void set(array_const_ref<char> key, stable_string&& value);
};

// A thread's incident depth: above 0 while it commits or delivers, when its new entries are dropped.
int32_t depth() noexcept;
} // namespace hidden

// The builders, one per level. The correlation id may be empty.
inline hidden::log log_at_level(level value, qor::location where, array_const_ref<char> correlation_id = {},
                                code c = {}) noexcept
{
    return hidden::log(value, where, correlation_id, c);
}
inline hidden::log log_request_only(qor::location where, array_const_ref<char> correlation_id = {},
                                    code c = {}) noexcept
{
    return hidden::log(level::request_only, where, correlation_id, c);
}
inline hidden::log log_debug(qor::location where, array_const_ref<char> correlation_id = {}, code c = {}) noexcept
{
    return hidden::log(level::debug, where, correlation_id, c);
}
inline hidden::log log_info(qor::location where, array_const_ref<char> correlation_id = {}, code c = {}) noexcept
{
    return hidden::log(level::info, where, correlation_id, c);
}
inline hidden::log log_warning(qor::location where, array_const_ref<char> correlation_id = {}, code c = {}) noexcept
{
    return hidden::log(level::warning, where, correlation_id, c);
}
inline hidden::log log_error(qor::location where, array_const_ref<char> correlation_id = {}, code c = {}) noexcept
{
    return hidden::log(level::error, where, correlation_id, c);
}
inline hidden::log log_bug(qor::location where, array_const_ref<char> correlation_id = {}, code c = {}) noexcept
{
    return hidden::log(level::bug, where, correlation_id, c);
}

// Receives the entries its filter wants, on the platform loop's thread. Constructed, re-filtered and
// destroyed on that thread; the first consumer creates the loop when there is none.
class consumer
{
public:
    // Raises "Empty incident filter" for an empty filter.
    explicit consumer(filter wanted);
    consumer(const consumer&) = delete;
    consumer& operator=(const consumer&) = delete;
    // Entries not yet delivered are discarded with the last consumer.
    virtual ~consumer();

    // The consumer may keep the reference.
    virtual void consume(const shared_ptr<const entry>& wanted) = 0;
    // Posts the `flushed` notification when one is stored; consumers that hold entries back post it
    // once they have handed everything on.
    virtual void flush();

    // Keeps the previous filter when registering again fails.
    void set_filter(filter wanted);
    const filter& current_filter() const noexcept { return m_filter; }

    message::notifier flushed;

private:
    friend class hidden::dispatcher;

    hidden::dispatcher* m_hub;
    filter m_filter;
};
} // namespace qor::incident

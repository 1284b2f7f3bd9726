// The developer's log: incident text on standard error, from a minimum level on, off unless asked for.
#pragma once

#include "core/qor_array_ref.h"
#include "core/qor_auto_ptr.h"
#include "core/qor_incident.h"

namespace qor::incident
{
// A consumer whose filter opens the way to the log hook for the entries from its level on; the
// library's stand-in log hook then writes them to standard error at once, on the committing thread.
// At most one exists at a time; like every consumer it lives on the loop's thread.
class standard_error_log final : public consumer
{
public:
    explicit standard_error_log(level minimum);
    ~standard_error_log() override;

    // Entries reach it through the log hook only.
    void consume(const shared_ptr<const entry>&) override {}

    // The level that the environment variable asks for: "debug", "info", "warning", "error" or "bug"
    // (any case) or the level's digit 1 to 5; none (0) for an unset or empty variable, "0" or "off".
    // Any other text asks for "debug", so that a mistyped name still shows the log.
    static int32_t minimum_from_environment(const char* variable);
    // The log that the variable asks for, or none.
    static auto_ptr<standard_error_log> from_environment(const char* variable);

    // Writes the entry when a log exists and wants its level; one write per entry, so that entries
    // from several threads do not interleave.
    static void write(const entry& committed) noexcept;
    // The same for a minimum level given by the caller, 0 writing nothing.
    static void write_from(const entry& committed, int32_t minimum) noexcept;
};
} // namespace qor::incident

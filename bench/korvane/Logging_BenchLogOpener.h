// The benchmarks' way to time code with its logging: a consumer that opens the log to every entry.
#pragma once

#include "core/qor_incident.h"

namespace Logging::bench
{
// Lets every entry through to the log hook, as when the log is collected. Made and destroyed on the loop's thread.
class LogOpener final : public qor::incident::consumer
{
public:
    LogOpener()
        : consumer(qor::incident::make_filter(
              [](const qor::incident::filter_input&) { return qor::incident::wanted_for_log; }))
    {
    }
    void consume(const qor::shared_ptr<const qor::incident::entry>&) override {}
};
} // namespace Logging::bench

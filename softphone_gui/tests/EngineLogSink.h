// The engine's log lines as the application's tests read them.
#pragma once

#include "Logging/Logging_Facility.h"

#include <string>
#include <vector>

namespace softphone_test
{
// Keeps every line the engine's log is given. Main thread; the SDK's log holds it as its custom sink.
class EngineLogSink final : public Logging::Sink
{
public:
    void log(qor::array_const_ref<char> text) override { texts.emplace_back(text.data(), size_t(text.size())); }

    // The lines from the text on, without their trailing line ends.
    std::vector<std::string> logged(const std::string& start) const
    {
        std::vector<std::string> out;
        for (const std::string& entry : texts)
            if (const size_t at = entry.find(start); at != std::string::npos)
                out.push_back(entry.substr(at, entry.find_last_not_of('\n') + 1 - at));
        return out;
    }

    std::vector<std::string> texts;
};
} // namespace softphone_test

// The outcomes a web callback or call-through completion heard, as "ok <text>" or "failed <text>", and what the
// engine logged meanwhile.
#pragma once

#include "core/qor_callback.h"
#include "core/qor_string.h"
#include "qor_test_incidents.h"

#include <memory>
#include <string>
#include <vector>

namespace Softphone::WebService::test
{
// A completion that records its calls and tells, through its token, whether it was released.
struct Outcomes
{
    qor::callback<void(bool ok, const qor::string& text)> completion()
    {
        return [this, held = token](bool ok, const qor::string& words) {
            heard.push_back(std::string(ok ? "ok " : "failed ") + std::string(words.data(), size_t(words.size())));
        };
    }
    bool released() const { return token.use_count() == 1; }

    std::shared_ptr<int> token = std::make_shared<int>(0);
    std::vector<std::string> heard;
};

// The messages the recorder saw, one after the other.
inline std::string loggedText(const qor_test::incident_recorder& incidents)
{
    std::string log;
    for (const qor_test::logged_entry& entry : incidents.entries())
        log += entry.message;
    return log;
}
} // namespace Softphone::WebService::test

// Captures what the library logs while a test runs; the capture may be waited for from other threads.
#pragma once

#include "qor_test_incidents.h"

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace qor::test
{
struct captured_report
{
    qor::incident::level level = qor::incident::level::info;
    std::string text;
    std::vector<std::pair<std::string, std::string>> attributes;

    std::string attribute(const std::string& name) const
    {
        for (const auto& a : attributes)
            if (a.first == name)
                return a.second;
        return "<none>";
    }
};

// One capture at a time per process; made and destroyed on the loop's thread.
class report_capture
{
public:
    std::vector<captured_report> reports() const
    {
        std::vector<captured_report> out;
        for (const qor_test::logged_entry& e : m_recorder.entries())
            out.push_back({e.level, e.message, e.attributes});
        return out;
    }
    // The first report whose text ends with `suffix`, waiting up to the patience for it.
    bool wait_for(const std::string& suffix, captured_report& out,
                  std::chrono::milliseconds patience = std::chrono::seconds(10)) const
    {
        return wait_until(
            [&](const std::vector<captured_report>& so_far) {
                for (const captured_report& r : so_far) {
                    if (ends_with(r, suffix)) {
                        out = r;
                        return true;
                    }
                }
                return false;
            },
            patience);
    }
    // Waits up to the patience until the reports so far pass the test.
    bool wait_until(const std::function<bool(const std::vector<captured_report>&)>& done,
                    std::chrono::milliseconds patience = std::chrono::seconds(10)) const
    {
        const auto until = std::chrono::steady_clock::now() + patience;
        for (;;) {
            if (done(reports()))
                return true;
            if (std::chrono::steady_clock::now() >= until)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    static bool ends_with(const captured_report& r, const std::string& suffix)
    {
        return r.text.size() >= suffix.size() &&
               r.text.compare(r.text.size() - suffix.size(), suffix.size(), suffix) == 0;
    }

private:
    qor_test::incident_recorder m_recorder;
};
} // namespace qor::test

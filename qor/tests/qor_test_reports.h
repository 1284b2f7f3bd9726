// Captures what the library reports while a test runs; the capture may be waited for from other threads.
#pragma once

#include "qor_report.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace qor::test
{
struct captured_report
{
    qor::hidden::report_level level;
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

// One capture at a time per process: it installs itself as the sink for its lifetime.
class report_capture
{
public:
    report_capture()
    {
        {
            std::lock_guard<std::mutex> hold(state().lock);
            state().reports.clear();
        }
        m_previous = qor::hidden::set_report_sink(&sink);
    }
    report_capture(const report_capture&) = delete;
    report_capture& operator=(const report_capture&) = delete;
    ~report_capture() { qor::hidden::set_report_sink(m_previous); }

    std::vector<captured_report> reports() const
    {
        std::lock_guard<std::mutex> hold(state().lock);
        return state().reports;
    }
    // The first report whose text ends with `suffix`, waiting up to the patience for it.
    bool wait_for(const std::string& suffix, captured_report& out,
                  std::chrono::milliseconds patience = std::chrono::seconds(10)) const
    {
        std::unique_lock<std::mutex> hold(state().lock);
        return state().changed.wait_for(hold, patience, [&] {
            for (const captured_report& r : state().reports) {
                if (r.text.size() >= suffix.size() && r.text.compare(r.text.size() - suffix.size(), suffix.size(), suffix) == 0) {
                    out = r;
                    return true;
                }
            }
            return false;
        });
    }

private:
    struct shared_state
    {
        std::mutex lock;
        std::condition_variable changed;
        std::vector<captured_report> reports;
    };
    static shared_state& state()
    {
        static shared_state the_state;
        return the_state;
    }
    static void sink(qor::hidden::report_level level, qor::location, array_const_ref<char> text,
                     array_const_ref<qor::hidden::report_attribute> attributes) noexcept
    {
        try {
            captured_report r{level, std::string(text.data(), size_t(text.size())), {}};
            for (const qor::hidden::report_attribute& a : attributes)
                r.attributes.emplace_back(std::string(a.name.data(), size_t(a.name.size())),
                                          std::string(a.value.data(), size_t(a.value.size())));
            std::lock_guard<std::mutex> hold(state().lock);
            state().reports.push_back(std::move(r));
            state().changed.notify_all();
        } catch (...) {
        }
    }

    qor::hidden::report_sink m_previous;
};
} // namespace qor::test

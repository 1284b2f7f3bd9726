/*
 * Collects copies of committed log entries for tests to query. Constructing a recorder creates a
 * consumer with the wanted filter, empties the shared list and turns recording on; `record` then
 * appends to the list until the destructor turns recording off. List and flag are global to the
 * program, so a second live recorder would clear and share the first one's entries.
 */
#include "qor_test_incidents.h"

#include "core/qor_incident_standard_error.h"

#include <algorithm>
#include <atomic>
#include <utility>

namespace qor_test
{
namespace
{
std::mutex recorded_lock;
std::vector<logged_entry> recorded;
std::atomic<bool> recording{false};

logged_entry copy_of(const qor::incident::entry& e)
{
    // The initialisers follow the member order of `logged_entry`; the empty braces hold the place
    // of the attributes, added below.
    logged_entry copy{e.level,      std_text(e.origin),         std_text(e.message),
                      {},           std_text(e.correlation_id), std_text(e.code.domain->name()),
                      e.code.value, std_text(e.details)};
    for (const qor::small_string_map_entry& a : e.attributes)
        copy.attributes.emplace_back(std_text(a.key), std_text(a.value));
    return copy;
}
} // namespace

std::string std_text(qor::array_const_ref<char> text)
{
    return std::string(text.data(), size_t(text.size()));
}

std::string logged_entry::attribute(const std::string& key) const
{
    for (const auto& a : attributes)
        if (a.first == key)
            return a.second;
    return "<none>";
}

class incident_recorder::opener final : public qor::incident::consumer
{
public:
    explicit opener(qor::incident::filter wanted) : consumer(std::move(wanted)) {}
    void consume(const qor::shared_ptr<const qor::incident::entry>&) override {}
};

incident_recorder::incident_recorder()
    : incident_recorder(
          qor::incident::make_filter([](const qor::incident::filter_input&) { return qor::incident::wanted_for_log; }))
{
}

incident_recorder::incident_recorder(qor::incident::filter wanted) : m_opener(new opener(std::move(wanted)))
{
    clear();
    recording = true;
}

incident_recorder::~incident_recorder()
{
    // `m_opener` is destroyed only after this body, so entries may still arrive; with the flag
    // down, `record` drops them.
    recording = false;
    clear();
}

std::vector<logged_entry> incident_recorder::entries() const
{
    std::lock_guard<std::mutex> hold(recorded_lock);
    return recorded;
}

void incident_recorder::clear()
{
    std::lock_guard<std::mutex> hold(recorded_lock);
    recorded.clear();
}

void record(const qor::incident::entry& committed)
{
    if (!recording)
        return;
    // Copied before the lock is taken, so threads that log at once wait only for the append.
    logged_entry copy = copy_of(committed);
    std::lock_guard<std::mutex> hold(recorded_lock);
    recorded.push_back(std::move(copy));
}

int incident_recorder::count(const std::string& message) const
{
    std::lock_guard<std::mutex> hold(recorded_lock);
    return int(
        std::count_if(recorded.begin(), recorded.end(), [&](const logged_entry& e) { return e.message == message; }));
}
} // namespace qor_test

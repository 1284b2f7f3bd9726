// What the library logs, as tests see it: the entries that reach the log hook while a recorder lives.
#pragma once

#include "core/qor_incident.h"

#include <mutex>
#include <string>
#include <vector>

namespace qor_test
{
// One logged entry in standard types.
struct logged_entry
{
    qor::incident::level level = qor::incident::level::info;
    std::string origin;
    std::string message;
    std::vector<std::pair<std::string, std::string>> attributes;
    std::string correlation_id;
    // The entry's code: its domain's name and value.
    std::string domain;
    int32_t code = 0;
    std::string details;

    // "<none>" when the entry has no such attribute.
    std::string attribute(const std::string& key) const;
};

// Opens the way to the log hook for every entry and keeps a copy of each one that reaches it, on any
// thread. Made and destroyed on the loop's thread (it is a consumer); one at a time.
class incident_recorder
{
public:
    incident_recorder();
    // Opens the way only for the entries the filter wants; it records every entry that some consumer had made.
    explicit incident_recorder(qor::incident::filter wanted);
    incident_recorder(const incident_recorder&) = delete;
    incident_recorder& operator=(const incident_recorder&) = delete;
    ~incident_recorder();

    std::vector<logged_entry> entries() const;
    void clear();
    // The number of entries with this message.
    int count(const std::string& message) const;

private:
    class opener;
    qor::auto_ptr<opener> m_opener;
};

std::string std_text(qor::array_const_ref<char> text);
} // namespace qor_test

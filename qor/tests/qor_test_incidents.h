// What the library logs, as tests see it: the entries that reach the log hook while a recorder lives.
#pragma once

#include "core/qor_incident.h"

#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include <unistd.h>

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

// Keeps a copy of the committed entry while a recorder records: what a test program's log hook calls. Any thread.
void record(const qor::incident::entry& committed);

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

// Points standard error at a file while it lives, as the developer's log and the hook write there; `text` ends the
// capture and gives what was written.
class captured_standard_error
{
public:
    captured_standard_error() : m_file(std::tmpfile())
    {
        std::fflush(stderr);
        m_saved = ::dup(2);
        ::dup2(::fileno(m_file), 2);
    }
    ~captured_standard_error()
    {
        restore();
        std::fclose(m_file);
    }
    std::string text()
    {
        restore();
        std::string content;
        std::rewind(m_file);
        char buffer[4096];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, m_file)) > 0)
            content.append(buffer, n);
        return content;
    }

private:
    void restore()
    {
        if (m_saved < 0)
            return;
        std::fflush(stderr);
        ::dup2(m_saved, 2);
        ::close(m_saved);
        m_saved = -1;
    }

    FILE* m_file;
    int m_saved = -1;
};
} // namespace qor_test

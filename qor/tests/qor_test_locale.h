// Puts a named locale in force for a test, compiling it with localedef when the system lacks it; sets the zone.
#pragma once

#include "core/qor_array_ref.h"
#include "qor_test_child.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace qor::test
{
// Back to the "C" locale, and to the system's locale folders, when destroyed.
class scoped_locale
{
public:
    scoped_locale() = default;
    scoped_locale(const scoped_locale&) = delete;
    scoped_locale& operator=(const scoped_locale&) = delete;

    ~scoped_locale()
    {
        std::setlocale(LC_ALL, "C");
        if (m_folder)
            unsetenv("LOCPATH");
    }

    // A name such as "de_DE.UTF-8": the locale source before the dot, the charmap after it.
    ::testing::AssertionResult activate(const std::string& name)
    {
        if (std::setlocale(LC_ALL, name.c_str()))
            return ::testing::AssertionSuccess();
        const std::string::size_type dot = name.find('.');
        if (dot == std::string::npos)
            return ::testing::AssertionFailure() << "no charmap in " << name;
        if (!m_folder)
            m_folder.emplace();
        if (!m_folder->valid())
            return ::testing::AssertionFailure() << "no temporary folder for the locale";
        const std::string folder = m_folder->root().string();
        // localedef exits with 1 for mere warnings; setlocale below is the real check.
        const int rc =
            run_program({"localedef", "-i", name.substr(0, dot), "-f", name.substr(dot + 1), folder + "/" + name});
        if (rc != 0 && rc != 1)
            return ::testing::AssertionFailure() << "localedef failed with " << rc;
        // newlocale leaks its search list while LOCPATH is set, so the library makes its own
        // C.UTF-8 locale first. The system folder stays on the path so that C.UTF-8 is still found.
        qor::hidden::fold_case(u'\u00C4');
        const std::string path = folder + ":/usr/lib/locale";
        if (setenv("LOCPATH", path.c_str(), 1) != 0)
            return ::testing::AssertionFailure() << "setenv failed";
        if (!std::setlocale(LC_ALL, name.c_str()))
            return ::testing::AssertionFailure() << "cannot load the locale built in " << folder;
        return ::testing::AssertionSuccess();
    }

private:
    std::optional<temp_folder> m_folder;
};

// Sets or unsets environment variables for the life of the object; their previous values come back afterwards.
class scoped_environment
{
public:
    scoped_environment() = default;
    scoped_environment(const scoped_environment&) = delete;
    scoped_environment& operator=(const scoped_environment&) = delete;
    ~scoped_environment()
    {
        for (auto it = m_saved.rbegin(); it != m_saved.rend(); ++it) {
            if (it->second)
                setenv(it->first.c_str(), it->second->c_str(), 1);
            else
                unsetenv(it->first.c_str());
        }
    }

    // A null value unsets the variable.
    void set(const char* name, const char* value)
    {
        const char* old = std::getenv(name);
        m_saved.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> m_saved;
};

// Sets TZ for the life of the object; the previous value comes back afterwards.
class scoped_time_zone
{
public:
    explicit scoped_time_zone(const char* zone)
    {
        if (const char* old = std::getenv("TZ")) {
            m_had_zone = true;
            m_old_zone = old;
        }
        setenv("TZ", zone, 1);
        tzset();
    }
    scoped_time_zone(const scoped_time_zone&) = delete;
    scoped_time_zone& operator=(const scoped_time_zone&) = delete;
    ~scoped_time_zone()
    {
        if (m_had_zone)
            setenv("TZ", m_old_zone.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

private:
    bool m_had_zone = false;
    std::string m_old_zone;
};
} // namespace qor::test

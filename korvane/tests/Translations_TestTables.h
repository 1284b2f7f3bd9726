// The translation tests' tables: JSON from korvane/tests/data/translations or inline, and texts as std::string.
#pragma once

#include "Translations/Translations_Translation.h"
#include "qor_test_folder.h"
#include "qor_test_repository.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <initializer_list>
#include <string>

namespace Softphone::Translations::test
{
inline std::filesystem::path dataFolder()
{
    return std::filesystem::path(qor::test::repository_root()) / "korvane/tests/data/translations";
}

// The JSON object of the text; an unreadable one fails the test.
inline qor::json::dict parsedTable(const std::string& json)
{
    qor::json::dict table;
    EXPECT_TRUE(table.parse(qor::array_const_ref<char>(json.data(), int32_t(json.size())))) << json;
    return table;
}

inline qor::json::dict tableFile(const std::string& name)
{
    return parsedTable(qor::test::read_file(dataFolder() / name));
}

inline qor::array<qor::string> localeList(std::initializer_list<const char*> tags)
{
    qor::array<qor::string> out;
    for (const char* tag : tags)
        out.push_back(qor::string(tag));
    return out;
}

inline std::string stdText(qor::array_const_ref<char> text)
{
    return std::string(text.data(), size_t(text.size()));
}

// "<none>" for no text.
inline std::string textOf(const qor::auto_ptr<qor::string>& text)
{
    return text ? stdText(*text) : "<none>";
}

inline qor::shared_ptr<IPluralProvider> emptyPlurals()
{
    return qor::shared_ptr<IPluralProvider>(new EmptyPluralProvider);
}

inline qor::shared_ptr<IPluralProvider> icuPlurals()
{
    return qor::shared_ptr<IPluralProvider>(new IcuPluralProvider);
}
} // namespace Softphone::Translations::test

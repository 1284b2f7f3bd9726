// A plain connection to a history database beside the storage's, as another program would open the file.
#pragma once

#include "EventHistory/EventHistory_SqlStorage.h"
#include "files/qor_filesystem2_path.h"

#include <sqlite3.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

namespace Softphone::EventHistory::test
{
inline qor::filesystem2::path pathOf(const std::filesystem::path& file)
{
    qor::filesystem2::path path;
    const std::string text = file.string();
    path.parse_utf8(qor::array_const_ref<char>(text.data(), int32_t(text.size())));
    return path;
}

// Reads and writes rows as texts; main thread of the test.
class Database
{
public:
    explicit Database(const std::filesystem::path& file) { sqlite3_open(file.string().c_str(), &mDb); }
    // Through the named file layer, read-write, created when missing.
    Database(const std::filesystem::path& file, const char* layer)
    {
        sqlite3_open_v2(file.string().c_str(), &mDb, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, layer);
    }
    ~Database() { sqlite3_close(mDb); }
    bool exec(const std::string& sql) { return sqlite3_exec(mDb, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK; }
    // Every row, its columns joined by "|", NULL as "NULL".
    std::vector<std::string> rows(const std::string& sql)
    {
        std::vector<std::string> out;
        sqlite3_exec(
            mDb, sql.c_str(),
            [](void* context, int count, char** values, char**) {
                std::string row;
                for (int i = 0; i < count; ++i)
                    row.append(i ? "|" : "").append(values[i] ? values[i] : "NULL");
                static_cast<std::vector<std::string>*>(context)->push_back(row);
                return 0;
            },
            &out, nullptr);
        return out;
    }
    std::string value(const std::string& sql)
    {
        const std::vector<std::string> all = rows(sql);
        return all.empty() ? "" : all[0];
    }
    // Each table, index and trigger by kind and name, each table with the set of its columns.
    std::set<std::string> layout()
    {
        std::set<std::string> out;
        for (const std::string& entry : rows("SELECT type || ' ' || name FROM sqlite_master WHERE name NOT LIKE "
                                             "'sqlite_%'")) {
            out.insert(entry);
            if (entry.rfind("table ", 0) == 0)
                for (const std::string& column : rows("SELECT name FROM pragma_table_info('" + entry.substr(6) + "')"))
                    out.insert(entry + "." + column);
        }
        return out;
    }
    // The layout without the old quick-dial tag columns, which an upgrade leaves beside their replacements, as it
    // only adds.
    std::set<std::string> upgradedLayout()
    {
        std::set<std::string> out = layout();
        out.erase("table RemoteUsers.qdTag");
        out.erase("table DraftRemoteUsers.qdTag");
        return out;
    }
    // Every row of every table.
    std::vector<std::string> dump()
    {
        std::vector<std::string> out;
        for (const std::string& table : rows("SELECT name FROM sqlite_master WHERE type='table' ORDER BY name"))
            for (const std::string& row : rows("SELECT * FROM " + table + " ORDER BY rowid"))
                out.push_back(table + ": " + row);
        return out;
    }

private:
    sqlite3* mDb = nullptr;
};

// The layout of a new database that the storage made at the path.
inline std::set<std::string> freshLayout(const std::filesystem::path& file)
{
    {
        SqlStorage storage(pathOf(file), false, true, {});
    }
    return Database(file).layout();
}
} // namespace Softphone::EventHistory::test

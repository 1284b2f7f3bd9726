// The older release's call and message databases, written by the sqlite3 program as that release left them.
#pragma once

#include "qor_test_child.h"
#include "qor_test_folder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace Softphone::EventHistory::test
{
// The ids are plain integer columns, so that a damaged row can hold any text in them.
inline const char* const legacyCallSchema =
    "CREATE TABLE CallRecords (recordId INTEGER, callee TEXT, title TEXT, callDate REAL, direction INTEGER, "
    "duration TEXT, result INTEGER, contactId TEXT);"
    "CREATE TABLE CallRecordAttributes (recordId INTEGER, key TEXT, value TEXT);";
inline const char* const legacyMessageSchema =
    "CREATE TABLE SMSHistory2 (messageId INTEGER, sentDate REAL, direction INTEGER, status INTEGER, body TEXT, "
    "recipients TEXT, accountId TEXT, unread INTEGER);"
    "CREATE TABLE SMSRecipients2 (messageId INTEGER, recipient TEXT, recipientName TEXT, recipientId TEXT, "
    "status INTEGER, externalMessageId TEXT, sentDate REAL, deliveredDate REAL, readDate REAL);";

// Runs the SQL on the file with the sqlite3 program, which makes the file when missing.
inline void writeLegacy(const std::filesystem::path& file, const std::string& sql)
{
    qor::test::temp_folder logs;
    const qor::test::child_result made = qor::test::run_child({"sqlite3", file.string(), sql}, logs);
    ASSERT_EQ(made.exit_code, 0) << made.errors;
}
} // namespace Softphone::EventHistory::test

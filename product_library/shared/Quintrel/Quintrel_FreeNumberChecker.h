// The operator Quintrel's list of free "050" number prefixes: downloaded at most once a day, cached in a file, and
// offered to the engine as its smart contacts.
#pragma once

#include "Contacts/Contacts_SmartContactsInterface.h"
#include "core/qor_array.h"
#include "core/qor_array_ref.h"
#include "core/qor_auto_ptr.h"
#include "core/qor_callback.h"
#include "core/qor_message.h"
#include "core/qor_string.h"
#include "files/qor_filesystem2_path.h"
#include "net/qor_http_client.h"
#include "text/qor_json.h"
#include "text/qor_xml_tree.h"

namespace Softphone
{
class Engine;
}

namespace Softphone::Quintrel
{
// Keeps the free prefixes, in the order of the operator's list, and tells whether a number is free of charge; marks
// free numbers for the engine's call and contact lists. Starts with the cached list (none: nothing is free) and
// downloads the list again when asked, at most once per 86400 seconds and one download at a time. Main thread; the
// product context owns it and shares it with its country-code detector. The engine outlives it.
class FreeNumberChecker final : public Contacts::SmartContactsInterface
{
public:
    // The current time in seconds since 2001 (absolute time); empty: the system clock.
    using Clock = qor::callback<double()>;

    // The path of the operator's service, under the build's (or a test's) service address.
    static constexpr char servicePath[] = "/tqmz/api/quintrel/freecallnumbers/";
    static constexpr char16_t cacheFileName[] = u"quintrelFreeNumbers.txt";
    static constexpr int32_t downloadInterval = 86400;

    explicit FreeNumberChecker(Softphone::Engine& engine, Clock now = {});
    ~FreeNumberChecker() override;

    // A free number's entry, "uri" and "curi" both the number; valid until the next call.
    const qor::json::dict* findSmartContact(const qor::dialable_address& address) const override;
    // The address itself when it is a free number; the empty address otherwise.
    qor::dialable_address numberForAddress(const qor::dialable_address& address) const override;
    bool isPermitted() const override { return true; }
    // Always empty: the list names no contacts.
    const Contacts::MatchedContacts& matchedContacts() const override;
    void refreshSmartContacts() override { refresh(); }

    // Starts the download unless one runs or the last success is less than a day old; false when nothing started.
    bool refresh();
    // A text of "050" followed by one of the free prefixes (so not "050" alone).
    bool isFree(qor::array_const_ref<char> number) const;
    const qor::array<qor::string>& freePrefixes() const noexcept { return mFreePrefixes; }
    bool isDownloading() const noexcept { return static_cast<bool>(mClient); }

    // The service's address: the build's host, or the test's while one is installed.
    static qor::string serviceUrl();
    // The pieces of a list body cut at ",", empty ones dropped; false when a piece holds a non-digit or no piece is
    // left.
    static bool parseList(qor::array_const_ref<char> body, qor::array<qor::string>& out);

private:
    void onResponse(qor::network::http::client& client);
    // The cache file's list; empty when the file is missing, unreadable or not a list.
    void loadCache();
    double now() const;
    // The settings element of the last successful response, made when missing.
    qor::xml::tree* stampElement();

    Softphone::Engine& mEngine;
    Clock mNow;
    qor::filesystem2::path mCacheFile;
    qor::network::communicator2& mCommunicator;
    qor::array<qor::string> mFreePrefixes;
    qor::auto_ptr<qor::network::http::client> mClient;
    // Deletes a finished client after its completion; what it still holds goes with the checker.
    qor::message::sender mRetired;
    mutable qor::json::dict mFound;
};

namespace hidden
{
// While an address is installed the service is reached there in place of the build's; null restores the build's.
// For tests; returns the address installed before.
const qor::string* install_test_service(const qor::string* address) noexcept;
} // namespace hidden
} // namespace Softphone::Quintrel

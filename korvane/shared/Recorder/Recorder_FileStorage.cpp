#include "Recorder/Recorder_FileStorage.h"

#include "EventHistory/EventHistory_Event.h"
#include "core/qor_exception.h"
#include "core/qor_format.h"
#include "core/qor_time.h"
#include "core/qor_utf8.h"
#include "files/qor_filesystem2_common.h"
#include "files/qor_filesystem2_platform.h"
#include "text/qor_dialable_address.h"

#include <algorithm>
#include <utility>

namespace Recorder
{
namespace
{
namespace fs = qor::filesystem2;

// Created new, never over another file; others may write it while it is open.
constexpr int32_t createExclusive =
    fs::file::mode::create_new | fs::file::mode::read | fs::file::mode::write | fs::file::mode::share_write;
// Names tried after the first before giving up.
constexpr int32_t maxNumberedNames = 9999;
// "." and the longest extension the recordings use.
constexpr int32_t extensionReserve = 4;

qor::string dialable(qor::array_const_ref<char> address)
{
    return qor::string(qor::dialable_address::parse(address).text());
}

void cut(qor::string& text, int32_t bytes)
{
    text.resize(qor::utf8::prefix_length(text, bytes));
}

void appendTwoDigits(qor::string& out, int32_t value)
{
    qor::time::append_padded(out, value, 2);
}
} // namespace

FileStorage::~FileStorage() = default;

FileStorage::CreatedFile FileStorage::createFile(qor::array_const_ref<char> name, qor::array_const_ref<char> extension)
{
    CreatedFile created;
    for (int32_t number = 0; number <= maxNumberedNames; ++number) {
        const qor::string suffix = number == 0 ? qor::string() : qor::formatted("-(%{})", number);
        // A numbered name is cut so that it still fits.
        const fs::fitted_name fitted = fs::fit_name(name, suffix.size(), extension);
        qor::string candidate(name.slice(0, fitted.stem));
        candidate.append(suffix);
        const fs::path file = pathFor(candidate, extension.slice(0, fitted.extension));
        if (file.empty())
            return created;
        fs::create_folders_result::value folders = fs::create_folders_result::success;
        fs::create_parent_folders(file, &folders);
        if (folders != fs::create_folders_result::success)
            return created;
        fs::file::open_result::value opened = fs::file::open_result::success;
        qor::auto_generic_handle handle = fs::file::open(file.to_native(), createExclusive, &opened);
        if (handle) {
            created.sink = qor::auto_ptr<qor::serializer>(new fs::file::serializer_(std::move(handle)));
            created.name = std::move(candidate);
            return created;
        }
        if (opened != fs::file::open_result::already_exists)
            return created;
    }
    return created;
}

bool FileStorage::removeFile(const fs::path& file)
{
    return ::Storage::removeFile(file.to_native());
}

qor::string FileStorage::sanitize(qor::array_const_ref<char> text) const
{
    qor::string out(text);
    for (int32_t i = 0; i < out.size(); ++i) {
        const char c = out[i];
        const auto byte = static_cast<unsigned char>(c);
        if (c == '/' || c == ':' || c == '*' || c == '\\' || c == ',' || byte < 0x20 || byte == 0x7F)
            out[i] = '_';
    }
    return out;
}

qor::string FileStorage::makeName(const Softphone::EventHistory::Event& event) const
{
    qor::string account = sanitize(event.attributes.text("accountName"));
    const Softphone::EventHistory::RemoteUser* user = event.firstRemoteUser();
    const qor::string address = user ? dialable(user->transportUri) : qor::string();
    qor::string party = sanitize(user && !user->displayName.empty() ? qor::string(user->displayName) : address);
    qor::string partyAddress = sanitize(address);

    qor::string time;
    qor::time::parts start;
    try {
        start = qor::time::absolute_time::to_parts(event.timestamp);
    } catch (const qor::exception&) {
        // A start time outside the calendar keeps the zero parts.
    }
    appendTwoDigits(time, start.year % 100);
    appendTwoDigits(time, start.month);
    appendTwoDigits(time, start.day);
    time.push_back('_');
    appendTwoDigits(time, start.hour);
    appendTwoDigits(time, start.minute);
    appendTwoDigits(time, start.second);

    // The party's two texts give way first, the longer one each time, then the account's name.
    const int32_t limit = maxFileNameBytes - extensionReserve;
    const int32_t fixed = int32_t(sizeof("rec____@") - 1) + time.size();
    auto excess = [&] { return fixed + account.size() + party.size() + partyAddress.size() - limit; };
    while (excess() > 0) {
        const bool partyLonger = party.size() >= partyAddress.size();
        qor::string& longer = partyLonger ? party : partyAddress;
        if (longer.empty()) {
            cut(account, account.size() - excess());
            break;
        }
        // Down to the other's length at most, so that both shrink alike; by one character at least.
        const int32_t target = std::max((partyLonger ? partyAddress : party).size(), longer.size() - excess());
        cut(longer, std::min(target, longer.size() - 1));
    }
    return qor::formatted("rec_%{}_%{}_%{}@%{}", account, party, partyAddress, time);
}
} // namespace Recorder

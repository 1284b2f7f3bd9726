#include "Softphone/Softphone_Platform.h"

#include "Logging/Logging_Facility.h"
#include "Softphone/Softphone_Folders.h"
#include "Softphone/Softphone_LocaleName.h"
#include "Softphone/Softphone_Region.h"
#include "core/qor_format.h"
#include "crypto/qor_uuid.h"
#include "files/qor_filesystem2_common.h"
#include "files/qor_filesystem2_platform.h"
#include "text/qor_json.h"

#include <cerrno>
#include <mutex>
#include <utility>

#include <sys/utsname.h>
#include <unistd.h>

namespace Softphone::Platform
{
namespace
{
// A text of the process that any thread reads and the main thread replaces.
struct Identity
{
    qor::string get()
    {
        std::lock_guard<std::mutex> hold(lock);
        return text;
    }
    void set(qor::array_const_ref<char> value)
    {
        std::lock_guard<std::mutex> hold(lock);
        text.assign(value);
    }

    std::mutex lock;
    qor::string text;
};

Identity& identity()
{
    static Identity machine;
    static std::once_flag read;
    std::call_once(read, [] {
        const qor::string candidates[] = {qor::string("/etc/machine-id"), qor::string("/var/lib/dbus/machine-id")};
        machine.text = readMachineIdentity(candidates);
    });
    return machine;
}

Identity& application()
{
    static Identity build;
    return build;
}

bool isHexDigit(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Writes the identifier whole to a file of this process, then links it under the name, which fails when any file
// stands there by then: a name that exists is never replaced, and none is ever seen half written.
enum class Made
{
    made,
    exists,
    failed,
};

Made makeInstallationFile(const qor::string& file, bool replaceEmpty, const qor::string& identifier)
{
    namespace fs = qor::filesystem2;
    qor::json::dict object;
    object.set("installationId", qor::json::value(identifier));
    const qor::string text = qor::json::writer(object, "").text();
    const qor::string temporary = qor::formatted("%{}.%{}.temp", file, int64_t(getpid()));
    fs::remove_file_result::value removed = fs::remove_file_result::success;
    fs::remove_file(temporary, &removed);
    fs::file::open_result::value opened = fs::file::open_result::success;
    qor::auto_generic_handle handle =
        fs::file::open(temporary, fs::file::mode::create_new | fs::file::mode::write, &opened);
    if (!handle)
        return Made::failed;
    bool written = false;
    try {
        fs::file::write(handle.get(), text.data(), text.size());
        fs::file::flush(handle.get());
        written = true;
    } catch (...) {
        // A full disk: nothing is linked.
    }
    const bool closed = fs::file::close(handle) == 0;
    Made result = Made::failed;
    if (written && closed) {
        if (replaceEmpty)
            fs::remove_file(file, &removed);
        if (::link(temporary.c_str(), file.c_str()) == 0)
            result = Made::made;
        else if (errno == EEXIST)
            result = Made::exists;
    }
    fs::remove_file(temporary, &removed);
    return result;
}
} // namespace

qor::string readMachineIdentity(qor::array_const_ref<qor::string> candidates)
{
    for (const qor::string& path : candidates) {
        qor::string text;
        if (!qor::file::read_all(path, text))
            continue;
        const int32_t end = text.find('\n');
        qor::string digits;
        for (char c : qor::array_const_ref<char>(text.data(), end == qor::npos ? text.size() : end).trim())
            if (c != '-')
                digits.push_back(c);
        bool hex = digits.size() == 32;
        for (char c : digits)
            hex = hex && isHexDigit(c);
        if (hex)
            return digits;
    }
    return qor::string(SOFTPHONE_FALLBACK_MACHINE_IDENTITY);
}

qor::string uniqueId()
{
    return identity().get();
}

void setImpersonation(qor::array_const_ref<char> text)
{
    identity().set(text);
}

qor::string applicationId()
{
    return application().get();
}

void setApplicationId(qor::array_const_ref<char> text)
{
    application().set(text);
}

qor::string installationId(qor::array_const_ref<char> applicationId)
{
    static std::mutex lock;
    static bool kept = false;
    static qor::string stored;
    std::lock_guard<std::mutex> hold(lock);
    if (kept)
        return stored;
    namespace fs = qor::filesystem2;
    const fs::path data = Folders::data(applicationId);
    if (data.empty() || fs::get_entry_type(data.to_native()) != fs::entry_type::folder) {
        Logging::log("Context::getInstallationId data folder could not be created\n");
        return {};
    }
    const qor::string file = (data / u"installationID.json").to_native();
    const fs::entry_type type = fs::get_entry_type(file);
    // An empty file is what a crash between creating and writing left behind: it counts as absent.
    const bool empty = type == fs::entry_type::file && fs::file::size_of(file).size == 0;
    if (type == fs::entry_type::not_found || empty) {
        qor::string identifier;
        qor::uuid::append_text(qor::uuid::generate(), identifier);
        const Made made = makeInstallationFile(file, empty, identifier);
        if (made == Made::failed) {
            Logging::log("Context::getInstallationId installationId file could not be created\n");
            return {};
        }
        if (made == Made::made) {
            stored = std::move(identifier);
            kept = true;
            return stored;
        }
    }
    qor::string text;
    qor::string identifier;
    if (qor::file::read_all(file, text)) {
        qor::json::dict object;
        if (!object.parse(text)) {
            Logging::log("Context::getInstallationId installationId file could not be parsed\n");
            return {};
        }
        identifier = object.get("installationId").get_string();
    }
    stored = std::move(identifier);
    kept = true;
    return stored;
}

qor::string platformName()
{
    return qor::string("Linux");
}

qor::string deviceType()
{
    return qor::string("PC");
}

qor::string cpuArchitecture()
{
#if defined(__x86_64__)
    return qor::string("x64");
#elif defined(__aarch64__)
    return qor::string("arm64");
#else
    return qor::string("x86");
#endif
}

qor::string platformVersion()
{
    static const qor::string version = [] {
        struct utsname names;
        return uname(&names) == 0 ? qor::string(names.release) : qor::string();
    }();
    return version;
}

qor::string buildDate()
{
    return qor::string(__DATE__);
}

qor::string localeName()
{
    return LocaleName();
}

qor::string regionCode()
{
    return systemRegionCode();
}

qor::string regionCallingCode()
{
    return defaultCountryCallingCode();
}

namespace
{
// The application's choice, of the main thread.
qor::array<qor::string>& preferredLocaleList()
{
    static qor::array<qor::string> list;
    return list;
}
} // namespace

qor::array<qor::string> preferredLocales()
{
    return preferredLocaleList();
}

void setPreferredLocales(qor::array<qor::string> locales)
{
    preferredLocaleList() = std::move(locales);
}
} // namespace Softphone::Platform

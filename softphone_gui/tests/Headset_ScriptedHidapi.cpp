// The ten hidapi functions the headset code calls, over the scripted devices; the test program's own definitions
// take the place of the library's.
#include "Headset_ScriptedHidapi.h"

#include <hidapi.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <utility>

// Completes the type that hidapi.h only declares, so the name and the global scope must match.
// Devices opened with the same path share one queue of reads.
struct hid_device_
{
    std::string path;
    bool nonblocking = false;
};

namespace softphone_test
{
namespace
{
// Creates an empty queue when the path is new. The caller must hold the script's lock.
std::deque<ScriptedHidapi::Read>& readsOf(ScriptedHidapi& script, const std::string& path)
{
    return script.reads[path];
}

// The text that `hid_error` answers; kept alive until the next call sets another.
std::wstring lastError;
} // namespace

ScriptedHidapi& ScriptedHidapi::instance()
{
    static ScriptedHidapi script;
    return script;
}

// No reader may be waiting meanwhile: clearing `reads` destroys the queue that a waiting
// `hid_read_timeout` refers to.
void ScriptedHidapi::reset()
{
    std::lock_guard<std::mutex> guard(lock);
    initResult = 0;
    writeResult = 0;
    errorText.clear();
    interfaces.clear();
    reads.clear();
    calls.clear();
    closed.clear();
    readAfterCloseSeen = false;
}

void ScriptedHidapi::addInterface(Interface entry)
{
    std::lock_guard<std::mutex> guard(lock);
    interfaces.push_back(std::move(entry));
}

void ScriptedHidapi::queueRead(const std::string& path, Read read)
{
    {
        std::lock_guard<std::mutex> guard(lock);
        readsOf(*this, path).push_back(std::move(read));
    }
    // One condition serves the readers of all paths, so all are woken; a single wake-up could go
    // to a reader whose own queue is still empty. The lock is released first so that they can take
    // it.
    readsChanged.notify_all();
}

// A read leaves the queue before its reader has processed it, so 0 means taken, not handled.
size_t ScriptedHidapi::pendingReads(const std::string& path)
{
    std::lock_guard<std::mutex> guard(lock);
    return readsOf(*this, path).size();
}

std::vector<std::string> ScriptedHidapi::journal()
{
    std::lock_guard<std::mutex> guard(lock);
    return calls;
}

// Empties the list that `writes` searches, so earlier writes are no longer found afterwards.
std::vector<std::string> ScriptedHidapi::takeJournal()
{
    std::lock_guard<std::mutex> guard(lock);
    return std::exchange(calls, {});
}

std::vector<std::string> ScriptedHidapi::writes(const std::string& path)
{
    std::lock_guard<std::mutex> guard(lock);
    std::vector<std::string> out;
    // The closing space keeps path "p1" from matching a write to "p10".
    const std::string start = "write " + path + " ";
    for (const std::string& line : calls)
        if (line.rfind(start, 0) == 0)
            out.push_back(line.substr(start.size()));
    return out;
}

bool ScriptedHidapi::readAfterClose()
{
    std::lock_guard<std::mutex> guard(lock);
    return readAfterCloseSeen;
}

std::string hexBytes(const unsigned char* data, size_t length)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (size_t at = 0; at < length; ++at) {
        if (at)
            out += ' ';
        // High half first: the bytes 5 and 160 give "05 a0".
        out += digits[data[at] >> 4];
        out += digits[data[at] & 15];
    }
    return out;
}
} // namespace softphone_test

using softphone_test::ScriptedHidapi;

// C linkage gives these functions the symbol names that hidapi.h declares, which the headset code
// links against.
extern "C"
{
    int hid_init(void)
    {
        ScriptedHidapi& script = ScriptedHidapi::instance();
        std::lock_guard<std::mutex> guard(script.lock);
        script.calls.push_back("init");
        softphone_test::lastError = script.errorText;
        return script.initResult;
    }

    int hid_exit(void)
    {
        ScriptedHidapi& script = ScriptedHidapi::instance();
        std::lock_guard<std::mutex> guard(script.lock);
        script.calls.push_back("exit");
        return 0;
    }

    struct hid_device_info* hid_enumerate(unsigned short vendor_id, unsigned short product_id)
    {
        ScriptedHidapi& script = ScriptedHidapi::instance();
        std::lock_guard<std::mutex> guard(script.lock);
        script.calls.push_back("enumerate " + std::to_string(vendor_id) + " " + std::to_string(product_id));
        softphone_test::lastError = script.errorText;
        hid_device_info* first = nullptr;
        hid_device_info** next = &first;
        // Both IDs must be equal; 0 is not a wildcard here. Matches keep the order in which they
        // were added, and without any the answer is null.
        for (const ScriptedHidapi::Interface& entry : script.interfaces) {
            if (entry.vendorId != vendor_id || entry.productId != product_id)
                continue;
            // The parentheses zero all fields, so `next` is null and ends the list.
            auto* made = new hid_device_info();
            made->path = new char[entry.path.size() + 1];
            std::memcpy(made->path, entry.path.c_str(), entry.path.size() + 1);
            made->vendor_id = entry.vendorId;
            made->product_id = entry.productId;
            made->usage_page = entry.usagePage;
            *next = made;
            next = &made->next;
        }
        return first;
    }

    void hid_free_enumeration(struct hid_device_info* devs)
    {
        while (devs) {
            // The successor is read before its node is deleted. `delete[]` matches the array
            // allocated for the path in `hid_enumerate`.
            hid_device_info* next = devs->next;
            delete[] devs->path;
            delete devs;
            devs = next;
        }
    }

    // Every path opens, even one never added as an interface. The device belongs to the caller
    // until `hid_close`.
    hid_device* hid_open_path(const char* path)
    {
        ScriptedHidapi& script = ScriptedHidapi::instance();
        std::lock_guard<std::mutex> guard(script.lock);
        script.calls.push_back(std::string("open ") + path);
        auto* device = new hid_device_();
        device->path = path;
        return device;
    }

    int hid_set_nonblocking(hid_device* dev, int nonblock)
    {
        ScriptedHidapi& script = ScriptedHidapi::instance();
        std::lock_guard<std::mutex> guard(script.lock);
        script.calls.push_back("nonblocking " + dev->path + " " + std::to_string(nonblock));
        dev->nonblocking = nonblock != 0;
        return 0;
    }

    int hid_read_timeout(hid_device* dev, unsigned char* data, size_t length, int milliseconds)
    {
        ScriptedHidapi& script = ScriptedHidapi::instance();
        std::unique_lock<std::mutex> guard(script.lock);
        if (std::find(script.closed.begin(), script.closed.end(), dev->path) != script.closed.end())
            script.readAfterCloseSeen = true;
        std::deque<ScriptedHidapi::Read>& queue = softphone_test::readsOf(script, dev->path);
        // A timeout of 0 does not wait, and a negative one waits at most 100 ms instead of
        // forever, so a reader thread gets control back regularly. The condition is checked again
        // after each wake-up, as other paths' reads also notify.
        if (queue.empty() && milliseconds != 0)
            script.readsChanged.wait_for(guard, std::chrono::milliseconds(milliseconds < 0 ? 100 : milliseconds),
                                         [&queue] { return !queue.empty(); });
        if (queue.empty())
            return 0;
        ScriptedHidapi::Read read = std::move(queue.front());
        queue.pop_front();
        script.readsChanged.notify_all();
        // A scripted error is used up by one read; the next one continues with the queue.
        if (read.error) {
            softphone_test::lastError = script.errorText;
            return -1;
        }
        // A report longer than the buffer is cut and its rest is lost: 64 bytes into a buffer of 8
        // answer 8. An empty report answers 0, just like a timeout.
        const size_t n = std::min(length, read.report.size());
        if (n > 0)
            std::memcpy(data, read.report.data(), n);
        return int(n);
    }

    int hid_read(hid_device* dev, unsigned char* data, size_t length)
    {
        // Takes no lock here, since `hid_read_timeout` locks the same mutex, which is not
        // recursive.
        return hid_read_timeout(dev, data, length, dev->nonblocking ? 0 : -1);
    }

    int hid_write(hid_device* dev, const unsigned char* data, size_t length)
    {
        ScriptedHidapi& script = ScriptedHidapi::instance();
        std::lock_guard<std::mutex> guard(script.lock);
        script.calls.push_back("write " + dev->path + " " + softphone_test::hexBytes(data, length));
        // The write is journalled even if it is scripted to fail. Only a negative `writeResult`
        // counts; otherwise the full length is answered.
        return script.writeResult < 0 ? script.writeResult : int(length);
    }

    void hid_close(hid_device* dev)
    {
        ScriptedHidapi& script = ScriptedHidapi::instance();
        {
            std::lock_guard<std::mutex> guard(script.lock);
            script.calls.push_back("close " + dev->path);
            // Recorded by path and kept until `reset`; `hid_read_timeout` looks it up to notice a
            // read after closing.
            script.closed.push_back(dev->path);
        }
        delete dev;
    }

    const wchar_t* hid_error(hid_device* /*dev*/)
    {
        ScriptedHidapi& script = ScriptedHidapi::instance();
        std::lock_guard<std::mutex> guard(script.lock);
        // One text serves all devices, and the pointer holds only until a later call assigns a new
        // text.
        return softphone_test::lastError.empty() ? nullptr : softphone_test::lastError.c_str();
    }
}

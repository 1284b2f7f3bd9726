// Fuzzes the push notification reporter's queue file: the input is the file a last run left. A reporter takes up an
// array and nothing else, and the queue it saves after one more summary reads back as that queue.
#include "qor_fuzz_support.h"

#include "PushNotificationProcessor/PushNotificationReporter_Agent.h"
#include "files/qor_filesystem2_common.h"

#include <cstdint>
#include <cstdlib>
#include <string>

namespace
{
// Never sends: the queue only grows.
class QueueOnly final : public Softphone::PushNotificationReporter::Agent
{
public:
    explicit QueueOnly(const qor::filesystem2::path& folder) : Agent("fuzz", folder) {}

private:
    bool sendHead(SendCompletion) override { return false; }
};

const qor::filesystem2::path& folder()
{
    static const qor::filesystem2::path made = [] {
        std::string pattern = "/tmp/korvane_push_queue_XXXXXX";
        qor::filesystem2::path path;
        if (::mkdtemp(pattern.data()))
            path.parse_utf8(qor::array_const_ref<char>(pattern.data(), int32_t(pattern.size())));
        return path;
    }();
    return made;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 65536)
        return 0;
    const qor::string file = (folder() / u"fuzz.notifdata").to_native();
    QOR_FUZZ_CHECK(qor::file::write_all(file, qor::array_const_ref<unsigned char>(data, int32_t(size))));
    QueueOnly reporter(folder());
    reporter.resume();
    qor::json::array stored;
    const bool isArray = stored.parse(qor_fuzz::as_text(data, size));
    QOR_FUZZ_CHECK(reporter.queue().size() == (isArray ? stored.size() : 0));

    qor::json::dict summary;
    summary["type"] = "call";
    reporter.report(summary);
    qor::string saved;
    QOR_FUZZ_CHECK(qor::file::read_all(file, saved));
    qor::json::array again;
    QOR_FUZZ_CHECK(again.parse(saved));
    QOR_FUZZ_CHECK(again == reporter.queue());
    return 0;
}

#include "PushNotificationProcessor/PushNotificationReporter_Agent.h"

#include "Logging/Logging_Facility.h"
#include "core/qor_format.h"
#include "files/qor_filesystem2_common.h"

namespace Softphone::PushNotificationReporter
{
namespace
{
bool isSafeNameByte(char c, bool first) noexcept
{
    if (c == '.')
        return !first;
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}
} // namespace

Agent::Agent(qor::array_const_ref<char> accountId, const qor::filesystem2::path& folder)
    : mAccountId(accountId), mQueueFile(folder / qor::wstring::from_utf8(queueFileName(accountId)))
{
}

Agent::~Agent() = default;

qor::string Agent::queueFileName(qor::array_const_ref<char> accountId)
{
    static const char digits[] = "0123456789ABCDEF";
    qor::string name;
    for (int32_t i = 0; i < accountId.size(); ++i) {
        const char c = accountId[i];
        if (isSafeNameByte(c, i == 0)) {
            name.push_back(c);
            continue;
        }
        const auto byte = static_cast<unsigned char>(c);
        name.push_back('%');
        name.push_back(digits[byte >> 4]);
        name.push_back(digits[byte & 15]);
    }
    name.append(".notifdata");
    return name;
}

void Agent::resume()
{
    mThread.check("Softphone::PushNotificationReporter::Agent::resume");
    doResume();
}

void Agent::report(const qor::json::dict& notification)
{
    mThread.check("Softphone::PushNotificationReporter::Agent::report");
    doReport(notification);
}

void Agent::doResume()
{
    if (mQueue.empty()) {
        qor::string text;
        qor::json::array stored;
        if (qor::file::read_all(mQueueFile.to_native(), text) && stored.parse(text))
            mQueue = std::move(stored);
    }
    sendNext();
}

void Agent::doReport(const qor::json::dict& notification)
{
    mQueue.push_back(qor::json::value(qor::json::dict(notification)));
    save();
    sendNext();
}

// Whenever nothing is on its way, not only for a queue of one: a send that could not start must not hold back the
// summaries that come after it.
void Agent::sendNext()
{
    if (mSending || mQueue.empty())
        return;
    mSending = true;
    if (!sendHead(SendCompletion(this, &Agent::onSent)))
        mSending = false;
}

// An entry leaves after one attempt, whatever its outcome.
void Agent::onSent(bool)
{
    mSending = false;
    if (!mQueue.empty())
        mQueue.erase(0);
    save();
    sendNext();
}

// Replaced through a temporary file, so that a crash during the write leaves the old queue or the new one.
void Agent::save()
{
    const qor::string text = qor::json::writer(mQueue, "").text();
    const bool saved = qor::filesystem2::file::save_atomically(
        mQueueFile.to_native(),
        qor::array_const_ref<unsigned char>(reinterpret_cast<const unsigned char*>(text.data()), text.size()));
    if (!saved && !mSaveFailureLogged) {
        mSaveFailureLogged = true;
        Logging::log(qor::formatted("Push notification queue of %{} could not be saved to %{}", mAccountId,
                                    mQueueFile.to_native()));
    }
}

Factories& registrations()
{
    static const Factories::Registration generic{100, nullptr, &Agents::GenericAgent::create};
    static Factories factories{&generic};
    return factories;
}
} // namespace Softphone::PushNotificationReporter

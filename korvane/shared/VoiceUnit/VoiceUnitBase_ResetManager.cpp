#include "VoiceUnit/VoiceUnitBase.h"

#include "core/qor_incident.h"
#include "core/qor_location.h"
#include "core/qor_message.h"
#include "core/qor_message_loop.h"
#include "core/qor_time_platform.h"

#include <algorithm>

namespace
{
// How long a pending reset is kept for a request of each kind, in milliseconds.
constexpr int64_t keepLimitMs[] = {750, 250, 1000};
constexpr int32_t spacingStepMs = 250;
constexpr int32_t spacingCapMs = 1250;
// A reset is retried while fewer than this many failed in a row.
constexpr int32_t retriedFailures = 5;

int64_t now() noexcept
{
    return qor::time::performance_counter();
}
} // namespace

VoiceUnitBase::ResetManager::ResetManager(Action action) : mAction(std::move(action)), mNotBefore(now()) {}

VoiceUnitBase::ResetManager::~ResetManager()
{
    shutDown();
}

int64_t VoiceUnitBase::ResetManager::remainingMs(int64_t until) noexcept
{
    const int64_t left = until - now();
    return left > 0 ? qor::time::counter_to_milliseconds(left) : 0;
}

void VoiceUnitBase::ResetManager::reset(int32_t kind)
{
    if (kind == 1 && remainingMs(mNotBefore) == 0) {
        resetInternal();
        return;
    }
    if (mTimerId != 0) {
        const int64_t remaining = remainingMs(mScheduled);
        if (keepLimitMs[kind] >= remaining) {
            if (qor::incident::hidden::log log = qor::incident::log_debug(QOR_LOCATION); log.entry)
                log.message("VoiceUnitBase::ResetManager::reset")
                    .attribute_formatted("Waiting for scheduled reset in", "%{} ms", remaining);
            return;
        }
    }
    reschedule(kind);
}

void VoiceUnitBase::ResetManager::reschedule(int32_t kind)
{
    cancelPending();
    const int64_t remaining = remainingMs(mNotBefore);
    int64_t delay = 1000;
    if (kind == 0)
        delay = std::clamp<int64_t>(remaining, 250, 750);
    else if (kind == 1)
        delay = std::min<int64_t>(remaining, 250);
    if (qor::incident::hidden::log log = qor::incident::log_debug(QOR_LOCATION); log.entry)
        log.message("VoiceUnitBase::ResetManager::reschedule")
            .attribute_formatted("Delaying reset by", "%{} ms", delay);
    mScheduled = now() + qor::time::milliseconds_to_counter(delay);
    mTimerId = qor::message_loop::post(
        qor::make_fun_message(QOR_LOCATION, qor::callback<void()>(this, &ResetManager::resetInternal)), int32_t(delay),
        qor::message::dispatcher::once, this, nullptr);
}

void VoiceUnitBase::ResetManager::resetInternal()
{
    cancelPending();
    if (!mAction)
        return;
    if (mAction()) {
        mFailureCount = 0;
    } else if (mFailureCount <= retriedFailures) {
        ++mFailureCount;
        reschedule(2);
    }
    const int64_t at = now();
    if (at - mNotBefore > qor::time::milliseconds_to_counter(spacingStepMs))
        mSpacing = 0;
    mSpacing = std::min(mSpacing + spacingStepMs, spacingCapMs);
    mNotBefore = at + qor::time::milliseconds_to_counter(mSpacing);
    if (qor::incident::hidden::log log = qor::incident::log_debug(QOR_LOCATION); log.entry)
        log.message("VoiceUnitBase::ResetManager::resetInternal")
            .attribute_formatted("No reset recommended for", "%{} ms", remainingMs(mNotBefore));
}

void VoiceUnitBase::ResetManager::cancelPending()
{
    if (mTimerId != 0)
        qor::message_loop::cancel(mTimerId);
    mTimerId = 0;
    mScheduled = 0;
}

void VoiceUnitBase::ResetManager::shutDown()
{
    cancelPending();
    mAction = nullptr;
}

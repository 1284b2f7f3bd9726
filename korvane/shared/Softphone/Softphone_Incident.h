// Incidents that the engine files for the user's attention, such as a legacy settings file it could not read, in its
// own domain and with the description of the device and the application.
#pragma once

#include "core/qor_array_ref.h"
#include "core/qor_incident.h"
#include "core/qor_location.h"
#include "core/qor_string.h"

#include <cstdint>

namespace Softphone::Incident
{
// The engine's incident domain, "SoftphoneIncident"; one static instance, read from any thread.
class _domain final : public qor::incident::domain
{
public:
    qor::array_const_ref<char> name() const noexcept override;
    // Appends the domain's name, whatever the code value.
    void describe(qor::string& out, int32_t codeValue) const override;
};

const qor::incident::domain& domain() noexcept;

// One entry of the level at the caller's location in the engine's domain: the message as a pattern without
// placeholders ("%%{" stands for "%{"), the details when there are some, and the attributes "Identifier",
// "Platform", "Platform Version", "Device Type", "Locale", "CPU Version", "Application Version" and "Build" in that
// order (the first and the last two empty or 0 while there is no engine). Nothing is made when the filters drop the
// level. The engine's loop thread while an engine lives.
void report(qor::location where, qor::incident::level level, qor::array_const_ref<char> message,
            qor::array_const_ref<char> details = {});

// The same at the location of the call.
inline void report(qor::array_const_ref<char> title, qor::incident::level level,
                   qor::array_const_ref<char> details = {}, const char* file = __builtin_FILE(),
                   int32_t line = __builtin_LINE())
{
    report(qor::location(file, static_cast<int32_t>(__builtin_strlen(file)), line), level, title, details);
}
} // namespace Softphone::Incident

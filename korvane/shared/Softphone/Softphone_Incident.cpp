#include "Softphone/Softphone_Incident.h"

#include "Softphone/Softphone_Engine.h"
#include "Softphone/Softphone_Platform.h"

namespace Softphone::Incident
{
qor::array_const_ref<char> _domain::name() const noexcept
{
    return "SoftphoneIncident";
}

void _domain::describe(qor::string& out, int32_t) const
{
    out.append(name());
}

const qor::incident::domain& domain() noexcept
{
    static const _domain instance;
    return instance;
}

void report(qor::location where, qor::incident::level level, qor::array_const_ref<char> message,
            qor::array_const_ref<char> details)
{
    qor::incident::hidden::log log = qor::incident::log_at_level(level, where, {}, qor::incident::code{0, &domain()});
    if (!log.entry)
        return;
    qor::format_append(log.entry->message, message);
    if (!details.empty())
        log.details(details);
    const Engine* engine = Engine::current();
    const InstallationNames names = engine ? engine->getInstallationNames() : InstallationNames{};
    log.attribute("Identifier", names.identifier)
        .attribute("Platform", Platform::platformName())
        .attribute("Platform Version", Platform::platformVersion())
        .attribute("Device Type", Platform::deviceType())
        .attribute("Locale", Platform::localeName())
        .attribute("CPU Version", Platform::cpuArchitecture())
        .attribute("Application Version", names.version)
        .attribute("Build", names.build);
}
} // namespace Softphone::Incident

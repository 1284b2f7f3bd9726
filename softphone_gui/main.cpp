#include "BuildIdentity.h"
#include "Context/Softphone_SdkServiceHolder.h"
#include "DesktopPersistentStorage.h"

#include "core/qor_incident.h"
#include "core/qor_incident_standard_error.h"
#include "core/qor_message_loop.h"

#include <cstdio>

int main()
{
    const qor::message_loop loop;
    // SOFTPHONE_LOG names the lowest level that the developer's log shows on standard error.
    const qor::auto_ptr<qor::incident::standard_error_log> log =
        qor::incident::standard_error_log::from_environment("SOFTPHONE_LOG");
    if (qor::incident::hidden::log started = qor::incident::log_info(QOR_LOCATION); started.entry)
        started.message("main\nApplication has started");
    // The platform services live as long as the application; the registry ends on the way out.
    Softphone::SdkServiceHolder::setApplication({qor::stable_string::intern("softphone"), [] {
                                                     return qor::auto_ptr<PreferenceKeys::KeyStorage>(
                                                         new DesktopPersistentStorage("softphone", "softphone"));
                                                 }});
    Softphone::SdkServiceHolder::instance();
    const std::string identity = BuildIdentity::text();
    Softphone::SdkServiceHolder::destroy();
    return std::printf("%s\n", identity.c_str()) < 0 ? 1 : 0;
}

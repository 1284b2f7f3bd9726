// The platform and installation identity: the machine identity the local keys are bound to, the installation
// identifier, and the platform's names for servers and reports.
#pragma once

#include "core/qor_array.h"
#include "core/qor_array_ref.h"
#include "core/qor_string.h"

namespace Softphone::Platform
{
// The machine identity: the system's machine id (32 hexadecimal digits), else the build's fallback text with its
// dashes, unless an impersonation replaced it. Any thread.
qor::string uniqueId();
// Replaces the machine identity for the rest of the process; every later reader, the keys included, sees it.
void setImpersonation(qor::array_const_ref<char> identity);
// The first of the files whose first line, without dashes, is 32 hexadecimal digits; else the fallback text.
qor::string readMachineIdentity(qor::array_const_ref<qor::string> candidates);
// The installation identifier kept in "installationID.json" in the data folder, made on first use; the first one
// obtained is kept for the process. Empty, and tried again by the next call, when the file cannot be made or parsed;
// an object without "installationId" gives an empty identifier that is kept. Main thread.
qor::string installationId(qor::array_const_ref<char> applicationId);
// The build's application identifier, which keys are bound to; the engine context sets it when it is made. Any thread.
qor::string applicationId();
void setApplicationId(qor::array_const_ref<char> applicationId);
// "Linux", "PC", the processor ("x64" on x86-64) and the kernel release.
qor::string platformName();
qor::string deviceType();
qor::string cpuArchitecture();
qor::string platformVersion();
// As the build tool writes it: "Mmm dd yyyy", the day padded with a space.
qor::string buildDate();
// The user's locale as a BCP 47 tag, the two-letter region and its calling code (empty when unknown).
qor::string localeName();
qor::string regionCode();
qor::string regionCallingCode();
// The locale names the application prefers for its texts, best first; empty until it sets them. Main thread.
qor::array<qor::string> preferredLocales();
void setPreferredLocales(qor::array<qor::string> locales);
} // namespace Softphone::Platform

// The message that a first-run download's result gives the user.
#pragma once

#include "Provisioning/Provisioning_PortalDownloader.h"

#include <QString>

// The translated message of the result: empty for a success; the identifier (a cloud id or a theme id) fills the
// message of a platform that is not enabled for it; every result without a message of its own says "unknown_error".
// Main thread.
QString provisioningErrorText(Softphone::Provisioning::DownloaderResult::Type result, const QString& identifier);

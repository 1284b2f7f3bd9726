/*
 * Collects the requested day counts in one process-wide list, which is created at its first use.
 */
#include "Utils/DesktopDiagnosticsHandler.h"

namespace
{
QList<int>& requestList()
{
    static QList<int> days;
    return days;
}
} // namespace

void DesktopDiagnosticsHandler::clearTroubleshootData(int days)
{
    requestList().append(days);
}

const QList<int>& DesktopDiagnosticsHandler::requests()
{
    return requestList();
}

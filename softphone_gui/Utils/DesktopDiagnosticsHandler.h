// The start-up trimming of the troubleshooting data.
#pragma once

#include <QList>

// Asked to remove the troubleshooting data older than a number of days; until the trimming exists it keeps each
// request and removes nothing. Main thread; static, process-wide.
class DesktopDiagnosticsHandler
{
public:
    static void clearTroubleshootData(int days);
    // The days of every request so far, oldest first.
    static const QList<int>& requests();
};

#include "DesktopApplication/DesktopToneManager.h"

void DesktopToneManager::loadTones()
{
    ++m_loadCount;
}

void DesktopToneManager::play(int toneType)
{
    m_playedTones.append(toneType);
}

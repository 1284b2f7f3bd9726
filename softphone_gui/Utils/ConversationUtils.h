// How the screens and notifications name a conversation.
#pragma once

#include "EventHistory/EventHistory_EventStream.h"

#include <QString>

// The stream's title: its "name", else its first party's display name, else "No Stream Party". Main thread.
QString streamDisplayTitle(const Softphone::EventHistory::EventStream& stream);

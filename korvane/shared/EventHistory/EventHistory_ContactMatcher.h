// The engine's matcher of history parties against the user's contacts.
#pragma once

namespace Softphone::EventHistory
{
// Made by the platform context's createContactMatcher and owned by the engine context; used on the main thread.
class ContactMatcher
{
public:
    virtual ~ContactMatcher() = default;
};
} // namespace Softphone::EventHistory

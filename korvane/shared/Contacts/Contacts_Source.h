// One source of the user's contacts (the address book, a directory, a cloud account), and the empty application
// interfaces of the two cloud accounts.
#pragma once

namespace Softphone::Contacts::Source
{
// Made by the engine context's createContactSource for a source name and owned by the contact store; used on
// the main thread.
class Base
{
public:
    virtual ~Base() = default;
};

// What the application does for an Office 365 sign-in: nothing here. Made by createOffice365AppInterface and
// owned by the engine context; used on the main thread.
class Office365AppInterface_Empty
{
public:
    virtual ~Office365AppInterface_Empty() = default;
};

// What the application does for a Google sign-in: nothing here. Made by createGoogleAppInterface and owned by the
// engine context; used on the main thread.
class GoogleAppInterface_Empty
{
public:
    virtual ~GoogleAppInterface_Empty() = default;
};
} // namespace Softphone::Contacts::Source

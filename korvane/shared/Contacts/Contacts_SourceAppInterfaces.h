// The empty application interfaces of the two cloud contact sources.
#pragma once

#include "OAuth/OAuth_GoogleAccountManager.h"
#include "OAuth/OAuth_Office365AccountManager.h"

namespace Softphone::Contacts::Source
{
// What the application does for an Office 365 sign-in: nothing here. Made by createOffice365AppInterface and
// owned by the engine context; used on the main thread.
class Office365AppInterface_Empty : public Office365AppInterface
{
public:
    void onTokenExpired() override {}
    void onInvalidAccount() override {}
    void openBrowserWithUrl(qor::array_const_ref<char>, bool) override {}
};

// What the application does for a Google sign-in: nothing here. Made by createGoogleAppInterface and owned by the
// engine context; used on the main thread.
class GoogleAppInterface_Empty : public GoogleAppInterface
{
public:
    void onTokenExpired() override {}
    void onInvalidAccount() override {}
    void openBrowserWithUrl(qor::array_const_ref<char>, bool) override {}
};
} // namespace Softphone::Contacts::Source

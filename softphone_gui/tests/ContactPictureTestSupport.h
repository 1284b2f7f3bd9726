// A contact with a picture in the scripted SDK's contact store, for the screens that show a party's photograph.
#pragma once

#include "Contacts_TestStore.h"
#include "Interface_TestEngine.h"

#include "Utils/QtText.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QString>

#include <filesystem>
#include <memory>

namespace softphone_test
{
// The store files of source "a" with contact "c1" (named so) whose avatar "c1picture" is the image; the SDK's root is
// made again over that store. The test owns it, and it outlives the SDK's use of the store.
class ContactWithPicture
{
public:
    ContactWithPicture(Softphone::test::SdkEngine& sdk, const char* name, const QImage& picture)
    {
        qor::json::dict contact;
        contact["src"] = "a";
        contact["contactId"] = "c1";
        contact["displayName"] = name;
        contact["avatar"] = "c1picture";
        files.putAll({contact});
        qor::auto_ptr<Softphone::Contacts::PersistentStorage> opened = files.open({"a"});
        Softphone::Contacts::PersistentStorage* store = opened.get();
        sdk.root = {};
        sdk.engine.context.setContacts({}, std::move(opened));
        sdk.remakeRoot();
        const QString folder = QtText::fromUtf8(store->avatarFolder("a").to_native());
        EXPECT_FALSE(folder.isEmpty());
        std::filesystem::create_directories(folder.toStdString());
        EXPECT_TRUE(picture.save(folder + QStringLiteral("/c1picture.png"), "PNG"));
    }

private:
    qor::test::temp_folder home;
    Softphone::Contacts::test::StoreFiles files{PreferenceKeys::test::pathOf(home.root() / "contacts")};
};
} // namespace softphone_test

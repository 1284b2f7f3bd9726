// A contact with a picture in the scripted SDK's contact store, a quick-dial record's portrait, and the test's own
// picture, for the screens that show a party's photograph.
#pragma once

#include "Contacts_TestStore.h"
#include "Interface_TestEngine.h"

#include "QuickDial/QuickDial_Storage.h"

#include "Utils/ContactUtils.h"
#include "Utils/QtText.h"

#include <gtest/gtest.h>

#include <QColor>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QPainter>
#include <QString>

#include <filesystem>
#include <memory>

namespace softphone_test
{
// A picture of the test's own: a blue disc over a lighter square, as a contact's photograph would fill the circle.
inline QImage contactPicture()
{
    QImage picture(192, 192, QImage::Format_RGB32);
    picture.fill(QColor(0xB0, 0xC8, 0xE8));
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(QColor(0x30, 0x60, 0xA0));
    painter.setPen(Qt::NoPen);
    painter.drawEllipse(QPoint(96, 80), 40, 40);
    painter.end();
    return picture;
}

// The quick-dial record "q1" for the address.
inline qor::xml::tree quickDialRecord(const char* uri)
{
    qor::xml::tree record(qor::stable_string::intern("item"));
    record.attributes["id"] = qor::stable_string::intern("q1");
    record.children.add(qor::stable_string::intern("uri"), qor::stable_string::intern(uri));
    return record;
}

// The record given the portrait "p1" and applied to the storage, with the picture written as that portrait's PNG
// file; the file's path, empty when the storage refused the record or the file could not be written.
inline QString givePortrait(Softphone::QuickDial::Storage& storage, qor::xml::tree& record, const QImage& picture)
{
    record.children.add(qor::stable_string::intern("portrait"), qor::stable_string::intern("p1"));
    record.children.add(qor::stable_string::intern("portraitExt"), qor::stable_string::intern("png"));
    if (!storage.applyRecord(record))
        return {};
    const QString portrait = ContactUtils::quickDialAvatarPath(record);
    if (portrait.isEmpty() || !QDir().mkpath(QFileInfo(portrait).path()) || !picture.save(portrait, "PNG"))
        return {};
    return portrait;
}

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

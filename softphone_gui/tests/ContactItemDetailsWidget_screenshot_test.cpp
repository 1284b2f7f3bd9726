// The contact details view as a person sees it, with the embedded theme's sheets under Xvfb: a contact with a
// picture, two American numbers with their flags and action buttons, an e-mail and a web address and a postal
// address, and a contact shown by its initials; each grabbed and compared by ImageMagick with its committed reference
// ("--update-reference" writes them anew).
#include "DialKeypadTestSupport.h"

#include "Contacts/Contact.h"
#include "Contacts/ContactItemDetailsWidget.h"
#include "ScreenshotTestSupport.h"
#include "Storage/PreferenceStorage.h"
#include "Utils/QtText.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QTest>

#include <filesystem>
#include <string>
#include <vector>

namespace
{
struct Shot
{
    std::string name;
    const char* contact;
    bool picture;
};
const std::vector<Shot> shots = {
    {"ContactDetailsPicture.png",
     R"({"src": "carddav", "contactId": "c1", "displayName": "Ann Lee", "contactEntries": [
        {"type": "tel", "label": "mobile", "uri": "+12015550100"},
        {"type": "tel", "label": "work", "uri": "+12015550123"},
        {"type": "email", "label": "home", "uri": "ann@example.test"},
        {"type": "url", "label": "site", "uri": "example.test"}],
        "contactAddresses": [{"street": "1 Main St", "zip": "07030", "city": "Hoboken", "country": "USA"}]})",
     true},
    {"ContactDetailsInitials.png",
     R"({"src": "carddav", "contactId": "c2", "displayName": "Bob Stone", "contactEntries": [
        {"type": "tel", "label": "mobile", "uri": "+12015550177"}], "company": "Acme"})",
     false},
};

// A portrait of two colours, drawn the same on every run.
QString drawPortrait(const std::filesystem::path& file)
{
    QImage image(150, 150, QImage::Format_RGB32);
    image.fill(QColor(0x3a, 0x7b, 0xd5));
    QPainter painter(&image);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0xf2, 0xc1, 0x4e));
    painter.drawEllipse(QRect(45, 25, 60, 60));
    painter.drawRect(QRect(30, 95, 90, 55));
    painter.end();
    const QString path = QString::fromStdString(file.string());
    EXPECT_TRUE(image.save(path, "PNG"));
    return path;
}

// The child side: a display of Xvfb and, on it, the shots grabbed into the folder the variable names.
TEST(ContactItemDetailsScreenshotProbe, Run)
{
    if (!softphone_test::ScreenshotProbe::isChild())
        GTEST_SKIP() << "the child of the contact details screenshot test";
    softphone_test::ScreenshotProbe probe;
    ASSERT_TRUE(probe.ready());
    softphone_test::KeypadEngine engine;
    engine.sdk.handler->offered = {"voiceCall", "text"};
    PreferenceStorage().writeString("showSmsTab", "always");
    PreferenceStorage().writeString("quickdialMode", "editable");
    const QString portrait = drawPortrait(probe.folder() / "portrait.png");

    for (const Shot& shot : shots) {
        SCOPED_TRACE(shot.name);
        Contact contact;
        ASSERT_TRUE(contact.data.parse(shot.contact));
        if (shot.picture)
            contact.avatar = QtText::toPath(portrait);
        ContactItemDetailsWidget view;
        view.onContactSelected(&contact);
        ASSERT_TRUE(probe.grab(view, shot.name, QSize(723, 720)));
    }
}

TEST(ContactItemDetailsScreenshot, TheDetailsLookAsTheCommittedReferences)
{
    softphone_test::expectShotsLikeReferences("ContactItemDetailsScreenshotProbe", softphone_test::namesOf(shots));
}
} // namespace

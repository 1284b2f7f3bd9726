/*
 * Checks that text stored through DesktopPersistentStorage outlives the process that wrote it and
 * lands in the shared file. One test writes a value and then runs the probe test in a child
 * process, which gets the key name through an environment variable and prints what it reads for
 * the parent to compare. The other puts a service of typed preferences on the same back end and
 * reads its key back as raw text.
 */
#include "PreferenceKeys/PreferenceKeys_PersistentStorage.h"
#include "SoftphoneGuiTestSupport.h"
#include "Storage/DesktopPersistentStorage.h"
#include "Storage/QSettingsStorage.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace
{
std::string text(qor::array_const_ref<char> value)
{
    return std::string(value.data(), size_t(value.size()));
}

qor::array_const_ref<char> ref(const std::string& value)
{
    return qor::array_const_ref<char>(value.data(), int32_t(value.size()));
}

// The back end over a service of its own, as the engine's registry holds it.
DesktopPersistentStorage backEnd()
{
    return DesktopPersistentStorage(qor::make_shared<QSettingsStorageService>());
}

// The child side: prints the stored text of the name, as a later run of the program reads it.
TEST(PersistentStorageProbe, Run)
{
    const char* name = std::getenv("SOFTPHONE_PERSISTENT_PROBE");
    // In an ordinary run of the suite the variable is unset, so the probe skips instead of
    // failing.
    if (!name)
        GTEST_SKIP() << "the child of the persistent storage tests";
    std::printf("value [%s]\n", text(backEnd().getValue(name)).c_str());
}

TEST(PersistentStorage, AValueSetInOneProcessIsReadInTheNextFromTheSharedFile)
{
    softphone_test::Session session;
    // The literal is split after \xBC because a hex escape takes in all hex digits that follow,
    // and the e of "ezi" is one.
    const std::string unicode = "Gr\xC3\xBC"
                                "ezi \xE2\x9C\x94\xEF\xB8\x8F \xF0\x9F\x93\x9E";
    backEnd().setValue("greeting", ref(unicode));
    EXPECT_EQ(text(backEnd().getValue("neverWritten")), "");

    const qor::test::child_result child =
        softphone_test::runProbe("PersistentStorageProbe", "SOFTPHONE_PERSISTENT_PROBE", "greeting", session.folder());
    EXPECT_EQ(child.exit_code, 0) << child.errors;
    EXPECT_NE(child.output.find("value [" + unicode + "]"), std::string::npos) << child.output;

    EXPECT_NE(qor::test::read_file(session.data() / "persistentStorage.ini").find("greeting="), std::string::npos);
    // Nothing goes to the configuration folder any more.
    EXPECT_FALSE(std::filesystem::exists(session.folder() / "softphone"));
    EXPECT_FALSE(std::filesystem::exists(session.data() / "applicationSettings.ini"));
}

TEST(PersistentStorage, ThePersistentStorageServiceWritesItsKeyAsText)
{
    softphone_test::Session session;
    const qor::shared_ptr<QSettingsStorageService> storages = qor::make_shared<QSettingsStorageService>();
    {
        // The inner scope ends the first service before the stored text is read; storages outlives
        // it and is shared with the second one.
        Softphone::PersistentStorage::PersistentStorageService service(
            qor::auto_ptr<PreferenceKeys::KeyStorage>(new DesktopPersistentStorage(storages)));
        EXPECT_FALSE(service.isTranslationsModeEnabled.get());
        service.isTranslationsModeEnabled.set(true);
    }
    EXPECT_EQ(text(storages->storage(true).readString("isTranslationsModeEnabled")), "on");
    Softphone::PersistentStorage::PersistentStorageService reopened(
        qor::auto_ptr<PreferenceKeys::KeyStorage>(new DesktopPersistentStorage(storages)));
    EXPECT_TRUE(reopened.isTranslationsModeEnabled.get());
}
} // namespace

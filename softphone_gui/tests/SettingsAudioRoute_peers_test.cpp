// The audio-device row of the settings over the program's engine on a headless sound server with two sinks: the row
// lists both, shows the preferred sink as unavailable as soon as its module is unloaded, and makes it current again,
// without writing, when it is loaded again.
#include "AssembledEngineTestSupport.h"
#include "Audio_TestSoundServer.h"
#include "qor_test_peer.h"

#include "core/qor_message_loop.h"

#include "EventLoopJoin.h"
#include "Settings/Items/SettingsItemAudioRouteSelectWidget.h"
#include "SoftphoneGuiTestSupport.h"
#include "Storage/PreferenceStorage.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QJsonObject>
#include <QTest>

#include <sstream>
#include <string>
#include <vector>

namespace
{
// The engine's preferences, with every write recorded as "key=value".
class RecordingPreferences : public PreferenceStorage
{
public:
    void writeString(qor::array_const_ref<char> key, qor::array_const_ref<char> value) override
    {
        writes.push_back(std::string(key.data(), size_t(key.size())) + "=" +
                         std::string(value.data(), size_t(value.size())));
        PreferenceStorage::writeString(key, value);
    }

    std::vector<std::string> writes;
};

struct SettingsAudioRoutePeers : ::testing::Test
{
    void SetUp() override
    {
        QOR_START_PEER(sound.peer());
        ASSERT_TRUE(program.start());
    }
    // The module index of the null sink of the name.
    std::string moduleOf(const std::string& sink) const
    {
        std::istringstream lines(sound.pactl({"list", "short", "modules"}));
        for (std::string line; std::getline(lines, line);)
            if (line.find("sink_name=" + sink + " ") != std::string::npos)
                return line.substr(0, line.find('\t'));
        ADD_FAILURE() << "no module of " << sink;
        return {};
    }
    int indexOf(const QComboBox* box, const char* data) const { return box->findData(QString::fromLatin1(data)); }

    softphone_test::OffscreenApplication offscreen;
    qor::message_loop loop;
    // The engine's messages run inside Qt's event loop, as in the program.
    EventLoopJoin join;
    Audio::test::SoundServer sound{{"load-module module-null-sink sink_name=a rate=48000 channels=1",
                                    "load-module module-null-sink sink_name=b rate=48000 channels=1",
                                    "set-default-sink a"}};
    softphone_test::ProgramWindow program;
};

TEST_F(SettingsAudioRoutePeers, AnUnloadedPreferredSinkIsShownUnavailableAndCurrentAgainOnceItIsBack)
{
    RecordingPreferences preferences;
    DesktopConfigurationStorage* current = &preferences;
    SettingsItemAudioRouteSelectWidget row(&current);
    row.setEditable(true);
    row.setItem(QJsonObject{{"@", "selectAudioRoute"}, {"routeIdentifier", "audioOutput"}, {"title", "Speaker"}});
    auto* box = row.findChild<QComboBox*>(QStringLiteral("settingsItemComboBox"));
    ASSERT_NE(box, nullptr);
    // The voice unit lists the server's sinks once it has heard from it, and the row follows.
    ASSERT_TRUE(QTest::qWaitFor([&] { return indexOf(box, "a") > 0 && indexOf(box, "b") > 0; }, 10000)) << box->count();
    box->setCurrentIndex(indexOf(box, "b"));
    const std::string name = box->currentText().toStdString();
    ASSERT_EQ(preferences.writes,
              (std::vector<std::string>{"preferredOutputDeviceUid=b", "preferredOutputDeviceName=" + name}));

    sound.pactl({"unload-module", moduleOf("b")});
    const QString unavailable = QString::fromStdString(name) + QStringLiteral("(Unavailable)");
    ASSERT_TRUE(QTest::qWaitFor([&] { return box->itemText(box->count() - 1) == unavailable; }, 10000))
        << box->itemText(box->count() - 1).toStdString();
    EXPECT_EQ(indexOf(box, "b"), -1);
    EXPECT_EQ(box->itemData(box->count() - 1).toString(), QStringLiteral("AUDIO_DEVICE_NOT_AVAILABLE"));
    EXPECT_EQ(box->currentIndex(), 0);

    sound.pactl({"load-module", "module-null-sink", "sink_name=b", "rate=48000", "channels=1"});
    ASSERT_TRUE(QTest::qWaitFor([&] { return box->currentData().toString() == QStringLiteral("b"); }, 10000))
        << box->currentText().toStdString();
    EXPECT_NE(box->itemText(box->count() - 1), unavailable);
    EXPECT_EQ(preferences.writes.size(), 2u);
    EXPECT_EQ(preferences.readString("preferredOutputDeviceUid"), qor::array_const_ref<char>("b"));
}
} // namespace

// Rebuilding the rows of a 1000-item settings form (switches, sliders and text fields, each shown under a "match"
// condition on a preference, a third of them inside groups) when a settings change alters no row, over the engine's
// preferences, beside building a `QStandardItemModel` of the same rows, each item holding its `QJsonValue`. Twice:
// with Qt's debug level off, so that the preference reads leave no line, and with each read's line kept in an
// in-memory log, as a run with Qt's default level (which the program keeps) writes it.
// The engine's test kit comes before Qt, whose "slots" keyword is a name there.
#include "Interface_TestEngine.h"

#include "SoftphoneGuiBench.h"
#include "qor_bench_pair.h"

#include "Settings/SettingsGroupItemsModel.h"
#include "Storage/PreferenceStorage.h"

#include <benchmark/benchmark.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QStandardItemModel>
#include <QStringList>

#include <memory>

namespace
{
using softphone_gui_bench::application;

constexpr int itemCount = 1000;

// The form: every third item inside a group of three, each under a condition on a boolean preference.
QJsonDocument form()
{
    const char* kinds[] = {"switch", "slider", "input"};
    const char* keys[] = {"headsetIntegrationEnabled", "volumeRingtone", "conferencingType"};
    QJsonArray items;
    QJsonArray group;
    for (int at = 0; at < itemCount; ++at) {
        QJsonObject item{{"@", kinds[at % 3]},
                         {"key", keys[at % 3]},
                         {"title", QStringLiteral("Item %1").arg(at)},
                         {"condition", QJsonObject{{"@", "match"}, {"key", "saveSoundPreferences"}, {"value", true}}}};
        if (at % 9 < 3) {
            group.append(item);
            if (group.size() == 3) {
                items.append(
                    QJsonObject{{"@", "group"}, {"title", QStringLiteral("Group %1").arg(at)}, {"items", group}});
                group = QJsonArray();
            }
        } else {
            items.append(item);
        }
    }
    return QJsonDocument(QJsonObject{{"items", items}});
}

// The scripted SDK with the preference the conditions read switched on, made once for the process.
struct Engine
{
    Engine() { PreferenceStorage().writeBool("saveSoundPreferences", true); }
    Softphone::test::SdkEngine sdk;
};

Engine& engine()
{
    static const std::unique_ptr<Engine> made = std::make_unique<Engine>();
    return *made;
}

QStringList& memoryLog()
{
    static QStringList lines;
    return lines;
}

void keepInMemory(QtMsgType, const QMessageLogContext&, const QString& message)
{
    QStringList& lines = memoryLog();
    if (lines.size() > 100000)
        lines.clear();
    lines.append(message);
}

// Debug lines off, as a run whose log level leaves them out: they are not even formatted.
void compareRebuild(benchmark::State& state, bool debugLines, double target)
{
    application();
    engine();
    PreferenceStorage preferences;
    DesktopConfigurationStorage* current = &preferences;
    QLoggingCategory::setFilterRules(debugLines ? QString() : QStringLiteral("default.debug=false"));
    const QtMessageHandler previous = qInstallMessageHandler(keepInMemory);
    SettingsGroupItemsModel model(&current, form());
    const QJsonArray rows = model.rows();
    if (rows.size() < itemCount) {
        qInstallMessageHandler(previous);
        QLoggingCategory::setFilterRules(QString());
        state.SkipWithError("the conditions hid rows");
        return;
    }
    qor_bench::compare_with_anchor(
        state, [&] { model.onSettingsChanged(); },
        [&] {
            QStandardItemModel standard;
            for (const QJsonValue& row : rows) {
                auto* item = new QStandardItem;
                item->setData(QVariant::fromValue(row), Qt::UserRole);
                standard.appendRow(item);
            }
            benchmark::DoNotOptimize(standard.rowCount());
        },
        target);
    qInstallMessageHandler(previous);
    QLoggingCategory::setFilterRules(QString());
}

void UnchangedRebuild1000_vs_StandardItemModel(benchmark::State& state)
{
    compareRebuild(state, false, 0.4);
}
BENCHMARK(UnchangedRebuild1000_vs_StandardItemModel)->Unit(benchmark::kMicrosecond);

void UnchangedRebuild1000WithReadLines_vs_StandardItemModel(benchmark::State& state)
{
    compareRebuild(state, true, 1.0 / 12);
}
BENCHMARK(UnchangedRebuild1000WithReadLines_vs_StandardItemModel)->Unit(benchmark::kMicrosecond);
} // namespace

// Fuzzes the settings descriptions' rules. The input is parsed as JSON and evaluated as a condition, as a validator
// over a few inputs and as a list of items, over a fixed storage in memory. A condition object's "negate" inverts its
// outcome exactly, and a validator gives the same answer and message each time.
#include "qor_fuzz_support.h"

#include "Settings/SettingsRules.h"
#include "SettingsTestStorage.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QJsonDocument document =
        QJsonDocument::fromJson(QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size)));
    if (document.isNull())
        return 0;
    softphone_test::MemoryStorage storage({{"k", "x"},
                                           {"provCode", "ab*"},
                                           {"norec", "on"},
                                           {"conferencingType", "Chime"},
                                           {"port", "8001"},
                                           {"empty", ""}});
    const QJsonValue value = document.isArray() ? QJsonValue(document.array()) : QJsonValue(document.object());

    const bool holds = SettingsRules::evaluateCondition(value, &storage);
    if (document.isObject()) {
        QJsonObject inverted = document.object();
        inverted.insert(QStringLiteral("negate"), !inverted.value(QStringLiteral("negate")).toBool());
        QOR_FUZZ_CHECK(SettingsRules::evaluateCondition(inverted, &storage) == !holds);
    }

    for (const char* input : {"", "5", "8001", "65536", "sip:bob", "-1", "\xEF\xBC\x95"}) {
        QString first;
        QString second;
        const QString text = QString::fromUtf8(input);
        const bool valid = SettingsRules::validate(value, text, first);
        QOR_FUZZ_CHECK(SettingsRules::validate(value, text, second) == valid);
        QOR_FUZZ_CHECK(first == second);
        QString message;
        SettingsRules::validateItem(value, text, message);
    }

    const QJsonArray items =
        document.isArray() ? document.array() : document.object().value(QStringLiteral("items")).toArray();
    for (const QJsonValue& item : items) {
        SettingsRules::isItemVisible(item, &storage);
        for (const QJsonValue& inner : item.toObject().value(QStringLiteral("items")).toArray())
            SettingsRules::isItemVisible(inner, &storage);
    }
    return 0;
}

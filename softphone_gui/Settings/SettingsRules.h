// The two rule languages of the settings descriptions: conditions over the current settings and validators of typed
// input.
#pragma once

#include <QJsonValue>
#include <QString>

class DesktopConfigurationStorage;

// Plain functions over a description's JSON values; main (GUI) thread, as the storage they read. A null storage reads
// every key as empty.
namespace SettingsRules
{
// Whether the item's "condition" holds, so that its row or group is shown.
bool isItemVisible(const QJsonValue& item, DesktopConfigurationStorage* storage);
// Whether the condition holds over the storage: absent and null hold, "and" and "or" stop at the deciding operand.
bool evaluateCondition(const QJsonValue& condition, DesktopConfigurationStorage* storage);
// Whether the input passes the item's "validator"; on failure the message gets the translated reason.
bool validateItem(const QJsonValue& item, const QString& input, QString& message);
// Whether the input passes the validator; on failure the message gets the translated reason.
bool validate(const QJsonValue& validator, const QString& input, QString& message);
} // namespace SettingsRules

/*
 * Evaluates the nested JSON tests that decide whether a settings row is shown and whether typed
 * input is accepted. Conditions go from evaluateCondition to holds, which reads stored values
 * through a KeyReader; validators go from validate to passes, which looks at the input alone. Both
 * public functions apply "negate" to the outcome and are called again for the operands of "and"
 * and "or", so the recursion follows the nesting of the description. An absent rule is satisfied,
 * and so is an unknown test name before "negate".
 */
#include "Settings/SettingsRules.h"

#include "Storage/DesktopConfigurationStorage.h"
#include "Utils/GuiTranslate.h"
#include "Utils/QtText.h"

#include <QJsonArray>
#include <QJsonObject>

namespace
{
// A key's text, boolean or integer as a condition reads it.
class KeyReader
{
public:
    KeyReader(DesktopConfigurationStorage* storage, const QJsonObject& test)
        : m_storage(storage), m_key(test.value(QStringLiteral("key")).toString().toUtf8())
    {
    }
    QString text() const { return m_storage ? QtText::fromUtf8(m_storage->readString(key())) : QString(); }
    bool boolean() const { return m_storage && m_storage->readBool(key()); }
    int integer() const { return m_storage ? m_storage->readInt(key()) : 0; }

private:
    qor::array_const_ref<char> key() const { return QtText::viewOf(m_key); }

    DesktopConfigurationStorage* m_storage;
    // Owns the UTF-8 bytes that key() only views, so it has to live as long as any read that uses
    // the view.
    QByteArray m_key;
};

Qt::CaseSensitivity caseRule(const QJsonObject& test)
{
    // An absent or non-boolean "caseSensitive" means that case is ignored.
    return test.value(QStringLiteral("caseSensitive")).toBool() ? Qt::CaseSensitive : Qt::CaseInsensitive;
}

// "startsWith", "endsWith" and "contains" of a text against the test's "value" (a non-string reads empty).
bool textTest(const QString& name, const QString& text, const QJsonObject& test)
{
    const QString value = test.value(QStringLiteral("value")).toString();
    const Qt::CaseSensitivity sensitivity = caseRule(test);
    if (name == QLatin1String("startsWith"))
        return text.startsWith(value, sensitivity);
    if (name == QLatin1String("endsWith"))
        return text.endsWith(value, sensitivity);
    // No name check is left for "contains": callers ask isTextTest first, and any other name would
    // end up here too.
    return text.contains(value, sensitivity);
}

bool isTextTest(const QString& name)
{
    return name == QLatin1String("startsWith") || name == QLatin1String("endsWith") ||
           name == QLatin1String("contains");
}

// A bound of "range": a string of a decimal integer; a number, any other type or another text counts as 0.
int bound(const QJsonObject& test, const char* name)
{
    return test.value(QLatin1String(name)).toString().toInt();
}

bool match(const QJsonObject& test, const KeyReader& key)
{
    const QJsonValue value = test.value(QStringLiteral("value"));
    // The JSON type of "value" picks how the key is read: true is compared with the stored
    // boolean, 5 with the stored integer, "abc" with the stored text.
    switch (value.type()) {
    case QJsonValue::Bool:
        return key.boolean() == value.toBool();
    case QJsonValue::Double:
        // A number that is not a whole int counts as 0.
        return key.integer() == value.toInt();
    case QJsonValue::String:
        return key.text().compare(value.toString(), caseRule(test)) == 0;
    // A missing, null, array or object "value" gives nothing to compare, so the test holds.
    default:
        return true;
    }
}

bool holds(const QJsonObject& test, DesktopConfigurationStorage* storage)
{
    const QString name = test.value(QStringLiteral("@")).toString();
    const KeyReader key(storage, test);
    if (name == QLatin1String("required"))
        return !key.text().isEmpty();
    if (isTextTest(name))
        return textTest(name, key.text(), test);
    if (name == QLatin1String("match"))
        return match(test, key);
    if (name == QLatin1String("range")) {
        const int value = key.integer();
        return bound(test, "min") <= value && value <= bound(test, "max");
    }
    if (name == QLatin1String("and") || name == QLatin1String("or")) {
        const bool all = name == QLatin1String("and");
        // `all` is the operand result that lets the loop go on: for "and" the first false operand
        // returns false, for "or" the first true one returns true. With no operands, "and" holds
        // and "or" does not.
        for (const QJsonValue& operand : test.value(QStringLiteral("operands")).toArray())
            if (SettingsRules::evaluateCondition(operand, storage) != all)
                return !all;
        return all;
    }
    if (name == QLatin1String("platform")) {
        // The desktop build of this platform takes the Windows rows: their keys are the ones its units read.
        return test.value(QStringLiteral("value")).toString() == QLatin1String("Windows");
    }
    // An unknown name, or a condition that is not an object, keeps the row visible; an unknown
    // name with "negate" hides it.
    return true;
}

// The all-digits test of numeric validators: only ASCII digits, and the empty input passes.
bool isAllDigits(const QString& input)
{
    for (const QChar c : input)
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    return true;
}

// The integer of an all-digits input; false when it is too long for one, so that no bound or value can match it.
bool digitsValue(const QString& input, qint64* value)
{
    // Empty input passes the digit test, but toLongLong would reject it, so it is taken as 0: a
    // range from "0" to "10" accepts it, one from "1" to "10" does not.
    if (input.isEmpty()) {
        *value = 0;
        return true;
    }
    bool ok = false;
    *value = input.toLongLong(&ok);
    return ok;
}

// The outcome of one validator test before "negate"; `numericFailure` is set when the digit test failed.
bool passes(const QString& name, const QJsonObject& test, const QString& input, QString& message, bool* numericFailure)
{
    if (name == QLatin1String("required")) {
        if (!input.isEmpty())
            return true;
        message = GuiTranslate::translate("required");
        return false;
    }
    if (isTextTest(name)) {
        const bool textOutcome = textTest(name, input, test);
        if (!textOutcome) {
            const QString value = test.value(QStringLiteral("value")).toString();
            if (name == QLatin1String("startsWith"))
                message = GuiTranslate::translate("input_must_start_with_1", {value});
            else if (name == QLatin1String("endsWith"))
                message = GuiTranslate::translate("input_must_end_with_1", {value});
            else
                message = GuiTranslate::translate("input_must_contain_1", {value});
        }
        return textOutcome;
    }
    const QJsonValue value = test.value(QStringLiteral("value"));
    // "equals" has two forms: the JSON number 7 compares by value and accepts "007", while the
    // JSON string "7" compares as text and rejects it.
    const bool numericEquals = name == QLatin1String("equals") && value.isDouble();
    if (numericEquals || name == QLatin1String("range")) {
        if (!isAllDigits(input)) {
            message = GuiTranslate::translate("input_must_contain_numeric_values");
            *numericFailure = true;
            return false;
        }
        qint64 number = 0;
        // An input of twenty nines overflows qint64 and toLongLong then yields 0; without `fits`
        // it would pass as equal to 0 or as inside a range that includes 0.
        const bool fits = digitsValue(input, &number);
        if (numericEquals) {
            const int expected = value.toInt();
            if (fits && number == expected)
                return true;
            message = GuiTranslate::translate("input_must_be_equal_to_1", {QString::number(expected)});
            return false;
        }
        if (fits && bound(test, "min") <= number && number <= bound(test, "max"))
            return true;
        message = GuiTranslate::translate("input_value_outside_of_range");
        return false;
    }
    if (name == QLatin1String("equals")) {
        // A "value" that is neither a number nor a string sets no requirement, so the input
        // passes.
        if (!value.isString() || input.compare(value.toString(), caseRule(test)) == 0)
            return true;
        message = GuiTranslate::translate("input_must_be_equal_to_1", {value.toString()});
        return false;
    }
    if (name == QLatin1String("and")) {
        // Stops at the first operand that fails, so a later operand cannot overwrite its message.
        for (const QJsonValue& operand : test.value(QStringLiteral("operands")).toArray())
            if (!SettingsRules::validate(operand, input, message))
                return false;
        return true;
    }
    if (name == QLatin1String("or")) {
        // A failed operand may write its message before a later one passes, so the message can be
        // filled although the result is true; callers have to go by the returned value.
        for (const QJsonValue& operand : test.value(QStringLiteral("operands")).toArray())
            if (SettingsRules::validate(operand, input, message))
                return true;
        return false;
    }
    return true;
}
} // namespace

bool SettingsRules::isItemVisible(const QJsonValue& item, DesktopConfigurationStorage* storage)
{
    return evaluateCondition(item.toObject().value(QStringLiteral("condition")), storage);
}

bool SettingsRules::evaluateCondition(const QJsonValue& condition, DesktopConfigurationStorage* storage)
{
    if (condition.isUndefined() || condition.isNull())
        return true;
    const QJsonObject test = condition.toObject();
    const bool outcome = holds(test, storage);
    return test.value(QStringLiteral("negate")).toBool() ? !outcome : outcome;
}

bool SettingsRules::validateItem(const QJsonValue& item, const QString& input, QString& message)
{
    return validate(item.toObject().value(QStringLiteral("validator")), input, message);
}

bool SettingsRules::validate(const QJsonValue& validator, const QString& input, QString& message)
{
    if (validator.isUndefined() || validator.isNull())
        return true;
    const QJsonObject test = validator.toObject();
    // The plain string "required" is a short form of {"@": "required"}. It has no members, so the
    // short form cannot carry "negate".
    const QString name = validator.toString() == QLatin1String("required") ? validator.toString()
                                                                           : test.value(QStringLiteral("@")).toString();
    bool numericFailure = false;
    const bool outcome = passes(name, test, input, message, &numericFailure);
    // Returned ahead of "negate": under a negated range of "1" to "10", the input "50" passes, but
    // "abc" still fails instead of being turned into a pass.
    if (numericFailure)
        return false;
    return test.value(QStringLiteral("negate")).toBool() ? !outcome : outcome;
}

/*
 * Fills a combo box with the choices for one key and writes a new choice back to the place the
 * value came from. setItem notes the item's source, reads the current value through currentValue
 * and lets fillLanguages or fillOptions build and select the entries. During this mUpdating keeps
 * the index slot quiet, so filling the box stores nothing. Afterwards each index change runs
 * through the slot to store and then to the signal. currentValue and store branch on the same
 * mSource and must stay in step.
 */
#include "Settings/Items/SettingsItemSelectWidget.h"

#include "Settings/SettingsLabels.h"
#include "Storage/QSettingsStorage.h"
#include "Utils/GuiTranslate.h"
#include "Utils/GuiUtils.h"
#include "Utils/QtText.h"
#include "Utils/WidgetUtils.h"

// Qt's "slots" keyword is a name in the engine's headers, which come after Qt's here.
#pragma push_macro("slots")
#undef slots
#include "Interface/Softphone_Implementation.h"
#pragma pop_macro("slots")

#include "ui_SettingsItemSelectWidget.h"

#include <QColor>
#include <QJsonArray>
#include <QJsonObject>
#include <QLocale>

namespace
{
// The engine's group of the application's own values.
const char* const specificGroup = "TessaronDesktop";

// These texts are compared with the item's "source"; any other text, also an absent one, means the
// form's own storage.
const QString settingsSource = QStringLiteral("settings");
const QString qsettingsSource = QStringLiteral("qsettings");
const QString dynamicSource = QStringLiteral("dynamic");

// Null while there is no engine instance; currentValue then gives an empty text and store writes
// nothing.
Softphone::Instance::Settings* engineSettings()
{
    Softphone::Instance* root = Softphone::Implementation::instance();
    return root ? root->settings.get() : nullptr;
}

// Null when the service is not found, so each caller checks before it reads or writes.
QSettingsStorage* applicationSettings()
{
    const qor::shared_ptr<QSettingsStorageService> service = QSettingsStorageService::find();
    return service ? &service->storage(false) : nullptr;
}

// An option's value in the type of the current value.
QVariant typedLike(const QVariant& current, const QJsonValue& value)
{
    // Options may spell a value differently from the storage: with a current integer 20, the
    // option "20" becomes the integer 20 and matches. Without this step the comparison in
    // fillOptions and the findData in loadValue would meet values of different types. A text that
    // is no number becomes 0.
    if (current.typeId() == QMetaType::Bool)
        return value.toVariant().toBool();
    if (current.typeId() == QMetaType::Int)
        return value.isString() ? value.toString().toInt() : value.toInt();
    return value.toVariant().toString();
}

// Compares language and territory instead of the spelling, so "de" and "de-DE" are the same:
// QLocale fills in Germany for the plain language.
bool sameLocale(const QLocale& a, const QLocale& b)
{
    return a.language() == b.language() && a.territory() == b.territory();
}
} // namespace

SettingsItemSelectWidget::SettingsItemSelectWidget(StorageReference storage, QWidget* parent)
    : SettingsItemBaseWithKey(storage, parent), mForm(new Ui::SettingsItemSelectWidget)
{
    mForm->setupUi(this);
    // Each index change is stored at once, so a wheel turn while scrolling the form must not
    // select another entry.
    mForm->settingsItemComboBox->wheelDisabled = true;
    WidgetUtils::setDropShadow(mForm->settingsItemComboBox, Qt::gray, 8, 0, 0);
}

SettingsItemSelectWidget::~SettingsItemSelectWidget()
{
    delete mForm;
}

// Reads afresh on each call and caches nothing, which lets loadValue notice a value changed
// elsewhere.
QVariant SettingsItemSelectWidget::currentValue()
{
    if (mSource == settingsSource) {
        Softphone::Instance::Settings* settings = engineSettings();
        return settings ? QtText::fromUtf8(settings->specificValue(specificGroup, mKey).view()) : QString();
    }
    if (mSource == qsettingsSource) {
        QSettingsStorage* application = applicationSettings();
        if (!application || !(mKey == qor::array_const_ref<char>(SettingsLabels::languageKey)))
            return {};
        // The user's own choice goes first; the general language value counts only while no choice
        // is stored.
        const qor::string chosen = application->readString(SettingsLabels::userSelectedLanguageKey);
        return QtText::fromUtf8(chosen.empty() ? application->readString(SettingsLabels::languageKey) : chosen);
    }
    if (mSource == dynamicSource)
        return {};
    return storage()->readValue(mKey);
}

void SettingsItemSelectWidget::setItem(const QJsonValue& item)
{
    SettingsItemBaseWithKey::setItem(item);
    mForm->settingsItemTitle->setText(mTitle);
    showDescription(mForm->settingsItemDescription, mDescription);
    mSource = item.toObject().value(QStringLiteral("source")).toString();
    ComboBox* box = mForm->settingsItemComboBox;
    if (mSource == dynamicSource) {
        // Stays in its binding state: a choice here is never stored.
        box->clear();
        box->addItem(QStringLiteral("TODO: Dynamic Loading"));
        return;
    }
    // Read before the box is filled, because the type of this value decides the type of the option
    // data.
    const QVariant current = currentValue();
    if (mKey == qor::array_const_ref<char>(SettingsLabels::languageKey))
        fillLanguages(current);
    else
        fillOptions(current);
    // Only ever disables. Enabling is left to setEditable, so that call has to come before setItem
    // or it would undo this.
    if (!mEnabled)
        box->setEnabled(false);
    WidgetUtils::fitComboBoxPopup(box);
    mUpdating = false;
}

// Selects the entry equal to the current value, or the first when none is equal. That fallback is
// display only: mUpdating is still set, so the stored value stays until the user picks an entry.
// If two options have the same value, the later one is selected.
void SettingsItemSelectWidget::fillOptions(const QVariant& current)
{
    ComboBox* box = mForm->settingsItemComboBox;
    box->clear();
    int matching = -1;
    for (const QJsonValue& element : mItem.toObject().value(QStringLiteral("options")).toArray()) {
        const QJsonObject option = element.toObject();
        const QVariant value = typedLike(current, option.value(QStringLiteral("value")));
        box->addItem(resolvedText(option.value(QStringLiteral("title"))), value);
        if (value == current)
            matching = box->count() - 1;
    }
    if (box->count() > 0)
        box->setCurrentIndex(matching < 0 ? 0 : matching);
}

void SettingsItemSelectWidget::fillLanguages(const QVariant& current)
{
    ComboBox* box = mForm->settingsItemComboBox;
    box->clear();
    // Parsed once here and compared with each offered language in the loop.
    const QLocale currentLocale(current.toString());
    int matching = -1;
    const QMap<QString, QString> languages = GuiUtils::supportedLanguages();
    for (auto it = languages.begin(); it != languages.end(); ++it) {
        box->addItem(it.value(), it.key());
        if (!current.toString().isEmpty() && sameLocale(QLocale(it.key()), currentLocale))
            matching = box->count() - 1;
    }
    const QLocale system = GuiUtils::defaultLocale();
    QString native = system.nativeLanguageName();
    if (!native.isEmpty())
        native[0] = native[0].toTitleCase();
    // The automatic entry goes in front once the loop is done, which moves each language down by
    // one. Its data is the system locale with a hyphen, so "de_DE" is kept as "de-DE".
    box->insertItem(0, GuiTranslate::translate("auto_1", {native}), system.name().replace(QLatin1Char('_'), '-'));
    QSettingsStorage* application = applicationSettings();
    const bool automatic = application && application->readBool(SettingsLabels::autoLanguageSelectedKey);
    // A language found at position 3 of the loop now sits at index 4. The automatic flag wins over
    // a match, since the stored code alone cannot tell an automatic choice from an explicit one.
    box->setCurrentIndex(automatic || matching < 0 ? 0 : matching + 1);
}

void SettingsItemSelectWidget::setEditable(bool editable)
{
    mForm->settingsItemComboBox->setEnabled(editable);
}

void SettingsItemSelectWidget::loadValue()
{
    ComboBox* box = mForm->settingsItemComboBox;
    const QVariant value = currentValue();
    // Compared as texts, so a boolean true equals "true". A dynamic row also leaves here, as
    // neither its value nor its only entry has data.
    if (value.toString() == box->currentData().toString())
        return;
    // A value that no entry holds leaves the selection as it is.
    const int found = box->findData(value, Qt::UserRole, Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (found >= 0)
        box->setCurrentIndex(found);
}

// Writes the data of the entry, not its title, to the place named by mSource. The storage and the
// engine's values get it under mKey, while the language choice goes to keys of its own.
void SettingsItemSelectWidget::store(int index)
{
    const QString chosen = mForm->settingsItemComboBox->itemData(index).toString();
    if (mSource == settingsSource) {
        if (Softphone::Instance::Settings* settings = engineSettings())
            settings->setSpecificValue(specificGroup, mKey, qor::stable_string(QtText::toUtf8(chosen)));
        return;
    }
    if (mSource == qsettingsSource) {
        QSettingsStorage* application = applicationSettings();
        if (application && mKey == qor::array_const_ref<char>(SettingsLabels::languageKey)) {
            application->writeString(SettingsLabels::userSelectedLanguageKey, QtText::toUtf8(chosen));
            // Index 0 is the automatic entry put in by fillLanguages. Its system code is stored as
            // the chosen language as well, and this flag marks the choice as automatic.
            application->writeBool(SettingsLabels::autoLanguageSelectedKey, index == 0);
        }
        return;
    }
    DesktopConfigurationStorage* values = storage();
    // The entry's data has become text by now, so it is turned back into the type the storage has
    // for the key: "false" gives false and "20" gives 20.
    if (values->supportsBool(mKey))
        values->writeBool(mKey, QVariant(chosen).toBool());
    else if (values->supportsInt(mKey))
        values->writeInt(mKey, chosen.toInt());
    else
        values->writeString(mKey, QtText::toUtf8(chosen));
}

void SettingsItemSelectWidget::on_settingsItemComboBox_currentIndexChanged(int index)
{
    // Qt reports index -1 when the box has no selection, and there is no entry data to store then.
    if (mUpdating || index < 0)
        return;
    store(index);
    emit settingsItemSelectWidget_valueChanged(QtText::fromUtf8(mKey));
}

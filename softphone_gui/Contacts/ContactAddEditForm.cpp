// The engine's headers come before Qt's, whose keyword macros ("slots", "emit") would rewrite them.
#include "Blf/Blf_Sources.h"
#include "Context/Softphone_Context.h"
#include "CountryCode/CountryCode_Detector.h"
#include "Interface/Softphone_Implementation.h"
#include "Mergeable/Mergeable_Merge.h"
#include "PreferenceKeys/PreferenceKeys_KeyAccess.h"
#include "QuickDial/QuickDial_Storage.h"
#include "Softphone/Softphone_UniqueId.h"
#include "core/qor_convert_platform.h"

#include "Contacts/ContactAddEditForm.h"

#include "Storage/PreferenceStorage.h"
#include "Utils/BlfStatusHandler.h"
#include "Utils/ContactUtils.h"
#include "Utils/GuiTranslate.h"
#include "Utils/QtText.h"
#include "Utils/WidgetUtils.h"
#include "Widgets/InitialsDisc.h"
#include "ui_ContactAddEditForm.h"

#include <QAction>
#include <QColor>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QMenu>
#include <QMessageBox>

#include <utility>

namespace
{
using view = qor::array_const_ref<char>;

const char alwaysOnTopKey[] = "applicationWindowAlwaysOnTop";
// Names quick dials as the owner of a busy-lamp entry. Assigning and removing must pass the same
// text together with the record's id, or an entry could not be matched to its record.
const char quickDialSource[] = "qd";
const int initialsFontSize = 44;
const int discRadius = 60;

// One chooser shared by all forms, empty until setImageChooser installs one; chooseImage then
// falls back to Qt's file dialog.
ContactAddEditForm::ImageChooser& imageChooser()
{
    static ContactAddEditForm::ImageChooser installed;
    return installed;
}

// Null while there is no engine instance, so callers test the result before using it.
Softphone::Instance::Registration* registration()
{
    Softphone::Instance* sdk = Softphone::Implementation::instance();
    return sdk ? sdk->registration.get() : nullptr;
}

Softphone::Context* context()
{
    return Softphone::Context::current();
}

PreferenceKeys::Settings* settings()
{
    Softphone::Context* current = context();
    return current ? current->getSettings() : nullptr;
}

// Empty when there is no registration or no active account. The save step takes an empty id to
// mean that no account can watch the address.
qor::string activeAccountId()
{
    Softphone::Instance::Registration* accounts = registration();
    const qor::optional<qor::string> active = accounts ? accounts->activeAccountId() : qor::optional<qor::string>();
    return active ? *active : qor::string();
}

// Some account watches the URI for provisioning or the BroadSoft service, which own that entry.
bool isWatchedFromOutside(view uri)
{
    PreferenceKeys::Settings* document = settings();
    return document && Softphone::BlfSources::isProvisionedUri(*document, uri);
}

const Softphone::Mergeable::Filter::AllAllowed& allowAll()
{
    static const Softphone::Mergeable::Filter::AllAllowed filter;
    return filter;
}
} // namespace

// A new record has no address loaded, so mLoadedUri stays unset and saving has no earlier
// busy-lamp entries to remove.
ContactAddEditForm::ContactAddEditForm(QWidget* parent)
    : QDialog(parent),
      ui(new Ui::ContactAddEditForm),
      mRecord(Softphone::QuickDial::newRecord(Softphone::Mergeable::Source::byDefault()))
{
    initForm();
    mUpdating = false;
}

// The form works on mRecord, and the storage receives it only in on_saveButton_clicked. mUpdating
// is cleared last, so that filling in the fields does not count as user input.
ContactAddEditForm::ContactAddEditForm(const qor::xml::tree& record, QWidget* parent)
    : QDialog(parent), ui(new Ui::ContactAddEditForm), mRecord(record)
{
    initForm();
    loadRecord();
    mUpdating = false;
}

ContactAddEditForm::ContactAddEditForm(const QString& title, const QString& uri, const QString& picturePath,
                                       QWidget* parent)
    : QDialog(parent),
      ui(new Ui::ContactAddEditForm),
      mRecord(Softphone::QuickDial::newRecord(Softphone::Mergeable::Source::byDefault())),
      mPicturePath(picturePath)
{
    // The order matters: the title and address must be in the record before loadRecord fills the
    // fields from it, and storePortrait must have named the picture there before loadRecord asks
    // for its path.
    setValue("displayName", QtText::toUtf8(title));
    setValue("uri", QtText::toUtf8(uri));
    initForm();
    storePortrait();
    loadRecord();
    mUpdating = false;
}

ContactAddEditForm::~ContactAddEditForm()
{
    delete ui;
}

void ContactAddEditForm::setImageChooser(ImageChooser chooser)
{
    imageChooser() = std::move(chooser);
}

void ContactAddEditForm::onSettingsChanged()
{
    // Other preference changes are ignored; the window flag is applied again only when this key
    // exists and has changed.
    const PreferenceKeys::BasicKey* key = PreferenceKeys::findKeyByName(alwaysOnTopKey);
    if (key && PreferenceKeys::isKeyChanged(*key))
        WidgetUtils::applyAlwaysOnTopPreference(this);
}

void ContactAddEditForm::initForm()
{
    // Set before setupUi, which connects the on_ slots by name. Clearing the fields and the switch
    // below could otherwise run those slots as if the user had made an edit. Each constructor
    // resets the flag when it is done.
    mUpdating = true;
    ui->setupUi(this);
    ui->displayNameLabel->setText(GuiTranslate::translate("display_name"));
    ui->uriLabel->setText(GuiTranslate::translate("uri"));
    ui->enableBlfLabel->setText(GuiTranslate::translate("enable_blf"));
    ui->saveButton->setText(GuiTranslate::translate("save"));
    ui->cancelButton->setText(GuiTranslate::translate("cancel"));
    ui->displayNameTextField->setPlaceholderText(GuiTranslate::translate("name"));
    ui->uriTextField->setPlaceholderText(GuiTranslate::translate("phone_number"));
    ui->displayNameTextField->clear();
    ui->uriTextField->clear();

    const QColor shadow(184, 176, 201, 70);
    WidgetUtils::setDropShadow(ui->displayNameTextFieldFrame, shadow, 8, 0, 0);
    WidgetUtils::setDropShadow(ui->uriTextFieldFrame, shadow, 8, 0, 0);
    ui->displayNameTextField->setAttribute(Qt::WA_MacShowFocusRect, false);
    ui->uriTextField->setAttribute(Qt::WA_MacShowFocusRect, false);

    ui->enableBlfSwitch->setChecked(false);
    ui->blfContainerWidget->setVisible(BlfStatusHandler::isBlfEnabled());

    // Both widgets open the chooser because showAvatar shows just one of them at a time.
    connect(ui->contactAvatar, &ActionPortraitLabel::onUserClicked, this, [this] { chooseImage(); });
    connect(ui->contactInitialsLabel, &ActionLabel::onUserClicked, this, [this] { chooseImage(); });

    showAvatar(QString(), QString());
    WidgetUtils::applyAlwaysOnTopPreference(this);
}

// Runs while mUpdating is set, so setText does not reach updateBlfSwitch through the text slot; it
// is called once explicitly instead.
void ContactAddEditForm::loadRecord()
{
    const qor::stable_string uri = Softphone::QuickDial::getUri(mRecord);
    const QString title = QtText::fromUtf8(Softphone::QuickDial::getDisplayName(mRecord));
    ui->displayNameTextField->setText(title);
    ui->uriTextField->setText(QtText::fromUtf8(uri));
    // Remembers the address under which busy-lamp entries may already exist. By the time the save
    // step cleans them up, the record holds the new address.
    if (!uri.empty())
        mLoadedUri = qor::string(uri);
    updateBlfSwitch(QtText::fromUtf8(uri));
    showAvatar(ContactUtils::quickDialAvatarPath(mRecord), title);

    // In read-only mode the dialog is just a viewer: the inputs are disabled, the save button is
    // hidden and "cancel" reads "close".
    const bool editable = isEditable();
    for (QWidget* control :
         std::initializer_list<QWidget*>{ui->contactAvatar, ui->contactInitialsLabel, ui->displayNameTextField,
                                         ui->uriTextField, ui->enableBlfSwitch})
        control->setEnabled(editable);
    ui->saveButton->setVisible(editable);
    ui->cancelButton->setText(GuiTranslate::translate(editable ? "cancel" : "close"));
}

// Tries three looks in turn: the picture if there is a path, initials if containsNonDigits accepts
// the name, otherwise the stock icon. Each branch shows one widget and hides the other, so a later
// call can switch between them freely.
void ContactAddEditForm::showAvatar(const QString& picturePath, const QString& name)
{
    if (!picturePath.isEmpty()) {
        ui->contactAvatar->show();
        ui->contactInitialsContainerWidget->hide();
        WidgetUtils::setScaledPixmap(ui->contactAvatar, picturePath, Qt::KeepAspectRatioByExpanding);
        return;
    }
    if (Utils::containsNonDigits(name)) {
        ui->contactAvatar->hide();
        ui->contactInitialsContainerWidget->show();
        ui->contactInitialsLabel->setText(ContactUtils::initials(name));
        // The colours are looked up by the record's id and source along with the name. The first
        // is for the letters, the second for the disc behind them.
        const QPair<QString, QString> colours = ContactUtils::initialsColors(
            {qor::string(Softphone::Mergeable::nodeId(mRecord)), qor::string(quickDialSource)}, name);
        ui->contactInitialsLabel->setStyleSheet(InitialsDisc::labelStyle(initialsFontSize, colours.first));
        ui->contactInitialsContainerWidget->setStyleSheet(InitialsDisc::discStyle(colours.second, discRadius));
        return;
    }
    ui->contactAvatar->show();
    ui->contactInitialsContainerWidget->hide();
    WidgetUtils::setScaledPixmap(ui->contactAvatar, Utils::customAvatarIcon(), Qt::KeepAspectRatioByExpanding);
}

// Only previews the picture. The path is kept in mPicturePath, and the file is read when
// storePortrait runs on saving.
void ContactAddEditForm::chooseImage()
{
    if (!isEditable())
        return;
    const QString title = GuiTranslate::translate("select_image");
    const QString chosen =
        imageChooser() ? imageChooser()(this, title)
                       : QFileDialog::getOpenFileName(this, title, QDir::homePath(), QStringLiteral("*.jpg *.png"),
                                                      nullptr, QFileDialog::DontUseNativeDialog);
    // An empty path means that nothing was chosen, so the former picture and path stay.
    if (chosen.isEmpty())
        return;
    mPicturePath = chosen;
    QString name = QtText::fromUtf8(Softphone::QuickDial::getDisplayName(mRecord));
    if (name.isEmpty())
        name = ui->displayNameTextField->text();
    if (name.isEmpty())
        name = ui->uriTextField->text();
    showAvatar(mPicturePath, name);
}

// Brings the switch, its visibility and the account in line with the given address. It runs on
// loading and on each edit of the address field.
void ContactAddEditForm::updateBlfSwitch(const QString& uri)
{
    // setChecked below can trigger on_enableBlfSwitch_stateChanged, which would record a user
    // choice and perhaps open the account menu. The old value is put back at the end rather than
    // false, because loadRecord calls this with the flag already set.
    const bool wasUpdating = std::exchange(mUpdating, true);
    const qor::string address = QtText::toUtf8(uri);
    // An empty address keeps the switch visible, so that the user can choose before typing a
    // number.
    ui->blfContainerWidget->setVisible(BlfStatusHandler::isBlfEnabled() &&
                                       (address.empty() || !isWatchedFromOutside(address)));
    PreferenceKeys::Settings* document = settings();
    const qor::optional<qor::string> watching =
        document ? Softphone::BlfSources::findAccountForUri(*document, address) : qor::optional<qor::string>();
    // An existing watch wins over the user's choice. If the switch was turned off and the user
    // then types an address that account B watches, it turns on and B is selected. For an
    // unwatched address the last choice returns, or off if there was none, with the active
    // account.
    if (watching) {
        ui->enableBlfSwitch->setChecked(true);
        mBusyLampAccountId = *watching;
    } else {
        ui->enableBlfSwitch->setChecked(mBusyLampChoice ? *mBusyLampChoice : false);
        mBusyLampAccountId = activeAccountId();
    }
    mUpdating = wasUpdating;
}

void ContactAddEditForm::on_uriTextField_textChanged(const QString& text)
{
    if (!mUpdating)
        updateBlfSwitch(text);
}

void ContactAddEditForm::on_enableBlfSwitch_stateChanged(int state)
{
    // Changes made by the form itself are not user choices and must not open the menu.
    if (mUpdating)
        return;
    const bool checked = state != Qt::Unchecked;
    Softphone::Instance::Registration* accounts = registration();
    const int32_t count = accounts ? accounts->accountCount() : 0;
    // With no or one account there is nothing to ask, so the active one is taken. With three
    // accounts, say, the menu below gets three entries.
    if (checked && count < 2) {
        mBusyLampAccountId = activeAccountId();
    } else if (checked) {
        auto* menu = new QMenu(ui->enableBlfSwitch);
        // popup returns at once, so the menu outlives this function and deletes itself when
        // closed.
        menu->setAttribute(Qt::WA_DeleteOnClose);
        for (int32_t index = 0; index < count; ++index) {
            const qor::xml::tree account = accounts->accountAt(index);
            QAction* entry = menu->addAction(QtText::fromUtf8(account.children.get("title").text));
            const qor::string id = accounts->accountIdAt(index);
            // The id is captured by value because the action fires after the loop has ended.
            // Dismissing the menu leaves the account that was set before.
            connect(entry, &QAction::triggered, this, [this, id] { mBusyLampAccountId = id; });
        }
        menu->popup(ui->enableBlfSwitch->mapToGlobal(ui->enableBlfSwitch->rect().bottomLeft()));
    }
    // Kept apart from the switch so that updateBlfSwitch can restore the choice after passing over
    // an address that is already watched.
    mBusyLampChoice = checked;
}

void ContactAddEditForm::on_cancelButton_clicked()
{
    // Nothing has been applied to the quick-dial storage at this point, so closing is enough to
    // drop the edits.
    close();
}

// Checks only for empty fields, the title first: with both empty, just the title message appears.
// The message box blocks until it is dismissed, and the form then stays open.
bool ContactAddEditForm::validate()
{
    const char* title = nullptr;
    const char* text = nullptr;
    if (ui->displayNameTextField->text().isEmpty()) {
        title = "title_required";
        text = "please_enter_a_title_for_the_quickdial";
    } else if (ui->uriTextField->text().isEmpty()) {
        title = "number_required";
        text = "please_enter_a_phone_number_or_a_sip_uri";
    } else {
        return true;
    }
    QMessageBox box(QMessageBox::Warning, GuiTranslate::translate(title), GuiTranslate::translate(text),
                    QMessageBox::Ok, this);
    box.exec();
    return false;
}

// Moves the fields into the record, then updates the busy-lamp entries, stores the picture and
// finally hands the record to the storage. The record must be complete before that last step.
void ContactAddEditForm::on_saveButton_clicked()
{
    if (!validate())
        return;
    const qor::string title = QtText::toUtf8(ui->displayNameTextField->text());
    // Only a changed value is merged, so an untouched one is not written again as an edit from the
    // GUI.
    if (view(title) != view(Softphone::QuickDial::getDisplayName(mRecord)))
        setValue("displayName", title);
    const qor::string uri = QtText::toUtf8(ui->uriTextField->text());
    if (view(uri) != view(Softphone::QuickDial::getUri(mRecord))) {
        setValue("uri", uri);
        Softphone::Context* current = context();
        Softphone::CountryCode::Detector* detector = current ? current->getCountryCodeDetector() : nullptr;
        // "curi" is derived from the address, so it must change with it. Without a detector it
        // becomes empty rather than keeping the number of the old address.
        setValue("curi", detector ? Softphone::CountryCode::getInternationalNumber(uri, *detector) : qor::string());
    }
    // The busy-lamp entries below carry the record's id, so a record never stored takes the id the storage would
    // give it now: otherwise its entries could never be found again to move or remove them.
    if (Softphone::Mergeable::nodeId(mRecord).empty())
        Softphone::Mergeable::setNodeId(mRecord, qor::stable_string(Softphone::makeUniqueId(16)));

    if (BlfStatusHandler::isBlfEnabled()) {
        // When 100 is changed to 200, the entries for 100 are removed from the accounts before 200
        // is dealt with; otherwise 100 would still be watched for this record.
        if (mLoadedUri && !mLoadedUri->empty() && view(*mLoadedUri) != view(uri))
            removeBlfEntries(*mLoadedUri);
        // No account has been settled on yet, so the active one is used. If that is empty too, the
        // switch has no effect.
        if (mBusyLampAccountId.empty())
            mBusyLampAccountId = activeAccountId();
        Softphone::Instance::Registration* accounts = registration();
        if (!mBusyLampAccountId.empty() && accounts) {
            // An entry owned from outside is neither assigned nor removed here, whatever the
            // hidden switch says.
            if (!isWatchedFromOutside(uri)) {
                if (ui->enableBlfSwitch->isChecked())
                    accounts->assignBlfSource(uri, mBusyLampAccountId, quickDialSource,
                                              Softphone::Mergeable::nodeId(mRecord));
                else
                    removeBlfEntries(uri);
            }
            // Also runs when the new address is watched from outside, since entries of the old
            // address may just have been removed.
            accounts->updateAll();
        }
    }
    // Must precede applyRecord, because it writes the picture's name and extension into the
    // record.
    storePortrait();

    Softphone::Context* current = context();
    if (Softphone::QuickDial::Storage* storage = current ? current->getQuickDialStorage() : nullptr) {
        // Notifications go out last, so that whoever reacts to them finds the record already
        // applied and saved.
        storage->applyRecord(mRecord);
        storage->save();
        storage->postChangeNotifications();
    }
    accept();
}

// The account selected now may not be the one that holds the entry, so the removal is tried on
// each account.
void ContactAddEditForm::removeBlfEntries(const qor::string& uri)
{
    Softphone::Instance::Registration* accounts = registration();
    if (!accounts)
        return;
    const qor::stable_string id = Softphone::Mergeable::nodeId(mRecord);
    for (int32_t index = 0, count = accounts->accountCount(); index < count; ++index)
        accounts->removeBlfSource(uri, accounts->accountIdAt(index), quickDialSource, id);
}

void ContactAddEditForm::storePortrait()
{
    Softphone::Context* current = context();
    // Without a newly chosen picture the record keeps its portrait values as they are.
    if (mPicturePath.isEmpty() || !current)
        return;
    QFile file(mPicturePath);
    // A picture that cannot be read is stored as an empty file.
    const QByteArray bytes = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    // completeSuffix takes everything after the first dot: "me.small.png" gives "small.png", and
    // "me.png" gives "png".
    const qor::string extension = QtText::toUtf8(QFileInfo(mPicturePath).completeSuffix());
    qor::string name;
    // Each call makes a new random name instead of reusing the one in the record; the name is
    // converted from UTF-16 for it.
    qor::convert::append_utf16_as_utf8(name, Softphone::makeRandomFileName());
    const qor::serializer2 writer = current->getPortraitStorage().openWriter(name, extension);
    qor::array_const_ref<unsigned char> rest(reinterpret_cast<const unsigned char*>(bytes.constData()),
                                             static_cast<int32_t>(bytes.size()));
    // One write may take only part of the data: if 4096 of 10000 bytes are written, the next round
    // continues with the remaining 5904. A result of zero or less ends the loop, which would
    // otherwise never finish.
    while (!rest.empty()) {
        const int32_t written = writer.write(rest);
        if (written <= 0)
            break;
        rest = rest.slice(written);
    }
    setValue("portrait", name);
    setValue("portraitExt", extension);
}

// The form's field values enter the record here, marked as coming from the GUI and under a filter
// that is shared by all calls.
void ContactAddEditForm::setValue(const char* name, const qor::string& value)
{
    Softphone::Mergeable::mergeValue(mRecord, view(name), value, Softphone::Mergeable::Source::gui(), allowAll());
}

// Reads the preference afresh on each call. Any text other than exactly "editable", the empty one
// included, makes the form read-only.
bool ContactAddEditForm::isEditable() const
{
    return view(PreferenceStorage().readString("quickdialMode")) == view("editable");
}

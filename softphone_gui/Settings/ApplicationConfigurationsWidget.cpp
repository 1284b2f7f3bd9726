#include "Settings/ApplicationConfigurationsWidget.h"

#include "Settings/Account/EditAccountScreen.h"
#include "Settings/ApplicationConfigurationView.h"
#include "Settings/SettingsGroupItemsDelegate.h"
#include "Settings/SettingsGroupItemsModel.h"
#include "Theme/Resources.h"
#include "Utils/GuiUtils.h"

#include "ui_ApplicationConfigurationsWidget.h"

#include <QJsonDocument>

ApplicationConfigurationsWidget::ApplicationConfigurationsWidget(const QString& name,
                                                                 SettingsItemBaseWidget::StorageReference storage,
                                                                 ApplicationConfigurationView* view, QWidget* parent)
    : SettingsItemDetailsViewBase(parent),
      mName(name),
      mStorage(storage),
      mView(view),
      mForm(new Ui::ApplicationConfigurationsWidget)
{
    mForm->setupUi(this);
    loadSettingsDescription();
    mForm->settingsGroupItemsListView->setModel(mModel.get());
    mForm->settingsGroupItemsListView->setItemDelegate(mDelegate.get());
}

ApplicationConfigurationsWidget::ApplicationConfigurationsWidget(SettingsItemBaseWidget::StorageReference storage,
                                                                 ApplicationConfigurationView* view, QWidget* parent)
    : SettingsItemDetailsViewBase(parent), mStorage(storage), mView(view)
{
}

ApplicationConfigurationsWidget::~ApplicationConfigurationsWidget()
{
    // The row widgets live in the list's viewport: the delegate drops them before the form goes.
    mDelegate.reset();
    delete mForm;
}

void ApplicationConfigurationsWidget::loadSettingsDescription()
{
    mPath = Resources::instance().settingsFormPath(mName);
    // A missing, empty or unreadable description leaves the page as it was.
    const QJsonDocument description = GuiUtils::readJsonFile(mPath);
    if (description.isNull())
        return;
    mModel = std::make_unique<SettingsGroupItemsModel>(mStorage, description);
    connect(mModel.get(), &SettingsGroupItemsModel::onModelUpdated, this, [this] {
        mModel->resetModel();
        mDelegate->clearWidgets();
    });
    mDelegate = std::make_unique<SettingsGroupItemsDelegate>(mStorage, this);
    QString title = description.object().value(QStringLiteral("title")).toString().toLower();
    title.replace(QLatin1Char(' '), QLatin1Char('_'));
    mTitle = SettingsItemBaseWidget::resolvedText(title);
}

void ApplicationConfigurationsWidget::processSettingsItemAction(const QJsonObject& item)
{
    const QJsonObject action = item.value(QStringLiteral("action")).toObject();
    if (action.value(QStringLiteral("@")).toString() != QLatin1String("form") || !mView)
        return;
    const QString name = action.value(QStringLiteral("name")).toString();
    if (name.isEmpty())
        return;
    auto* page = new ApplicationConfigurationsWidget(name, mStorage, mView);
    page->setAttribute(Qt::WA_DeleteOnClose);
    mView->pushPage(page);
}

void ApplicationConfigurationsWidget::onSettingsItemButtonWidgetActionTriggered(QJsonObject settingsItemDictionary)
{
    processSettingsItemAction(settingsItemDictionary);
}

void ApplicationConfigurationsWidget::settingsItemSelectWidget_onValueChanged(QString) {}

void ApplicationConfigurationsWidget::onShowEditAccountScreen()
{
    if (!mView)
        return;
    auto* page = new EditAccountScreen(mView->accountStorage(), mView);
    page->setEditable(true);
    page->setAttribute(Qt::WA_DeleteOnClose);
    mView->pushPage(page);
}

void ApplicationConfigurationsWidget::onShowLoginPage(QUrl, Softphone::OAuth::AccountType) {}

bool ApplicationConfigurationsWidget::hasActionButtons()
{
    return false;
}

void ApplicationConfigurationsWidget::on_settingsGroupItemsListView_clicked(QModelIndex index)
{
    const QJsonObject row = index.data(Qt::UserRole).value<QJsonValue>().toObject();
    if (row.value(QStringLiteral("@")).toString() == QLatin1String("label"))
        processSettingsItemAction(row);
}

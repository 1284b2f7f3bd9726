// One settings page: the rows of one settings description, and what their actions ask for.
#pragma once

#include "Settings/Items/AccountSetup.h"
#include "Settings/Items/SettingsItemBaseWidget.h"
#include "Settings/SettingsItemDetailsViewBase.h"

#include <QJsonObject>
#include <QModelIndex>
#include <QUrl>

#include <memory>

class ApplicationConfigurationView;
class SettingsGroupItemsDelegate;
class SettingsGroupItemsModel;
class QListView;

namespace Ui
{
class ApplicationConfigurationsWidget;
}

// Reads a description by name (the provisioned form, else the embedded one), shows its rows through the items model
// and delegate over the storage handle, and opens the sub-forms its buttons name on the hosting view, on the same
// storage handle. Pages with forms of their own (the account editor) derive from it. Main thread; owned by the
// hosting view's page stack.
class ApplicationConfigurationsWidget : public SettingsItemDetailsViewBase
{
    Q_OBJECT

public:
    ApplicationConfigurationsWidget(const QString& name, SettingsItemBaseWidget::StorageReference storage,
                                    ApplicationConfigurationView* view, QWidget* parent = nullptr);
    // No form, model or delegate: for the pages that build their own.
    ApplicationConfigurationsWidget(SettingsItemBaseWidget::StorageReference storage,
                                    ApplicationConfigurationView* view, QWidget* parent = nullptr);
    ~ApplicationConfigurationsWidget() override;

    // Reads the description of the name and makes model, delegate and title anew; a missing, empty or unreadable
    // file keeps them.
    void loadSettingsDescription();

    const QString& title() const { return mTitle; }
    const QString& descriptionName() const { return mName; }
    SettingsGroupItemsModel* itemsModel() const { return mModel.get(); }
    SettingsGroupItemsDelegate* itemsDelegate() const { return mDelegate.get(); }
    ApplicationConfigurationView* hostingView() const { return mView; }

public slots:
    void onSettingsItemButtonWidgetActionTriggered(QJsonObject settingsItemDictionary);
    void settingsItemSelectWidget_onValueChanged(QString selectedPrefernceKey);
    virtual void onShowEditAccountScreen();
    virtual void onShowLoginPage(QUrl url, Softphone::OAuth::AccountType type);
    // Whether the hosting view shows its action buttons while this page is current.
    virtual bool hasActionButtons();

protected:
    // Carries out the item's "action".
    void processSettingsItemAction(const QJsonObject& item);
    // The page's storage (the owner's current one).
    DesktopConfigurationStorage* storage() const { return *mStorage; }

    QString mName;
    QString mPath;
    SettingsItemBaseWidget::StorageReference mStorage;
    QString mTitle;
    std::unique_ptr<SettingsGroupItemsModel> mModel;
    std::unique_ptr<SettingsGroupItemsDelegate> mDelegate;
    ApplicationConfigurationView* mView;

private slots:
    void on_settingsGroupItemsListView_clicked(QModelIndex index);

private:
    Ui::ApplicationConfigurationsWidget* mForm = nullptr;
};

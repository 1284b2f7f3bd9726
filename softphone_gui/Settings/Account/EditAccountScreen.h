// The settings page that creates or edits the SIP account, completing it from external provisioning before it saves.
#pragma once

#include "Settings/ApplicationConfigurationView.h"
#include "Settings/ApplicationConfigurationsWidget.h"

#include <memory>

namespace Softphone::WebService
{
class Agent;
class Response;
} // namespace Softphone::WebService

namespace Ui
{
class EditAccountScreen;
}

// The form "newaccount" (no active account, or an imported one) or "editaccount" over the hosting view's account
// storage. Viewing and editing switch with the view's action buttons One (Edit), Two (Save) and Three (Cancel); Save
// refuses while a field is invalid, and an account that asks for external provisioning is first completed from its
// bundled Lua script or from a document downloaded over HTTP (Save then waits for the answer). Main thread; owned by
// the hosting view's page stack.
class EditAccountScreen : public ApplicationConfigurationsWidget
{
    Q_OBJECT

public:
    EditAccountScreen(SettingsItemBaseWidget::StorageReference storage, ApplicationConfigurationView* view,
                      QWidget* parent = nullptr);
    ~EditAccountScreen() override;

    // Editing (true) or viewing; ignored by a form without an editable enabled row.
    void setEditable(bool editable) override;
    bool hasActionButtons() override;

    bool isEditableForm() const { return mEditableForm; }
    // A download of the external provisioning runs.
    bool isDownloading() const;

public slots:
    void on_btnSave_clicked();
    void on_btnCancel_clicked();
    void on_btnEdit_clicked();
    void onActionButtonClicked(ApplicationConfigurationView::ActionButton button);

public:
    // The answer of the download: a 2xx document completes the account, which is saved; anything else is reported
    // and saves nothing.
    void onProvDownloadResponse(Softphone::WebService::Response& response);

private:
    void setupActionButtons();
    // True when a download started and saving waits for its answer.
    bool startExternalProvisioning();
    void showProgress(bool shown);
    void saveAndGoBack();

    Ui::EditAccountScreen* mUi;
    // The running or last download of the external provisioning.
    std::unique_ptr<Softphone::WebService::Agent> mAgent;
    bool mEditableForm = false;
};

// The least screens of a start that is not activated.
#pragma once

#include "Provisioning/BaseProvisioningScreen.h"
#include "Provisioning/WizardPhoneNumberScreen.h"

#include <QWidget>

#include <memory>

class QLabel;

// A top-level screen without parent, titled with the application name, whose closing quits the event loop; the
// application main makes, shows and destroys it on the main thread and owns it.
class StartPhaseScreen : public QWidget
{
public:
    explicit StartPhaseScreen(const QString& text);

protected:
    void closeEvent(QCloseEvent* event) override;
};

// The least of the provisioning screens that a provider with its own sign-in service chooses: says "Not activated"
// and where the provisioning document is expected, and asks for no download (every code is empty).
class LeastProvisioningScreen : public BaseProvisioningScreen
{
public:
    explicit LeastProvisioningScreen(std::shared_ptr<const Softphone::Provisioning::InitialScreen> description);

    qor::string provisioningCode() const override { return {}; }
    qor::string themeCode() const override { return {}; }
    qor::string userName() const override { return {}; }
    qor::string password() const override { return {}; }

protected:
    void showError(const QString& text) override;

private:
    QLabel* mLabel;
};

// The provisioning screen of a provider with a web registration page.
class WebProvisioningScreen final : public LeastProvisioningScreen
{
public:
    using LeastProvisioningScreen::LeastProvisioningScreen;
};

// The provisioning screen that the start-screen document asks for, without parent: the phone-number wizard when it
// names a confirmation service, else the web screen when its registration page is not empty, else the classic screen.
std::unique_ptr<BaseProvisioningScreen>
makeProvisioningScreen(const std::shared_ptr<const Softphone::Provisioning::InitialScreen>& description);

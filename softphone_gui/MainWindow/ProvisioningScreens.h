// The screens of a start that is not activated.
#pragma once

#include <QUrl>
#include <QWidget>

// A top-level screen without parent, titled with the application name, whose closing quits the event loop; the
// application main makes, shows and destroys it on the main thread and owns it.
class StartPhaseScreen : public QWidget
{
public:
    explicit StartPhaseScreen(const QString& text);

protected:
    void closeEvent(QCloseEvent* event) override;
};

// A provisioning screen: says "Not activated" and where the provisioning document is expected, and records the
// provisioning link of the external-command source.
class BaseProvisioningScreen : public StartPhaseScreen
{
public:
    BaseProvisioningScreen();

    // The last provisioning link received; empty before one.
    const QUrl& provisioningLink() const { return mLink; }

private:
    QUrl mLink;
};

// The provisioning screen of a provider that confirms the user's phone number.
class WizardPhoneNumberScreen final : public BaseProvisioningScreen
{};

// The provisioning screen of a provider with a web registration page.
class WebProvisioningScreen final : public BaseProvisioningScreen
{};

// The provisioning screen with the user's own account details.
class ClassicProvisioningScreen final : public BaseProvisioningScreen
{};

// The first step of the phone-number wizard: the country and the mobile number sent for confirmation.
#pragma once

#include "Provisioning/WizardBaseScreen.h"

#ifndef Q_MOC_RUN
#include "WebService/WebService_Agent.h"
#endif

#include <memory>

class CountryPickerDelegate;
class CountryPickerModel;
class WizardPinScreen;

namespace Ui
{
class WizardPhoneNumberScreen;
}

// Offers the start-screen document's countries, the system's own preselected, takes a mobile number and sends both to
// the document's confirmation service (a demo number to the build's demo endpoint); a positive answer hides this
// screen and opens a PIN step with the number and the answer. It never provisions itself. Main thread; the
// application main owns it for the one event loop it runs, and it owns its PIN step.
class WizardPhoneNumberScreen : public WizardBaseScreen
{
    Q_OBJECT

public:
    explicit WizardPhoneNumberScreen(std::shared_ptr<const Softphone::Provisioning::InitialScreen> description,
                                     QWidget* parent = nullptr);
    ~WizardPhoneNumberScreen() override;

    qor::string provisioningCode() const override { return {}; }
    qor::string themeCode() const override { return {}; }
    qor::string userName() const override { return {}; }
    qor::string password() const override { return {}; }

    // The PIN step of the last confirmation; null before the first.
    WizardPinScreen* pinScreen() const { return mPinScreen.get(); }
    // "+" and the dialling code of the selected country.
    const QString& diallingPrefix() const { return mDiallingPrefix; }

protected:
    void showError(const QString& text) override;
    QWidget* checkForUpdateWidget() const override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private slots:
    void on_countryComboBox_currentIndexChanged(int index);
    void on_is_wizard_next_clicked();

private:
    void selectSystemCountry();
    void warn(const char* key);
    void onConfirmation(int request, const QByteArray& statusCode, const qor::xml::tree& document);

    Ui::WizardPhoneNumberScreen* ui;
    std::unique_ptr<CountryPickerModel> mCountries;
    std::unique_ptr<CountryPickerDelegate> mCountryDelegate;
    std::unique_ptr<WizardPinScreen> mPinScreen;
    std::unique_ptr<Softphone::WebService::Agent> mAgent;
    QString mDiallingPrefix;
    // Counts the requests sent; an answer to an earlier one than the last is dropped.
    int mRequests = 0;
};

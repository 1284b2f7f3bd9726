/*
 * Lets the user pick a country and type a number, then asks a web service to confirm it. The
 * country box drives the dialling prefix; the next button joins prefix and input, checks them and
 * starts an agent whose answer comes back through the Qt event loop to onConfirmation(). A good
 * answer replaces this window with a PIN step, while a bad one leaves the user here to try again.
 * A running request count ties an answer to the attempt that asked for it.
 */
#include "Provisioning/WizardPhoneNumberScreen.h"

#include "ui_WizardPhoneNumberScreen.h"

#include "BuildIdentity.h"
#include "DesktopApplication/PreEngineNetworkEnvironment.h"
#include "Logging/Logging_Facility.h"
#include "Provisioning/WizardPhoneNumber.h"
#include "Provisioning/WizardPinScreen.h"
#include "Theme/Resources.h"
#include "Utils/GuiTranslate.h"
#include "Utils/QtText.h"
#include "Utils/WidgetUtils.h"
#include "Widgets/CountryPicker/CountryPickerDelegate.h"
#include "Widgets/CountryPicker/CountryPickerModel.h"
#include "core/qor_format.h"

#include <QColor>
#include <QKeyEvent>
#include <QLocale>
#include <QMessageBox>
#include <QPointer>
#include <QRegularExpressionValidator>
#include <QTimer>

#include <utility>

WizardPhoneNumberScreen::WizardPhoneNumberScreen(
    std::shared_ptr<const Softphone::Provisioning::InitialScreen> description, QWidget* parent)
    : WizardBaseScreen(std::move(description), parent),
      ui(new Ui::WizardPhoneNumberScreen),
      mCountries(std::make_unique<CountryPickerModel>()),
      mCountryDelegate(std::make_unique<CountryPickerDelegate>())
{
    if (objectName().isEmpty())
        setObjectName(QStringLiteral("WizardPhoneNumberScreen"));
    ui->setupUi(this);
    // The sign-in style sheet paints the screen through this child's name.
    ui->centralwidget->setAttribute(Qt::WA_StyledBackground);
    setWindowTitle(QtText::fromView(BuildIdentity::applicationName()));

    QStringList supported;
    for (const qor::string& code : this->description().supportedCountries)
        supported.append(QtText::fromUtf8(code));
    mCountries->filterCountries(supported);
    {
        // The prefix follows the first row once the model is in place, and the system's country after that.
        const QSignalBlocker blocker(ui->countryComboBox);
        ui->countryComboBox->setModel(mCountries.get());
        ui->countryComboBox->setItemDelegate(mCountryDelegate.get());
    }
    ui->phone_input->showPrefix();
    // Stars pass the validator because a trailing one sets the star flag; the field owns the
    // validator as its parent.
    ui->phone_input->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9\\*]*")), ui->phone_input));
    selectSystemCountry();
    // Called by hand, since signals were blocked during both the model change and the
    // preselection; without it the prefix would stay empty.
    on_countryComboBox_currentIndexChanged(ui->countryComboBox->currentIndex());

    ui->is_wizard_progress->hide();
    // Equal limits turn the bar into a busy indicator, as the confirmation gives no measure of
    // progress.
    ui->is_wizard_progress->setRange(0, 0);
    WidgetUtils::keepSpaceWhenHidden(ui->is_wizard_progress);

    QComboBox* box = ui->countryComboBox;
    WidgetUtils::setDropShadow(box, QColor(box->property("shadowColor").toString()),
                               box->property("shadowRadius").toReal(), box->property("shadowOffset").toReal(),
                               box->property("shadowOffset").toReal());

    // Key presses that a focused child leaves unhandled travel up to this window, where its own
    // filter sees them first.
    installEventFilter(this);
    setCheckForUpdateColor(Resources::instance().colorValue(QStringLiteral("desktopth_color_base_primary")));
    updateCheckForUpdateVisibility();
    applyWindowFrameColor();

    ui->shareLogsButton->hide();
    ui->shareLogsButton->setText(GuiTranslate::translate("save_problem_report"));
    ui->is_wizard_next->setText(GuiTranslate::translate("initial_screen_cloud_id"));
    ui->is_wizard_phone_label->setText(GuiTranslate::translate("initial_screen_phone_number"));
    ui->phone_input->focusInput();
}

WizardPhoneNumberScreen::~WizardPhoneNumberScreen()
{
    // The request goes before the screen its answer reaches.
    mAgent.reset();
    // The PIN step points back at this screen, so it goes while the screen is still whole.
    mPinScreen.reset();
    delete ui;
}

// Picks the first row whose territory is that of the default locale; without a match the current
// row stays.
void WizardPhoneNumberScreen::selectSystemCountry()
{
    const int territory = int(QLocale().territory());
    for (int row = 0; row < mCountries->rowCount(); ++row)
        if (mCountries->countryAt(row).territory() == territory) {
            const QSignalBlocker blocker(ui->countryComboBox);
            ui->countryComboBox->setCurrentIndex(row);
            return;
        }
}

void WizardPhoneNumberScreen::on_countryComboBox_currentIndexChanged(int index)
{
    // An empty code leaves "+" alone as the prefix, which iso2() later answers with an empty
    // string, so the next button warns about the country.
    const QString code = mCountries->data(mCountries->index(index), Qt::UserRole).toString();
    mDiallingPrefix = QLatin1Char('+') + code;
    ui->phone_input->setPrefix(mDiallingPrefix);
}

void WizardPhoneNumberScreen::warn(const char* key)
{
    QMessageBox box(QMessageBox::Warning, GuiTranslate::translate("warning"), GuiTranslate::translate(key),
                    QMessageBox::Ok, this);
    box.exec();
}

void WizardPhoneNumberScreen::on_is_wizard_next_clicked()
{
    const QString iso2 = WizardPhoneNumber::iso2(*mCountries, mDiallingPrefix);
    if (iso2.isEmpty()) {
        warn("the_selected_country_is_not_supported_by");
        return;
    }
    const WizardPhoneNumber::Number number = WizardPhoneNumber::build(mDiallingPrefix, ui->phone_input->text());
    if (number.star)
        setStarFlag();
    setPhoneNumber(QtText::toUtf8(number.number));
    Logging::log(qor::formatted("Wizard phone number: %{}", phoneNumber()));
    if (const char* warning = WizardPhoneNumber::warningKey(ui->phone_input->text(), number)) {
        warn(warning);
        return;
    }
    initializeContext();
    PreEngineNetworkEnvironment* environment = PreEngineNetworkEnvironment::instance();
    if (!environment)
        return;

    Softphone::WebService::Parameters parameters;
    // Uses the screen's flag, which stays set: after "123456*", a second try with "123456" still
    // sends the star.
    parameters["phoneNumber"] = QtText::toUtf8(WizardPhoneNumber::parameterValue({number.number, starFlag()}));
    parameters["iso2"] = QtText::toUtf8(iso2);
    const Softphone::WebService::Request request = WizardPhoneNumber::confirmationRequest(
        description().confirmPhoneNumberService, number.number, WizardPhoneNumber::demoSettings());
    // The earlier request, if any, is abandoned with its agent.
    mAgent = std::make_unique<Softphone::WebService::Agent>(environment->communicator(), request, qor::xml::tree());
    // Numbers this attempt; the callback's copy is compared with the count when the answer
    // arrives.
    const int sent = ++mRequests;
    QPointer<WizardPhoneNumberScreen> screen(this);
    const bool started = mAgent->start(
        [screen, sent](Softphone::WebService::Response& response) {
            // Status and document are copied out here, because the deferred call runs after this
            // callback has returned and must not rely on its response reference.
            const qor::string& status = response.getStatusCode();
            QByteArray code(status.data(), status.size());
            qor::xml::tree document = response.isSuccess() ? response.toXml() : qor::xml::tree();
            // Answered from the Qt loop: the warning's own loop must not run inside the agent's report.
            QTimer::singleShot(0, screen, [screen, sent, code = std::move(code), document = std::move(document)] {
                if (screen)
                    screen->onConfirmation(sent, code, document);
            });
        },
        &parameters);
    if (!started)
        return;
    // Shown only once the agent has started; onConfirmation() hides the bar again.
    ui->is_wizard_progress->show();
    ui->checkForUpdateContainer->hide();
    ui->shareLogsButton->hide();
}

void WizardPhoneNumberScreen::onConfirmation(int request, const QByteArray& statusCode, const qor::xml::tree& document)
{
    // An answer already queued in the Qt loop outlives its agent: if answer 1 arrives when the
    // count is 2, it is dropped.
    if (request != mRequests)
        return;
    ui->is_wizard_progress->hide();
    // Codes that begin with 2 pass, such as "200" or "204"; an empty status counts as a failure,
    // as "404" does.
    if (statusCode.startsWith('2') || statusCode == "304") {
        hide();
        setConfirmationResponse(document);
        // Passing this screen as the predecessor sets no Qt parent, so the PIN step is a window of
        // its own, owned by the pointer alone; an earlier one is replaced.
        mPinScreen = std::make_unique<WizardPinScreen>(sharedDescription(), this);
        mPinScreen->setWizardValues(phoneNumber(), starFlag(), confirmationResponse());
        mPinScreen->show();
        return;
    }
    ui->shareLogsButton->show();
    QMessageBox box(QMessageBox::Warning, QStringLiteral("Warning"),
                    QStringLiteral("Unable to verify the phone number."), QMessageBox::Ok, this);
    box.exec();
    // The update area was hidden when the request went out and is reconsidered after the message
    // is closed.
    updateCheckForUpdateVisibility();
}

void WizardPhoneNumberScreen::showError(const QString&)
{
    updateCheckForUpdateVisibility();
}

QWidget* WizardPhoneNumberScreen::checkForUpdateWidget() const
{
    return ui->checkForUpdateContainer;
}

bool WizardPhoneNumberScreen::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == this && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            if (ui->is_wizard_next->isEnabled())
                ui->is_wizard_next->click();
            // Swallowed even while the button is disabled, so Return goes no further.
            return true;
        }
    }
    return WizardBaseScreen::eventFilter(watched, event);
}

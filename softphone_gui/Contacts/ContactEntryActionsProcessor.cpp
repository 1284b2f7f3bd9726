#include "Call/Call_Handler.h"
#include "Contacts/Contacts_SmartContactsInterface.h"
#include "Context/Softphone_Context.h"
#include "EventHistory/EventHistory_Event.h"
#include "PreferenceKeys/PreferenceKeys_Settings.h"
#include "text/qor_dialable_address.h"

#include "Contacts/Contact.h"
#include "Contacts/ContactEntryActionsProcessor.h"
#include "Contacts/ContactLinks.h"
#include "EngineBridge/ApplicationInterface.h"
#include "Utils/GuiTranslate.h"
#include "Utils/GuiUtils.h"
#include "Utils/QtText.h"
#include "Widgets/ThemedButton.h"

#include <QClipboard>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QLayout>
#include <QStringList>
#include <QWidget>

namespace
{
bool endsWith(const QString& identifier, const char* ending)
{
    return identifier.endsWith(QLatin1String(ending), Qt::CaseInsensitive);
}

bool isVoiceCallAction(const QString& identifier)
{
    return endsWith(identifier, "voicecall") || endsWith(identifier, "autocall") ||
           endsWith(identifier, "automediacall");
}

// Whether the active account's smart contacts are permitted and know the number.
bool isSmartContact(Softphone::Context& context, const QString& number)
{
    const Softphone::Contacts::SmartContactsInterface& smart = context.getFreeNumberChecker();
    return smart.isPermitted() &&
           smart.findSmartContact(qor::dialable_address::parse(QtText::toUtf8(number))) != nullptr;
}
} // namespace

ContactEntryActionsProcessor::ContactEntryActionsProcessor(QWidget* container, QSize buttonSize)
    : mContainer(container), mButtonSize(buttonSize)
{
    mCopyButton = makeButton("contactEntryCopyActionButton", "tessaron_dial_action_copy_number");
    mVoiceCallButton = makeButton("contactEntryVoiceCallActionButton", "audio_call");
    mMessageButton = makeButton("contactEntryMessageActionButton", "send_message");
    connect(mCopyButton, &QPushButton::clicked, this, &ContactEntryActionsProcessor::onCopyClicked);
    connect(mMessageButton, &QPushButton::clicked, this, &ContactEntryActionsProcessor::onMessageClicked);
    connect(mVoiceCallButton, &GesturedButton::onUserClicked, this, [this] { dial("dialActionOnTap"); });
    connect(mVoiceCallButton, &GesturedButton::onUserLongPressed, this, [this] { dial("dialActionOnLongPress"); });
    connect(mVoiceCallButton, &GesturedButton::onUserRightClicked, this, [this] { dial("dialActionOnLongPress"); });
    connect(mVoiceCallButton, &GesturedButton::onUserDoubleClicked, this, [this] { dial("dialActionOnDoubleTap"); });
}

ContactEntryActionsProcessor::~ContactEntryActionsProcessor()
{
    // A container gone first took its children with it.
    delete mCopyButton.data();
    delete mVoiceCallButton.data();
    delete mMessageButton.data();
}

ThemedButton* ContactEntryActionsProcessor::makeButton(const char* name, const char* toolTipKey)
{
    ThemedButton* button = new ThemedButton(mContainer);
    button->setObjectName(QString::fromLatin1(name));
    button->setFixedSize(mButtonSize);
    const QString toolTip = GuiTranslate::translate(toolTipKey);
    button->setToolTip(toolTip);
    button->setAccessibleName(toolTip);
    if (mContainer && mContainer->layout())
        mContainer->layout()->addWidget(button);
    return button;
}

void ContactEntryActionsProcessor::hideAll()
{
    for (ThemedButton* button : {mCopyButton.data(), mVoiceCallButton.data(), mMessageButton.data()})
        if (button)
            button->hide();
}

void ContactEntryActionsProcessor::setEntry(const ContactEntry& entry, const QString& plainList,
                                            const QString& smartList)
{
    hideAll();
    mEntry = entry;
    Softphone::Context* context = Softphone::Context::current();
    CallHandler* handler = context ? context->getCallHandler() : nullptr;
    PreferenceKeys::Settings* settings = context ? context->getSettings() : nullptr;
    if (!handler || !settings)
        return;

    Softphone::EventHistory::RemoteUser party;
    party.genericUri = QtText::toUtf8(entry.uri);
    party.transportUri = party.genericUri;
    const bool smart = isSmartContact(*context, entry.uri);
    const CallOptions offered = handler->getCallOptions(settings->getActiveAccountId(), party, false, smart);
    const QStringList allowed = (smart ? smartList : plainList).split(QLatin1Char(','));

    const bool phone = ContactEntryType::is(entry, ContactEntryType::phone);
    const bool email = ContactEntryType::is(entry, ContactEntryType::email);
    for (const auto& option : offered.options) {
        const QString identifier = QtText::fromUtf8(option.first);
        if (!allowed.contains(identifier))
            continue;
        if (isVoiceCallAction(identifier)) {
            if (phone)
                mVoiceCallButton->show();
        } else if (endsWith(identifier, "text")) {
            if (email || (phone && Softphone::Gui::isMessagingAvailable()))
                mMessageButton->show();
        } else if (endsWith(identifier, "copyNumber")) {
            mCopyButton->show();
        }
    }
}

void ContactEntryActionsProcessor::onCopyClicked()
{
    QGuiApplication::clipboard()->setText(mEntry.uri);
}

void ContactEntryActionsProcessor::onMessageClicked()
{
    if (ContactEntryType::is(mEntry, ContactEntryType::email)) {
        QDesktopServices::openUrl(ContactLinks::mailUrl(mEntry.uri));
        return;
    }
    if (Softphone::ApplicationInterface* application = Softphone::ApplicationInterface::instance())
        application->openConversationWith(mEntry.uri);
}

void ContactEntryActionsProcessor::dial(const char* dialActionKey)
{
    if (Softphone::ApplicationInterface* application = Softphone::ApplicationInterface::instance())
        application->dialWithDialActionKey(mEntry.uri, dialActionKey, mVoiceCallButton);
}

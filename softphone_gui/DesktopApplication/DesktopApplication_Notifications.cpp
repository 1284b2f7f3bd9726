// The application object's answers to the engine's events: toasts, notification bars, the certificate question and
// tones, and the check that announces unread messages.
// The engine's headers come before Qt's, whose keyword macros ("slots", "emit") would rewrite them.
#include "Call/Call_State.h"
#include "Context/Softphone_Context.h"
#include "EventHistory/EventHistory_EventStream.h"
#include "EventHistory/EventHistory_Storage.h"
#include "Interface/Softphone_Implementation.h"
#include "Messaging/Messaging_Incoming.h"
#include "Registrator/Registrator_Agents.h"
#include "core/qor_byte_order.h"
#include "core/qor_incident.h"
#include "core/qor_location.h"
#include "core/qor_message.h"
#include "core/qor_message_loop.h"
#include "core/qor_time.h"
#include "crypto/qor_hash_sha1.h"

#include "DesktopApplication/DesktopApplication.h"

#include "Conversations/EventStreamsModel.h"
#include "DesktopDevices/NotificationBarRequest.h"
#include "EngineBridge/ApplicationInterface.h"
#include "Notification/Notification_Toast.h"
#include "Ringtone/DesktopToneManager.h"
#include "Storage/PreferenceStorage.h"
#include "Utils/AttachmentUtils.h"
#include "Utils/GuiTranslate.h"
#include "Utils/QtText.h"

#include <QMessageBox>
#include <QPushButton>

namespace
{
namespace EventHistory = Softphone::EventHistory;
using RedirectType = Call::Redirection::RedirectType;
using RedirectState = Call::Redirection::RedirectState;

// The short bars' group and time.
constexpr int shortBarGroup = 1;
constexpr int shortBarTimeout = 1500;
// The delay between two unread-message checks while the transport is busy, in milliseconds.
constexpr int32_t messageCheckDelay = 200;

QString preference(const char* key)
{
    return QtText::fromUtf8(PreferenceStorage().readString(key));
}

Softphone::Instance* sdk()
{
    return Softphone::Implementation::instance();
}

QString remoteDisplayName(const Call::CallEventPointer& call)
{
    const EventHistory::RemoteUser* user = call ? call->firstRemoteUser() : nullptr;
    return user ? QtText::fromUtf8(user->displayName) : QString();
}

uintptr_t identityOf(const Call::CallEventPointer& call)
{
    return reinterpret_cast<uintptr_t>(call.get());
}

// The call's conversation, with the main window in front.
void showCallStream(const Call::CallEventPointer& call)
{
    Softphone::ApplicationInterface* application = Softphone::ApplicationInterface::instance();
    if (!application)
        return;
    application->bringMainWindowToFront();
    application->openStream(QtText::fromUtf8(call->streamKey));
}

void showStream(const QString& streamKey)
{
    Softphone::ApplicationInterface* application = Softphone::ApplicationInterface::instance();
    if (!application)
        return;
    application->bringMainWindowToFront();
    application->openStream(streamKey);
}

// A bar of group 1 for 1500 ms at the top, beside the side panel, shown during calls too.
void showShortBar(const char* key)
{
    if (Softphone::ApplicationInterface* application = Softphone::ApplicationInterface::instance())
        application->showNotificationBar(GuiTranslate::translate(key), shortBarGroup, shortBarTimeout, false, 1, true);
}

bool isTransfer(RedirectType type)
{
    return type == RedirectType::BlindTransfer || type == RedirectType::AttendedTransfer;
}

// The certificate of the domain trusted from now on: the exception saved and the registrations renewed.
void trustCertificate(const qor::string& domain, const qor::string& fingerprint)
{
    Softphone::Instance* root = sdk();
    if (!root || !root->network || !root->network->certificates)
        return;
    root->network->certificates->addException(domain, fingerprint);
    root->network->certificates->saveExceptions();
    if (root->registration)
        root->registration->updateAll();
}

// The account's voicemail number, dialled with the default account.
void callVoicemail(const qor::string& accountId)
{
    Softphone::Context* context = Softphone::Context::current();
    Registrator::Agents* agents = context ? context->getAgents() : nullptr;
    const Registrator::Account* account = agents ? agents->findAccount(accountId) : nullptr;
    Softphone::ApplicationInterface* application = Softphone::ApplicationInterface::instance();
    if (account && !account->voiceMailNumber.empty() && application)
        application->dialWithDefaultAccount(QtText::fromUtf8(account->voiceMailNumber), qor::string("voiceCall"),
                                            nullptr);
}
} // namespace

uintptr_t DesktopApplication::certificateToastIdentity(const qor::string& domain, const qor::string& fingerprint)
{
    const unsigned char separator = 0;
    const qor::hash::sha1::digest digest =
        qor::hash::sha1::computer_optimized()
            .update(qor::array_const_ref<unsigned char>(reinterpret_cast<const unsigned char*>(domain.data()),
                                                        domain.size()))
            .update(qor::array_const_ref<unsigned char>(&separator, 1))
            .update(qor::array_const_ref<unsigned char>(reinterpret_cast<const unsigned char*>(fingerprint.data()),
                                                        fingerprint.size()))
            .finish();
    return uintptr_t(qor::byte_order::load_be<uint64_t>(digest.data()));
}

void DesktopApplication::showMissedCallToast(const CallEventPointer& call)
{
    Notification::Toast toast;
    toast.category = QStringLiteral("MISSED_CALL_SHOW_CALLBACK_DISMISS");
    toast.title = GuiTranslate::translate("missed_call_from_1", {remoteDisplayName(call)});
    toast.silent = true;
    toast.identity = identityOf(call);
    toast.addAction(true, QStringLiteral("SHOW_STREAM"), GuiTranslate::translate("show"),
                    [call] { showCallStream(call); });
    toast.addAction(false, QStringLiteral("CALL_BACK"), GuiTranslate::translate("call_back"), [call] {
        const EventHistory::RemoteUser* user = call->firstRemoteUser();
        Softphone::ApplicationInterface* application = Softphone::ApplicationInterface::instance();
        if (user && application)
            application->dialWithDefaultAccount(QtText::fromUtf8(user->genericUri),
                                                PreferenceStorage().readString("dialActionOnTap"), nullptr);
    });
    toast.addDismissAction();
    toast.showToast();
}

void DesktopApplication::showAnsweredElsewhereToast(const CallEventPointer& call)
{
    Notification::Toast toast;
    toast.category = QStringLiteral("CALL_ANSWERED_ELSEWHERE_SHOW_DISMISS");
    toast.title = GuiTranslate::translate("call_from_1_was_answered_from_another", {remoteDisplayName(call)});
    toast.silent = true;
    toast.identity = identityOf(call);
    toast.addAction(true, QStringLiteral("SHOW_STREAM"), GuiTranslate::translate("show"),
                    [call] { showCallStream(call); });
    toast.addDismissAction();
    toast.showToast();
}

void DesktopApplication::stateChangedForCall(Call::State::Type state, const CallEventPointer& call)
{
    if (!call)
        return;
    if (Call::State::isTerminal(state) || state == Call::State::Established)
        Notification::Toast::dismissToast(identityOf(call));
    if (state == Call::State::IncomingAnsweredElsewhere) {
        showAnsweredElsewhereToast(call);
    } else if (state == Call::State::Established) {
        const qor::json::value& shown = call->properties.get("troubleshootNotificationDisplayed");
        if (!isOnText(preference("audioDebug")) || (shown.kind() == qor::json::value_kind::boolean && shown.get_bool()))
            return;
        NotificationBarRequest request(GuiTranslate::translate("troubleshooting_option_is_enabled"));
        request.atBottom = false;
        request.besideSidePanel = 1;
        request.showDuringCall = true;
        request.group = 1;
        request.setSkipAction(QStringLiteral("Skip"), GuiTranslate::translate("dismiss"));
        request.setAction(QStringLiteral("OpenSettings"), GuiTranslate::translate("settings"),
                          [this] { onOpenSettings(); });
        if (Softphone::ApplicationInterface* application = Softphone::ApplicationInterface::instance())
            application->showNotificationBarRequest(request);
        call->properties["troubleshootNotificationDisplayed"].as_bool() = true;
    } else if (state == Call::State::Error) {
        NotificationBarRequest request(GuiTranslate::translate("call_failed"));
        request.atBottom = false;
        request.besideSidePanel = 1;
        request.showDuringCall = true;
        request.group = 0;
        request.timeout = 3000;
        if (Softphone::ApplicationInterface* application = Softphone::ApplicationInterface::instance())
            application->showNotificationBarRequest(request);
    }
}

void DesktopApplication::onMissedCalls(const qor::array<CallEventPointer>& calls)
{
    if (!calls.empty() && calls[0])
        showMissedCallToast(calls[0]);
}

void DesktopApplication::onRedirectTargetNeeded(Call::Redirection::RedirectType type, CallEventPointer source)
{
    if (!source || type == RedirectType::None)
        return;
    showShortBar(isTransfer(type) ? "please_select_call_transfer_target" : "please_select_call_forward_target");
}

void DesktopApplication::onRedirectStateChanged(Call::Redirection::RedirectType type,
                                                Call::Redirection::RedirectState state)
{
    const bool transfer = isTransfer(type);
    if (state == RedirectState::Succeeded) {
        showShortBar(transfer ? "transfer_completed" : "forward_completed");
    } else if (state == RedirectState::Failed) {
        showShortBar(transfer ? "the_transfer_has_failed" : "the_forward_has_failed");
    } else if (state == RedirectState::InProgress) {
        showShortBar(transfer ? "transfer_in_progress" : "forward_in_progress");
    } else if (state == RedirectState::Cancelled) {
        if (Softphone::ApplicationInterface* application = Softphone::ApplicationInterface::instance())
            application->closeNotificationBar(shortBarGroup);
    }
}

void DesktopApplication::onVoiceMail(const qor::string& accountId, const Voicemail::Record& voicemail)
{
    Softphone::Context* context = Softphone::Context::current();
    Registrator::Agents* agents = context ? context->getAgents() : nullptr;
    const Registrator::Account* account = agents ? agents->findAccount(accountId) : nullptr;
    if (!account || account->voiceMailNumber.empty())
        return;
    QString text;
    if (voicemail.newMessages > 0)
        text = GuiTranslate::translate("you_have_n_new_voice_message_s", {QString::number(voicemail.newMessages)});
    else if (voicemail.newMessages == 0 && !voicemail.messagesWaiting)
        return;
    else
        text = GuiTranslate::translate("you_have_new_voice_messages");
    Notification::Toast toast;
    toast.category = QStringLiteral("OPEN_VOICE_MAIL_DISMISS");
    toast.title = GuiTranslate::translate("voice_mail");
    toast.text = text;
    toast.identity = voicemailToastIdentity;
    toast.addAction(true, QStringLiteral("OPEN_VOICE_MAIL"), GuiTranslate::translate("open"),
                    [id = qor::string(accountId)] { callVoicemail(id); });
    toast.addDismissAction();
    toast.showToast();
}

void DesktopApplication::onNetworkCertificateVerificationFailed(const qor::string& domain,
                                                                const qor::string& fingerprint)
{
    // The engine's states: 1 in the background, 2 in the foreground but inactive, 3 active.
    Softphone::Instance* root = sdk();
    const bool active = root && root->state && root->state->get() == Softphone::Instance::State::active;
    if (active) {
        showCertificateQuestion(domain, fingerprint);
        return;
    }
    Notification::Toast toast;
    toast.category = QStringLiteral("ADD_EXCEPTION_DISMISS");
    toast.title = GuiTranslate::translate("security_warning");
    toast.text = GuiTranslate::translate("the_certificate_for_domain_1_is_not_or", {QtText::fromUtf8(domain)});
    toast.identity = certificateToastIdentity(domain, fingerprint);
    toast.addAction(true, QStringLiteral("ADD_EXCEPTION"), GuiTranslate::translate("add_exception"),
                    [domain = qor::string(domain), fingerprint = qor::string(fingerprint)] {
                        trustCertificate(domain, fingerprint);
                    });
    toast.addDismissAction();
    toast.showToast();
}

void DesktopApplication::showCertificateQuestion(const qor::string& domain, const qor::string& fingerprint)
{
    QMessageBox box(QMessageBox::Question, GuiTranslate::translate("security_warning"),
                    GuiTranslate::translate("the_certificate_for_domain_1_is_not_or", {QtText::fromUtf8(domain)}),
                    QMessageBox::Yes | QMessageBox::No);
    QPushButton* trust = box.addButton(GuiTranslate::translate("trust"), QMessageBox::AcceptRole);
    box.addButton(GuiTranslate::translate("ok"), QMessageBox::RejectRole);
    box.exec();
    if (box.clickedButton() == trust)
        trustCertificate(domain, fingerprint);
}

void DesktopApplication::onOpenSettings()
{
    if (Softphone::ApplicationInterface* application = Softphone::ApplicationInterface::instance())
        application->openSettings(QStringLiteral("Sound"), 0);
}

void DesktopApplication::onNewMessageEvent(const EventHistory::EventPointer<EventHistory::MessageEvent>& event)
{
    if (!event || event->direction != EventHistory::Direction::incoming)
        return;
    if (event->streamKey.empty()) {
        if (qor::incident::hidden::log log = qor::incident::log_debug(QOR_LOCATION); log.entry)
            log.message("DesktopApplication::onNewMessageEvent: a message event without a stream, dropped");
        return;
    }
    const EventHistory::StreamPointer stream = EventHistory::EventStream::get(event->streamKey);
    if (stream && event->timestamp > stream->lastSeenTimestamp && m_pendingMessageCheck == 0)
        processNewMessageEvents();
}

void DesktopApplication::processNewMessageEvents()
{
    m_pendingMessageCheck = 0;
    Softphone::Context* context = Softphone::Context::current();
    Softphone::Instance* root = sdk();
    if (!context || !root || !root->events)
        return;
    const qor::optional<qor::string> active =
        root->registration ? root->registration->activeAccountId() : qor::optional<qor::string>();
    Registrator::Agents* agents = context->getAgents();
    const Softphone::Messaging::IncomingTransport::Base* transport =
        agents && active ? agents->getIncomingTransport(*active) : nullptr;
    if (transport && transport->isBusy()) {
        m_pendingMessageCheck = qor::message_loop::post(
            qor::make_fun_message(QOR_LOCATION, qor::callback<void()>([this] { processNewMessageEvents(); })),
            messageCheckDelay, 1, this, nullptr);
        return;
    }
    EventHistory::StreamQueryResult streams;
    if (!root->events->queryStreams(streams, {}, {}))
        return;
    int streamCount = 0;
    int32_t unread = 0;
    EventHistory::StreamPointer last;
    for (const EventHistory::StreamQueryEntry& entry : streams.entries) {
        if (!entry.stream || entry.stream->unreadCount <= 0)
            continue;
        ++streamCount;
        unread += entry.stream->unreadCount;
        last = entry.stream;
    }
    if (streamCount == 1) {
        notifyUnreadStream(last);
    } else if (streamCount > 1) {
        Notification::Toast toast;
        toast.category = QStringLiteral("OPEN_CHAT_DISMISS");
        toast.title = GuiTranslate::translate("unread_messages");
        toast.text = GuiTranslate::translate("you_have_1_unread_messages_from_2_contacts",
                                             {QString::number(unread), QString::number(streamCount)});
        toast.identity = reinterpret_cast<uintptr_t>(&last->streamKey());
        toast.addAction(true, QStringLiteral("OPENCHAT"), GuiTranslate::translate("show"), [] {
            if (Softphone::ApplicationInterface* application = Softphone::ApplicationInterface::instance())
                application->bringMainWindowToFront();
        });
        toast.addDismissAction();
        toast.showToast();
    }
}

void DesktopApplication::notifyUnreadStream(const EventHistory::StreamPointer& stream)
{
    const QString title = EventStreamUtils::displayName(*stream);
    const QString key = QtText::fromUtf8(stream->streamKey());
    Notification::Toast toast;
    if (stream->unreadCount < 2) {
        Softphone::Instance* root = sdk();
        EventHistory::EventFilter filter;
        filter.streamKey = qor::string(stream->streamKey());
        EventHistory::EventQueryBounds bounds;
        bounds.limit = 1;
        bounds.order = EventHistory::SortOrder::descending;
        EventHistory::EventQueryResult events;
        if (!root || !root->events || !root->events->queryEvents(events, filter, bounds) || events.entries.empty() ||
            !events.entries[0].event)
            return;
        const EventHistory::EventPointer<EventHistory::Event>& newest = events.entries[0].event;
        toast.title = GuiTranslate::translate("incoming_message_from_1", {title});
        const int attachments = int(newest->attachments.size());
        if (attachments == 1)
            toast.text = AttachmentUtils::attachmentSummaryText(newest->attachments[0]);
        else if (attachments > 1)
            toast.text = GuiTranslate::translate("n_files", {QString::number(attachments)}, attachments);
        else
            toast.text = QtText::fromUtf8(newest->attributes.text("body"));
    } else {
        toast.title = GuiTranslate::translate("unread_messages");
        toast.text =
            GuiTranslate::translate("you_have_1_unread_messages_from_2", {QString::number(stream->unreadCount), title});
    }
    Softphone::ApplicationInterface* application = Softphone::ApplicationInterface::instance();
    if (application && !application->shouldAnnounceStream(key)) {
        toneManager()->play(ToneType::messagePop);
        return;
    }
    toast.category = QStringLiteral("OPEN_CHAT_DISMISS");
    toast.silent = true;
    toast.identity = reinterpret_cast<uintptr_t>(&stream->streamKey());
    toast.addAction(true, QStringLiteral("OPENCHAT"), GuiTranslate::translate("show"), [key] { showStream(key); });
    toast.addAction(false, QStringLiteral("DISMISS"), GuiTranslate::translate("mark_as_read"), [key] {
        const qor::string streamKey = QtText::toUtf8(key);
        if (const EventHistory::StreamPointer seen = EventHistory::EventStream::get(streamKey))
            seen->markSeen(qor::time::absolute_time::now());
    });
    toast.addDismissAction();
    toast.showToast();
    toneManager()->play(ToneType::textTone);
}

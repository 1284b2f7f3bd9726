// Fuzzes the script bridge's reading of a page message. The input is the message text as UTF-8, malformed bytes
// replaced, given to a mediator in the default and in the full mode over a page of the trusted origin. Every
// handed-on message has a text type, the default mode hands on none of the conferencing types, and each answer the
// builders make for it is a JSON object with the envelope.
#include "qor_fuzz_support.h"

#include "RichTextReading.h"
#include "WebViews/IPCMediator.h"
#include "WebViews/IPCMessage.h"

#include <QString>
#include <QUrl>

#include <cstdint>

namespace
{
using view = qor::array_const_ref<char>;

void checkAnswer(const qor::string& answer)
{
    qor::json::dict parsed;
    QOR_FUZZ_CHECK(parsed.parse(answer));
    for (const char* key : {"expectReply", "host", "id", "protocolVersion", "replyTo", "target"})
        QOR_FUZZ_CHECK(parsed.find(view(key)) != nullptr);
    QOR_FUZZ_CHECK(parsed.get("id").get_string().size() <= 8);
}

void checkHandedOn(const qor::json::dict& message)
{
    QOR_FUZZ_CHECK(message.get("type").kind() == qor::json::value_kind::string);
    checkAnswer(IPCMessage::helloReply(message));
    checkAnswer(IPCMessage::configReply(message));
    checkAnswer(IPCMessage::typedReply(message, "BADGE QUERY"));
    checkAnswer(IPCMessage::tokenReply(message, "token"));
    checkAnswer(IPCMessage::oauthTokenReply(message));
    checkAnswer(IPCMessage::requestContactReply(message, IPCMessage::contactsFor(message)));
    qor::string url;
    IPCMessage::stringValue(message, "url", url);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    softphone_test::ensureOffscreenApplication();
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    for (const int mode : {int(IPCMediator::DefaultMode), int(IPCMediator::FullMode)}) {
        IPCMediator mediator(mode);
        mediator.setTrust(TrustedOrigin(QUrl(QStringLiteral("https://meet.example"))),
                          [] { return QUrl(QStringLiteral("https://meet.example/room")); });
        int conferencing = 0;
        QObject::connect(&mediator, &IPCMediator::onHelloMessage, checkHandedOn);
        QObject::connect(&mediator, &IPCMediator::onTokenMessage, checkHandedOn);
        QObject::connect(&mediator, &IPCMediator::onBadgeUpdate, checkHandedOn);
        QObject::connect(&mediator, &IPCMediator::onRequestContact, checkHandedOn);
        QObject::connect(&mediator, &IPCMediator::onOAuthToken, [&conferencing](const qor::json::dict& message) {
            ++conferencing;
            checkHandedOn(message);
        });
        QObject::connect(&mediator, &IPCMediator::onOpenURL, [&conferencing](const qor::json::dict& message) {
            ++conferencing;
            checkHandedOn(message);
        });
        QObject::connect(&mediator, &IPCMediator::onEnteringConference, [&conferencing] { ++conferencing; });
        QObject::connect(&mediator, &IPCMediator::onLeavingConference, [&conferencing] { ++conferencing; });
        QObject::connect(&mediator, &IPCMediator::sendIPCMessage, [&conferencing](const QString& answer) {
            ++conferencing;
            checkAnswer(qor::string(view(answer.toUtf8().constData())));
        });
        mediator.onIPCMessage(text);
        if (mode == IPCMediator::DefaultMode)
            QOR_FUZZ_CHECK(conferencing == 0);
        checkAnswer(IPCMessage::header());
        checkAnswer(IPCMessage::leaveRoom());
        IPCMessage::maskedTokens(view(text.toUtf8().constData()));
    }
    return 0;
}

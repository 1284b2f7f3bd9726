// The engine's headers come before Qt's, whose keyword macros ("slots", "emit") would rewrite them.
#include "Context/Softphone_Context.h"
#include "Interface/Softphone_Implementation.h"
#include "Logging/Logging_Facility.h"
#include "Messaging/Messaging_Incoming.h"
#include "PreferenceKeys/PreferenceKeys_KeyAccess.h"
#include "Registrator/Registrator_Agents.h"
#include "core/qor_format.h"

#include "Conversations/MessageFetcher.h"

#include "Storage/AccountXmlStorage.h"
#include "Utils/QtText.h"

#include <QGuiApplication>

#include <limits>
#include <optional>

namespace
{
std::optional<int64_t> wholeNumber(qor::array_const_ref<char> text)
{
    bool ok = false;
    const qlonglong value = QtText::fromUtf8(text).toLongLong(&ok);
    return ok ? std::optional<int64_t>(value) : std::nullopt;
}

// The configuration value of the key when it is a whole number, else the preference's (0 when no number).
int64_t readPeriod(const char* key)
{
    if (Softphone::Instance* root = Softphone::Implementation::instance(); root && root->registration)
        if (const std::optional<int64_t> stored = wholeNumber(AccountXmlStorage(*root->registration).readString(key)))
            return *stored;
    const PreferenceKeys::BasicKey* preference = PreferenceKeys::findKeyByName(qor::array_const_ref<char>(key));
    return preference ? wholeNumber(PreferenceKeys::keyValue(*preference)).value_or(0) : 0;
}
} // namespace

MessageFetcher::MessageFetcher()
{
    Logging::log("MessageFetcher: MessageFetcher Instance Initialized");
    connect(&mFetchTimer, &QTimer::timeout, this, &MessageFetcher::onFetchTimerTicked);
    connect(qGuiApp, &QGuiApplication::applicationStateChanged, this, &MessageFetcher::onApplicationStateChanged);
    Logging::log("MessageFetcher: Application State Changed");
    applyApplicationState(QGuiApplication::applicationState());
}

MessageFetcher::~MessageFetcher() = default;

void MessageFetcher::onApplicationStateChanged(Qt::ApplicationState state)
{
    Logging::log("MessageFetcher: Application State Changed");
    applyApplicationState(state);
}

void MessageFetcher::applyApplicationState(Qt::ApplicationState state)
{
    switch (state) {
    case Qt::ApplicationSuspended:
        mFetchTimer.stop();
        Logging::log("MessageFetcher: Application Become Suspended, stopping timer");
        break;
    case Qt::ApplicationHidden:
        Logging::log("MessageFetcher: Application Become Hidden, NoOp");
        break;
    case Qt::ApplicationInactive:
        startTimer("genericSmsFetchInBackgroundInterval",
                   "MessageFetcher: Application Become InActive, starting timer at %{} milliseconds");
        break;
    case Qt::ApplicationActive:
        startTimer("genericSmsFetchInterval",
                   "MessageFetcher: Application Become Active, starting timer at %{} milliseconds");
        break;
    }
}

void MessageFetcher::startTimer(const char* key, const char* line)
{
    mFetchTimer.stop();
    const int64_t period = readPeriod(key);
    Logging::log(qor::formatted(qor::array_const_ref<char>(line), period));
    // A timer of 0 ms would fetch on every pass of the event loop, a negative one not at all.
    if (period <= 0 || period > std::numeric_limits<int>::max()) {
        Logging::log(qor::formatted("MessageFetcher: Period %{} of %{} is no positive int, periodic fetching is off",
                                    period, key));
        return;
    }
    mFetchTimer.start(int(period));
}

void MessageFetcher::onFetchTimerTicked()
{
    Logging::log("MessageFetcher: Fetch Timer Ticked");
    fetchPendingMessages();
}

void MessageFetcher::fetchPendingMessages()
{
    Softphone::Context* context = Softphone::Context::current();
    PreferenceKeys::Settings* settings = context ? context->getSettings() : nullptr;
    Registrator::Agents* agents = context ? context->getAgents() : nullptr;
    if (!settings || !agents)
        return;
    const qor::stable_string accountId = settings->getActiveAccountId();
    const Softphone::Messaging::IncomingTransport::Base* transport =
        accountId.empty() ? nullptr : agents->getIncomingTransport(accountId);
    if (!transport || transport->isFetchPending())
        return;
    Logging::log("MessageFetcher: Going To Fetch Messages Via MessageFetcher");
    mFetchHandle =
        agents->fetchNewMessages([](const Softphone::Messaging::IncomingTransport::FetchMessageCompletionInfo& info) {
            Logging::log(info.fetched ? "MessageFetcher: MessageFetcher: Successfully Fetched Messages"
                                      : "MessageFetcher: Error occured while fetching messages");
        });
}

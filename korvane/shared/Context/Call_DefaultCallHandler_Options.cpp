/*
 * Builds the lists of actions offered for an account and decides whether video is sent by default.
 * getCallOptions tests a fixed table of built-in actions and then has customOptions append further
 * ones to the same record; messageOptions starts from the text action alone and takes the same
 * second step. Provisioned entries are added only while their condition holds for the kind of
 * request, the network and the platform. For an unknown account both return a record with nothing
 * filled in.
 */
#include "Context/Call_DefaultCallHandler.h"

#include "Context/Softphone_Context.h"
#include "Provisioning/Provisioning_DialActionStorage.h"
#include "Registrator/Registrator_Agents.h"

namespace
{
using Text = qor::array_const_ref<char>;

// The pieces of a comma-separated list, empty ones dropped.
qor::array<qor::string> commaPieces(Text list)
{
    qor::array<qor::string> pieces;
    int32_t from = 0;
    // The loop runs one step past the end so that the last piece needs no comma after it, and the
    // size test comes first to keep the index in range. For "a,,b" the cuts fall at 1, 2 and 4;
    // the one at 2 adds nothing because from is already 2.
    for (int32_t at = 0; at <= list.size(); ++at)
        if (at == list.size() || list[at] == ',') {
            if (at > from)
                pieces.push_back(qor::string(list.slice(from, at - from)));
            from = at + 1;
        }
    return pieces;
}

void offer(CallOptions& record, Text action)
{
    record.options.push_back({qor::string(action), qor::string()});
}
} // namespace

bool DefaultCallHandler::autoSendVideo(Text accountId) const
{
    const Registrator::Agents* agents = mContext.getAgents();
    const Registrator::Account* account = agents ? agents->findAccount(accountId) : nullptr;
    // The account's own text wins whenever there is any, even if it means off. The general
    // preference decides for an empty property or an unknown account.
    if (account && !account->property("autoSendVideo").empty())
        return Call::Environment::isOnText(account->property("autoSendVideo"));
    return preferenceOn("autoSendVideo");
}

const Softphone::DialAction::Storage* DefaultCallHandler::dialActionStorage() const
{
    return mContext.getDialActionStorage();
}

bool DefaultCallHandler::isDialActionNamedByRewritingRules(Text action) const
{
    const Softphone::DialAction::Storage* storage = dialActionStorage();
    // Without a storage no action counts as named, so no built-in action is held back.
    return storage && storage->isNamedByRewritingRules(action);
}

CallOptions DefaultCallHandler::getCallOptions(Text accountId, const Softphone::EventHistory::RemoteUser&, bool gsm,
                                               bool freeNumber)
{
    CallOptions record;
    Registrator::Agents* agents = mContext.getAgents();
    const Registrator::Account* account = agents ? agents->findAccount(accountId) : nullptr;
    if (!account)
        return record;
    const int32_t network = mContext.networkType();
    const bool online = network != 0;
    const bool callable = online && agents->isCommunicationAllowed(*account);
    // The order of the rows is the order of the options. The agents are used here without a test
    // because an account was found through them.
    const std::pair<const char*, bool> builtIn[] = {
        {Softphone::DialAction::autoCall, true},
        {Softphone::DialAction::voiceCall, !gsm && callable},
        {Softphone::DialAction::forceOffnet, freeNumber},
        {Softphone::DialAction::gsmCall, platformHasGsm() && preferenceOn("showGsmCallOption")},
        {Softphone::DialAction::webCallback, online && agents->hasWebCallback(accountId)},
        {Softphone::DialAction::callThrough, agents->canCallThrough(accountId, online)},
        {Softphone::DialAction::text, !gsm && online && agents->isMessagingAvailable(accountId)},
        {Softphone::DialAction::shareImage, callable && agents->hasMsrpHost(accountId) && freeNumber},
        {Softphone::DialAction::copyNumber, true},
    };
    for (const auto& [action, offered] : builtIn)
        if (offered && !isDialActionNamedByRewritingRules(action))
            offer(record, action);
    // The default follows the video setting alone; the options gathered above play no part in it.
    record.defaultAction =
        qor::string(autoSendVideo(accountId) ? Softphone::DialAction::videoCall : Softphone::DialAction::voiceCall);
    record.accountId = qor::string(accountId);
    record.hasCustomOptions = customOptions(record, "call", {}, freeNumber) > 0;
    return record;
}

CallOptions DefaultCallHandler::messageOptions(Text accountId, bool freeNumber)
{
    CallOptions record;
    Registrator::Agents* agents = mContext.getAgents();
    if (!agents || !agents->findAccount(accountId))
        return record;
    record.accountId = qor::string(accountId);
    offer(record, Softphone::DialAction::text);
    record.hasCustomOptions = customOptions(record, "msg", {}, freeNumber) > 0;
    return record;
}

int32_t DefaultCallHandler::customOptions(CallOptions& record, Text kind, const CustomOptionsData& extra,
                                          bool freeNumber) const
{
    const Softphone::DialAction::Storage* storage = dialActionStorage();
    // The pointer found in the loop below points into this local array, so the array has to
    // outlive the loop.
    const qor::array<Softphone::DialAction::Storage::Entry> provisioned =
        storage ? storage->entries() : qor::array<Softphone::DialAction::Storage::Entry>();
    qor::array<qor::string> ids = commaPieces(extra.options);
    // No list at all means every provisioned entry in stored order; a given list selects entries
    // and sets their order.
    if (extra.options.empty())
        for (const Softphone::DialAction::Storage::Entry& entry : provisioned)
            ids.push_back(entry.id);
    const int32_t network = mContext.networkType();
    int32_t counted = 0;
    for (const qor::string& id : ids) {
        if (id == Text(Softphone::DialAction::videoCall))
            continue;
        const Softphone::DialAction::Storage::Entry* found = nullptr;
        for (const Softphone::DialAction::Storage::Entry& entry : provisioned)
            if (entry.id == id) {
                found = &entry;
                break;
            }
        // A provisioned entry brings its display name and must pass its condition. An id without
        // an entry is offered as it stands, with an empty display name and no condition, unless it
        // is the off action.
        if (found) {
            if (customOptionConditionHolds(found->condition, kind, network, freeNumber))
                record.options.push_back({found->id, found->displayName});
        } else if (id != Text(Softphone::DialAction::off)) {
            offer(record, id);
            ++counted;
        }
    }
    if (!extra.message.empty())
        record.message = extra.message;
    return counted;
}

// All pieces must hold, and an empty condition holds. For "net,!gsm" with a network on a platform
// without GSM, net gives true and gsm gives false, which the mark turns round, so the option is
// offered.
bool DefaultCallHandler::customOptionConditionHolds(Text condition, Text kind, int32_t networkState,
                                                    bool freeNumber) const
{
    for (const qor::string& whole : commaPieces(condition)) {
        Text piece = whole;
        // Reading the first character is in range because commaPieces drops empty pieces.
        const bool negated = piece[0] == '!';
        if (negated)
            piece = piece.slice(1, piece.size() - 1);
        // An unknown word keeps this true and so has no effect, but with the mark in front it
        // fails the whole condition.
        bool value = true;
        if (piece == Text("net"))
            value = networkState != 0;
        else if (piece == Text("gsm"))
            value = platformHasGsm();
        else if (piece == Text("smart"))
            value = freeNumber;
        else if (piece == Text("msg") || piece == Text("call"))
            value = piece == kind;
        if (value == negated)
            return false;
    }
    return true;
}

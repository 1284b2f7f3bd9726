// The NOTIFY bodies of dialog subscriptions read into dialog-info updates.
#include "Registrator/Registrator_AgentWithDialogInfo.h"

#include "Account/Registrator_Account.h"
#include "Logging/Logging_Facility.h"
#include "Registrator/Registrator_AgentBase.h"
#include "broadsoft/Broadsoft_Xsi_Features.h"
#include "core/qor_incident.h"
#include "core/qor_number_text.h"
#include "text/qor_dialable_address.h"
#include "text/qor_mime_content_type.h"
#include "text/qor_mime_multipart.h"

#include <limits>

namespace Registrator
{
namespace
{
using view = qor::array_const_ref<char>;

constexpr const char dialogInfoType[] = "application/dialog-info+xml";

// 0 unless the whole text is a signed 32-bit decimal.
int32_t wholeInt32(view text) noexcept
{
    // The text is parsed into 64 bits with the 32-bit limits as bounds, so the final cast cannot
    // change the value. The check on the rest turns a partly numeric text into 0: "12" gives 12,
    // while "12a" leaves "a" over and gives 0.
    int64_t value = 0;
    view rest;
    if (!qor::parse_signed_decimal(value, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max(),
                                   text, &rest) ||
        !rest.empty())
        return 0;
    return int32_t(value);
}

const qor::stable_string& identityOf(const qor::xml::tree& dialog, view side) noexcept
{
    // The text comes back by reference, so it may be used only while the tree lives;
    // processDialogInfo copies it into its record at once.
    return dialog.children.get(side).children.get("identity").text;
}

view bytesAsText(const qor::array<unsigned char>& bytes) noexcept
{
    // This reinterprets the bytes without copying them, so the array must outlive the view.
    return view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}
} // namespace

void AgentWithDialogInfo::onDialogNotify(qor::auto_ptr<qor::xml::tree> contentType, qor::string body)
{
    // The sender chooses the size; the records hold a bounded summary of it at most.
    if (body.size() > maxBodyBytes) {
        // The limit is 1 << 20, so a body of 1048576 bytes is still read, while one of 1048577 is
        // dropped before it is logged or parsed.
        Logging::log("AgentWithDialogInfo::onDialogNotify: body too large, dropped\n");
        return;
    }
    // An empty tree stands in for a missing content type, because the log entry and the lookups
    // below dereference the pointer unchecked.
    if (!contentType)
        contentType = qor::auto_ptr<qor::xml::tree>(new qor::xml::tree);
    if (qor::incident::hidden::log log = qor::incident::log_debug(QOR_LOCATION); log.entry)
        log.message("Registration::AgentWithDialogInfo::onDialogNotify")
            .attribute("Content Type", contentType->to_pretty_string(2, 0, true))
            .details(body);
    qor::mime::content_type type;
    if (type.parse(contentType->attributes.get("type").value) && type.is_multipart()) {
        const qor::stable_string boundary = (*contentType)["Params"].attributes.get("boundary").value;
        if (boundary.empty())
            Logging::log("AgentWithDialogInfo::onDialogNotify: failed to find multipart boundary");
        qor::mime::multipart parts;
        parts.parse(body, boundary);
        // Parts are independent: each matching one becomes an update of its own, and one that
        // fails to parse is logged without stopping those after it.
        for (const qor::auto_ptr<qor::mime::multipart::part>& part : parts.parts) {
            view partType;
            for (const qor::auto_ptr<qor::mime::header>& header : part->headers)
                if (view::equals_nocase(header->name, "Content-Type")) {
                    // The first Content-Type header decides. The view points into the header,
                    // which the parts object keeps alive for the whole loop.
                    partType = header->value;
                    break;
                }
            if (partType != view(dialogInfoType))
                continue;
            qor::xml::tree document;
            if (document.parse(bytesAsText(part->body)))
                processDialogInfo(document);
            else
                Logging::log("Agent::onDialogNotify: failed to parse dialog XML\n");
        }
        // A multipart body ends here even when no part matched, so it is not also tried as a
        // single XML document.
        return;
    }
    qor::xml::tree document;
    if (document.parse(body))
        processDialogInfo(document);
    else
        Logging::log("AgentWithDialogInfo::onDialogNotify: failed to parse dialog XML\n");
}

// Collects the whole document into one update and passes it on in a single call at the end, so the
// records are not touched by a document that is dropped halfway.
void AgentWithDialogInfo::processDialogInfo(const qor::xml::tree& document)
{
    if (qor::incident::hidden::log log = qor::incident::log_debug(QOR_LOCATION); log.entry)
        log.message("Registration::AgentWithDialogInfo::processDialogInfo")
            .attribute("Dialog Info", document.to_pretty_string(2, 0, true));
    DialogInfoUpdate update;
    update.accountId = qor::stable_string::intern(mAgent.getId());
    const qor::stable_string& entity = document.attributes.get("entity").value;
    // The document's entity is the default; the lookup below replaces it only when the monitored
    // user has an extension.
    update.entity = entity;
    if (Broadsoft::Xsi::Features* xsi = findXsiUserClient()) {
        const qor::dialable_address address = qor::dialable_address::parse(entity);
        qor::string key(address.user_part());
        key.append("@").append(address.host_part());
        const qor::array<Broadsoft::Xsi::Blf::User>& users = xsi->blf.monitoredUsers();
        const int32_t found = Broadsoft::Xsi::Blf::findUser(users, key);
        // An index equal to the size means that no monitored user has this user@host key. The
        // whole document is then dropped, dialogs included.
        if (found == users.size())
            return;
        const view extension = Broadsoft::Xsi::Blf::extension(users[found]);
        if (!extension.empty())
            update.entity = qor::stable_string::intern(extension);
    }
    // Only the exact text "full" makes a full update; a missing or unknown state counts as
    // partial.
    update.type = document.attributes.get("state").value == view("full") ? DialogInfoUpdateType::Full
                                                                         : DialogInfoUpdateType::Partial;
    update.version = wholeInt32(document.attributes.get("version").value);
    for (const qor::xml::tree& element : document.children) {
        if (element.name != view("dialog"))
            continue;
        DialogRecord dialog;
        dialog.id = element.attributes.get("id").value;
        // Dialogs are told apart by id, so one without an id could not be matched to later updates
        // and is skipped.
        if (dialog.id.empty())
            continue;
        dialog.localIdentity = identityOf(element, "local");
        dialog.remoteIdentity = identityOf(element, "remote");
        // The search starts after index -1, that is at the first child. Without a state element
        // the record keeps its default state, and the duration below works the same way.
        const int32_t stateAt = element.children.find_next("state", -1);
        if (stateAt >= 0)
            parseDialogState(element.children[stateAt].text, dialog.state);
        parseDirection(element.attributes.get("direction").value, dialog.direction);
        const int32_t durationAt = element.children.find_next("duration", -1);
        if (durationAt >= 0)
            dialog.duration = wholeInt32(element.children[durationAt].text);
        // The index is either where this id already stands or where it belongs, which keeps the
        // ids unique. A repeated id overwrites the earlier dialog even when the list is full; with
        // 64 dialogs held, a 65th new id is dropped.
        const int32_t index = dialogIndex(update.dialogs, dialog.id);
        if (index < update.dialogs.size() && update.dialogs[index].id == dialog.id)
            update.dialogs[index] = std::move(dialog);
        else if (update.dialogs.size() < maxDialogsPerRecord)
            update.dialogs.insert(index, std::move(dialog));
    }
    handleIncomingDialogInfo(update);
}
} // namespace Registrator

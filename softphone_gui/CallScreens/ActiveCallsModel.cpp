// The engine's headers come before Qt's, whose keyword macros ("slots", "emit") would rewrite them.
#include "Call/Call_RedirectionManager.h"
#include "Call/Call_State.h"
#include "Context/Softphone_Context.h"
#include "Interface/Softphone_Implementation.h"

#include "CallScreens/ActiveCallsModel.h"

#include "Storage/PreferenceStorage.h"
#include "Utils/CallUtils.h"
#include "Utils/GuiTranslate.h"
#include "Utils/QtText.h"

#include <QStringList>

#include <algorithm>

namespace
{
// The sections in the order of their lists, with the preference's name and the title's translation key of each.
struct Section
{
    const char* name;
    const char* titleKey;
};
constexpr Section sections[] = {
    {"active", "ACTIVE"},
    {"onHold", "ON HOLD"},
    {"incoming", "INCOMING"},
    {"transfer", "TRANSFER"},
};
// Positions in `sections` and in refresh()'s lists, so the order has to match the array:
// incomingSection is 2 and stands for the third entry, "incoming".
enum SectionIndex
{
    activeSection,
    onHoldSection,
    incomingSection,
    transferSection,
};
} // namespace

// The text lands in just one field: a header row has an empty group id and a call row an empty
// title.
ActiveCallModelItem::ActiveCallModelItem(bool header, const qor::string& text, double key)
    : isHeader(header), title(header ? text : qor::string()), callGroupId(header ? qor::string() : text), sortKey(key)
{
}

ActiveCallsModel::ActiveCallsModel()
{
    qRegisterMetaType<ActiveCallModelItem>("ActiveCallModelItem");
}

int ActiveCallsModel::rowCount(const QModelIndex& parent) const
{
    // The list is flat, so no row has children.
    return parent.isValid() ? 0 : int(mItems.size());
}

QVariant ActiveCallsModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || role != Qt::UserRole)
        return QVariant();
    return QVariant::fromValue(mItems.at(index.row()));
}

const ActiveCallModelItem& ActiveCallsModel::itemAt(int row) const
{
    return mItems[row];
}

int ActiveCallsModel::headerCount() const
{
    return int(
        std::count_if(mItems.begin(), mItems.end(), [](const ActiveCallModelItem& item) { return item.isHeader; }));
}

int ActiveCallsModel::rowOfCallGroup(const qor::string& callGroupId) const
{
    // Without the header test an empty id, such as the screen's before a first selection, would
    // match a header row.
    for (int row = 0; row < int(mItems.size()); ++row)
        if (!mItems[row].isHeader && mItems[row].callGroupId == callGroupId)
            return row;
    return -1;
}

int ActiveCallsModel::activeCallsCount() const
{
    return mActiveGroupIds.size();
}

void ActiveCallsModel::refresh()
{
    // Views drop their indexes during a reset, so every path from here has to reach
    // endResetModel(). Without an engine the model simply ends up empty.
    beginResetModel();
    mItems.clear();
    mActiveGroupIds.clear();

    QList<ActiveCallModelItem> lists[std::size(sections)];
    if (Softphone::Instance* root = Softphone::Implementation::instance();
        root && root->calls && root->calls->conferences) {
        const Call::Redirection::Manager& redirection = Softphone::Context::redirectionManager();
        for (const qor::string& group : root->calls->conferences->groups()) {
            for (const Call::CallEventPointer& call : root->calls->conferences->calls(group)) {
                const Call::State::Type state = root->calls->state(call);
                // Ended calls are passed over; a group with nothing else gets no row and is not
                // counted.
                if (Call::State::isTerminal(state))
                    continue;
                mActiveGroupIds.insert(group);
                const ActiveCallModelItem row(false, group, call->timestamp);
                // The first match wins, so the order sets the priority: ringing before transfer,
                // transfer before hold. A held call that takes part in a transfer is listed under
                // the transfer, and a live call that fits no test, such as one still being set up,
                // goes to the active section.
                if (state == Call::State::IncomingRinging)
                    lists[incomingSection].push_back(row);
                else if (redirection.isParticipant(call))
                    lists[transferSection].push_back(row);
                else if (state == Call::State::Established && CallUtils::isCallOnHold(call))
                    lists[onHoldSection].push_back(row);
                else
                    lists[activeSection].push_back(row);
                // One row per group: with an ended, a held and a ringing call in that order, the
                // held one decides the section and the sort key.
                break;
            }
        }
    }

    // The preference is a comma-separated list of section names, compared exactly after trimming.
    // "onHold, active" puts held calls first, then active ones, and leaves out the other two
    // sections; unknown names are ignored.
    const QString order = QtText::fromUtf8(PreferenceStorage().readString("activeCallsSectionOrder"));
    for (const QString& piece : order.split(QLatin1Char(','))) {
        const QString name = piece.trimmed();
        for (size_t i = 0; i < std::size(sections); ++i)
            if (name == QLatin1String(sections[i].name))
                appendSection(lists[i], GuiTranslate::translate(sections[i].titleKey));
    }
    endResetModel();
}

// Takes the section by value, so sorting leaves the caller's list as it was.
void ActiveCallsModel::appendSection(QList<ActiveCallModelItem> section, const QString& title)
{
    if (section.isEmpty())
        return;
    // Calls with equal times may come out in either order, as std::sort is not stable.
    std::sort(section.begin(), section.end(),
              [](const ActiveCallModelItem& a, const ActiveCallModelItem& b) { return a.sortKey < b.sortKey; });
    mItems.push_back(ActiveCallModelItem(true, Utils::toQorString(title), 0));
    mItems.append(section);
}

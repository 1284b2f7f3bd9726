// The engine's headers come before Qt's, whose keyword macros ("slots", "emit") would rewrite them.
#include "Interface/Softphone_Implementation.h"
#include "PreferenceKeys/PreferenceKeys_KeyAccess.h"
#include "Registrator/Registrator_DialogInfo.h"

#include "Utils/BlfStatusHandler.h"

#include "Utils/GuiTranslate.h"
#include "Utils/QtText.h"
#include "Utils/WidgetUtils.h"
#include "Widgets/ThemedLabel.h"

#include <QFrame>
#include <QLabel>
#include <QVariant>

namespace
{
// The four state properties of a kind that sets them: ringing, established, error, idle.
void applyStateProperties(QWidget* widget, int32_t kind)
{
    if (!widget || !(kind == 1 || (kind >= 3 && kind <= 6)))
        return;
    WidgetUtils::setBoolProperty(widget, "ringing", kind == 4);
    WidgetUtils::setBoolProperty(widget, "established", kind == 5);
    WidgetUtils::setBoolProperty(widget, "error", kind == 6);
    WidgetUtils::setBoolProperty(widget, "idle", kind == 1 || kind == 3);
}
} // namespace

BlfStatusHandler::BlfStatusHandler() = default;

void BlfStatusHandler::attachWidgets(ThemedLabel* icon, QObject* reserved, QWidget* badgeContainer, QFrame* badgeFrame,
                                     QLabel* badgeText)
{
    mIcon = icon;
    if (mIconOnly)
        return;
    mReserved = reserved;
    mBadgeContainer = badgeContainer;
    mBadgeFrame = badgeFrame;
    mBadgeText = badgeText;
}

void BlfStatusHandler::setState(const BlfState& state)
{
    if (state.kind == mKind)
        return;
    if (showsBadge(state)) {
        if (mIcon)
            mIcon->show();
        if (!mIconOnly) {
            if (mBadgeText)
                mBadgeText->setText(stateText(state));
            applyStateProperties(mBadgeFrame, state.kind);
        }
        applyStateProperties(mIcon, state.kind);
        if (!mIconOnly && mBadgeContainer)
            mBadgeContainer->show();
    } else {
        if (mIcon)
            mIcon->setVisible(state.kind == 1 || state.kind == 3);
        applyStateProperties(mIcon, state.kind);
        if (!mIconOnly) {
            if (mBadgeText)
                mBadgeText->clear();
            if (mBadgeContainer)
                mBadgeContainer->hide();
        }
    }
    mKind = state.kind;
    mText = state.text;
    highlight(true);
}

QString BlfStatusHandler::stateText(const BlfState& state)
{
    switch (state.kind) {
    case 1:
        return GuiTranslate::translate("tessaron_blf_state_waiting");
    case 2:
        return GuiTranslate::translate("tessaron_blf_state_not_found");
    case 3:
        return GuiTranslate::translate("tessaron_blf_state_idle");
    case 4:
        return GuiTranslate::translate("tessaron_blf_state_ringing");
    case 5:
        return GuiTranslate::translate("tessaron_blf_state_on_call");
    case 6:
        return GuiTranslate::translate("tessaron_blf_state_error");
    default:
        return GuiTranslate::translate("unknown_status");
    }
}

bool BlfStatusHandler::showsBadge(const BlfState& state)
{
    return state.kind >= 4 && state.kind <= 6;
}

bool BlfStatusHandler::isBlfEnabled()
{
    const PreferenceKeys::BasicKey* key = PreferenceKeys::findKeyByName("enableBlf");
    return key && PreferenceKeys::isKeyOn(*key);
}

BlfState BlfStatusHandler::lookUp(const qor::string& entity)
{
    BlfState state;
    Softphone::Instance* root = Softphone::Implementation::instance();
    if (!root || !root->registration || !root->registration->activeAccountId().has_value() || entity.empty())
        return state;
    // The first account's subscriptions answer; the active account only says whether to ask.
    const Registrator::BlfQueryResult result =
        root->registration->dialogInfo(root->registration->accountIdAt(0), entity);
    state.kind = int32_t(result.state);
    state.text = QtText::fromUtf8(result.callPickupUri);
    return state;
}

void BlfStatusHandler::onSelectedChanged(bool selected)
{
    highlight(selected);
}

void BlfStatusHandler::onHoverChanged(bool hovered)
{
    highlight(hovered);
}

void BlfStatusHandler::highlight(bool on)
{
    if (!mIcon)
        return;
    mIcon->setProperty("selected", on);
    mIcon->setProperty("hover", on);
    emit mIcon->styleSheetChanged();
}

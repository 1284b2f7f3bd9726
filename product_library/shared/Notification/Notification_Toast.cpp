#include "Notification/Notification_Toast.h"

#include "Context/Softphone_GuiTranslate.h"

#include <QtDebug>

#include <utility>

namespace Notification
{
namespace
{
ToastService* installedService = nullptr;
} // namespace

Action::Action() = default;

Action::Action(QString identifierText, QString titleText, Callback run)
    : identifier(std::move(identifierText)), title(std::move(titleText)), callback(std::move(run))
{
}

Action::~Action() = default;

Toast::Toast(ResultCallback resultCallback) : onResult(std::move(resultCallback)) {}

Toast::~Toast() = default;

Toast& Toast::addAction(bool isDefault, QString identifier, QString label, Action::Callback callback)
{
    if (actions.size() >= maxActions) {
        qDebug("Action count limit exceeded, ignoring action!");
        return *this;
    }
    actions.append(Action(std::move(identifier), std::move(label), std::move(callback)));
    if (isDefault)
        actions.last().isDefault = true;
    return *this;
}

Toast& Toast::addDismissAction()
{
    const qor::string dismiss = Softphone::Gui::translate("dismiss");
    return addAction(false, QStringLiteral("DISMISS"), QString::fromUtf8(dismiss.data(), dismiss.size()), {});
}

void Toast::showToast() const
{
    if (ToastService* service = ToastService::installed())
        service->showToast(*this);
}

bool Toast::dismissToast(uintptr_t identity)
{
    ToastService* service = ToastService::installed();
    return service && service->dismissToast(identity);
}

void Toast::deliver(ToastResult result, const QString& resultText) const
{
    if (result == Clicked) {
        for (const Action& action : actions)
            if (action.isDefault) {
                if (action.callback)
                    action.callback();
                break;
            }
    } else if (const qsizetype index = qsizetype(result) - Button1; index >= 0 && index < actions.size()) {
        if (actions[index].callback)
            actions[index].callback();
    }
    if (onResult)
        onResult(result, resultText);
}

ToastService::~ToastService() = default;

ToastService* ToastService::installed() noexcept
{
    return installedService;
}

void ToastService::install(ToastService* service) noexcept
{
    installedService = service;
}
} // namespace Notification

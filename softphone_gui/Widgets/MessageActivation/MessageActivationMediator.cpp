#include "Widgets/MessageActivation/MessageActivationMediator.h"

void MessageActivationMediator::onMessageActivationStateChanged(QString msg)
{
    if (msg.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0)
        emit messageActivationStateChanged();
}

// Fuzzes the reading of a provisioning link: the input is a link's text, made a URL and split into its account, whose
// fields then fill the classic sign-in screen's cloud field as a link from outside does, and that field is read back
// into the codes, the user and the portal. A valid account has a cloud identifier that starts its cloud text, and the
// field's codes and portal follow their rules whatever the text.
#include "qor_fuzz_support.h"

#include "DesktopUpdater/CloudAccount.h"
#include "Provisioning/ClassicProvisioningFields.h"

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    const CloudAccount account{QUrl(text)};
    QOR_FUZZ_CHECK(account.cloudIdText().startsWith(account.cloudId()));
    if (account.isValid())
        QOR_FUZZ_CHECK(!account.cloudId().isEmpty());
    const QByteArray field =
        (account.userName().isEmpty() ? account.cloudIdText()
                                      : account.userName() + QLatin1Char('@') + account.cloudIdText())
            .toUtf8();
    for (const QByteArray& cloudId : {QByteArray(), QByteArray("QOLMA_NORD")}) {
        const QByteArray code = ClassicProvisioningFields::provisioningCode(field, cloudId);
        QOR_FUZZ_CHECK(code == ClassicProvisioningFields::themeCode(field, cloudId));
        if (!cloudId.isEmpty())
            QOR_FUZZ_CHECK(code == cloudId || code == cloudId + '*');
        else
            QOR_FUZZ_CHECK(code == code.toUpper());
        ClassicProvisioningFields::userName(field, cloudId);
        const int portal = ClassicProvisioningFields::webPortalType(field, 7);
        QOR_FUZZ_CHECK(portal == 1 || portal == 2 || portal == 7);
    }
    return 0;
}

#include "Utils/AttachmentUtils.h"

#include <QFileDialog>

#include <utility>

namespace
{
AttachmentUtils::SaveFilePathAsker& asker()
{
    static AttachmentUtils::SaveFilePathAsker installed;
    return installed;
}
} // namespace

QString AttachmentUtils::askSaveFilePath(QWidget* parent, const QString& proposed, const QString& title,
                                         const QString& contentType)
{
    if (asker())
        return asker()(parent, proposed, title, contentType);
    return QFileDialog::getSaveFileName(parent, title, proposed, contentType);
}

void AttachmentUtils::setSaveFilePathAsker(SaveFilePathAsker replacement)
{
    asker() = std::move(replacement);
}

/*
 * Stacks a version label over a read-only text area and fills both from one update's metadata. The
 * getters read the texts back from these widgets, which hold the only copy.
 */
#include "DesktopUpdater/ChangeLogView.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QVBoxLayout>

ChangeLogView::ChangeLogView(QWidget* parent)
    : QWidget(parent), mVersion(new QLabel(this)), mChangeLog(new QPlainTextEdit(this))
{
    setObjectName(QStringLiteral("ChangeLogView"));
    // A QWidget subclass paints a style sheet background only with this attribute.
    setAttribute(Qt::WA_StyledBackground);
    mVersion->setObjectName(QStringLiteral("changeLogVersionLabel"));
    mChangeLog->setObjectName(QStringLiteral("changeLogTextView"));
    mChangeLog->setReadOnly(true);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(mVersion);
    // Stretch 1 gives the spare height to the text, while the label keeps its own.
    layout->addWidget(mChangeLog, 1);
    resize(320, 400);
}

void ChangeLogView::setUpdateInfo(const Softphone::Updater::UpdateMetadata& info)
{
    mVersion->setText(info.version.toQString());
    // Set as plain text, so markup in a change log appears literally.
    mChangeLog->setPlainText(info.changeLog);
}

QString ChangeLogView::versionText() const
{
    return mVersion->text();
}

QString ChangeLogView::changeLogText() const
{
    return mChangeLog->toPlainText();
}

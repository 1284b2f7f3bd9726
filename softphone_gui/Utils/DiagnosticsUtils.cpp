/*
 * Takes the SIP traffic log from the engine's memory to a file the user picks, or empties it after
 * a question. Reading and clearing both reach the log through engineLog(), which looks it up anew
 * at each call. The export gathers its whole text on the calling thread and gives a copy to a
 * short-lived writer thread.
 */
#include "Interface/Softphone_Implementation.h"

#include "Utils/DiagnosticsUtils.h"
#include "Utils/GuiTranslate.h"
#include "Utils/QtText.h"
#include "Utils/SystemUtils.h"

#include <QFile>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QThread>

#include <utility>

namespace
{
// Null without an engine or without a log; callers must test it.
Softphone::Instance::Log* engineLog()
{
    Softphone::Implementation* root = Softphone::Implementation::instance();
    return root && root->log ? root->log.get() : nullptr;
}
} // namespace

QString DiagnosticsUtils::askSipTrafficLogSavePath(QWidget* parent)
{
    QFileDialog dialog(parent, GuiTranslate::translate("pick_save_location"));
    dialog.setObjectName(QStringLiteral("sipTrafficLogSaveDialog"));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setNameFilter(QStringLiteral("Text files (*.txt)"));
    dialog.selectFile(QStringLiteral("siplog.txt"));
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return {};
    return dialog.selectedFiles().constFirst();
}

QString DiagnosticsUtils::sipTrafficLogText()
{
    Softphone::Instance::Log* log = engineLog();
    return log ? QtText::fromUtf8(log->logText()) : QString();
}

void DiagnosticsUtils::exportSipTrafficLog(const QString& path, std::function<void(bool)> done)
{
    // The engine's interface and the system's details are read here; only the writing leaves the thread.
    QByteArray bytes = SystemUtils::systemDetailsSection().toUtf8() + sipTrafficLogText().toUtf8();
    // Path, bytes and callback are captured by value, as the caller's own may be gone while the
    // thread still writes.
    QThread* writer = QThread::create([path, bytes = std::move(bytes), done = std::move(done)] {
        QFile file(path);
        const bool written = file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
        file.close();
        // Runs on the writer thread, so a callback that touches widgets must first pass the result
        // to the main thread.
        done(written);
    });
    // Connected before the start, so that even a very short run ends with the thread object
    // deleted; nothing else owns it.
    QObject::connect(writer, &QThread::finished, writer, &QObject::deleteLater);
    writer->start();
}

bool DiagnosticsUtils::confirmAndClearSipTrafficLog()
{
    QMessageBox box(QMessageBox::Question, GuiTranslate::translate("confirmation"),
                    GuiTranslate::translate("do_you_want_to_clear_the_log"), QMessageBox::NoButton);
    const QPushButton* yes = box.addButton(GuiTranslate::translate("yes"), QMessageBox::AcceptRole);
    box.addButton(GuiTranslate::translate("no"), QMessageBox::RejectRole);
    box.exec();
    // Compared by button, so closing the box in another way counts as "no".
    if (box.clickedButton() != yes)
        return false;
    if (Softphone::Instance::Log* log = engineLog())
        log->clearLog();
    // Tells the user's choice, so it is true even when there was no log to clear.
    return true;
}

#include "ProblemReportMode.h"

#include "BuildIdentity.h"
#include "DesktopDevices/ProblemReporter.h"
#include "EngineBridge/SoftphoneDelegate.h"
#include "EventLoopJoin.h"
#include "Linux/CrashHandler.h"
#include "Linux/DesktopIntegration.h"
#include "Linux/DisplayConnection.h"
#include "Softphone/Softphone_Folders.h"
#include "Storage/QSettingsStorage.h"
#include "Utils/DesktopFolders.h"
#include "Utils/GuiTranslate.h"
#include "Utils/QtText.h"
#include "core/qor_message.h"
#include "core/qor_message_loop.h"
#include "files/qor_filesystem2_common.h"

#include <QApplication>
#include <QCheckBox>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>

#include <memory>
#include <utility>
#include <vector>

namespace
{
constexpr char alwaysSendKey[] = "crashReports/alwaysSend";

// The path of an argument: as the system's file names decode, else as UTF-8; empty when neither names a regular file.
QString existingFile(const QByteArray& bytes)
{
    for (const QString& candidate : {QFile::decodeName(bytes), QString::fromUtf8(bytes)})
        if (QFileInfo(candidate).isFile())
            return candidate;
    return {};
}

// The process of this mode: the reporter, the files to delete at the end and the posting of the state check.
class ReportRun
{
public:
    // The result of the event loop, or 1 when nothing could be reported.
    int run(int argc, char** argv)
    {
        std::vector<std::pair<QString, QString>> kept;
        for (int i = 2; i < argc; ++i) {
            const QByteArray argument(argv[i]);
            const qsizetype bar = argument.indexOf('|');
            const QString label = bar < 0 ? QString() : QString::fromUtf8(argument.left(bar));
            const QString path = existingFile(bar < 0 ? argument : argument.mid(bar + 1));
            if (!path.isEmpty())
                kept.emplace_back(label, path);
        }
        if (kept.empty())
            return 1;
        if (kept.size() == 1 && kept.front().second.endsWith(QLatin1StringView(".tar.gz"), Qt::CaseInsensitive)) {
            m_reporter.useArchive(QtText::toPath(kept.front().second));
        } else {
            m_reporter.setOutputFolder(SoftphoneDelegate::problemReportsFolder());
            for (const auto& [given, path] : kept) {
                const QString name = QFileInfo(path).fileName();
                const QString label = given.isEmpty() ? name : given;
                const QByteArray entry = label.toUtf8();
                m_reporter.addInput(QtText::viewOf(entry), QtText::toPath(path));
                if (QFileInfo(name).suffix().compare(QLatin1StringView("tmp"), Qt::CaseInsensitive) == 0 &&
                    name != QLatin1StringView(".") && name != QLatin1StringView(".."))
                    m_deletions.emplace_back(label, path);
            }
            m_reporter.start();
        }
        m_sender.post(qor::make_fun_message(QOR_LOCATION, qor::callback<void()>([this] { checkReportState(); })));
        return QCoreApplication::exec();
    }

    // The reaction to the reporter's state, again at its next change.
    void checkReportState()
    {
        m_reporter.notifier.set(
            qor::make_fun_message(QOR_LOCATION, qor::callback<void()>([this] { checkReportState(); })));
        switch (m_reporter.state()) {
        case ProblemReporter::Idle:
        case ProblemReporter::Creating:
        case ProblemReporter::Failed:
            QCoreApplication::exit(1);
            break;
        case ProblemReporter::Created:
            m_reporter.startUpload();
            break;
        case ProblemReporter::Submitting:
            break;
        case ProblemReporter::Submitted:
            QCoreApplication::exit(0);
            break;
        }
    }

    // The ".tmp" files, whatever the outcome; others are never deleted.
    void deleteTemporaryFiles()
    {
        for (const auto& [label, path] : m_deletions)
            QFile::remove(path);
        m_deletions.clear();
    }

    ~ReportRun() { m_reporter.notifier.cancel(); }

private:
    ProblemReporter m_reporter;
    std::vector<std::pair<QString, QString>> m_deletions;
    qor::message::sender m_sender;
};

QString recordPath()
{
    const qor::filesystem2::path folder = CrashHandler::pendingFolder();
    return folder.empty() ? QString() : QtText::fromPath(folder / u"pendingReport");
}

// The record's arguments after the program: the switch and the labelled paths.
QStringList recordedArguments(const qor::string& record)
{
    QStringList arguments{QString::fromLatin1(CrashHandler::reportSwitch)};
    const bool whole = CrashHandler::forEachRecordedFile(
        record.data(), size_t(record.size()),
        [](const char* label, size_t labelSize, const char* path, size_t pathSize, void* context) {
            QString argument = QString::fromUtf8(label, qsizetype(labelSize));
            argument += QLatin1Char('|');
            argument += QString::fromUtf8(path, qsizetype(pathSize));
            static_cast<QStringList*>(context)->append(argument);
        },
        &arguments);
    return whole && arguments.size() > 1 ? arguments : QStringList();
}

// Deletes the record and the files it names, those of the crash handler alone.
void discardRecord(const QStringList& arguments)
{
    const QString folder = QtText::fromPath(CrashHandler::pendingFolder());
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString path = arguments[i].mid(arguments[i].indexOf(QLatin1Char('|')) + 1);
        const QFileInfo file(path);
        if (file.absolutePath() == folder && file.fileName().startsWith(QLatin1StringView("tvq")) &&
            file.fileName().endsWith(QLatin1StringView(".tmp")))
            QFile::remove(path);
    }
    QFile::remove(recordPath());
}

// A translated text, the English one where no translation is known.
QString translated(const char* key, const QString& english, const QStringList& arguments = {})
{
    const QString text = GuiTranslate::translate(key, arguments);
    return text.isEmpty() || text == QLatin1StringView(key) ? english : text;
}

// Asks whether to send the report; true for "Send", with `always` telling whether "Always send" was checked.
bool askToSend(bool& always)
{
    const QString name = QtText::fromView(BuildIdentity::applicationName());
    QMessageBox box(QMessageBox::Question, name,
                    translated("crash_report_question",
                               name + QStringLiteral(" closed unexpectedly. Send a problem report (stack trace, a dump "
                                                     "of the crashed thread's stack and the SIP traffic log) to the "
                                                     "provider?"),
                               {name}),
                    QMessageBox::NoButton);
    QPushButton* send = box.addButton(translated("crash_report_send", QStringLiteral("Send")), QMessageBox::AcceptRole);
    QPushButton* dontSend =
        box.addButton(translated("crash_report_dont_send", QStringLiteral("Don't send")), QMessageBox::RejectRole);
    box.setDefaultButton(send);
    box.setEscapeButton(dontSend);
    box.setCheckBox(new QCheckBox(translated("crash_report_always_send", QStringLiteral("Always send"))));
    box.exec();
    always = box.checkBox()->isChecked();
    return box.clickedButton() == send;
}
} // namespace

int submitProblemReport(int argc, char** argv, const ExternalCommands::CommandSubmitProblemReport&)
{
    // No file to report: nothing is made.
    if (argc <= 2)
        return 1;
    int programOnly = 1;
    const std::unique_ptr<QCoreApplication> application = std::make_unique<QCoreApplication>(programOnly, argv);
    std::unique_ptr<qor::message_loop> loop = std::make_unique<qor::message_loop>();
    std::unique_ptr<EventLoopJoin> join = std::make_unique<EventLoopJoin>();
    std::unique_ptr<ReportRun> run = std::make_unique<ReportRun>();
    const int code = run->run(argc, argv);
    run->deleteTemporaryFiles();
    run.reset();
    join.reset();
    loop.reset();
    return code;
}

void offerPendingReport()
{
    const QString record = recordPath();
    qor::string text;
    if (record.isEmpty() || !qor::file::read_all(QtText::toPath(record).to_native(), text))
        return;
    const QStringList arguments = recordedArguments(text);
    if (arguments.isEmpty()) {
        QFile::remove(record);
        return;
    }
    std::unique_ptr<QSettingsStorage> ownSettings;
    const qor::shared_ptr<QSettingsStorageService> service = QSettingsStorageService::find();
    if (!service)
        ownSettings = std::make_unique<QSettingsStorage>(false);
    QSettingsStorage& settings = service ? service->storage(false) : *ownSettings;
    if (!settings.readBool(alwaysSendKey)) {
        // Without a display nobody can answer: the report waits for a start that can ask.
        if (!hasDisplayOrPlatform() || qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr)
            return;
        bool always = false;
        if (!askToSend(always)) {
            discardRecord(arguments);
            return;
        }
        if (always) {
            settings.writeBool(alwaysSendKey, true);
            settings.save();
        }
    }
    if (QProcess::startDetached(runningProgramPath(), arguments))
        QFile::remove(record);
}

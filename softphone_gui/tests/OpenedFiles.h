// What the desktop's default handler was handed: a stand-in for the "file" scheme's handler.
#pragma once

#include <QObject>
#include <QStringList>
#include <QUrl>

// Records the local files of the links it is handed (`QDesktopServices::setUrlHandler("file", &opened, "open")`).
// Made and used on the test's thread.
class OpenedFiles : public QObject
{
    Q_OBJECT

public:
    QStringList files;

public slots:
    void open(const QUrl& url) { files << url.toLocalFile(); }
};

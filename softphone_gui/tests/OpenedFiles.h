// What the desktop's default handler was handed: a stand-in for the "file" scheme's handler.
#pragma once

#include <QObject>
#include <QStringList>
#include <QUrl>

// Records the links it is handed and their local files (`QDesktopServices::setUrlHandler("file", &opened, "open")`).
// Made and used on the test's thread.
class OpenedFiles : public QObject
{
    Q_OBJECT

public:
    QStringList files;
    QList<QUrl> urls;

public slots:
    void open(const QUrl& url)
    {
        files << url.toLocalFile();
        urls << url;
    }
};

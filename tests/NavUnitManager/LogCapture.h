#pragma once

// Sends the process's log to a file in a temporary folder and reads it back.
// Flushing goes through a level reset, which hands every buffered line to the
// writer at once; the reader then waits until the writer has written them.

#include "Logger.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

class LogCapture
{
public:
    static constexpr int kAllLevels = 63;

    LogCapture()
    {
        Logger::GetInstance()->SetLevel(kAllLevels);
        Logger::SetLoggerFileName(iDir.filePath(QStringLiteral("Log.txt")), true);
    }

    // Everything logged so far.
    QString Read()
    {
        ++iFlushes;
        Logger::ResetLoggingLevel(kAllLevels);
        const QByteArray marker = QByteArrayLiteral("|Logger::ResetLoggingLevel|resetting log level 63");
        QFile file(iDir.filePath(QStringLiteral("Log.txt")));
        QByteArray content;
        QDeadlineTimer deadline(10000);
        // Polls like QTRY_VERIFY: the writer runs on its own thread.
        for (Load(file, content); content.count(marker) < iFlushes && !deadline.hasExpired();
             Load(file, content))
            QTest::qWait(5);
        return QString::fromUtf8(content);
    }

    // Everything logged since the last Since() or Read().
    QString Since()
    {
        const QString all = Read();
        const QString fresh = all.mid(iSeen);
        iSeen = all.size();
        return fresh;
    }

private:
    static void Load(QFile& aFile, QByteArray& aContent)
    {
        aContent.clear();
        if (aFile.open(QIODevice::ReadOnly)) {
            aContent = aFile.readAll();
            aFile.close();
        }
    }

    QTemporaryDir iDir;
    int iFlushes = 0;
    int iSeen = 0;
};

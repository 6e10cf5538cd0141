#pragma once
// LogCapture: points the process's Logger at a file in a temporary folder with
// every level on, and gives the text written since it was created. Used by
// the network tests to check what reaches the log (and what must not).
//
//     LogCapture log;
//     ... run the code ...
//     const QString text = log.Text();   // flushes the Logger and waits for the file
//     QVERIFY(!text.contains("s3cret"));
#include "Logger.h"

#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <QElapsedTimer>

class LogCapture
{
public:
    explicit LogCapture(int mask = 63)
        : iMask(mask)
    {
        iPath = iDir.path() + QStringLiteral("/Log.txt");
        Logger::SetLoggerFileName(iPath, true);
        Logger::ResetLoggingLevel(iMask);
        iStart = Size();
    }

    ~LogCapture() { Logger::ResetLoggingLevel(18); }

    QString Text()
    {
        const QString marker = QStringLiteral("log-capture-mark-%1").arg(++iMarks);
        Logger::LogInformation("LogCapture", marker);
        Logger::ResetLoggingLevel(iMask); // hands everything buffered to the writer
        QElapsedTimer clock;
        clock.start();
        QString text;
        while (clock.elapsed() < 10000) {
            text = Read();
            if (text.contains(marker))
                break;
            QEventLoop loop;
            QTimer::singleShot(10, &loop, &QEventLoop::quit);
            loop.exec();
        }
        return text;
    }

    // Forget what was written so far.
    void Clear() { Text(); iStart = Size(); }

private:
    qint64 Size() const { return QFile(iPath).size(); }
    QString Read() const
    {
        QFile file(iPath);
        if (!file.open(QIODevice::ReadOnly))
            return QString();
        file.seek(iStart);
        return QString::fromUtf8(file.readAll());
    }

    QTemporaryDir iDir;
    QString iPath;
    qint64 iStart = 0;
    int iMask;
    int iMarks = 0;
};

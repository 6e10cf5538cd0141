#pragma once
// LogCapture: points the process's Logger at a file in a temporary folder with
// every level on, and gives back what was written there. Text() hands
// everything buffered to the writer, waits until the file has it and returns
// the text written since the previous Text() or Lines() (the first call:
// since the capture started).
//
//     LogCapture log;
//     log.Text();                        // forget what came before
//     ... run the code ...
//     QVERIFY(log.Text().contains("|Warning|Class::Operation|text"));
//
// The flush goes through a level reset, whose Information line
// ("...|Logger::ResetLoggingLevel|resetting log level 63") makes the Logger
// hand its buffer on at once; that line is the last one of every Text().
// The Logger keeps the file after the capture ends; the level it had before
// is put back.
#include "Log.h"

#include <QFile>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QtTest>

class LogCapture
{
public:
    static constexpr int kAllLevels = 63;

    LogCapture();
    ~LogCapture();

    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    const QString& Path() const { return iPath; }

    // Everything written since the previous Text() or Lines().
    QString Text()
    {
        const QString all = Flush();
        const QString fresh = all.mid(iSeen);
        iSeen = all.size();
        return fresh;
    }

    // Text() as lines without their time stamps ("|code|level|function|text").
    QStringList Lines()
    {
        QStringList lines = Text().split(QLatin1Char('\n'));
        if (!lines.isEmpty() && lines.last().isEmpty())
            lines.removeLast();
        for (QString& line : lines)
            line.remove(0, kStampLength);
        return lines;
    }

private:
    static constexpr int kStampLength = 23;

    QString Read() const
    {
        QFile file(iPath);
        if (!file.open(QIODevice::ReadOnly))
            return QString();
        return QString::fromUtf8(file.readAll());
    }

    // The whole file once the writer has everything logged so far. The writer
    // runs on its own thread, so this polls like QTRY_VERIFY.
    QString Flush();

    QTemporaryDir iDir;
    const QString iPath;
    const int iLevelBefore;
    int iSeen = 0;
};

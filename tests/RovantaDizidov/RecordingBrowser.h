#pragma once

// A recording xdg-open first on PATH: the pages the program hands to the
// system browser land in a file instead of a browser. The framework looks
// for xdg-open once, at the first page it opens, so Install() must run
// before that (initTestCase).

#include <QFile>
#include <QStringList>
#include <QTemporaryDir>

class RecordingBrowser
{
public:
    bool Install()
    {
        if (!iDir.isValid())
            return false;
        iRecord = iDir.filePath(QStringLiteral("opened.txt"));
        QFile file(iDir.filePath(QStringLiteral("xdg-open")));
        if (!file.open(QIODevice::WriteOnly))
            return false;
        file.write("#!/bin/sh\nprintf '%s\\n' \"$*\" >> \"$RD_XDG_OPEN_RECORD\"\n");
        file.close();
        if (!file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner))
            return false;
        qputenv("RD_XDG_OPEN_RECORD", iRecord.toLocal8Bit());
        qputenv("PATH", iDir.path().toLocal8Bit() + ':' + qgetenv("PATH"));
        return true;
    }

    // The pages the recording xdg-open was asked to open, in order.
    QStringList Opened() const
    {
        QFile file(iRecord);
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }
    void ForgetOpened() const { QFile::remove(iRecord); }

private:
    QTemporaryDir iDir;
    QString iRecord;
};

#pragma once

// Helpers for tests that check log lines and error reports.

#include "IErrorReporter.h"
#include "Log.h"

#include <QFile>
#include <QList>
#include <QMutex>
#include <QMutexLocker>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QtTest>

// An IErrorReporter that records every report.
class RecordingReporter : public IErrorReporter
{
public:
    void ReportError(const QString& reportId, const QString& text) override
    {
        QMutexLocker locker(&iMutex);
        iReports.append(qMakePair(reportId, text));
    }
    QList<QPair<QString, QString>> Reports() const
    {
        QMutexLocker locker(&iMutex);
        return iReports;
    }
    QStringList Ids() const
    {
        QStringList ids;
        for (const auto& report : Reports())
            ids << report.first;
        return ids;
    }

private:
    mutable QMutex iMutex;
    QList<QPair<QString, QString>> iReports;
};

// The lines of a text file (without line ends); empty when it is missing.
inline QStringList ReadLines(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QStringList();
    QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

// The part of a log line after the time stamp ("|code|level|function|text").
inline QStringList Bodies(const QStringList& lines)
{
    QStringList bodies;
    for (const QString& line : lines)
        bodies << line.mid(23);
    return bodies;
}

#pragma once
// RecordingErrorReporter: an IErrorReporter that keeps every report the
// process's Logger hands it, for tests that check which errors were reported
// and with which report id. It installs itself for its lifetime.
//
//     RecordingErrorReporter reports;
//     ... run the code ...
//     QCOMPARE(reports.Ids(), QStringList{"167772222_503"});
//     QVERIFY(reports.Texts().first().contains("main page"));
//
// Reports arrive on the thread that logged the error, with the Logger's lock
// held; the list is guarded.
#include "IErrorReporter.h"
#include "Logger.h"

#include <QList>
#include <QMutex>
#include <QMutexLocker>
#include <QPair>
#include <QString>
#include <QStringList>

class RecordingErrorReporter : public IErrorReporter
{
public:
    RecordingErrorReporter() { Logger::SetErrorReporter(this); }
    ~RecordingErrorReporter() { Logger::SetErrorReporter(nullptr); }
    RecordingErrorReporter(const RecordingErrorReporter&) = delete;
    RecordingErrorReporter& operator=(const RecordingErrorReporter&) = delete;

    void ReportError(const QString& aReportId, const QString& aText) override
    {
        QMutexLocker lock(&iMutex);
        iReports.append(qMakePair(aReportId, aText));
    }

    // (report id, text) in the order reported.
    QList<QPair<QString, QString>> Reports() const
    {
        QMutexLocker lock(&iMutex);
        return iReports;
    }
    QStringList Ids() const
    {
        QStringList ids;
        for (const auto& report : Reports())
            ids << report.first;
        return ids;
    }
    QStringList Texts() const
    {
        QStringList texts;
        for (const auto& report : Reports())
            texts << report.second;
        return texts;
    }
    void Clear()
    {
        QMutexLocker lock(&iMutex);
        iReports.clear();
    }

private:
    mutable QMutex iMutex;
    QList<QPair<QString, QString>> iReports;
};

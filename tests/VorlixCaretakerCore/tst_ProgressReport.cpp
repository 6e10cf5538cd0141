// Job-status, job-progress and proxy-status documents as the readers see
// them: the report's fields and the three predicates.
#include "HostileXml.h"
#include "JobStatus.h"
#include "JobStatusDocument.h"
#include "ProgressReport.h"

#include <QFile>
#include <QtTest>

#include <limits>

namespace
{
// A missing fixture ends the whole run through qFatal. Fixture is called while the rows are being
// built, and an empty return value would pass for an empty document.
QByteArray Fixture(const char* aName)
{
    // The path is joined from adjacent literals at compile time, so RD_SOURCE_DIR has to expand to
    // a string literal.
    QFile file(QStringLiteral(RD_SOURCE_DIR "/tests/fixtures/jobs/") + QLatin1String(aName));
    if (!file.open(QIODevice::ReadOnly))
        qFatal("fixture %s missing", aName);
    return file.readAll();
}

// QString treats a null and an empty text as equal when compared. Spelling null out as <null>
// keeps the two apart in the line built by Fields.
QString Text(const QString& aValue)
{
    return aValue.isNull() ? QStringLiteral("<null>") : aValue;
}

// The fields as one comparable line.
QString Fields(const ProgressReport& aReport)
{
    // Every arg call fills the lowest-numbered marker still left. The two texts go in through one
    // call, so a percent marker inside the first could not be filled by the second. The byte
    // counts then land in %11 and %12.
    return QStringLiteral("type %1 jobs %2 finished %3 eta %4 progress %5 inProgress %6 waiting %7 rebooting %8 "
                          "changed %9 trigger %10 bytes %11/%12")
        .arg(aReport.iType)
        .arg(aReport.iJobCount)
        .arg(aReport.iFinishedJobCount)
        .arg(aReport.iEta)
        .arg(aReport.iProgress)
        .arg(int(aReport.iInProgress))
        .arg(int(aReport.iWaiting))
        .arg(int(aReport.iRebooting))
        .arg(Text(aReport.iDeviceStatusChanged), Text(aReport.iTriggerRequested))
        .arg(aReport.iBytesDownloaded)
        .arg(aReport.iBytesToDownload);
}

// Sets all twelve fields that Fields prints, so nothing in the expected line rests on the defaults
// of ProgressReport. A text left out means null, not empty: a row that omits aChanged fails if the
// reader delivers an empty text.
QString Expect(int aType, int aJobs, int aFinished, quint64 aEta, int aProgress, bool aInProgress, bool aWaiting = false,
               bool aRebooting = false, const QString& aChanged = QString(), const QString& aTrigger = QString(),
               quint64 aDownloaded = 0, quint64 aToDownload = 0)
{
    ProgressReport report;
    report.iType = aType;
    report.iJobCount = aJobs;
    report.iFinishedJobCount = aFinished;
    report.iEta = aEta;
    report.iProgress = aProgress;
    report.iInProgress = aInProgress;
    report.iWaiting = aWaiting;
    report.iRebooting = aRebooting;
    report.iDeviceStatusChanged = aChanged;
    report.iTriggerRequested = aTrigger;
    report.iBytesDownloaded = aDownloaded;
    report.iBytesToDownload = aToDownload;
    return Fields(report);
}
} // namespace

class tst_ProgressReport : public QObject
{
    Q_OBJECT
private slots:
    void reports_data();
    void reports();
    void cacheDocument();
    void predicates_data();
    void predicates();
    void hostileDocuments_data();
    void hostileDocuments();
};

// In the rows with inline documents, eta comes out multiplied by 1000 and progress divided by 100
// with the fraction dropped: eta 2 gives 2000, progress 4000 gives 40. The type is settled apart
// from the jobs: the entity bomb still yields type 1 with no job counted.
void tst_ProgressReport::reports_data()
{
    QTest::addColumn<QByteArray>("document");
    QTest::addColumn<bool>("pendingInProgress");
    QTest::addColumn<QString>("fields");
    const quint64 max = std::numeric_limits<quint64>::max();

    QTest::newRow("empty") << QByteArray() << false << Expect(0, 0, 0, 0, 0, false);
    // A job outside any jobstatus element is not counted, although it is well formed and in
    // progress.
    QTest::newRow("no marker") << QByteArray("<job status=\"in-progress\" eta=\"5\"/>") << false << Expect(0, 0, 0, 0, 0, false);
    QTest::newRow("three jobs") << Fixture("jobstatus-three-jobs.xml") << false << Expect(1, 3, 1, 75000, 50, true);
    // This row and the next read the same fixture and differ only in the flag. The job counts stay
    // at 2 and 1, while eta, progress and the in-progress mark appear only when pending counts as
    // in progress.
    QTest::newRow("pending, not counted") << Fixture("jobstatus-pending.xml") << false << Expect(1, 2, 1, 0, 0, false);
    QTest::newRow("pending, counted") << Fixture("jobstatus-pending.xml") << true << Expect(1, 2, 1, 7000, 12, true);
    QTest::newRow("job progress, processing in capitals")
        << Fixture("jobprogress-processing.xml") << false
        << Expect(2, 1, 0, 12000, 99, true, false, false, QStringLiteral("1700000001"), QStringLiteral("T7"));
    // The changed field must be empty but not null here, a difference that only Text makes
    // visible.
    QTest::newRow("job progress, waiting")
        << Fixture("jobprogress-waiting.xml") << false
        << Expect(2, 1, 0, 0, 0, false, true, false, QStringLiteral(""), QStringLiteral("T7"));
    // Waiting is matched with its exact case. The element still counts as one job of type 2, but
    // no state flag is set.
    QTest::newRow("waiting with a capital")
        << QByteArray("<jobprogress state=\"Waiting\"/>") << false << Expect(2, 1, 0, 0, 0, false);
    QTest::newRow("rebooting") << QByteArray("<jobprogress state=\"rebooting\"/>") << false
                               << Expect(2, 1, 0, 0, 0, false, false, true);
    // The job-status marker takes precedence: the expected type is 1, not the 2 of the other
    // job-progress rows.
    QTest::newRow("job progress holding the job-status marker")
        << Fixture("jobprogress-commented.xml") << false << Expect(1, 1, 0, 3000, 5, true);
    // The type stays 2 from the first element, while the later percentage wins: 9000 gives 90 in
    // place of the 20 from progress 2000.
    QTest::newRow("job progress, then proxy status replacing the percentage")
        << QByteArray("<r><jobprogress state=\"processing\" progress=\"2000\"/><proxystatus percentage=\"9000\"/></r>") << false
        << Expect(2, 1, 0, 0, 90, true);
    // Progress is 100 and the download still counts as in progress, since 150 of 100 bytes is not
    // the finished state of the next row.
    QTest::newRow("proxy status, more downloaded than announced")
        << Fixture("proxystatus.xml") << false << Expect(4, 1, 0, 0, 100, true, false, false, QString(), QString(), 150, 100);
    QTest::newRow("proxy status, complete")
        << QByteArray("<proxystatus bytesToDownload=\"100\" bytesDownloaded=\"100\" percentage=\"10000\"/>") << false
        << Expect(4, 1, 0, 0, 100, false, false, false, QString(), QString(), 100, 100);
    // The values 9, 1 and 500 of the first element leave no trace, and the job count stays 1. The
    // percentage is cut, not rounded: 9999 gives 99.
    QTest::newRow("proxy status, the last element counts")
        << QByteArray("<p><proxystatus bytesToDownload=\"9\" bytesDownloaded=\"1\" percentage=\"500\"/>"
                      "<proxystatus bytesToDownload=\"18446744073709551615\" bytesDownloaded=\"2\" percentage=\"9999\"/></p>")
        << false << Expect(4, 1, 0, 0, 99, true, false, false, QString(), QString(), 2, max);
    QTest::newRow("numbers not decimal")
        << QByteArray("<jobstatus><job status=\"in-progress\" eta=\"0x10\" progress=\"ten\"/></jobstatus>") << false
        << Expect(1, 1, 0, 0, 0, true);
    // The first eta overflows when multiplied by 1000. The second would just fit, at
    // 18446744073709551000, which is 615 below the maximum. The result has to stay at the maximum
    // and not wrap round.
    QTest::newRow("eta saturates")
        << QByteArray("<jobstatus><job status=\"in-progress\" eta=\"18446744073709551615\"/>"
                      "<job status=\"in-progress\" eta=\"18446744073709551\"/></jobstatus>")
        << false << Expect(1, 2, 0, max, 0, true);
    // The failed job counts as finished, and the progress of 3 comes from the running job alone,
    // not averaged over both.
    QTest::newRow("finished job does not clear in progress")
        << QByteArray("<jobstatus><job status=\"in-progress\" progress=\"300\"/><job status=\"error\"/></jobstatus>") << false
        << Expect(1, 2, 1, 0, 3, true);
    // The second job breaks off inside its tag and is not counted, but the values of the first
    // survive the parse error.
    QTest::newRow("cut short keeps what was read")
        << QByteArray("<jobstatus><job status=\"in-progress\" eta=\"2\" progress=\"4000\"/><job status=") << false
        << Expect(1, 1, 0, 2000, 40, true);
    // Declared entities are refused with the document: nothing is read.
    QTest::newRow("entity bomb") << QByteArray(
        "<!DOCTYPE j [<!ENTITY a \"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\">"
        "<!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">"
        "<!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\">]>"
        "<jobstatus><job status=\"in-progress\" eta=\"1\"/><x>&c;&c;&c;&c;&c;&c;&c;&c;</x></jobstatus>")
                                 << false << Expect(1, 0, 0, 0, 0, false);
}

void tst_ProgressReport::reports()
{
    QFETCH(QByteArray, document);
    QFETCH(bool, pendingInProgress);
    QFETCH(QString, fields);
    QCOMPARE(Fields(ProgressReport(document, pendingInProgress)), fields);
}

void tst_ProgressReport::cacheDocument()
{
    JobStatusDocument::Values values;
    values.deviceId = QStringLiteral("AB12");
    values.status = QStringLiteral("in-progress");
    values.progress = 4210;
    values.eta = 42;
    values.bytesToDownload = 1000;
    values.bytesDownloaded = 421;
    const QByteArray document = JobStatusDocument::Write(values);
    // Reads back what JobStatusDocument wrote: type 3, progress 4210 cut to 42, and eta 42 turned
    // into 42000. Writer and reader must keep the same units.
    QCOMPARE(Fields(ProgressReport(document, false)), Expect(3, 1, 0, 42000, 42, true, false, false, QString(), QString(), 421, 1000));
    QVERIFY(JobStatus::JobInProgress(QString::fromUtf8(document)));
    QVERIFY(!JobStatus::JobSuccess(QString::fromUtf8(document)));
}

void tst_ProgressReport::predicates_data()
{
    QTest::addColumn<QString>("document");
    QTest::addColumn<bool>("inProgress");
    QTest::addColumn<bool>("error");
    QTest::addColumn<bool>("success");
    // One pending job is enough for in progress, whatever the jobs before it say. The capital
    // shows that the status is compared without regard to case.
    QTest::newRow("first succeeded, second pending")
        << "<jobstatus><job status=\"success\"/><job status=\"Pending\"/></jobstatus>" << true << false << false;
    QTest::newRow("one failed") << "<jobstatus><job status=\"success\"/><job status=\"ERROR\"/></jobstatus>" << false << true
                                << false;
    // JobSuccess does not hold for a jobstatus document even when its only job succeeded. It takes
    // a jobprogress element, as in the next row.
    QTest::newRow("job status whose jobs succeeded") << "<jobstatus><job status=\"success\"/></jobstatus>" << false << false
                                                     << false;
    QTest::newRow("lone job progress, success") << "<jobprogress state=\"Success\"/>" << false << false << true;
    QTest::newRow("lone job progress, cut off") << "<jobprogress state=\"success\"" << false << false << false;
    QTest::newRow("processing") << "<jobprogress state=\"processing\"/>" << true << false << false;
    QTest::newRow("status attribute of job progress is not read") << "<jobprogress status=\"error\"/>" << false << false << false;
    // Reading stops at the mismatched end tag. The job before it still counts, and the error after
    // it is never seen.
    QTest::newRow("error after broken xml") << "<jobstatus><job status=\"in-progress\"></jobstatus><job status=\"error\"/>"
                                            << true << false << false;
    QTest::newRow("empty") << "" << false << false << false;
}

void tst_ProgressReport::predicates()
{
    QFETCH(QString, document);
    QFETCH(bool, inProgress);
    QFETCH(bool, error);
    QFETCH(bool, success);
    QCOMPARE(JobStatus::JobInProgress(document), inProgress);
    QCOMPARE(JobStatus::JobError(document), error);
    QCOMPARE(JobStatus::JobSuccess(document), success);
}

// A hostile document (entities, an internal subset, nesting hidden by the
// encoding) holding jobs in progress and in error is not read: no job is
// counted and no predicate holds.
void tst_ProgressReport::hostileDocuments_data()
{
    // The first half stops inside the start tag of x, so the text placed between the halves
    // completes that tag. AddRows has to provide the columns document and text that
    // hostileDocuments fetches.
    HostileXml::AddRows(
        {"<jobstatus><job status=\"in-progress\" eta=\"5\" progress=\"4000\"/><job status=\"error\"/><x",
         "</x></jobstatus>"});
}

void tst_ProgressReport::hostileDocuments()
{
    QFETCH(QByteArray, document);
    QFETCH(QString, text);
    // Passing true makes pending jobs count as well, the most generous reading a document can get.
    const ProgressReport report(document, true);
    // The expected type is copied from the report itself, so the type is left open. The other
    // fields must be zero, false or null.
    QCOMPARE(Fields(report), Expect(report.iType, 0, 0, 0, 0, false));
    QVERIFY(!JobStatus::JobInProgress(text));
    QVERIFY(!JobStatus::JobError(text));
    QVERIFY(!JobStatus::JobSuccess(text));
}

QTEST_GUILESS_MAIN(tst_ProgressReport)
#include "tst_ProgressReport.moc"

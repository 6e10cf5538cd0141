// The progress-reply parser and the job-progress documents, read from the
// fixture documents of tests/fixtures/progress and from small inline ones.
#include "DocumentBounds.h"
#include "HookedSingleton.h"
#include "HostileXml.h"
#include "LogCapture.h"
#include "ProgressDataParser.h"
#include "ProtocolAdapter.h"
#include "SingletonHook.h"

#include <QDir>
#include <QFile>
#include <QXmlStreamReader>
#include <QtTest>

#include <memory>

namespace
{
// The trailing slash matters: the version is appended directly, so "2.0" completes the namespace.
const QByteArray kNs = "http://www.vorlix.com/ns/device/";

// A missing file ends the run instead of giving an empty array, because an empty reply is itself a
// test input that is expected to be refused and could hide the missing fixture.
QByteArray Fixture(const QString& aName)
{
    QFile file(QStringLiteral(RD_SOURCE_DIR "/tests/fixtures/progress/") + aName);
    if (!file.open(QIODevice::ReadOnly))
        qFatal("missing fixture %s", qPrintable(aName));
    return file.readAll();
}

// A full reply with the required root attributes; aExtra goes into the root
// start tag, aBody between the tags.
QByteArray Full(const QByteArray& aExtra, const QByteArray& aBody = QByteArray(),
                const QByteArray& aVersion = "2.0")
{
    // progressstate is not among the attributes written here, so a caller passes it in aExtra and
    // can also give a bad word. Repeating one of the attributes written here would make the
    // document ill-formed, since XML forbids duplicates.
    return "<progress xmlns=\"" + kNs + aVersion
           + "\" deviceid=\"Ab12Cd\" devicestatuschanged=\"7\" sessionid=\"9\" progress=\"1\" result=\"\" " + aExtra
           + ">" + aBody + "</progress>";
}

// Empty when the document is well-formed, else the reader's complaint.
QString XmlError(const QByteArray& aDocument)
{
    // atEnd() also becomes true after an error, so the loop stops on broken input. Success gives
    // an empty string, which callers compare with QString() so that a failure prints the reader's
    // message and line.
    QXmlStreamReader reader(aDocument);
    while (!reader.atEnd())
        reader.readNext();
    return reader.hasError() ? reader.errorString() + QStringLiteral(" at line ") + QString::number(reader.lineNumber())
                             : QString();
}

// Times, progress and eta are not set here and keep what JobItem's constructor gives them;
// adapterDocuments expects these to be written as 0.
JobItem Job(quint32 aId, JobItem::EJobStatus aStatus, qint32 aCode = 0, const QString& aContext = QString())
{
    JobItem job;
    job.iId = aId;
    job.iJobStatus = aStatus;
    job.iJobStatusCode = aCode;
    job.iContext = aContext;
    return job;
}

// The report handed to the update constructor. Its values are easy to tell from a reply's: "OLD"
// surviving means that the update was refused, while a leftover 5 or 77 after an accepted one
// would mean that old fields leaked through.
ProgressData Previous()
{
    ProgressData report;
    report.iMUID = QStringLiteral("OLD");
    report.iSessionId = 42;
    report.iTriggerRequested = 5;
    report.iProgress = 77;
    return report;
}
} // namespace

// Each test feeds bytes to ProgressDataParser, then checks the report, the jobs and the captured
// log, or passes report and jobs on to ProtocolAdapter and checks the two documents it builds. The
// parser has two constructors: one takes a full reply, the other a previous report and an update.
// Hook and log are shared by all slots, so the log is read out before every row.
class tst_ProgressDocuments : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        iHook.reset(new SingletonHook);
        HookedSingleton::InstallHook(iHook.get());
        iLog.reset(new LogCapture);
    }
    // The capture ends here, while the hook still exists, and not only when the fixture object is
    // destroyed.
    void cleanupTestCase() { iLog.reset(); }
    // Qt Test calls this before each data row. The returned text is dropped on purpose: what was
    // logged earlier must not satisfy a search made by the next row.
    void init() { iLog->Text(); }

    void fullReply_data();
    void fullReply();
    void fullReplyValues();
    void updateReply_data();
    void updateReply();
    void updateReplyValues();
    void adapterDocuments();
    void adapterWords_data();
    void adapterWords();
    void adapterKeepsDeviceTextInPlace();
    void everyFixtureGivesWellFormedDocuments_data();
    void everyFixtureGivesWellFormedDocuments();
    void thousandsOfJobs();
    void hostileFullReplies_data();
    void hostileFullReplies();
    void hostileUpdateReplies_data();
    void hostileUpdateReplies();

private:
    std::unique_ptr<SingletonHook> iHook;
    std::unique_ptr<LogCapture> iLog;
};

// Accepted and refused full replies: what is stored and the line that says
// why a reply was refused.
void tst_ProgressDocuments::fullReply_data()
{
    // An empty "line" means that the log is not checked for that row, not that nothing was logged.
    // "jobs" is 0 in every refused row, because a refused reply must not leave some of its jobs
    // behind.
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<bool>("stored");
    QTest::addColumn<int>("jobs");
    QTest::addColumn<QString>("line");

    QTest::newRow("three jobs, other elements ignored") << Fixture("full-three-jobs.xml") << true << 3 << QString();
    QTest::newRow("no jobs element") << Fixture("full-no-jobs.xml") << true << 0 << QString();
    QTest::newRow("version 1.0") << Full("progressstate=\"idle\"", {}, "1.0") << true << 0 << QString();
    QTest::newRow("version 10.0 counts as 1.0") << Full("progressstate=\"idle\"", {}, "10.0") << true << 0
                                                << QString();
    QTest::newRow("version with a letter")
        << Full("progressstate=\"idle\"", {}, "1.x") << false << 0 << QStringLiteral("|Warning|Parse|Major or minor version incorrect");
    // This row and the others with a changed root are written out in full, because Full() always
    // writes the usual namespace and attributes.
    QTest::newRow("other namespace")
        << QByteArray("<progress xmlns=\"http://example.org/ns/device/2.0\" deviceid=\"A\" devicestatuschanged=\"1\" "
                      "sessionid=\"1\" progress=\"1\" progressstate=\"idle\" result=\"\"/>")
        << false << 0 << QStringLiteral("|Warning|Parse|incorrect namespace");
    QTest::newRow("empty namespace")
        << QByteArray("<progress xmlns=\"\" deviceid=\"A\" devicestatuschanged=\"1\" sessionid=\"1\" progress=\"1\" "
                      "progressstate=\"idle\" result=\"\"/>")
        << false << 0 << QStringLiteral("|Warning|Parse|Missing 'namespace'.");
    QTest::newRow("required attribute missing")
        << QByteArray("<progress xmlns=\"" + kNs + "2.0\" deviceid=\"A\" sessionid=\"1\" progress=\"1\" "
                      "progressstate=\"idle\" result=\"\"/>")
        << false << 0 << QStringLiteral("|Warning|Parse|One of attributes missing.");
    QTest::newRow("state with a capital") << Full("progressstate=\"Idle\"") << false << 0
                                          << QStringLiteral("|Warning|Parse|Unable to parse 'progressstate'.");
    // One bad job refuses the whole reply: the two jobs before it are dropped as well, so the
    // expected count is 0 and not 2.
    QTest::newRow("third job of an unknown status") << Fixture("full-bad-third-job.xml") << false << 0
                                                    << QStringLiteral("|Warning|Parse|Unable to parse 'jobstatus', job id: 3");
    QTest::newRow("second job without id") << Fixture("full-second-job-without-id.xml") << false << 0
                                           << QStringLiteral("|Debug|Parse|'job' element missing attributes");
    // The prefix d and the default namespace name the same URI, so to a namespace-aware reader
    // this is the usual root element. The full parser still refuses it, while the update parser
    // accepts a prefixed root.
    QTest::newRow("root with a prefix")
        << QByteArray("<d:progress xmlns:d=\"" + kNs + "2.0\" xmlns=\"" + kNs + "2.0\" deviceid=\"A\" "
                      "devicestatuschanged=\"1\" sessionid=\"1\" progress=\"1\" progressstate=\"idle\" result=\"\"/>")
        << false << 0 << QString();
    // Only the start of the message is compared, as the rest is the XML parser's own wording.
    QTest::newRow("not well-formed") << QByteArray("<progress xmlns=\"a\"><jobs></progress>") << false << 0
                                     << QStringLiteral("|Warning|Parse|Unable to parse, error: ");
    QTest::newRow("empty") << QByteArray() << false << 0 << QString();
    // Only the first 600 bytes are kept, so the document breaks off. A full reply is then refused
    // as a whole, unlike an update, which keeps the jobs read before the break.
    QTest::newRow("truncated fixture") << Fixture("full-three-jobs.xml").left(600) << false << 0 << QString();
    // The DOM would read such bytes as U+FFFD.
    const QByteArray job = "<jobs><job id=\"1\" jobstatus=\"started\"><context>\xFF\xFE</context></job></jobs>";
    QTest::newRow("bytes that are no UTF-8")
        << Full("progressstate=\"idle\"", job) << false << 0
        << QStringLiteral("|Warning|Parse|Unable to parse, error: Encountered incorrectly encoded content., line: 0");
    // The leading FF FE is the byte order mark of UTF-16LE. In the encoded text "<j" is the four
    // bytes 3C 00 6A 00, and the replacement puts 00 DC before them, which is U+DC00, a low
    // surrogate with no high one in front. The lengths 4 and 6 are passed because the literals
    // contain zero bytes, at which a plain C string would end.
    QTest::newRow("a lone surrogate in UTF-16")
        << QByteArray("\xFF\xFE")
               + HostileXml::Encoded("UTF-16LE", QString::fromLatin1(Full("progressstate=\"idle\"", "<jobs/>")))
                     .replace(QByteArray("<\0j\0", 4), QByteArray("\x00\xDC<\0j\0", 6))
        << false << 0
        << QStringLiteral("|Warning|Parse|Unable to parse, error: Encountered incorrectly encoded content., line: 0");
    // A document type without an internal subset is accepted. The same job is used with its bad
    // bytes replaced by "map", so it now counts; the copy is needed because replace() edits in
    // place and job is const.
    QTest::newRow("a bare document type")
        << "<!DOCTYPE progress>\n" + Full("progressstate=\"idle\"", QByteArray(job).replace("\xFF\xFE", "map"))
        << true << 1 << QString();
}

void tst_ProgressDocuments::fullReply()
{
    QFETCH(QByteArray, reply);
    QFETCH(bool, stored);
    QFETCH(int, jobs);
    QFETCH(QString, line);

    const ProgressDataParser parser(reply);
    // The device id serves as the sign that a reply was stored, so each accepted row must carry a
    // non-empty deviceid.
    QCOMPARE(!parser.GetReport().iMUID.isEmpty(), stored);
    QCOMPARE(parser.GetJobs().size(), jobs);
    const QString log = iLog->Text();
    if (!line.isEmpty())
        QVERIFY2(log.contains(line), qPrintable(log));
    // A refused reply must leave the default values and not a half-filled report: Full() writes
    // sessionid 9 and progress 1, yet both must read 0 here.
    if (!stored) {
        QCOMPARE(parser.GetReport().iSessionId, quint64(0));
        QCOMPARE(parser.GetReport().iProgress, 0);
    }
}

void tst_ProgressDocuments::fullReplyValues()
{
    const ProgressDataParser parser(Fixture("full-three-jobs.xml"));
    const ProgressData& report = parser.GetReport();
    QCOMPARE(report.iMUID, QStringLiteral("Ab12Cd"));
    QCOMPARE(report.iDeviceStatusChanged, quint64(1386000000));
    QCOMPARE(report.iTriggerRequested, quint64(1386000100));
    QCOMPARE(report.iSessionId, quint64(42));
    // Progress is stored as sent, with no cut at 100.
    QCOMPARE(report.iProgress, 3500);
    QCOMPARE(report.iProgressState, ProgressData::Busy);
    QCOMPARE(report.iEta, quint32(120));
    QCOMPARE(report.iDownloadsCancelled, RVL_GLOBALS::CancelDownloadsDeviceConfirmed);
    const QList<JobItem>& jobs = parser.GetJobs();
    QCOMPARE(jobs.at(0).iId, quint32(1));
    QCOMPARE(jobs.at(0).iJobStatus, JobItem::Finished);
    QCOMPARE(jobs.at(0).iJobStatusCode, 10000);
    QCOMPARE(jobs.at(0).iJobStatusText, QStringLiteral("done"));
    QCOMPARE(jobs.at(0).iEndTime, quint64(1386000050));
    // The context is kept as markup, with its own element tags and a newline at the end, and not
    // as bare text. The adapter later writes this string into the job element as it stands.
    QCOMPARE(jobs.at(0).iContext, QStringLiteral("<context type=\"map\">Europe</context>\n"));
    QCOMPARE(jobs.at(1).iContext, QStringLiteral("<context type=\"delete\">\n<item name=\"old\"/>\n</context>\n"));
    // A job without a context gives an empty string and is still stored.
    QCOMPARE(jobs.at(2).iContext, QString());
    QCOMPARE(jobs.at(2).iJobStatus, JobItem::Pending);

    // Numbers that are no numbers, negative where unsigned, or out of range
    // read as 0; a word other than true and false cancels nothing.
    const ProgressDataParser odd(Fixture("full-odd-numbers.xml"));
    QCOMPARE(odd.GetReport().iDeviceStatusChanged, quint64(0));
    QCOMPARE(odd.GetReport().iTriggerRequested, quint64(0));
    // This is 2^64 - 1, the largest quint64. It must come through exactly, since only values
    // beyond the range turn into 0.
    QCOMPARE(odd.GetReport().iSessionId, quint64(18446744073709551615ull));
    // Progress of the report is signed, so -5 is kept, whereas a job's progress is unsigned and a
    // negative number there would read as 0.
    QCOMPARE(odd.GetReport().iProgress, -5);
    QCOMPARE(odd.GetReport().iEta, quint32(0));
    QCOMPARE(odd.GetReport().iProgressState, ProgressData::Rebooting);
    QCOMPARE(odd.GetReport().iDownloadsCancelled, RVL_GLOBALS::CancelDownloadsNone);
    // A bad number does not refuse the reply, unlike an unknown status word: both jobs are stored,
    // the first with id 0. An id of 0 can therefore stand for an unreadable one.
    QCOMPARE(odd.GetJobs().size(), 2);
    QCOMPARE(odd.GetJobs().at(0).iId, quint32(0));
    QCOMPARE(odd.GetJobs().at(0).iProgress, quint32(0));
    QCOMPARE(odd.GetJobs().at(0).iJobStatusCode, -7);
    // This is 2^32 - 1, the upper limit of the quint32 field, and is still accepted.
    QCOMPARE(odd.GetJobs().at(0).iEta, quint32(4294967295u));
    QCOMPARE(odd.GetJobs().at(1).iJobStatusCode, 0);
    QCOMPARE(odd.GetJobs().at(1).iProgress, quint32(20000));
    const QString log = iLog->Text();
    // The word is logged as the device sent it, followed by the value it was mapped to. "yes"
    // gives 0, the same result as no cancellation at all.
    QVERIFY(log.contains(QStringLiteral("|Debug|Parse|cancelled downloads from Device yes")));
    QVERIFY(log.contains(QStringLiteral("|Debug|Parse|cancelled downloads status value 0")));

    // There are three outcomes, not two: "false" is an explicit denial and must stay distinct from
    // CancelDownloadsNone, which an unknown word gives.
    const ProgressDataParser denied(Full("progressstate=\"idle\" downloadscancelled=\"false\""));
    QCOMPARE(denied.GetReport().iDownloadsCancelled, RVL_GLOBALS::CancelDownloadsDeviceDenied);
}

// Update replies after a previous report: stored or the previous report kept.
void tst_ProgressDocuments::updateReply_data()
{
    // Accepted rows need a deviceid of "Ab12Cd", because updateReply looks for that id. The
    // refused inline replies use "A", so one stored by mistake would show neither "OLD" nor the
    // accepted id.
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<bool>("stored");
    QTest::addColumn<QList<int>>("ids");
    QTest::addColumn<QString>("line");

    QTest::newRow("three jobs, second jobs element unread")
        << Fixture("update-two-jobs.xml") << true << QList<int>{2, 3, 77} << QString();
    // The update parser keeps the jobs it has read when the input simply ends, so a reply that
    // breaks off still counts as stored.
    QTest::newRow("breaks off after two jobs") << Fixture("update-truncated.xml") << true << QList<int>{1, 2}
                                               << QString();
    QTest::newRow("root with a declared prefix") << Fixture("update-prefixed.xml") << true << QList<int>{1}
                                                 << QString();
    // The first child of the root decides: anything other than jobs refuses the update and leaves
    // the previous report in place.
    QTest::newRow("first child is not jobs") << Fixture("update-other-child.xml") << false << QList<int>{}
                                             << QStringLiteral("|Debug|ParseUpdate|element name is note");
    QTest::newRow("other element in jobs") << Fixture("update-foreign-in-jobs.xml") << false << QList<int>{}
                                           << QStringLiteral("|Warning|ParseUpdate|Expected 'job' element not found.");
    // The two kinds of reply are told apart by the root element, so a valid full reply given to
    // the update constructor is refused.
    QTest::newRow("full reply is no update") << Fixture("full-three-jobs.xml") << false << QList<int>{}
                                             << QStringLiteral("|Warning|ParseUpdate|Unable to parse 'progressupdate'.");
    QTest::newRow("root attribute missing")
        << QByteArray("<progressupdate deviceid=\"A\" sessionid=\"1\" progress=\"1\" progressstate=\"idle\" "
                      "result=\"\"><jobs/></progressupdate>")
        << false << QList<int>{} << QStringLiteral("|Warning|ParseUpdate|attributes missing from progressupdate");
    QTest::newRow("unknown state")
        << QByteArray("<progressupdate deviceid=\"A\" devicestatuschanged=\"1\" sessionid=\"1\" progress=\"1\" "
                      "progressstate=\"sleeping\" result=\"\"><jobs/></progressupdate>")
        << false << QList<int>{} << QStringLiteral("|Warning|ParseUpdate|Unable to parse 'progressstate'.");
    // As with full replies, a single faulty job refuses the whole update, even though the root
    // attributes are complete.
    QTest::newRow("job without jobstatus")
        << QByteArray("<progressupdate deviceid=\"A\" devicestatuschanged=\"1\" sessionid=\"1\" progress=\"1\" "
                      "progressstate=\"idle\" result=\"\"><jobs><job id=\"1\"/></jobs></progressupdate>")
        << false << QList<int>{} << QStringLiteral("|Warning|ParseUpdate|attributes missing from job section");
    QTest::newRow("job of an unknown status")
        << QByteArray("<progressupdate deviceid=\"A\" devicestatuschanged=\"1\" sessionid=\"1\" progress=\"1\" "
                      "progressstate=\"idle\" result=\"\"><jobs><job id=\"1\" jobstatus=\"x\"/></jobs></progressupdate>")
        << false << QList<int>{} << QStringLiteral("|Warning|ParseUpdate|Unable to parse 'jobstatus'.");
    QTest::newRow("empty") << QByteArray() << false << QList<int>{} << QString();
    // An XML declaration with no root element is handled like empty input: the previous report
    // stays and no particular log line is required.
    QTest::newRow("no element") << QByteArray("<?xml version=\"1.0\"?>") << false << QList<int>{} << QString();
    // C3 opens a two-byte UTF-8 sequence, but "(" is no continuation byte, so the text cannot be
    // decoded. In contrast to input that just ends, this refuses the update entirely.
    QTest::newRow("bytes that are no UTF-8")
        << Fixture("update-two-jobs.xml").replace("<jobs>", "<jobs>\xC3(") << false << QList<int>{}
        << QStringLiteral("|Warning|ParseUpdate|Unable to parse, error: Encountered incorrectly encoded content.");
}

void tst_ProgressDocuments::updateReply()
{
    QFETCH(QByteArray, reply);
    QFETCH(bool, stored);
    QFETCH(QList<int>, ids);
    QFETCH(QString, line);

    const ProgressDataParser parser(Previous(), reply);
    // A refused update falls back to the previous report as it was, so its id is expected here and
    // not an empty one.
    QCOMPARE(parser.GetReport().iMUID, stored ? QStringLiteral("Ab12Cd") : QStringLiteral("OLD"));
    QList<int> got;
    for (const JobItem& job : parser.GetJobs()) {
        got << int(job.iId);
        // Jobs read from an update carry no context text in any of these rows.
        QCOMPARE(job.iContext, QString());
    }
    // Comparing the lists checks the order too: jobs must come in document order.
    QCOMPARE(got, ids);
    const QString log = iLog->Text();
    // This line names the session of the previous report, not of the reply, and is expected in
    // every row, including empty and refused input.
    QVERIFY(log.contains(QStringLiteral("|Debug|ProgressDataParser|session id is 42")));
    if (!line.isEmpty())
        QVERIFY2(log.contains(line), qPrintable(log));
}

void tst_ProgressDocuments::updateReplyValues()
{
    // Every field comes from the update: absent ones are 0, not the
    // previous report's; an empty cancel word still logs.
    const ProgressDataParser parser(Previous(), Fixture("update-two-jobs.xml"));
    // Previous() holds 5 here. A caller that wants to keep an older value across an update has to
    // carry it over itself.
    QCOMPARE(parser.GetReport().iTriggerRequested, quint64(0));
    QCOMPARE(parser.GetReport().iProgress, 5000);
    QCOMPARE(parser.GetReport().iSessionId, quint64(42));
    QCOMPARE(parser.GetReport().iDownloadsCancelled, RVL_GLOBALS::CancelDownloadsNone);
    QCOMPARE(parser.GetJobs().at(0).iJobStatus, JobItem::Finished);
    QCOMPARE(parser.GetJobs().at(0).iJobStatusCode, 10050);
    // The newline directly after the space shows that the logged word is empty.
    QVERIFY(iLog->Text().contains(QStringLiteral("|Debug|ParseUpdate|cancelled downloads from Device \n")));
}

void tst_ProgressDocuments::adapterDocuments()
{
    // The numbers sit at the edges of their types: a negative progress, the largest 64-bit status
    // time and the largest 32-bit eta. A conversion through a narrower or a signed type would
    // change the written text.
    ProgressData report;
    report.iMUID = QStringLiteral("Ab12Cd");
    report.iProgress = -5;
    report.iDeviceStatusChanged = 18446744073709551615ull;
    report.iProgressState = ProgressData::Busy;
    report.iEta = 4294967295u;
    const QList<JobItem> jobs{Job(1, JobItem::Finished, 10000, QStringLiteral("<context>a</context>\n")),
                              Job(2, JobItem::Started)};
    JobItem big = Job(3, JobItem::Pending);
    big.iProgress = 20000;
    big.iStartTime = 1;
    big.iEndTime = 2;
    big.iEta = 3;
    // The const list is copied first, because operator<< appends in place. The order of the list
    // is the order of the job elements in the document.
    const ProtocolAdapter adapter(report, QList<JobItem>(jobs) << big);

    // The comparison is byte for byte, so attribute order, the self-closing tag and the final
    // newline are all fixed. Changing any of them in the adapter breaks this test even if the XML
    // means the same.
    QCOMPARE(adapter.GetJobProgress1_0(),
             QByteArray("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<jobprogress xmlns=\"" + kNs
                        + "1.0\" deviceid=\"Ab12Cd\" progress=\"-5\" devicestatuschanged=\"18446744073709551615\" "
                          "state=\"processing\" eta=\"4294967295\"/>\n"));
    // The first job's context appears unescaped, with its newline, since it already is markup. The
    // jobs without a context are still written with a separate end tag and not in the short form.
    QCOMPARE(adapter.GetJobStatus1_0(),
             QByteArray("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<jobstatus xmlns=\"" + kNs
                        + "1.0\" deviceid=\"Ab12Cd\" rescue=\"false\">"
                          "<job id=\"1\" status=\"success\" statuscode=\"10000\" starttime=\"0\" endtime=\"0\" "
                          "progress=\"0\" eta=\"0\"><context>a</context>\n</job>"
                          "<job id=\"2\" status=\"in-progress\" statuscode=\"0\" starttime=\"0\" endtime=\"0\" "
                          "progress=\"0\" eta=\"0\"></job>"
                          "<job id=\"3\" status=\"pending\" statuscode=\"0\" starttime=\"1\" endtime=\"2\" "
                          "progress=\"20000\" eta=\"3\"></job></jobstatus>\n"));
    QVERIFY(iLog->Text().contains(QStringLiteral("|Trace|ProtocolAdapter::ProtocolAdapter|number of jobs 3")));

    const ProtocolAdapter empty(ProgressData(), {});
    // With no jobs the root keeps its start and end tag and is not shortened to an empty-element
    // tag.
    QVERIFY(empty.GetJobStatus1_0().endsWith("rescue=\"false\"></jobstatus>\n"));
    QVERIFY(empty.GetJobProgress1_0().contains("deviceid=\"\" progress=\"0\" devicestatuschanged=\"0\" "
                                               "state=\"waiting\" eta=\"0\"/>\n"));
    QVERIFY(iLog->Text().contains(QStringLiteral("number of jobs 0")));
}

// The state and status words.
void tst_ProgressDocuments::adapterWords_data()
{
    // State and job status are int columns so that rows can give values outside the enums, such as
    // 7 and 9. Each row tests one state word and one status word together; the two do not depend
    // on each other.
    QTest::addColumn<int>("state");
    QTest::addColumn<QString>("result");
    QTest::addColumn<QByteArray>("stateWord");
    QTest::addColumn<int>("jobStatus");
    QTest::addColumn<int>("code");
    QTest::addColumn<QByteArray>("statusWord");

    // This row and the next three mark the range of codes that count as success for a finished
    // job: 10000 and 10099 are inside, 9999 and 10100 outside.
    QTest::newRow("idle, no result; finished 10000") << 0 << QString() << QByteArray("waiting") << 2 << 10000
                                                     << QByteArray("success");
    // When the device is idle, a non-empty result replaces "waiting" and becomes the state word
    // itself.
    QTest::newRow("idle with a result; finished 10099") << 0 << QStringLiteral("failed") << QByteArray("failed") << 2
                                                        << 10099 << QByteArray("success");
    // The result is used only when idle: a busy device with result "x" still reports "processing".
    QTest::newRow("busy with a result; finished 9999") << 1 << QStringLiteral("x") << QByteArray("processing") << 2
                                                       << 9999 << QByteArray("error");
    QTest::newRow("rebooting; finished 10100") << 2 << QString() << QByteArray("rebooting") << 2 << 10100
                                               << QByteArray("error");
    QTest::newRow("unknown state; finished 0") << 7 << QString() << QByteArray("error") << 2 << 0
                                               << QByteArray("error");
    // The sign counts: -10000 is an error although 10000 is a success.
    QTest::newRow("finished, negative code") << 0 << QString() << QByteArray("waiting") << 2 << -10000
                                             << QByteArray("error");
    // The code matters only for finished jobs, so 10000 does not turn a started job into a
    // success.
    QTest::newRow("started") << 0 << QString() << QByteArray("waiting") << 1 << 10000 << QByteArray("in-progress");
    QTest::newRow("pending") << 0 << QString() << QByteArray("waiting") << 0 << 0 << QByteArray("pending");
    QTest::newRow("unknown job status") << 0 << QString() << QByteArray("waiting") << 9 << 10000
                                        << QByteArray("error");
}

void tst_ProgressDocuments::adapterWords()
{
    QFETCH(int, state);
    QFETCH(QString, result);
    QFETCH(QByteArray, stateWord);
    QFETCH(int, jobStatus);
    QFETCH(int, code);
    QFETCH(QByteArray, statusWord);

    ProgressData report;
    report.iProgressState = ProgressData::EProgressState(state);
    report.iResult = result;
    const ProtocolAdapter adapter(report, {Job(5, JobItem::EJobStatus(jobStatus), code)});
    // The space before state and the closing quote make this match the whole attribute and its
    // whole value, not a part of a longer word.
    QVERIFY(adapter.GetJobProgress1_0().contains(" state=\"" + stateWord + "\" "));
    QVERIFY(adapter.GetJobStatus1_0().contains("<job id=\"5\" status=\"" + statusWord + "\" statuscode=\""
                                               + QByteArray::number(code) + "\""));
    // The comparison works in both directions: the warning must appear for job status 9 and must
    // be absent otherwise, also for the unknown progress state 7, which gives "error" without this
    // line.
    QCOMPARE(iLog->Text().contains(QStringLiteral("|Warning|ProtocolAdapter::ProtocolAdapter|Encountered unsupported "
                                                  "'jobstatus'.")),
             jobStatus == 9);
}

// A device id holding quotes, ampersands or the adapter's own mark text is
// written escaped and unchanged; the jobs go only into the element.
void tst_ProgressDocuments::adapterKeepsDeviceTextInPlace()
{
    ProgressData report;
    report.iMUID = QStringLiteral("A&B\"[JOBS]<");
    // The state is not set, so the report is idle and this result is written as the state word.
    report.iResult = QStringLiteral("a\tb");
    const ProtocolAdapter adapter(report, {Job(1, JobItem::Pending)});
    const QByteArray status = adapter.GetJobStatus1_0();
    QVERIFY2(status.contains("deviceid=\"A&amp;B&quot;[JOBS]&lt;\" rescue=\"false\"><job id=\"1\""), status);
    // A second job element would mean that the mark inside the device id had been filled in as
    // well.
    QCOMPARE(status.count("<job "), 1);
    QVERIFY(adapter.GetJobProgress1_0().contains("deviceid=\"A&amp;B&quot;[JOBS]&lt;\""));
    // The tab must be written as a character reference, because an XML reader turns a literal tab
    // in an attribute value into a space.
    QVERIFY(adapter.GetJobProgress1_0().contains("state=\"a&#9;b\""));
    QCOMPARE(XmlError(status), QString());
}

// Every fixture, read as a full and as an update reply (after a full one),
// gives well-formed documents.
void tst_ProgressDocuments::everyFixtureGivesWellFormedDocuments_data()
{
    QTest::addColumn<QString>("name");
    // The rows are built from the directory at run time, so a new .xml fixture is covered without
    // a change here. Sorting by name keeps the row order stable.
    const QStringList names = QDir(QStringLiteral(RD_SOURCE_DIR "/tests/fixtures/progress"))
                                  .entryList({QStringLiteral("*.xml")}, QDir::Files, QDir::Name);
    // A wrong path gives an empty list, and without this check the test would pass with nothing
    // tested.
    QVERIFY(names.size() >= 10);
    for (const QString& name : names)
        QTest::newRow(qPrintable(name)) << name;
}

void tst_ProgressDocuments::everyFixtureGivesWellFormedDocuments()
{
    QFETCH(QString, name);
    const QByteArray reply = Fixture(name);
    // The fixture is parsed whatever its kind. A refused one leaves an empty report here and the
    // base report below, and the documents built from these must be well-formed too.
    const ProgressDataParser full(reply);
    const ProtocolAdapter fromFull(full.GetReport(), full.GetJobs());
    QCOMPARE(XmlError(fromFull.GetJobProgress1_0()), QString());
    QCOMPARE(XmlError(fromFull.GetJobStatus1_0()), QString());

    const ProgressDataParser base(Fixture(QStringLiteral("full-three-jobs.xml")));
    const ProgressDataParser update(base.GetReport(), reply);
    // The jobs of both replies are joined because the update parser returns only its own. The base
    // jobs also bring contexts with markup into the document.
    const ProtocolAdapter fromUpdate(update.GetReport(), base.GetJobs() + update.GetJobs());
    QCOMPARE(XmlError(fromUpdate.GetJobProgress1_0()), QString());
    QCOMPARE(XmlError(fromUpdate.GetJobStatus1_0()), QString());
}

void tst_ProgressDocuments::thousandsOfJobs()
{
    QByteArray jobs;
    // The ids repeat: i = 0 and i = 2500 both give id 0, so a count of 5000 shows that jobs with
    // the same id are not merged. The contexts hold escaped text such as &lt;c0&gt;. As the
    // adapter writes contexts unescaped, losing that escaping while parsing would put an unclosed
    // c0 tag into the document, which the last check would report.
    for (int i = 0; i < 5000; ++i)
        jobs += "<job id=\"" + QByteArray::number(i % 2500) + "\" jobstatus=\"started\" progress=\""
                + QByteArray::number(i) + "\"><context>&lt;c" + QByteArray::number(i) + "&gt;</context></job>";
    const ProgressDataParser parser(Full("progressstate=\"busy\"", "<jobs>" + jobs + "</jobs>"));
    QCOMPARE(parser.GetJobs().size(), 5000);
    const ProtocolAdapter adapter(parser.GetReport(), parser.GetJobs());
    // The space after "<job" keeps the root element jobstatus out of the count.
    QCOMPARE(adapter.GetJobStatus1_0().count("<job "), 5000);
    QCOMPARE(XmlError(adapter.GetJobStatus1_0()), QString());
}

// Hostile replies (entities, an internal subset, nesting hidden by the
// encoding) around a root and a job that would be stored: nothing is
// stored, the line says why, and the DOM never sees them.
void tst_ProgressDocuments::hostileFullReplies_data()
{
    // The two strings are the head and the tail of a document, and the tested content goes between
    // them. The head stops inside the start tag of x, so that content has to finish the tag. The
    // replacement puts a valid job in front, so a parser that stores as it reads would be caught.
    HostileXml::AddRows({Full("progressstate=\"idle\"")
                             .replace("></progress>", "><jobs><job id=\"1\" jobstatus=\"started\"/></jobs><x"),
                         "</x></progress>"});
}

void tst_ProgressDocuments::hostileFullReplies()
{
    QFETCH(QByteArray, document);
    QFETCH(QString, error);
    const ProgressDataParser parser(document);
    QCOMPARE(parser.GetReport().iMUID, QString());
    QCOMPARE(parser.GetJobs().size(), 0);
    const QString log = iLog->Text();
    QVERIFY2(log.contains(QStringLiteral("|Warning|Parse|Unable to parse, error: %1, line: 1").arg(error)),
             qPrintable(log.right(500)));
}

void tst_ProgressDocuments::hostileUpdateReplies_data()
{
    // The head and tail are split inside x as for full replies, but with an update root, and again
    // with a valid job before the split.
    HostileXml::AddRows({"<progressupdate deviceid=\"A\" devicestatuschanged=\"1\" sessionid=\"1\" progress=\"1\" "
                         "progressstate=\"idle\" result=\"\"><jobs><job id=\"1\" jobstatus=\"started\"/></jobs><x",
                         "</x></progressupdate>"});
}

void tst_ProgressDocuments::hostileUpdateReplies()
{
    QFETCH(QByteArray, document);
    QFETCH(QString, error);
    const ProgressDataParser parser(Previous(), document);
    QCOMPARE(parser.GetReport().iMUID, QStringLiteral("OLD"));
    // The valid job ahead of the refused content must not survive. This differs from an update
    // that merely breaks off, where the jobs already read are kept.
    QCOMPARE(parser.GetJobs().size(), 0);
    QVERIFY(iLog->Text().contains(QStringLiteral("|Warning|ParseUpdate|Unable to parse, error: %1").arg(error)));
}

QTEST_GUILESS_MAIN(tst_ProgressDocuments)
#include "tst_ProgressDocuments.moc"

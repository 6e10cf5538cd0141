// The programs and libraries of the application folder as the package ships
// them.
// - Only programs of our own: a system program the application runs is the
//   system's, from the package that has it (a copy of one would ship someone
//   else's program under our licence).
// - The system report's "qtdiag", run as the report runs it (no shell, input
//   from /dev/null, output into the report's log file), writes the report of
//   the Qt the program uses.
#include <QCryptographicHash>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

namespace {
const QString kContents = QStringLiteral(RD_BUNDLE_DIR "/Contents");

QByteArray Digest(const QString& aPath)
{
    QFile file(aPath);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(&file);
    return hash.result();
}

// Every regular file of the application folder (no links), by its path.
QStringList FolderFiles()
{
    QStringList files;
    QDirIterator it(kContents, QDir::Files | QDir::NoSymLinks, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << it.next();
    return files;
}

} // namespace

class tst_ApplicationFolderPrograms : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void noCopyOfASystemProgram();
    void qtDiagnosticsReportTheProgramsQt();
};

void tst_ApplicationFolderPrograms::initTestCase()
{
    QVERIFY2(QFileInfo(kContents + QStringLiteral("/MacOS/RovantaDizidov")).isExecutable(),
             "the application folder is not built (target application)");
}

void tst_ApplicationFolderPrograms::noCopyOfASystemProgram()
{
    // Every program of the folder, and the system's files of the same names.
    QHash<QString, QStringList> programs; // file name -> paths in the folder
    for (const QString& path : FolderFiles()) {
        const QFileInfo file(path);
        if (file.isExecutable())
            programs[file.fileName()] << path;
    }
    QStringList patterns;
    for (auto name = programs.keyBegin(); name != programs.keyEnd(); ++name)
        patterns << QStringLiteral("*/") + *name;
    QProcess search;
    search.start(QStringLiteral("dpkg-query"), QStringList(QStringLiteral("--search")) + patterns);
    QVERIFY(search.waitForFinished(60000));
    // Exit code 1: some names are no package's.
    QVERIFY2(search.exitStatus() == QProcess::NormalExit && search.exitCode() <= 1,
             search.readAllStandardError().constData());

    QStringList copies;
    int compared = 0;
    for (const QByteArray& line : search.readAllStandardOutput().split('\n')) {
        const int colon = line.indexOf(": /");
        if (colon < 0)
            continue;
        const QString system = QString::fromLocal8Bit(line.mid(colon + 2));
        if (!QFileInfo(system).isFile())
            continue;
        const QByteArray systemDigest = Digest(system);
        for (const QString& ours : programs.value(QFileInfo(system).fileName())) {
            ++compared;
            if (Digest(ours) == systemDigest)
                copies << QStringLiteral("%1 is a copy of %2").arg(ours, system);
        }
    }
    QVERIFY(compared > 0); // "qtdiag" and "e2fsck" at least have namesakes
    QVERIFY2(copies.isEmpty(), qPrintable(copies.join(QLatin1Char('\n'))));
}

void tst_ApplicationFolderPrograms::qtDiagnosticsReportTheProgramsQt()
{
    const QString tool = kContents + QStringLiteral("/MacOS/qtdiag");
    QVERIFY2(QFileInfo(tool).isExecutable(), qPrintable(tool));
    QTemporaryDir logs;
    QVERIFY(logs.isValid());
    const QString output = logs.filePath(QStringLiteral("qtdiag.log"));

    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    process.setProcessEnvironment(environment);
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardOutputFile(output);
    process.start(tool, QStringList());
    QVERIFY(process.waitForFinished(60000));
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QVERIFY2(process.exitCode() == 0, process.readAllStandardError().constData());

    QFile log(output);
    QVERIFY(log.open(QIODevice::ReadOnly));
    const QByteArray report = log.readAll();
    QVERIFY2(report.startsWith(QByteArray("Qt ") + qVersion() + ' '), report.left(300).constData());
    QVERIFY2(report.contains("\nArchitecture: "), report.left(300).constData());
}

QTEST_GUILESS_MAIN(tst_ApplicationFolderPrograms)
#include "tst_ApplicationFolderPrograms.moc"

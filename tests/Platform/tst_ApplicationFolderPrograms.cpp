// The programs and libraries of the application folder as the package ships
// them.
// - Only programs of our own: a system program the application runs is the
//   system's, from the package that has it (a copy of one would ship someone
//   else's program under our licence); the files of the application's own
//   package, where the machine has it installed, are ours.
// - The system report's "qtdiag", run as the report runs it (no shell, input
//   from /dev/null, output into the report's log file), writes the report of
//   the Qt the program uses.
// - Every program and library is hardened as Debian's package checks want it
//   (some run as root, and the package installer loads most of the
//   libraries): relocations read-only after a start that resolves every
//   symbol (relro, bind now), position-independent, with the stack
//   protector.
#include <QCryptographicHash>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>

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

bool IsElf(const QString& aPath)
{
    QFile file(aPath);
    return file.open(QIODevice::ReadOnly) && file.read(4) == QByteArray("\177ELF");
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

// What the hardening checks find missing in one program or library; empty
// when nothing is.
QStringList HardeningFaults(const QString& aPath)
{
    QProcess readelf;
    readelf.start(QStringLiteral("readelf"),
                  {QStringLiteral("-W"), QStringLiteral("--file-header"), QStringLiteral("--program-headers"),
                   QStringLiteral("--dynamic"), QStringLiteral("--dyn-syms"), aPath});
    if (!readelf.waitForFinished(60000) || readelf.exitStatus() != QProcess::NormalExit || readelf.exitCode() != 0)
        return {QStringLiteral("readelf failed: ") + QString::fromLocal8Bit(readelf.readAllStandardError())};
    const QString text = QString::fromLocal8Bit(readelf.readAllStandardOutput());

    QStringList faults;
    if (!text.contains(QLatin1String(" GNU_RELRO ")))
        faults << QStringLiteral("no relro");
    static const QRegularExpression bindNow(QStringLiteral("\\((?:FLAGS|FLAGS_1)\\)[^\\n]*\\b(?:BIND_NOW|NOW)\\b"));
    if (!bindNow.match(text).hasMatch())
        faults << QStringLiteral("no bind now");
    static const QRegularExpression type(QStringLiteral("\\n\\s*Type:\\s+(\\w+)"));
    if (type.match(text).captured(1) != QLatin1String("DYN"))
        faults << QStringLiteral("not position-independent");

    // The stack protector's failure handler among the undefined symbols
    // ("Num: Value Size Type Bind Vis UND Name[@version]"). Whether a call
    // of the C library could use its checked variant (_FORTIFY_SOURCE) is
    // the compiler's to judge from what it knows of the buffers, and cannot
    // be read back from the file.
    static const QRegularExpression stackProtector(QStringLiteral("\\sUND[ \\t]+__stack_chk_fail\\b"));
    if (!stackProtector.match(text).hasMatch())
        faults << QStringLiteral("no stack protector");
    return faults;
}
} // namespace

class tst_ApplicationFolderPrograms : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void noCopyOfASystemProgram();
    void qtDiagnosticsReportTheProgramsQt();
    void programsAndLibrariesAreHardened();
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
        // The application's own package installed on the machine ships our
        // programs, not the system's.
        const QList<QByteArray> owners = line.left(colon).split(',');
        if (std::any_of(owners.begin(), owners.end(),
                        [](const QByteArray& aOwner) { return aOwner.trimmed() == RD_PACKAGE_NAME; }))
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

void tst_ApplicationFolderPrograms::programsAndLibrariesAreHardened()
{
    QStringList faults;
    int checked = 0;
    for (const QString& path : FolderFiles()) {
        if (!IsElf(path))
            continue;
        ++checked;
        const QStringList found = HardeningFaults(path);
        if (!found.isEmpty())
            faults << QStringLiteral("%1: %2").arg(path.mid(kContents.size() + 1), found.join(QLatin1String(", ")));
    }
    // The programs run as root among them.
    for (const char* program :
         {"MacOS/PackageInstaller", "MacOS/VorlixNetworkReporter", "MacOS/e2fsck", "Resources/VorlixCaretakerLoginMac"})
        QVERIFY2(IsElf(kContents + QLatin1Char('/') + QLatin1String(program)), program);
    QVERIFY(checked > 20);
    QVERIFY2(faults.isEmpty(), qPrintable(faults.join(QLatin1Char('\n'))));
}

QTEST_GUILESS_MAIN(tst_ApplicationFolderPrograms)
#include "tst_ApplicationFolderPrograms.moc"

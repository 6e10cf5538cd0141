// The package installer program, run as the administrator would run it:
// directly, and through the machine's administrator runner. A good package
// replaces the installed files; a tampered package, one with a hostile
// entry, a missing one or a link, and an install folder that is a link each
// end with their own exit code and leave the installed files alone.
#include "PkexecAdminRunner.h"
#include "ZipFixture.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <unistd.h>

class tst_PackageInstaller : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void goodPackageReplacesInstalledFiles();
    void refusedPackages_data();
    void refusedPackages();
    void installFolderThatIsALink();
    void throughAdministratorRunner();

private:
    int Run(const QStringList& aArguments, QByteArray* aError = nullptr);
    QString Installed(const QString& aName) const { return iInstall + QLatin1Char('/') + aName; }
    QByteArray Read(const QString& aPath) const;

    QTemporaryDir iDir;
    QString iProgram;
    QString iInstall;
    QString iGood;
};

void tst_PackageInstaller::initTestCase()
{
    if (geteuid() != 0)
        QSKIP("the package installer needs administrator rights (tests run as root in CI)");
    QVERIFY(iDir.isValid());
    // A bundle of its own: the program, and the settings that name the
    // install folder.
    const QString contents = iDir.filePath(QStringLiteral("Test Bundle.app/Contents"));
    iProgram = contents + QStringLiteral("/MacOS/PackageInstaller");
    QVERIFY(QDir().mkpath(contents + QStringLiteral("/MacOS")));
    QVERIFY(QFile::copy(QStringLiteral(RD_BUNDLE_DIR "/Contents/MacOS/PackageInstaller"), iProgram));
    iInstall = iDir.filePath(QStringLiteral("installed apps"));
    QVERIFY(ZipFixture::WriteFile(contents + QStringLiteral("/Resources/application.ini"),
                                  "[Installer]\nInstallFolder=" + iInstall.toUtf8() + "\n"));

    const QString source = iDir.filePath(QStringLiteral("package-src"));
    QVERIFY(ZipFixture::WriteFile(source + QStringLiteral("/Product.app/run"), "#!/bin/sh\necho new\n", true));
    QVERIFY(ZipFixture::WriteFile(source + QStringLiteral("/Product.app/data/table.bin"), QByteArray(100000, 'n')));
    iGood = iDir.filePath(QStringLiteral("Product.pkg"));
    QVERIFY(ZipFixture::ZipFolder(source, iGood));
}

void tst_PackageInstaller::init()
{
    // The installed version the packages would replace.
    QDir(iInstall).removeRecursively();
    QVERIFY(ZipFixture::WriteFile(Installed(QStringLiteral("Product.app/run")), "old"));
    QVERIFY(ZipFixture::WriteFile(Installed(QStringLiteral("Product.app/obsolete")), "old"));
    QVERIFY(ZipFixture::WriteFile(Installed(QStringLiteral("Other.app/keep")), "other"));
}

int tst_PackageInstaller::Run(const QStringList& aArguments, QByteArray* aError)
{
    QProcess process;
    process.start(iProgram, aArguments);
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit)
        return -1;
    if (aError)
        *aError = process.readAllStandardError();
    return process.exitCode();
}

QByteArray tst_PackageInstaller::Read(const QString& aPath) const
{
    QFile file(aPath);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void tst_PackageInstaller::goodPackageReplacesInstalledFiles()
{
    QCOMPARE(Run({iGood}), 0);
    QCOMPARE(Read(Installed(QStringLiteral("Product.app/run"))), QByteArray("#!/bin/sh\necho new\n"));
    QVERIFY(QFileInfo(Installed(QStringLiteral("Product.app/run"))).isExecutable());
    QCOMPARE(Read(Installed(QStringLiteral("Product.app/data/table.bin"))), QByteArray(100000, 'n'));
    QVERIFY(!QFileInfo::exists(Installed(QStringLiteral("Product.app/obsolete"))));
    QCOMPARE(Read(Installed(QStringLiteral("Other.app/keep"))), QByteArray("other"));
    // No staging folder is left behind.
    QCOMPARE(QDir(iInstall).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList({QStringLiteral("Other.app"), QStringLiteral("Product.app")}));
}

void tst_PackageInstaller::refusedPackages_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("exitCode");
    QTest::newRow("tampered") << "tampered" << 6;
    QTest::newRow("entry climbing out") << "climb" << 6;
    QTest::newRow("link entry") << "link" << 6;
    QTest::newRow("not a zip") << "text" << 6;
    QTest::newRow("missing") << "missing" << 4;
    QTest::newRow("package is a link") << "package link" << 4;
    QTest::newRow("relative path") << "relative" << 4;
    QTest::newRow("no argument") << "none" << 2;
}

void tst_PackageInstaller::refusedPackages()
{
    QFETCH(QString, kind);
    QFETCH(int, exitCode);
    QString package = iDir.filePath(QStringLiteral("refused-%1.pkg").arg(QTest::currentDataTag()));
    QFile::remove(package);
    QStringList arguments{package};
    if (kind == QLatin1String("tampered")) {
        QVERIFY(QFile::copy(iGood, package));
        QVERIFY(ZipFixture::Tamper(package));
    } else if (kind == QLatin1String("climb")) {
        QVERIFY(ZipFixture::Write(package, {{QStringLiteral("Product.app/run"), "evil", 0100755},
                                            {QStringLiteral("../../escaped"), "evil", 0100644}}));
    } else if (kind == QLatin1String("link")) {
        QVERIFY(ZipFixture::Write(package, {{QStringLiteral("Product.app/run"), "/etc/shadow", 0120777}}));
    } else if (kind == QLatin1String("text")) {
        QVERIFY(ZipFixture::WriteFile(package, "not an archive"));
    } else if (kind == QLatin1String("package link")) {
        QVERIFY(QFile::link(iGood, package));
    } else if (kind == QLatin1String("relative")) {
        arguments = QStringList{QStringLiteral("Product.pkg")};
    } else if (kind == QLatin1String("none")) {
        arguments.clear();
    }
    QByteArray error;
    QCOMPARE(Run(arguments, &error), exitCode);
    QVERIFY(!error.isEmpty());
    QCOMPARE(Read(Installed(QStringLiteral("Product.app/run"))), QByteArray("old"));
    QVERIFY(QFileInfo::exists(Installed(QStringLiteral("Product.app/obsolete"))));
    QVERIFY(!QFileInfo::exists(iDir.filePath(QStringLiteral("escaped"))));
}

void tst_PackageInstaller::installFolderThatIsALink()
{
    const QString real = iInstall + QStringLiteral(" real");
    QDir(real).removeRecursively();
    QVERIFY(QDir().rename(iInstall, real));
    QVERIFY(QFile::link(real, iInstall));
    QCOMPARE(Run({iGood}), 8);
    QCOMPARE(Read(real + QStringLiteral("/Product.app/run")), QByteArray("old"));
    QVERIFY(QFile::remove(iInstall));
    QVERIFY(QDir().rename(real, iInstall));
}

void tst_PackageInstaller::throughAdministratorRunner()
{
    Platform::PkexecAdminRunner runner;
    QVERIFY(!runner.NeedsElevation());
    const Platform::AdminRunner::Result result = runner.Run(iProgram, {iGood});
    QCOMPARE(int(result.outcome), int(Platform::AdminRunner::Outcome::Granted));
    QCOMPARE(result.exitCode, 0);
    QVERIFY(!QFileInfo::exists(Installed(QStringLiteral("Product.app/obsolete"))));
}

QTEST_GUILESS_MAIN(tst_PackageInstaller)
#include "tst_PackageInstaller.moc"

#include "UserTempFolder.h"

#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

namespace {

int Mode(const QString& aPath)
{
    struct stat st;
    return ::lstat(QFile::encodeName(aPath).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
}

} // namespace

class tst_UserTempFolder : public QObject
{
    Q_OBJECT

private slots:
    void createsAPrivateFolderPerUser();
    void refusesWhatIsNotOurFolder_data();
    void refusesWhatIsNotOurFolder();
    void refusesNamesThatAreNoFolderName_data();
    void refusesNamesThatAreNoFolderName();
};

void tst_UserTempFolder::createsAPrivateFolderPerUser()
{
    QTemporaryDir base;
    const QString expected = base.filePath(QStringLiteral("RovantaDizidov-%1").arg(::geteuid()));
    const mode_t previousMask = ::umask(0);
    QString error;
    const QString path = UserTempFolder::Create(QStringLiteral("RovantaDizidov"), &error, base.path());
    ::umask(previousMask);
    QCOMPARE(path, expected);
    QVERIFY2(QFileInfo(path).isDir(), qPrintable(error));
    QCOMPARE(Mode(path), 0700);

    // Ours already, but opened up by someone: taken back to 0700.
    QVERIFY(::chmod(QFile::encodeName(path).constData(), 0777) == 0);
    QCOMPARE(UserTempFolder::Create(QStringLiteral("RovantaDizidov"), nullptr, base.path()), expected);
    QCOMPARE(Mode(path), 0700);

    // The default place is the system's temporary folder.
    QCOMPARE(UserTempFolder::PathFor(QStringLiteral("x")),
             QDir(QDir::tempPath()).filePath(QStringLiteral("x-%1").arg(::geteuid())));
}

void tst_UserTempFolder::refusesWhatIsNotOurFolder_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("symbolic link to our own folder") << "link";
    QTest::newRow("dangling symbolic link") << "dangling";
    QTest::newRow("plain file") << "file";
    QTest::newRow("folder of another user") << "foreign";
}

void tst_UserTempFolder::refusesWhatIsNotOurFolder()
{
    QFETCH(QString, kind);
    QTemporaryDir base;
    const QString path = UserTempFolder::PathFor(QStringLiteral("RovantaDizidov"), base.path());
    const QString elsewhere = base.filePath(QStringLiteral("elsewhere"));
    if (kind == QLatin1String("link")) {
        QVERIFY(QDir().mkdir(elsewhere));
        QVERIFY(QFile::link(elsewhere, path));
    } else if (kind == QLatin1String("dangling")) {
        QVERIFY(QFile::link(elsewhere, path));
    } else if (kind == QLatin1String("file")) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
    } else {
        if (::geteuid() != 0)
            QSKIP("handing a folder to another user needs root");
        QVERIFY(QDir().mkdir(path));
        QVERIFY(::chown(QFile::encodeName(path).constData(), 65534, 65534) == 0);
    }
    const int modeBefore = Mode(path);
    const int targetModeBefore = Mode(elsewhere);

    QString error;
    QCOMPARE(UserTempFolder::Create(QStringLiteral("RovantaDizidov"), &error, base.path()), QString());
    QVERIFY(!error.isEmpty());
    // Nothing was changed or created through the entry.
    QCOMPARE(Mode(path), modeBefore);
    QCOMPARE(Mode(elsewhere), targetModeBefore);
    if (kind == QLatin1String("foreign"))
        QCOMPARE(QFileInfo(path).ownerId(), 65534u);
}

void tst_UserTempFolder::refusesNamesThatAreNoFolderName_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("empty") << "";
    QTest::newRow("dot dot") << "..";
    QTest::newRow("with a slash") << "../etc";
}

void tst_UserTempFolder::refusesNamesThatAreNoFolderName()
{
    QFETCH(QString, name);
    QTemporaryDir base;
    QCOMPARE(UserTempFolder::PathFor(name, base.path()), QString());
    QCOMPARE(UserTempFolder::Create(name, nullptr, base.path()), QString());
    QCOMPARE(QDir(base.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
}

QTEST_GUILESS_MAIN(tst_UserTempFolder)
#include "tst_UserTempFolder.moc"

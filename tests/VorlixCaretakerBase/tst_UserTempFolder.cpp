/*
 * Checks that UserTempFolder hands out a folder private to the current user, or an empty path and
 * an error text. Each test builds its own tree in a QTemporaryDir, puts a folder, file or link
 * where the code will look, calls Create or CreateRuntime, and then compares modes, and in places
 * owners, to see what was touched. Create gets its base folder as an argument, while CreateRuntime
 * is steered by environment variables, which cleanup() unsets again. Rows that need a folder of
 * another user are skipped unless the test runs as root.
 */
#include "UserTempFolder.h"

#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// Permission bits of the entry itself: lstat does not follow a symbolic link, so a link and its
// target can be checked separately. An entry that can't be inspected gives -1, which lets a before
// and after comparison also prove that nothing was created.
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
    void runtimeFolder_data();
    void runtimeFolder();
    void runtimeFolderRefused_data();
    void runtimeFolderRefused();
    void cleanup();
};

// Qt Test calls this after each test function and each data row, including failed and skipped
// ones. The variables belong to the whole process, so a value left behind would leak into the next
// row; rows marked "-" count on finding them unset. Earlier values aren't put back, so a test that
// needs one of them must set it itself.
void tst_UserTempFolder::cleanup()
{
    for (const char* name : {"XDG_RUNTIME_DIR", "XDG_CACHE_HOME", "HOME"})
        qunsetenv(name);
}

void tst_UserTempFolder::createsAPrivateFolderPerUser()
{
    QTemporaryDir base;
    // The user id is part of the name, so users sharing one base folder get different paths: user
    // 1000 gets "RovantaDizidov-1000".
    const QString expected = base.filePath(QStringLiteral("RovantaDizidov-%1").arg(::geteuid()));
    // With a mask of 0 the system takes no bits away from new folders, so the 0700 checked below
    // must come from Create and not from the mask of whoever runs the test. The mask is
    // process-wide and is put back before the first check, because a failing check leaves the
    // function at once.
    const mode_t previousMask = ::umask(0);
    QString error;
    const QString path = UserTempFolder::Create(QStringLiteral("RovantaDizidov"), &error, base.path());
    ::umask(previousMask);
    QCOMPARE(path, expected);
    QVERIFY2(QFileInfo(path).isDir(), qPrintable(error));
    QCOMPARE(Mode(path), 0700);

    // Ours already, but opened up by someone: taken back to 0700.
    QVERIFY(::chmod(QFile::encodeName(path).constData(), 0777) == 0);
    // Null is passed for the error text here, so that argument has to stay optional.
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

// Puts something unsuitable exactly where Create wants its folder, then expects a refusal that
// leaves both the entry and whatever it points to as they were.
void tst_UserTempFolder::refusesWhatIsNotOurFolder()
{
    QFETCH(QString, kind);
    QTemporaryDir base;
    // Taking the path from PathFor guarantees that the obstacle lies where Create will look; a
    // path built by hand could miss it after a change of the naming.
    const QString path = UserTempFolder::PathFor(QStringLiteral("RovantaDizidov"), base.path());
    const QString elsewhere = base.filePath(QStringLiteral("elsewhere"));
    if (kind == QLatin1String("link")) {
        QVERIFY(QDir().mkdir(elsewhere));
        QVERIFY(QFile::link(elsewhere, path));
    } else if (kind == QLatin1String("dangling")) {
        // The target is deliberately not made, so its mode reads -1. A Create that followed the
        // link would make it, and the comparison at the end would show that.
        QVERIFY(QFile::link(elsewhere, path));
    } else if (kind == QLatin1String("file")) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
    } else {
        // Giving a folder away with chown takes root. Root also gets past ordinary permission
        // checks, so in this row the refusal has to come from looking at the owner.
        if (::geteuid() != 0)
            QSKIP("handing a folder to another user needs root");
        QVERIFY(QDir().mkdir(path));
        QVERIFY(::chown(QFile::encodeName(path).constData(), 65534, 65534) == 0);
    }
    const int modeBefore = Mode(path);
    // For the plain file and the foreign folder there is no "elsewhere", so this is -1 before and
    // after.
    const int targetModeBefore = Mode(elsewhere);

    QString error;
    QCOMPARE(UserTempFolder::Create(QStringLiteral("RovantaDizidov"), &error, base.path()), QString());
    QVERIFY(!error.isEmpty());
    // Nothing was changed or created through the entry.
    QCOMPARE(Mode(path), modeBefore);
    QCOMPARE(Mode(elsewhere), targetModeBefore);
    // An unchanged mode wouldn't reveal that the folder had been taken over, so the owner is
    // compared as well.
    if (kind == QLatin1String("foreign"))
        QCOMPARE(QFileInfo(path).ownerId(), 65534u);
}

void tst_UserTempFolder::refusesNamesThatAreNoFolderName_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("empty") << "";
    QTest::newRow("dot dot") << "..";
    // Joined to the base folder, this name would lead out of it, to a sibling such as "etc-1000".
    QTest::newRow("with a slash") << "../etc";
}

void tst_UserTempFolder::refusesNamesThatAreNoFolderName()
{
    QFETCH(QString, name);
    QTemporaryDir base;
    // The path query must refuse too, so that a caller can't get a path from it that Create would
    // not make.
    QCOMPARE(UserTempFolder::PathFor(name, base.path()), QString());
    QCOMPARE(UserTempFolder::Create(name, nullptr, base.path()), QString());
    QCOMPARE(QDir(base.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
}

// The running program's folder: in the runtime folder; where none is
// named, in the session's runtime folder of the user when that is the
// user's own private folder, else in the cache folder.
void tst_UserTempFolder::runtimeFolder_data()
{
    QTest::addColumn<QString>("runtime"); // XDG_RUNTIME_DIR, "-" unset
    QTest::addColumn<QString>("cache"); // XDG_CACHE_HOME, "-" unset
    QTest::addColumn<QString>("session"); // what is at "session/<uid>"
    QTest::addColumn<QString>("expected"); // "<uid>" stands for the user's id
    QTest::newRow("in the runtime folder") << "run"
                                           << "cache"
                                           << "-"
                                           << "run/RovantaDizidov";
    // Neither "new" nor "new/cache" exists beforehand, so both levels have to be made on the way.
    QTest::newRow("no runtime folder: the cache folder, made") << "-"
                                                               << "new/cache"
                                                               << "-"
                                                               << "new/cache/RovantaDizidov";
    QTest::newRow("empty runtime folder: the cache folder") << ""
                                                            << "cache"
                                                            << "-"
                                                            << "cache/RovantaDizidov";
    // A relative XDG_CACHE_HOME is passed over in favour of .cache in the home; "relative" is a
    // marker that the test turns into "relative/cache".
    QTest::newRow("relative cache folder: the one in the home") << "-"
                                                                << "relative"
                                                                << "-"
                                                                << "home/.cache/RovantaDizidov";
    QTest::newRow("no runtime folder: the session's") << "-"
                                                      << "cache"
                                                      << "private"
                                                      << "session/<uid>/RovantaDizidov";
    QTest::newRow("empty runtime folder: the session's") << ""
                                                         << "cache"
                                                         << "private"
                                                         << "session/<uid>/RovantaDizidov";
    QTest::newRow("a runtime folder named: that one, not the session's") << "run"
                                                                         << "cache"
                                                                         << "private"
                                                                         << "run/RovantaDizidov";
    // A session folder with mode 0755 is passed over, not tightened. Create treats its own folder
    // differently and sets it back to 0700.
    QTest::newRow("the session's folder open to others: the cache folder") << "-"
                                                                           << "cache"
                                                                           << "open"
                                                                           << "cache/RovantaDizidov";
    QTest::newRow("the session's folder a symbolic link: the cache folder") << "-"
                                                                            << "cache"
                                                                            << "link"
                                                                            << "cache/RovantaDizidov";
    QTest::newRow("the session's folder a file: the cache folder") << "-"
                                                                   << "cache"
                                                                   << "file"
                                                                   << "cache/RovantaDizidov";
    QTest::newRow("the session's folder another user's: the cache folder") << "-"
                                                                           << "cache"
                                                                           << "foreign"
                                                                           << "cache/RovantaDizidov";
}

void tst_UserTempFolder::runtimeFolder()
{
    QFETCH(QString, runtime);
    QFETCH(QString, cache);
    QFETCH(QString, session);
    QFETCH(QString, expected);
    if (session == QLatin1String("foreign") && ::geteuid() != 0)
        QSKIP("handing a folder to another user needs root");
    QTemporaryDir base;
    // Only "run", "home" and "session" are made here. "cache" is left out, so rows that end there
    // also show that a missing cache folder gets created.
    QVERIFY(QDir(base.path()).mkdir(QStringLiteral("run")));
    QVERIFY(QDir(base.path()).mkdir(QStringLiteral("home")));
    QVERIFY(QDir(base.path()).mkdir(QStringLiteral("session")));
    // Keeps the fallback to .cache inside the temporary tree and away from the real home.
    qputenv("HOME", QFile::encodeName(base.filePath(QStringLiteral("home"))));
    // An empty value has to reach the variable as it is; passed through filePath it would name a
    // place under the base folder and the row would test something else.
    if (runtime != QLatin1String("-"))
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime.isEmpty() ? runtime : base.filePath(runtime)));
    if (cache == QLatin1String("relative"))
        qputenv("XDG_CACHE_HOME", "relative/cache");
    else if (cache != QLatin1String("-"))
        qputenv("XDG_CACHE_HOME", QFile::encodeName(base.filePath(cache)));
    const QString sessionRoot = base.filePath(QStringLiteral("session"));
    const QString sessionFolder = sessionRoot + QStringLiteral("/%1").arg(::geteuid());
    const QByteArray sessionNative = QFile::encodeName(sessionFolder);
    if (session == QLatin1String("file")) {
        QFile file(sessionFolder);
        QVERIFY(file.open(QIODevice::WriteOnly));
    } else if (session == QLatin1String("link")) {
        // To a folder that would do.
        const QString elsewhere = base.filePath(QStringLiteral("elsewhere"));
        QVERIFY(QDir().mkdir(elsewhere));
        // Owned by us and with mode 0700, the target would be accepted on its own, so the link is
        // the sole reason left to refuse it.
        QVERIFY(::chmod(QFile::encodeName(elsewhere).constData(), 0700) == 0);
        QVERIFY(QFile::link(elsewhere, sessionFolder));
    } else if (session != QLatin1String("-")) {
        QVERIFY(QDir().mkdir(sessionFolder));
        // mkdir is subject to the mask, so the mode is set explicitly. The foreign folder gets
        // 0700 as well, which leaves its owner as the one thing wrong with it.
        QVERIFY(::chmod(sessionNative.constData(), session == QLatin1String("open") ? 0755 : 0700) == 0);
        if (session == QLatin1String("foreign"))
            QVERIFY(::chown(sessionNative.constData(), 65534, 65534) == 0);
    }
    // In rows without a session folder this is -1, and the last check then proves that
    // CreateRuntime didn't make one.
    const int sessionModeBefore = Mode(sessionFolder);

    const mode_t previousMask = ::umask(0);
    QString error;
    const QString path = UserTempFolder::CreateRuntime(QStringLiteral("RovantaDizidov"), &error, sessionRoot);
    ::umask(previousMask);
    // The replacement works on a copy because "expected" is read again below. For user 1000,
    // "session/<uid>/RovantaDizidov" becomes "session/1000/RovantaDizidov" under the base folder;
    // unlike with Create, the last part carries no user id.
    QCOMPARE(path, base.filePath(QString(expected).replace(QStringLiteral("<uid>"), QString::number(::geteuid()))));
    QCOMPARE(UserTempFolder::RuntimePathFor(QStringLiteral("RovantaDizidov"), sessionRoot), path);
    QVERIFY2(QFileInfo(path).isDir(), qPrintable(error));
    QCOMPARE(Mode(path), 0700);
    // Folders made on the way are private too.
    if (expected.startsWith(QLatin1String("new/")))
        QCOMPARE(Mode(base.filePath(QStringLiteral("new"))), 0700);
    // Found again: the same folder.
    QCOMPARE(UserTempFolder::CreateRuntime(QStringLiteral("RovantaDizidov"), nullptr, sessionRoot), path);
    // The session's folder is used as it is, or left alone.
    QCOMPARE(Mode(sessionFolder), sessionModeBefore);
}

// Each reason is a piece of the error text, from the part of the path below the temporary folder
// onwards, since the start of the path differs on each run.
void tst_UserTempFolder::runtimeFolderRefused_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("reason");
    QTest::newRow("taken by another user first") << "foreign"
                                                 << "run/RovantaDizidov belongs to another user";
    QTest::newRow("a symbolic link to our own folder") << "link"
                                                       << "run/RovantaDizidov is a symbolic link";
    QTest::newRow("a file") << "file"
                            << "run/RovantaDizidov is not a folder";
    // A runtime folder that is named but unusable is an error; there is no fallback to the
    // session's or the cache folder as there is when none is named. The next two rows follow the
    // same rule.
    QTest::newRow("the runtime folder of another user") << "foreign runtime"
                                                        << "run belongs to another user";
    QTest::newRow("a runtime folder that is missing") << "missing runtime"
                                                      << "run cannot be inspected";
    QTest::newRow("a relative runtime folder") << "relative runtime"
                                               << "not an absolute path";
}

void tst_UserTempFolder::runtimeFolderRefused()
{
    QFETCH(QString, kind);
    QFETCH(QString, reason);
    QTemporaryDir base;
    const QString runtime = base.filePath(QStringLiteral("run"));
    const QString path = runtime + QStringLiteral("/RovantaDizidov");
    QVERIFY(QDir().mkdir(runtime));
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime));
    // The prefix covers both "foreign" and "foreign runtime", as each of them needs chown.
    if (kind.startsWith(QLatin1String("foreign")) && ::geteuid() != 0)
        QSKIP("handing a folder to another user needs root");
    if (kind == QLatin1String("foreign")) {
        QVERIFY(QDir().mkdir(path));
        // Only the inner folder changes hands; "run" stays ours, so the error has to name the
        // inner one.
        QVERIFY(::chown(QFile::encodeName(path).constData(), 65534, 65534) == 0);
    } else if (kind == QLatin1String("link")) {
        QVERIFY(QDir().mkdir(base.filePath(QStringLiteral("elsewhere"))));
        QVERIFY(QFile::link(base.filePath(QStringLiteral("elsewhere")), path));
    } else if (kind == QLatin1String("file")) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
    } else if (kind == QLatin1String("foreign runtime")) {
        QVERIFY(::chown(QFile::encodeName(runtime).constData(), 65534, 65534) == 0);
    } else if (kind == QLatin1String("missing runtime")) {
        QVERIFY(QDir(runtime).removeRecursively());
    } else {
        // Replaces the absolute path set above, so the value is relative although a folder "run"
        // exists under the base.
        qputenv("XDG_RUNTIME_DIR", "run");
    }
    // This is -1 in the rows that put nothing at the path, so there the later comparison shows
    // that no folder was made.
    const int modeBefore = Mode(path);

    QString error;
    QCOMPARE(UserTempFolder::CreateRuntime(QStringLiteral("RovantaDizidov"), &error), QString());
    QVERIFY2(error.contains(reason), qPrintable(error));
    // Nothing was made or changed there.
    QCOMPARE(Mode(path), modeBefore);
    if (kind == QLatin1String("foreign"))
        QCOMPARE(QFileInfo(path).ownerId(), 65534u);
}

QTEST_GUILESS_MAIN(tst_UserTempFolder)
#include "tst_UserTempFolder.moc"

// The start's report of an update whose updater ended before it told the
// user how its run ended: the text, from dpkg's state of the package and
// the version the note names, as a table; the look itself with the real
// runner of the program's reads (ReportToolRunner, beside the test) and a
// stand-in dpkg-query: a note whose updater is gone is reported once and
// removed; without a note, with a note whose updater still runs, or with one
// that cannot be read, nothing is reported and the note stays; a dpkg-query
// that does not answer is told as such within its bound.
#include "LogCapture.h"
#include "StoppedUpdateReport.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {
// A short write counts as a failure. Empty permissions leave the file's default ones. The file is
// closed before it is made executable, since the system refuses to run a script that is still open
// for writing.
bool WriteFile(const QString& aPath, const QByteArray& aBytes, QFile::Permissions aPermissions = {})
{
    QFile file(aPath);
    if (!file.open(QIODevice::WriteOnly) || file.write(aBytes) != aBytes.size())
        return false;
    file.close();
    return aPermissions == QFile::Permissions() || file.setPermissions(aPermissions);
}
} // namespace

// The text and the reading of the note are tested as plain functions on tables. Only look() runs
// the whole sequence, with files, a process and signals.
class tst_StoppedUpdateReport : public QObject
{
    Q_OBJECT

private slots:
    void message_data();
    void message();
    void readNote_data();
    void readNote();
    void look_data();
    void look();

private:
    // Shared by the rows of look(), each of which works in a subfolder of its own.
    QTemporaryDir iDir;
};

// The output has three lines: the package's status, its error flag and its version. The rows show
// how these and the noted version pick the sentences. The account of the package installer is
// added only where there is a system log.
void tst_StoppedUpdateReport::message_data()
{
    QTest::addColumn<QString>("noted"); // the version the note names
    QTest::addColumn<QString>("dpkgSays"); // "<exit code>|<dpkg-query's output>"
    QTest::addColumn<bool>("systemLog");
    QTest::addColumn<QString>("text");
    const QString stopped
        = QStringLiteral("The updater was stopped while it installed version 1.1 of Rovanta Dizidov. ");
    const QString account = QStringLiteral(
        " The package installer's own account of it is in the system log, under \"PackageInstaller\".");
    // Installed, no error flag and the version of the note: only this combination says that the
    // version is installed now because the installation went on.
    QTest::newRow("installed, the update's version")
        << "1.1"
        << "0|installed\nok\n1.1" << true
        << stopped + "The installation went on without it: version 1.1 is installed now." + account;
    QTest::newRow("installed, the update's version, no system log")
        << "1.1"
        << "0|installed\nok\n1.1" << false
        << stopped + "The installation went on without it: version 1.1 is installed now.";
    // 1.0 is not the noted 1.1, so the text only names what is installed and does not claim that
    // the installation went on.
    QTest::newRow("installed, the version before")
        << "1.1"
        << "0|installed\nok\n1.0" << true << stopped + "Version 1.0 of Rovanta Dizidov is installed now." + account;
    // The error flag is ok here, but the status is not "installed". That alone is enough for the
    // advice to update again.
    QTest::newRow("the update half-configured") << "1.1"
                                                << "0|half-configured\nok\n1.1" << true
                                                << stopped
            + "The installation went on without it: the package manager has version 1.1 as \"half-configured\". "
              "Updating again finishes the installation."
            + account;
    // The reverse case: the status is "installed" and the flag asks for a reinstallation, which
    // also leads to the advice. The version differs from the note, so nothing is said about the
    // installation having gone on.
    QTest::newRow("the version before, to be reinstalled") << "1.1"
                                                           << "0|installed\nreinstreq\n1.0" << false
                                                           << stopped
            + "The package manager has version 1.0 of Rovanta Dizidov as \"installed\". Updating again finishes the "
              "installation.";
    QTest::newRow("the update half-installed") << "1.1"
                                               << "0|half-installed\nreinstreq\n1.1" << false
                                               << stopped
            + "The installation went on without it: the package manager has version 1.1 as \"half-installed\". "
              "Updating again finishes the installation.";
    // Exit code 1 without output is a clear answer, namely that there is no such package. It must
    // not be mixed up with the -1 further down, which means no answer at all.
    QTest::newRow("not installed: dpkg knows no such package")
        << "1.1"
        << "1|" << false << stopped + "The package manager has no version of Rovanta Dizidov installed now.";
    // dpkg still names a version for a package of which only configuration files are left. The
    // status decides, so it counts as not installed.
    QTest::newRow("only its configuration files")
        << "1.1"
        << "0|config-files\nok\n1.1" << false
        << stopped + "The package manager has no version of Rovanta Dizidov installed now.";
    QTest::newRow("dpkg-query gave no answer")
        << "1.1"
        << "-1|" << true << stopped + "What is installed now could not be read from the package manager." + account;
    // Without a noted version there is nothing to compare with, so the text speaks of "an update"
    // and states the installed version without linking the two.
    QTest::newRow("the note names no version")
        << ""
        << "0|installed\nok\n1.1" << false
        << "The updater was stopped while it installed an update of Rovanta Dizidov. Version 1.1 of Rovanta Dizidov "
           "is installed now.";
}

void tst_StoppedUpdateReport::message()
{
    QFETCH(QString, noted);
    QFETCH(QString, dpkgSays);
    QFETCH(bool, systemLog);
    QFETCH(QString, text);
    StoppedUpdateReport::Note note;
    note.version = noted;
    // Cut at the first bar only: "1|" gives the exit code 1 and empty output, and "0|installed..."
    // gives 0 and all the lines after the bar.
    const StoppedUpdateReport::PackageState state = StoppedUpdateReport::ReadPackageState(
        dpkgSays.section(QLatin1Char('|'), 0, 0).toInt(), dpkgSays.section(QLatin1Char('|'), 1).toUtf8());
    QCOMPARE(StoppedUpdateReport::Message(note, state, systemLog), text);
}

void tst_StoppedUpdateReport::readNote_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("version");
    QTest::addColumn<QString>("started");
    QTest::addColumn<QString>("updater");
    QTest::addColumn<QString>("outcome");
    // The version has a colon, a tilde and a plus sign in it, all of which must be accepted and
    // kept as they are.
    QTest::newRow("as the updater writes it")
        << QByteArray("version=1:2.0~rc1+b2\nstarted=2024-05-01T10:20:30Z\nupdater=4242:98765\noutcome=the installer "
                      "ended with success\n")
        << "1:2.0~rc1+b2"
        << "2024-05-01T10:20:30Z"
        << "4242:98765"
        << "the installer ended with success";
    // Neither the line without an equals sign nor the unknown key ends the reading, since the
    // updater after them is still found.
    QTest::newRow("no version; a line of its own and an unknown key passed over")
        << QByteArray("version=\nsomething\nkey=value\nupdater=1:2\n") << ""
        << ""
        << "1:2"
        << "";
    // A value that is not a version is dropped whole and not cut down to 1.1. The other fields
    // lose only their control characters, so "[31m" stays without its escape. The literal is split
    // after \x07 because the b would otherwise be read as part of the hexadecimal escape.
    QTest::newRow("not a version, control characters")
        << QByteArray("version=1.1; rm -rf /\nupdater=1:2\x1b[31m\noutcome=a\x07"
                      "b\r\n")
        << ""
        << ""
        << "1:2[31m"
        << "ab";
    // The first line takes 12 bytes, then come 4096 spaces and a line break, so the version starts
    // at offset 4109 and lies beyond the limit.
    QTest::newRow("nothing after the first 4 KiB")
        << QByteArray("updater=1:2\n" + QByteArray(4096, ' ') + "\nversion=9\n") << ""
        << ""
        << "1:2"
        << "";
    // Bytes without any known key give a note with empty fields, not a failure.
    QTest::newRow("not a note at all") << QByteArray::fromHex("0001ff20676172626167650a") << ""
                                       << ""
                                       << ""
                                       << "";
}

void tst_StoppedUpdateReport::readNote()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, version);
    QFETCH(QString, started);
    QFETCH(QString, updater);
    QFETCH(QString, outcome);
    const StoppedUpdateReport::Note note = StoppedUpdateReport::ReadNote(bytes);
    QCOMPARE(note.version, version);
    // A missing time is invalid and is compared as an empty string. The conversion to UTC makes
    // the text independent of the machine's time zone.
    QCOMPARE(note.started.isValid() ? note.started.toUTC().toString(Qt::ISODate) : QString(), started);
    QCOMPARE(note.updater, updater);
    QCOMPARE(note.outcome, outcome);
}

void tst_StoppedUpdateReport::look_data()
{
    // The note there ("none": no note; "folder": a folder in its place),
    // whether its updater still runs, what dpkg-query does ("hangs": answers
    // nothing), and the text reported (empty: none, the note stays).
    QTest::addColumn<QString>("note");
    QTest::addColumn<bool>("updaterRuns");
    QTest::addColumn<QString>("dpkgQuery");
    QTest::addColumn<QString>("reported");
    // The updater's value is handed unchanged to the check whether it still runs, which look()
    // verifies.
    const QByteArray note = "version=1.1\nstarted=2024-05-01T10:20:30Z\nupdater=4242:98765\n";
    QTest::newRow("the updater was stopped, dpkg went on")
        << QString::fromUtf8(note) << false << "installed\nok\n1.1"
        << "The updater was stopped while it installed version 1.1 of Rovanta Dizidov. The installation went on "
           "without it: version 1.1 is installed now. The package installer's own account of it is in the system "
           "log, under \"PackageInstaller\".";
    QTest::newRow("no note") << "none" << false << "installed\nok\n1.1" << QString();
    QTest::newRow("a note whose updater still runs")
        << QString::fromUtf8(note) << true << "installed\nok\n1.1" << QString();
    // A folder cannot be read as a file by any user. Withdrawn permissions would not do, because
    // they do not stop root.
    QTest::newRow("a note that cannot be read") << "folder" << false << "installed\nok\n1.1" << QString();
    QTest::newRow("dpkg-query does not answer")
        << QString::fromUtf8(note) << false << "hangs"
        << "The updater was stopped while it installed version 1.1 of Rovanta Dizidov. What is installed now could "
           "not be read from the package manager. The package installer's own account of it is in the system log, "
           "under \"PackageInstaller\".";
}

// Builds a note, a dpkg-query and a system log for the row, runs the report once and then checks
// both what was told and what is left on disk.
void tst_StoppedUpdateReport::look()
{
    QFETCH(QString, note);
    QFETCH(bool, updaterRuns);
    QFETCH(QString, dpkgQuery);
    QFETCH(QString, reported);
    QVERIFY(iDir.isValid());
    // The row's name becomes the folder's, as in "no-note", so that no row finds files of another.
    const QString folder = iDir.filePath(QString::fromLatin1(QTest::currentDataTag()).replace(QLatin1Char(' '), '-'));
    QVERIFY(QDir().mkpath(folder + QStringLiteral("/Updates")));
    const QString notePath = folder + QStringLiteral("/Updates/UpdaterRun.note");
    if (note == QLatin1String("folder"))
        QVERIFY(QDir().mkpath(notePath));
    else if (note != QLatin1String("none"))
        QVERIFY(WriteFile(notePath, note.toUtf8()));
    // dpkg-query, which records its arguments.
    const QString query = folder + QStringLiteral("/dpkg-query");
    const QString arguments = folder + QStringLiteral("/dpkg-query.arguments");
    // The script writes each argument on a line of its own. The file also proves that the script
    // ran at all. With exec the sleep takes the place of the shell, so ending the process ends the
    // sleep too and leaves no child behind.
    QVERIFY(WriteFile(query,
                      "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + arguments.toUtf8() + "'\n"
                          + (dpkgQuery == QLatin1String("hangs") ? QByteArray("exec sleep 60\n")
                                                                 : "printf '" + dpkgQuery.toUtf8() + "'\n"),
                      QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    // A system log of the test's.
    const QString log = folder + QStringLiteral("/log");
    // A bound datagram socket stands for the system log. Nothing is read from it. It is there
    // because the expected texts end with the sentence about the log.
    const int listener = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    QVERIFY(listener >= 0);
    // Closes the socket on every way out, also when a check below returns early.
    const auto closed = qScopeGuard([listener] { ::close(listener); });
    struct sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    // The path in a socket address has room for only about a hundred bytes, so the temporary
    // folder and the row's name together must stay short.
    qstrncpy(address.sun_path, QFile::encodeName(log).constData(), sizeof address.sun_path);
    QCOMPARE(::bind(listener, reinterpret_cast<const struct sockaddr*>(&address), sizeof address), 0);

    StoppedUpdateReport::Settings settings;
    settings.note = notePath;
    settings.dpkgQuery = query;
    settings.systemLog = log;
    // Short enough for a quick test, and far below the 60 seconds of the hanging script. Its row
    // must take at least these 500 ms but less than 5000.
    settings.queryBoundMs = 500;
    QStringList asked;
    // Takes the place of the look at running processes and keeps each value it was asked about.
    // The list is declared before the report because the function holds a reference to it.
    settings.updaterRuns = [&asked, updaterRuns](const QString& aPin) {
        asked << aPin;
        return updaterRuns;
    };
    LogCapture captured;
    captured.Text();
    StoppedUpdateReport report(settings);
    QSignalSpy told(&report, &StoppedUpdateReport::reported);
    QSignalSpy finished(&report, &StoppedUpdateReport::finished);
    QElapsedTimer clock;
    clock.start();
    report.Start();
    // The end is signalled also when there is nothing to report, so this one wait serves all the
    // rows.
    QVERIFY(finished.wait(10000));
    const qint64 took = clock.elapsed();
    QCOMPARE(finished.size(), 1);
    if (reported.isEmpty()) {
        QCOMPARE(told.size(), 0);
        // Without a report dpkg-query must not even have been started, so its arguments file is
        // missing.
        QVERIFY(!QFileInfo::exists(arguments));
        QCOMPARE(QFileInfo::exists(notePath), note != QLatin1String("none"));
        // The warning is compared in both directions: it must be there for the folder and must be
        // absent for a missing note or a running updater.
        QCOMPARE(captured.Text().contains(QStringLiteral("|Warning|StoppedUpdateReport::OnNoteRead|the note %1 of an "
                                                         "update run was not read: Is a directory")
                                              .arg(notePath)),
                 note == QLatin1String("folder"));
    } else {
        QCOMPARE(told.size(), 1);
        QCOMPARE(told.at(0).at(0).toString(), reported);
        // The note is removed once it has been reported, so the next start does not tell the user
        // again. This holds also when dpkg-query gave no answer.
        QVERIFY(!QFileInfo::exists(notePath));
        // One entry means that the updater was looked up exactly once, with the value from the
        // note.
        QCOMPARE(asked, QStringList{QStringLiteral("4242:98765")});
        QFile recorded(arguments);
        QVERIFY(recorded.open(QIODevice::ReadOnly));
        // The format reaches dpkg-query with its backslashes and is left to that program to
        // interpret. The script's printf with %s writes it down unchanged.
        QCOMPARE(recorded.readAll(),
                 QByteArray("--show\n--showformat=${db:Status-Status}\\n${db:Status-Eflag}\\n${Version}\n"
                            "vorlix-rovanta-dizidov\n"));
        // A dpkg-query that does not answer is given up at its bound.
        if (dpkgQuery == QLatin1String("hangs"))
            QVERIFY2(took >= 500 && took < 5000, qPrintable(QString::number(took)));
    }
}

QTEST_GUILESS_MAIN(tst_StoppedUpdateReport)
#include "tst_StoppedUpdateReport.moc"

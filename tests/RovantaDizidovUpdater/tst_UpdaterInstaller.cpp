// The updater's installer run: first the five-second sleep, whatever the
// quitting main program does, then the wait for that program to end when it
// still runs (through its process descriptor, or by its id when there is
// none; never for another user's process, nor for one that took its number
// later; never longer than its bound), then the installer program through
// pkexec with the path of the updater's own copy of the package as one
// argument, never a shell; the outcomes of a stand-in pkexec (0, 126, 127, 1
// with its error output, a stop signal with the installer's own words) as
// the window sees them (126 the cancelled text, 127 a plain sentence in
// place of pkexec's words, which says when no password prompt could be
// shown for want of an authentication agent), and what the installer says
// while it runs, line by line; packages the main program did not prepare,
// which never reach the installer (a folder someone else may write is not
// prepared: by its mode, by any group, by an access control list; the
// package installer's own rule); no installed application to install into,
// said plainly; and the copy the installer gets: in the first candidate
// folder the installer accepts (not one its group may write, not one on a
// FUSE file system; started by hand, not one on an overlay), in a folder of
// its own (0700) under a name nobody took first, mode 0600 whatever the
// umask, gone once the installer has ended. With the SHA-256 of the package
// the program checked, the copy's bytes decide before pkexec is asked, and
// the installer gets that hash; without one, the package must pass the
// installer's own rule before it is copied (its folder on no overlay). A
// stop (the updater is ending) ends the sleep, the wait and the copy at once
// and starts no installer; during the installer's run it ends the
// installer's input, so that an installer still waiting for the package
// database ends at once. The worker's signals come in their order.
#include "tst_UpdaterInstaller.h"

void tst_UpdaterInstaller::initTestCase()
{
    QVERIFY(iDir.isValid());
    iUpdates = iDir.filePath(QStringLiteral("Updates"));
    QVERIFY(QDir().mkpath(iUpdates));
    // A private folder of the updates folder, as the core manager makes it.
    iPrivate = iUpdates + QStringLiteral("/Product 2.AbC123");
    QVERIFY(QDir().mkpath(iPrivate));
    QVERIFY(QFile::setPermissions(iPrivate, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    // Blanks, quotes and a backslash must reach the installer unchanged.
    iPackage = iPrivate + QStringLiteral("/it's \"new\" \\ 1.pkg");
    QVERIFY(WriteFile(iPackage, "package"));
    iInstaller = iDir.filePath(QStringLiteral("PackageInstaller"));
    QVERIFY(WriteFile(iInstaller, "#!/bin/sh\nexit 0\n", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    iRuntime = iDir.filePath(QStringLiteral("runtime"));
    QVERIFY(QDir().mkpath(iRuntime));
    QVERIFY(QFile::setPermissions(iRuntime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
}

QString tst_UpdaterInstaller::StubPkexec(int aExit, const QByteArray& aError, const QByteArray& aOutput)
{
    const QString path = iDir.filePath(QStringLiteral("pkexec"));
    for (const char* name : {"pkexec.args", "pkexec.modes"})
        QFile::remove(iDir.filePath(QLatin1String(name)));
    // What it says, from files of its own: any bytes.
    const QString output = iDir.filePath(QStringLiteral("pkexec.output"));
    const QString error = iDir.filePath(QStringLiteral("pkexec.error"));
    if (!WriteFile(output, aOutput) || !WriteFile(error, aError))
        return QString();
    const QByteArray script = "#!/bin/sh\nprintf '%s\\0' \"$@\" > '" + iDir.filePath(QStringLiteral("pkexec.args")).toUtf8()
        + "'\nfor a; do last=\"$a\"; done\nstat -c %a \"$last\" \"$(dirname \"$last\")\" > '" + iDir.filePath(QStringLiteral("pkexec.modes")).toUtf8()
        + "' 2>&1\ncat '" + output.toUtf8() + "'\ncat '" + error.toUtf8() + "' >&2\n"
        + (aExit < 0 ? "kill -" + QByteArray::number(-aExit) + " $$\n" : "exit " + QByteArray::number(aExit) + "\n");
    return WriteFile(path, script, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner) ? path : QString();
}

QByteArray tst_UpdaterInstaller::Recorded(const char* aName) const
{
    QFile file(iDir.filePath(QLatin1String(aName)));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QStringList tst_UpdaterInstaller::RecordedArguments() const
{
    QFile file(iDir.filePath(QStringLiteral("pkexec.args")));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QStringList arguments;
    for (const QByteArray& argument : file.readAll().split('\0'))
        arguments << QString::fromUtf8(argument);
    arguments.removeLast(); // after the last separator
    return arguments;
}

MacInstaller::Settings tst_UpdaterInstaller::Settings(const QString& aPkexec) const
{
    MacInstaller::Settings settings;
    settings.installerProgram = iInstaller;
    settings.updatesFolder = iUpdates;
    settings.runner = [aPkexec] { return std::make_shared<ElevatingRunner>(aPkexec); };
    settings.log = [](const QString&) {};
    settings.stagingFolders = QStringList{iRuntime};
    return settings;
}

void tst_UpdaterInstaller::outcomes_data()
{
    // pkexec's exit (a signal's number when negative), its error output and
    // output, the outcome, the text the window gets, and the lines it is
    // told while the installer runs.
    QTest::addColumn<int>("pkexecExit");
    QTest::addColumn<QByteArray>("errorOutput");
    QTest::addColumn<QByteArray>("output");
    QTest::addColumn<bool>("success");
    QTest::addColumn<QString>("errorText");
    QTest::addColumn<QStringList>("status");
    QTest::newRow("installed") << 0 << QByteArray() << QByteArray() << true << QString() << QStringList();
    const QByteArray waiting = "Waiting for the package manager, which another program (apt-get, process 812) is using: "
                               "the update waits up to 120 s for it.";
    QTest::newRow("installed after waiting for the package database")
        << 0 << QByteArray() << QByteArray(waiting + "\nThe package manager was in use by another program.\n") << true
        << QString() << QStringList{QString::fromUtf8(waiting), QStringLiteral("The package manager was in use by another program.")};
    // pkexec's words as Debian 12's pkexec writes them.
    QTest::newRow("prompt dismissed") << 126 << QByteArray("Error executing command as another user: Request dismissed\n")
                                      << QByteArray() << false << "Benutzer hat abgebrochen" << QStringList();
    // pkexec's 127, whatever its words: a plain sentence that nothing changed.
    const QString notApproved = QStringLiteral("An administrator's approval was not given, so the update was not "
                                               "installed. The installed version of Rovanta Dizidov is unchanged.");
    QTest::newRow("not authorised")
        << 127 << QByteArray("Error executing command as another user: Not authorized\n\nThis incident has been reported.\n")
        << QByteArray() << false << notApproved << QStringList();
    QTest::newRow("no authentication agent")
        << 127 << QByteArray("Error executing command as another user: No authentication agent found.\n") << QByteArray()
        << false
        << "No password prompt could be shown, because this session has no authentication agent (the program that "
           "asks for an administrator's password), so the update was not installed. The installed version of Rovanta "
           "Dizidov is unchanged."
        << QStringList();
    // A tool's line is never shown: it goes to the log.
    QTest::newRow("installer failed with a tool's line alone")
        << 1 << QByteArray("dpkg: error: cannot access archive\n") << QByteArray() << false
        << "the installer ended with status 1\nThe package manager's own lines are in the system log, under the names "
           "\"RovantaDizidovUpdater\" and \"PackageInstaller\"."
        << QStringList();
    QTest::newRow("installer failed silently") << 6 << QByteArray() << QByteArray() << false
                                               << "the installer ended with status 6" << QStringList();
    // The installer's own words, not "crashed".
    QTest::newRow("installer stopped by a signal")
        << -15 << QByteArray("stopped by signal 15 before the installation began: nothing was installed\n") << QByteArray()
        << false << "stopped by signal 15 before the installation began: nothing was installed" << QStringList();
    QTest::newRow("installer stopped by a signal silently") << -15 << QByteArray() << QByteArray() << false
                                                            << "the installer was ended by signal 15" << QStringList();
}

void tst_UpdaterInstaller::outcomes()
{
    QFETCH(int, pkexecExit);
    QFETCH(QByteArray, errorOutput);
    QFETCH(QByteArray, output);
    QFETCH(bool, success);
    QFETCH(QString, errorText);
    QFETCH(QStringList, status);
    const QString pkexec = StubPkexec(pkexecExit, errorOutput, output);
    QVERIFY(!pkexec.isEmpty());

    InstallerWorker::Timings timings;
    timings.startDelayMs = 0;
    // Under a umask that would give everybody everything.
    const mode_t umask = ::umask(0);
    MacInstallerWorker worker(iPackage, QStringLiteral("Benutzer hat abgebrochen"), Settings(pkexec), timings);
    QSignalSpy finished(&worker, &InstallerWorker::installFinished);
    QSignalSpy said(&worker, &InstallerWorker::installStatus);
    worker.onInstall();
    ::umask(umask);
    QCOMPARE(finished.count(), 1);
    QCOMPARE(finished.at(0).at(0).toBool(), success);
    QCOMPARE(finished.at(0).at(1).toString(), errorText);
    QStringList lines;
    for (const QList<QVariant>& line : said)
        lines << line.at(0).toString();
    QCOMPARE(lines, status);
    // pkexec, without its own textual agent, ran the installer, which
    // watches its input, with the path of the updater's copy as one
    // argument: the package's name in a folder of its own in the runtime
    // folder, the folder 0700, the copy 0600.
    const QStringList arguments = RecordedArguments();
    QCOMPARE(arguments.size(), 4);
    QCOMPARE(arguments.mid(0, 3), QStringList({QStringLiteral("--disable-internal-agent"), iInstaller,
                                               QStringLiteral("--watch-input")}));
    QVERIFY2(arguments.at(3).startsWith(iRuntime + QStringLiteral("/rovanta-dizidov-update."))
                 && arguments.at(3).endsWith(QStringLiteral("/it's \"new\" \\ 1.pkg")),
             qPrintable(arguments.at(3)));
    QCOMPARE(Recorded("pkexec.modes"), QByteArray("600\n700\n"));
    // The copy is gone, the prepared package stays.
    QCOMPARE(QDir(iRuntime).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
    QVERIFY(QFileInfo(iPackage).isFile());
}

void tst_UpdaterInstaller::theInstallersWordsAndThePackageManagersLines_data()
{
    // The installer's error output (a stop signal's number when the exit is
    // negative), the text the window gets, and the package manager's own
    // lines, each of which goes to the logs on a line of its own; and what
    // the installer's log line says on one line.
    QTest::addColumn<int>("exit");
    QTest::addColumn<QByteArray>("errorOutput");
    QTest::addColumn<QString>("errorText");
    QTest::addColumn<QStringList>("toolLines");
    QTest::addColumn<QString>("logged");
    const QString inLog = QStringLiteral("\nThe package manager's own lines are in the system log, under the names "
                                         "\"RovantaDizidovUpdater\" and \"PackageInstaller\".");
    const QByteArray cutOff = "the package manager failed to install version 1.0.0.1 of Rovanta Dizidov: it was cut off "
                              "while it unpacked the update.\nVersion 1.0.0.0 of Rovanta Dizidov is not ready: the "
                              "package manager has it as \"half-installed\", and it must be reinstalled.\nUpdating "
                              "Rovanta Dizidov again finishes the installation.";
    const QStringList aptLines{QStringLiteral("debconf: delaying package configuration, since apt-utils is not installed"),
                               QStringLiteral("E: Sub-process /usr/bin/dpkg exited unexpectedly")};
    QTest::newRow("the sentences, then the package manager's lines after their heading")
        << 7 << cutOff + "\n\nThe package manager's own lines:\n" + aptLines.join(QLatin1Char('\n')).toUtf8() + "\n"
        << QString::fromUtf8(cutOff) + inLog << aptLines
        << "it was cut off while it unpacked the update. Version 1.0.0.0 of Rovanta Dizidov is not ready";
    // Lines of the tools among the sentences (an installer that broke its
    // contract) are taken out all the same.
    const QStringList stray{QStringLiteral("E: Sub-process /usr/bin/dpkg returned an error code (1)"),
                            QStringLiteral("W: Some index files failed to download."),
                            QStringLiteral("N: Ignoring file 'x' in directory '/etc/apt/sources.list.d/'"),
                            QStringLiteral("dpkg: error processing archive /tmp/p.deb (--unpack):"),
                            QStringLiteral(" vorlix-rovanta-dizidov : Depends: rd-nowhere (>= 2) but it is not installable"),
                            QStringLiteral("Try 'apt --fix-broken install' with no packages (or specify a solution)."),
                            QStringLiteral("E: dpkg was interrupted, you must manually run 'dpkg --configure -a' to "
                                           "correct the problem.")};
    QTest::newRow("the tools' lines among the sentences")
        << 7
        << "version 2 was not installed.\n" + stray.mid(0, 4).join(QLatin1Char('\n')).toUtf8()
            + "\nVersion 1 is installed now.\n" + stray.mid(4).join(QLatin1Char('\n')).toUtf8() + "\n"
        << "version 2 was not installed.\nVersion 1 is installed now." + inLog << stray
        << "version 2 was not installed. Version 1 is installed now.";
    // A sentence that quotes a package named like a tool is a sentence.
    const QByteArray named = "the package is not an update of Rovanta Dizidov: it installs \"apt-listbugs\"";
    QTest::newRow("a sentence that names a package like a tool")
        << 6 << named + "\n" << QString::fromUtf8(named) << QStringList() << QString::fromUtf8(named);
    QTest::newRow("the package manager's lines alone")
        << 7 << QByteArray("\nThe package manager's own lines:\nE: Sub-process /usr/bin/dpkg exited unexpectedly\n")
        << "the installer ended with status 7" + inLog << QStringList(aptLines.last())
        << "the installer ended with status 7";
    // A stop that let the installation finish: two sentences, a space
    // between them on the log's one line.
    const QByteArray finished = "stopped by signal 15 while the package manager was installing version 1.0.0.1 of "
                                "Rovanta Dizidov: it was let finish, so that nothing is left half done, and the update "
                                "is installed.\nVersion 1.0.0.1 of Rovanta Dizidov is installed now.\n";
    QTest::newRow("a stop that let the installation finish")
        << -15 << finished << QString::fromUtf8(finished).trimmed() << QStringList()
        << "and the update is installed. Version 1.0.0.1 of Rovanta Dizidov is installed now.";
}

void tst_UpdaterInstaller::theInstallersWordsAndThePackageManagersLines()
{
    QFETCH(int, exit);
    QFETCH(QByteArray, errorOutput);
    QFETCH(QString, errorText);
    QFETCH(QStringList, toolLines);
    QFETCH(QString, logged);
    const QString pkexec = StubPkexec(exit, errorOutput);
    QVERIFY(!pkexec.isEmpty());
    InstallerWorker::Timings timings;
    timings.startDelayMs = 0;
    MacInstaller::Settings settings = Settings(pkexec);
    QStringList installerLog;
    settings.log = [&installerLog](const QString& aLine) { installerLog << aLine; };
    MacInstallerWorker worker(iPackage, QStringLiteral("cancelled"), settings, timings);
    QSignalSpy finished(&worker, &InstallerWorker::installFinished);
    iLog.Text();
    worker.onInstall();
    QCOMPARE(finished.count(), 1);
    QCOMPARE(finished.at(0).at(0).toBool(), false);
    // The window's text: the sentences alone.
    QCOMPARE(finished.at(0).at(1).toString(), errorText);
    // The package manager's lines, one each, in the installer's log and in
    // the updater's own.
    const QString updaterLog = iLog.Text();
    for (const QString& line : toolLines) {
        QVERIFY2(installerLog.contains(QStringLiteral("MacInstaller::runIfConfigAsRoot|the package manager says: ") + line),
                 qPrintable(installerLog.join(QLatin1Char('\n'))));
        QVERIFY2(updaterLog.contains(QStringLiteral("|MacInstallerWorker::onInstall|the package manager says: ") + line
                                     + QLatin1Char('\n')),
                 qPrintable(updaterLog));
    }
    QVERIFY2(!updaterLog.contains(QStringLiteral("the package manager says")) || !toolLines.isEmpty(), qPrintable(updaterLog));
    // Every log line is one line, its sentences a space apart.
    for (const QString& line : installerLog)
        QVERIFY2(!line.contains(QLatin1Char('\n')) && !line.contains(QLatin1Char('\r')), qPrintable(line));
    QVERIFY2(installerLog.filter(logged).size() == 1, qPrintable(installerLog.join(QLatin1Char('\n'))));
}

void tst_UpdaterInstaller::checkedBytesDecide_data()
{
    // The package's mode, the bytes whose SHA-256 the program checked (none:
    // started by hand), and what the window is told (empty: the installer
    // ran).
    QTest::addColumn<uint>("mode");
    QTest::addColumn<QByteArray>("checked");
    QTest::addColumn<bool>("overlay"); // the package's folder is an overlay of the user's own folder
    QTest::addColumn<QString>("errorText"); // %1: the package, %2: its folder
    QTest::newRow("the bytes the program checked") << 0600u << QByteArray("package") << false << QString();
    QTest::newRow("the bytes the program checked, its group may write the file (umask 002)")
        << 0664u << QByteArray("package") << false << QString();
    QTest::newRow("other bytes than the program checked")
        << 0600u << QByteArray("packagf") << false
        << "The package at %1 is not the package the program downloaded and checked, so nothing was installed. The "
           "installed version of Rovanta Dizidov is unchanged.";
    QTest::newRow("by hand, its group may write the file") << 0664u << QByteArray() << false
                                                           << "%1 is refused: it is writable";
    QTest::newRow("the bytes the program checked, its folder on an overlay")
        << 0600u << QByteArray("package") << true << QString();
    QTest::newRow("by hand, its folder on an overlay")
        << 0600u << QByteArray() << true
        << "%1 is refused: the folder %2 is on a file system of the type overlay (from rd-updater-overlay)";
}

void tst_UpdaterInstaller::checkedBytesDecide()
{
    QFETCH(uint, mode);
    QFETCH(QByteArray, checked);
    QFETCH(bool, overlay);
    QFETCH(QString, errorText);
    const QString pkexec = StubPkexec(0, QByteArray());
    QVERIFY(!pkexec.isEmpty());
    // A prepared folder of the updates folder, or an overlay there.
    QString package = iPackage;
    const QString folder = iUpdates + QStringLiteral("/Overlay.%1").arg(QTest::currentDataTag());
    Overlay mounted(iDir.filePath(QStringLiteral("layers")), folder);
    if (overlay) {
        const QString failed = mounted.Mount();
        if (!failed.isEmpty())
            QSKIP(qPrintable(failed));
        package = folder + QStringLiteral("/p.pkg");
        QVERIFY(WriteFile(package, "package"));
    }
    QCOMPARE(::chmod(QFile::encodeName(package).constData(), mode_t(mode)), 0);
    MacInstaller::Settings settings = Settings(pkexec);
    const QByteArray sha256 = checked.isEmpty() ? QByteArray()
                                                : QCryptographicHash::hash(checked, QCryptographicHash::Sha256).toHex();
    settings.packageSha256 = sha256;
    MacInstaller installer(settings);
    QString error;
    const int result = installer.launchInstaller(package, QStringLiteral("cancelled"), error);
    QCOMPARE(::chmod(QFile::encodeName(package).constData(), 0600), 0);
    if (errorText.isEmpty()) {
        QCOMPARE(error, QString());
        QCOMPARE(result, 0);
        // The installer is told the hash, then the copy's path.
        const QStringList arguments = RecordedArguments();
        QCOMPARE(arguments.size(), 5);
        QCOMPARE(arguments.mid(0, 4), QStringList({QStringLiteral("--disable-internal-agent"), iInstaller,
                                                   QStringLiteral("--watch-input"),
                                                   QStringLiteral("--sha256=") + QString::fromLatin1(sha256)}));
        QVERIFY2(arguments.at(4).startsWith(iRuntime + QStringLiteral("/rovanta-dizidov-update.")), qPrintable(arguments.at(4)));
    } else {
        // Refused before pkexec is asked for the administrator's password.
        QCOMPARE(result, MacInstaller::kInstallFailed);
        QVERIFY2(error.startsWith(QString(errorText).replace(QLatin1String("%1"), package).replace(QLatin1String("%2"), folder)),
                 qPrintable(error));
        QVERIFY(!QFile::exists(iDir.filePath(QStringLiteral("pkexec.args"))));
    }
    QCOMPARE(QDir(iRuntime).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
}

void tst_UpdaterInstaller::unpreparedPackagesAreRefused_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("outside the updates folder") << "outside";
    QTest::newRow("directly in the updates folder") << "updates";
    QTest::newRow("folder open to others") << "open folder";
    QTest::newRow("package is a link") << "link";
    QTest::newRow("folder is a link") << "folder link";
    QTest::newRow("missing") << "missing";
    QTest::newRow("relative path") << "relative";
}

void tst_UpdaterInstaller::unpreparedPackagesAreRefused()
{
    QFETCH(QString, kind);
    QString package;
    if (kind == QLatin1String("outside")) {
        package = iDir.filePath(QStringLiteral("loose.pkg"));
        QVERIFY(WriteFile(package, "package"));
    } else if (kind == QLatin1String("updates")) {
        package = iUpdates + QStringLiteral("/loose.pkg");
        QVERIFY(WriteFile(package, "package"));
    } else if (kind == QLatin1String("open folder")) {
        const QString folder = iUpdates + QStringLiteral("/open.AbC123");
        QVERIFY(QDir().mkpath(folder));
        QVERIFY(QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadOther
                                                  | QFile::WriteOther | QFile::ExeOther));
        package = folder + QStringLiteral("/p.pkg");
        QVERIFY(WriteFile(package, "package"));
    } else if (kind == QLatin1String("link")) {
        package = iPrivate + QStringLiteral("/link.pkg");
        QVERIFY(QFile::link(iDir.filePath(QStringLiteral("PackageInstaller")), package));
    } else if (kind == QLatin1String("folder link")) {
        QVERIFY(QFile::link(iDir.path(), iUpdates + QStringLiteral("/linked.AbC123")));
        package = iUpdates + QStringLiteral("/linked.AbC123/loose.pkg");
        QVERIFY(WriteFile(iDir.filePath(QStringLiteral("loose.pkg")), "package"));
    } else if (kind == QLatin1String("missing")) {
        package = iPrivate + QStringLiteral("/missing.pkg");
    } else {
        package = QStringLiteral("Updates/p.pkg");
    }
    const QString pkexec = StubPkexec(0, QByteArray());
    MacInstaller installer(Settings(pkexec));
    QString error;
    QCOMPARE(installer.launchInstaller(package, QStringLiteral("cancelled"), error), MacInstaller::kInstallFailed);
    QVERIFY2(error.contains(package), qPrintable(error));
    QVERIFY(!QFile::exists(iDir.filePath(QStringLiteral("pkexec.args"))));
}

void tst_UpdaterInstaller::whoMayWriteThePreparedFolder_data()
{
    // The prepared folder's mode, its group ("own": the user's primary
    // group, else nogroup), what setfacl adds, and whether the package in it
    // counts as prepared.
    QTest::addColumn<uint>("mode");
    QTest::addColumn<QString>("group");
    QTest::addColumn<QStringList>("setfacl");
    QTest::addColumn<bool>("prepared");
    QTest::newRow("others may read it") << 0755u << "own" << QStringList() << true;
    QTest::newRow("umask 002: the user's own group may write it") << 0775u << "own" << QStringList() << false;
    QTest::newRow("another group may write it") << 0775u << "nogroup" << QStringList() << false;
    QTest::newRow("its access control list lets another user write")
        << 0700u << "own" << QStringList{QStringLiteral("-m"), QStringLiteral("u:nobody:rwx")} << false;
}

void tst_UpdaterInstaller::whoMayWriteThePreparedFolder()
{
    QFETCH(uint, mode);
    QFETCH(QString, group);
    QFETCH(QStringList, setfacl);
    QFETCH(bool, prepared);
    const QString folder = iUpdates + QStringLiteral("/Writers %1.AbC123").arg(QTest::currentDataTag());
    QVERIFY(QDir().mkpath(folder));
    const QByteArray path = QFile::encodeName(folder);
    QCOMPARE(::chmod(path.constData(), mode), 0);
    if (group != QLatin1String("own") && ::chown(path.constData(), uid_t(-1), 65534) != 0)
        QSKIP("the folder's group cannot be changed to nogroup (needs root)");
    if (!setfacl.isEmpty()) {
        QProcess tool;
        tool.start(QStringLiteral("setfacl"), setfacl + QStringList{folder});
        if (!tool.waitForFinished(30000) || tool.exitStatus() != QProcess::NormalExit || tool.exitCode() != 0)
            QSKIP("no access control list can be set here (setfacl, the package acl)");
    }
    const QString package = folder + QStringLiteral("/p.pkg");
    QVERIFY(WriteFile(package, "package"));
    QString reason;
    QCOMPARE(MacInstaller::IsPreparedPackage(package, iUpdates, reason), prepared);
    QCOMPARE(reason, prepared ? QString() : package + QStringLiteral(" is not an update prepared by the application"));
}

void tst_UpdaterInstaller::stagesTheCopyWhereTheInstallerAcceptsIt_data()
{
    // The first candidate folder: the user's alone, one its group may write
    // (a runtime folder under a home of mode 0775), one on a FUSE file
    // system (a home on sshfs), one where another user took the first name
    // tried; or no candidate the installer accepts. Then whether the copy
    // goes into the first candidate (else into the second, the user's
    // alone), or nowhere.
    QTest::addColumn<QString>("first");
    QTest::addColumn<bool>("byHand"); // the copy goes to the installer without a checksum
    QTest::addColumn<QString>("goes");
    QTest::newRow("the runtime folder, the user's alone") << "private" << false << "first";
    QTest::newRow("the runtime folder, the user's alone, by hand") << "private" << true << "first";
    QTest::newRow("a runtime folder its group may write") << "group" << false << "second";
    QTest::newRow("a runtime folder on a FUSE file system") << "fuse" << false << "second";
    QTest::newRow("a runtime folder on an overlay") << "overlay" << false << "first";
    QTest::newRow("a runtime folder on an overlay, by hand") << "overlay" << true << "second";
    QTest::newRow("another user took the first name in it first") << "taken" << false << "first";
    QTest::newRow("no folder the installer accepts") << "group" << false << "nowhere";
}

void tst_UpdaterInstaller::stagesTheCopyWhereTheInstallerAcceptsIt()
{
    QFETCH(QString, first);
    QFETCH(bool, byHand);
    QFETCH(QString, goes);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString candidate = dir.filePath(QStringLiteral("first"));
    const QString second = dir.filePath(QStringLiteral("second"));
    QVERIFY(QDir().mkpath(candidate));
    QVERIFY(QDir().mkpath(second));
    QCOMPARE(::chmod(QFile::encodeName(candidate).constData(), first == QLatin1String("group") ? 0770 : 0700), 0);
    QCOMPARE(::chmod(QFile::encodeName(second).constData(), goes == QLatin1String("nowhere") ? 0777 : 0700), 0);
    std::unique_ptr<StallingMount> fuse;
    if (first == QLatin1String("fuse")) {
        const QString skip = EnterPrivateMountNamespace();
        if (!skip.isEmpty())
            QSKIP(qPrintable(skip));
        fuse = std::make_unique<StallingMount>(candidate, dir.filePath(QStringLiteral("control")));
        const QString failed = fuse->Start({});
        if (!failed.isEmpty())
            QSKIP(qPrintable(QStringLiteral("the stalling file system cannot be mounted here (FUSE): ") + failed));
    }
    Overlay overlay(dir.filePath(QStringLiteral("layers")), candidate);
    if (first == QLatin1String("overlay")) {
        const QString failed = overlay.Mount();
        if (!failed.isEmpty())
            QSKIP(qPrintable(failed));
    }
    // The names the folder tries; another user made the first one first.
    QStringList names{QStringLiteral("rd-first-name"), QStringLiteral("rd-second-name")};
    if (first == QLatin1String("taken")) {
        const QString taken = candidate + QStringLiteral("/rd-first-name");
        QVERIFY(QDir().mkpath(taken));
        QCOMPARE(::chmod(QFile::encodeName(taken).constData(), 0777), 0);
        if (::chown(QFile::encodeName(taken).constData(), 65534, 65534) != 0)
            QSKIP("another user's folder cannot be made here (needs root)");
    }
    const mode_t umask = ::umask(0);
    QString path;
    {
        StagedPackage staged(
            iPackage, {candidate, second},
            [&names] { return names.isEmpty() ? QByteArray() : QFile::encodeName(names.takeFirst()); },
            byHand ? StagedPackage::Source::CallersOwn : StagedPackage::Source::AsIs);
        ::umask(umask);
        path = staged.Path();
        if (goes == QLatin1String("nowhere")) {
            QVERIFY(!staged.IsReady());
            QVERIFY2(staged.ErrorText().contains(candidate + QStringLiteral(": the folder ") + candidate)
                         && staged.ErrorText().contains(second + QStringLiteral(": the folder ") + second),
                     qPrintable(staged.ErrorText()));
        } else {
            const QString folder = (goes == QLatin1String("first") ? candidate : second)
                + (first == QLatin1String("taken") ? QStringLiteral("/rd-second-name") : QStringLiteral("/rd-first-name"));
            QCOMPARE(path, folder + QStringLiteral("/it's \"new\" \\ 1.pkg"));
            QCOMPARE(QFileInfo(path).permissions() & 0x7777, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser);
            QCOMPARE(QFileInfo(folder).permissions() & 0x7777, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadUser
                                                                   | QFile::WriteUser | QFile::ExeUser);
            QCOMPARE(QFileInfo(path).ownerId(), uint(::getuid()));
            QFile copy(path);
            QVERIFY(copy.open(QIODevice::ReadOnly));
            QCOMPARE(copy.readAll(), QByteArray("package"));
        }
    }
    // Gone with the object; another user's folder stays as it was.
    QVERIFY(path.isEmpty() || !QFileInfo::exists(QFileInfo(path).path()));
    if (first == QLatin1String("taken")) {
        QCOMPARE(QFileInfo(candidate + QStringLiteral("/rd-first-name")).ownerId(), 65534u);
        QCOMPARE(QDir(candidate + QStringLiteral("/rd-first-name")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
                 QStringList());
    }
}

// An updater ended before it removed its copy (killed during the install)
// leaves the copy in the folder; the next one removes it, and nothing that
// is not such a copy: one a living updater holds, one just made (not yet
// held), another user's, a link.
void tst_UpdaterInstaller::removesTheCopiesAnEndedUpdaterLeft()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString candidate = dir.filePath(QStringLiteral("runtime"));
    QVERIFY(QDir().mkpath(candidate));
    QCOMPARE(::chmod(QFile::encodeName(candidate).constData(), 0700), 0);
    const auto make = [&candidate](const QString& aName, bool aOld) {
        const QString folder = candidate + QStringLiteral("/rovanta-dizidov-update.") + aName;
        if (!QDir().mkpath(folder) || !WriteFile(folder + QStringLiteral("/Update.deb"), "left"))
            return QString();
        const struct timespec times[2] = {{0, UTIME_OMIT}, {::time(nullptr) - (aOld ? 3600 : 0), 0}};
        return ::utimensat(AT_FDCWD, QFile::encodeName(folder).constData(), times, 0) == 0 ? folder : QString();
    };
    const QString left = make(QStringLiteral("left"), true);
    const QString held = make(QStringLiteral("held"), true);
    const QString fresh = make(QStringLiteral("fresh"), false);
    const QString others = make(QStringLiteral("others"), true);
    QVERIFY(!left.isEmpty() && !held.isEmpty() && !fresh.isEmpty() && !others.isEmpty());
    if (::chown(QFile::encodeName(others).constData(), 65534, 65534) != 0)
        QSKIP("another user's folder cannot be made here (needs root)");
    // A link of that name to an old folder held by nobody.
    const QString target = dir.filePath(QStringLiteral("elsewhere"));
    QVERIFY(QDir().mkpath(target) && WriteFile(target + QStringLiteral("/Update.deb"), "elsewhere"));
    const struct timespec old[2] = {{0, UTIME_OMIT}, {::time(nullptr) - 3600, 0}};
    QCOMPARE(::utimensat(AT_FDCWD, QFile::encodeName(target).constData(), old, 0), 0);
    const QString link = candidate + QStringLiteral("/rovanta-dizidov-update.link");
    QVERIFY(QFile::link(target, link));
    const int holder = ::open(QFile::encodeName(held).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    QVERIFY(holder >= 0);
    QCOMPARE(::flock(holder, LOCK_EX | LOCK_NB), 0);
    {
        StagedPackage staged(iPackage, {candidate});
        QVERIFY2(staged.IsReady(), qPrintable(staged.ErrorText()));
        QVERIFY(!QFileInfo::exists(left));
        for (const QString& kept : {held, fresh, others})
            QVERIFY2(QFileInfo::exists(kept + QStringLiteral("/Update.deb")), qPrintable(kept));
        QVERIFY(QFileInfo(link).isSymLink());
        QVERIFY(QFileInfo::exists(target + QStringLiteral("/Update.deb")));
        // A living updater's copy is not taken for a left one, however old.
        QCOMPARE(::utimensat(AT_FDCWD, QFile::encodeName(QFileInfo(staged.Path()).path()).constData(), old, 0), 0);
        StagedPackage second(iPackage, {candidate});
        QVERIFY(second.IsReady());
        QVERIFY(QFileInfo::exists(staged.Path()));
    }
    ::close(holder);
}

void tst_UpdaterInstaller::installedApplicationMissing()
{
    const QString pkexec = StubPkexec(0, QByteArray());
    MacInstaller::Settings settings = Settings(pkexec);
    settings.installerProgram = iDir.filePath(QStringLiteral("opt/Vorlix Rovanta Dizidov.app/Contents/MacOS/PackageInstaller"));
    MacInstaller installer(settings);
    QString error;
    QCOMPARE(installer.launchInstaller(iPackage, QStringLiteral("cancelled"), error), MacInstaller::kInstallFailed);
    QCOMPARE(error, QStringLiteral("Rovanta Dizidov is not installed (there is no %1): updates install into the installed "
                                   "application. Install its package first.")
                        .arg(settings.installerProgram));
    QVERIFY(!QFile::exists(iDir.filePath(QStringLiteral("pkexec.args"))));
}

QTEST_GUILESS_MAIN(tst_UpdaterInstaller)

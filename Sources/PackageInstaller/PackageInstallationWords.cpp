// PackageInstallation: the sentences it says, from dpkg's state and the
// package manager's channels (PackageInstallation.h).
#include "PackageInstallation.h"

#include "SystemLog.h"

#include <QList>
#include <QStringList>

// Puts together the texts about how an update ended out of small pieces: MustReinstall(),
// StandsInTheWay(), OthersLack() and Failed() open with what went wrong, then add Repaired(), the
// state dpkg has now and, where the cause is known, what to do next. That state is asked for while
// the text is built, so a text must be built after the package manager's work, once
// iRepairChanged, iRepairFailed and iJournalTakenUp are settled. Names that go through Quotable()
// or Named() are left out when unfit, while UnmetSaid() cleans and shortens them instead.
// EndLine() makes one line for the system log of the kept error or output text.
QString PackageInstallation::Quotable(const QString& aText)
{
    // An empty result stands for "not to be quoted", whether the text was empty, too long or held
    // a refused character; callers test for that and choose a wording without the name. A long
    // text is refused rather than cut, since a cut name could pass for another package's.
    if (aText.isEmpty() || aText.size() > kQuotedLength)
        return QString();
    for (const QChar character : aText) {
        // The loop sees UTF-16 units, not whole characters: a character beyond the first 65536
        // code points comes as two surrogates, so a text that holds one is refused too.
        switch (character.category()) {
        case QChar::Other_Control:
        case QChar::Other_Format:
        case QChar::Other_Surrogate:
        case QChar::Other_PrivateUse:
        case QChar::Other_NotAssigned:
        case QChar::Separator_Line:
        case QChar::Separator_Paragraph: return QString();
        default: break;
        }
    }
    return aText;
}

// Keeps the order, and leaves out without a sign both the names that cannot be quoted and those
// past kNamedPackages. A caller must therefore compare the result's size with its input's to learn
// whether the list is complete.
QStringList PackageInstallation::Named(const QStringList& aNames)
{
    QStringList named;
    for (const QString& name : aNames) {
        if (!Quotable(name).isEmpty() && named.size() < kNamedPackages)
            named << name;
    }
    return named;
}

// A clause to go before a sentence's full stop, which is why it begins with a comma. After a
// repair that changed something the claim would be false, so nothing is said.
QString PackageInstallation::NothingChanged() const
{
    return iRepairChanged ? QString() : QStringLiteral(", and nothing was changed");
}

QString PackageInstallation::InstalledNow() const
{
    return InstalledSaid(DebianPackage::Installed(iDebianPackageName));
}

// The order of the tests matters: a version is named only once the package counts as installed,
// and the reinstallation is asked for only of a package that is not ready.
QString PackageInstallation::InstalledSaid(const DebianPackage::State& aState)
{
    if (!aState.IsInstalled())
        return QStringLiteral("Rovanta Dizidov is not installed now.");
    if (aState.IsReady())
        return QStringLiteral("Version %1 of Rovanta Dizidov is installed now.").arg(aState.version);
    if (aState.reinstall)
        return QStringLiteral("Version %1 of Rovanta Dizidov is not ready: the package manager has it as \"%2\", "
                              "and it must be reinstalled.")
            .arg(aState.version, aState.status);
    return QStringLiteral("Version %1 of Rovanta Dizidov is not ready: the package manager has it as \"%2\".")
        .arg(aState.version, aState.status);
}

QString PackageInstallation::Waited(const DebianPackage::AptRun& aApt)
{
    return QStringLiteral("The package manager was in use by another program (%1): the update waited about %2 s for it.")
        .arg(aApt.holder, QString::number(aApt.waitedSeconds));
}

// Either empty or ended by a line break, so that callers can put InstalledNow() right behind it
// without knowing which it was.
QString PackageInstallation::Repaired(const QString& aUnfinished) const
{
    // With no unfinished package of its own to tell of, the only earlier work left to mention is
    // the journal the package manager took up.
    if (aUnfinished.isEmpty())
        return iJournalTakenUp ? JournalSaid() + QLatin1Char('\n') : QString();
    const DebianPackage::State state = DebianPackage::Installed(iDebianPackageName);
    // Only dpkg's present state counts as proof that the work was finished; that the repair
    // reported no failure is not enough, and then the sentence just ends without a claim.
    if (state.IsReady())
        return aUnfinished + QStringLiteral(": it is finished now.\n");
    return aUnfinished
        + (iRepairFailed ? QStringLiteral(": the package manager could not finish it.\n") : QStringLiteral(".\n"));
}

QString PackageInstallation::JournalSaid() const
{
    // Work it took up is finished when dpkg leaves no package unfinished: a
    // package whose unpack was cut off stays half-installed, and dpkg's
    // repair says nothing of it.
    const bool finished = !iRepairFailed && DebianPackage::Unfinished(iDebianPackageName).isEmpty();
    // The good wording needs both: no failed repair and an empty list from dpkg. After a failed
    // repair dpkg is not asked at all.
    return !finished ? QStringLiteral("The package manager had been cut off in earlier work; it took that work up "
                                          "first, but could not finish all of it.")
                         : QStringLiteral("The package manager had been cut off in earlier work, which it finished "
                                          "first.");
}

// Unlike Named(), this counts what it leaves out and says so, so a shortened list cannot pass for
// a complete one. It is empty only when there are no such packages.
QString PackageInstallation::OthersSaid(const QList<DebianPackage::State>& aOthers)
{
    QStringList named;
    int unnamed = 0;
    for (const DebianPackage::State& other : aOthers) {
        const QString name = Quotable(other.name);
        const QString status = Quotable(other.status);
        // The limit is tested along with the names, so each package past it is still counted. A
        // status that cannot be quoted leaves its package unnamed too, as the entry needs both.
        if (named.size() == kNamedPackages || name.isEmpty() || status.isEmpty()) {
            ++unnamed;
            continue;
        }
        named << QStringLiteral("%1 (as \"%2\"%3)")
                     .arg(name, status, other.reinstall ? QStringLiteral(", to be reinstalled") : QString());
    }
    if (named.isEmpty() && unnamed == 0)
        return QString();
    // When three packages remain after the named ones, the list ends in "3 more"; when there are
    // two and neither can be quoted, it reads "2 of them", as "more" would have nothing to refer
    // to.
    if (unnamed > 0)
        named << (named.isEmpty() ? QStringLiteral("%1 of them") : QStringLiteral("%1 more")).arg(unnamed);
    return QStringLiteral("The package manager has other packages unfinished, which are not Rovanta Dizidov's: %1.")
        .arg(named.join(QStringLiteral(", ")));
}

// Expects at least one package in aOthers, as an empty list would still get the wording for one.
// The text begins in lower case; EndLine() raises the first letter of what it logs.
QString PackageInstallation::MustReinstall(const QList<DebianPackage::State>& aOthers, const QString& aVersion,
                                           const QString& aUnfinished) const
{
    QStringList names;
    for (const DebianPackage::State& other : aOthers)
        names << other.name;
    names = Named(names);
    // apt and dpkg remove no such package without a force option: only its
    // reinstallation helps.
    QString which = QStringLiteral("another package must be reinstalled");
    QString once = QStringLiteral("Once it is reinstalled");
    // Both sizes are tested, since Named() may have dropped the only name; the general wording set
    // above then stays.
    if (aOthers.size() == 1 && names.size() == 1) {
        which = QStringLiteral("another package, %1, must be reinstalled").arg(names.first());
        once = QStringLiteral("Once %1 is reinstalled").arg(names.first());
    } else if (aOthers.size() > 1) {
        // The names are given all or not at all: with three packages and one name unfit, a list of
        // two would tell the reader to reinstall too few.
        which = names.size() == aOthers.size()
            ? QStringLiteral("other packages must be reinstalled (%1)").arg(names.join(QStringLiteral(", ")))
            : QStringLiteral("other packages must be reinstalled");
        once = QStringLiteral("Once they are reinstalled");
    }
    // The values go in through one arg() call, which fills the places in a single pass, so a "%1"
    // inside a name or version is not taken for a place to fill.
    return QStringLiteral("version %1 of Rovanta Dizidov was not installed: the package manager installs nothing while "
                          "%2%3.\n%4%5\n%6, updating again installs the update.")
        .arg(aVersion, which, NothingChanged(), Repaired(aUnfinished), InstalledNow(), once);
}

// Chooses its wording by number and by quotable names just as MustReinstall() does, so a change to
// one of them likely belongs in the other and in OthersLack().
QString PackageInstallation::StandsInTheWay(const QStringList& aRemovals, const QString& aVersion,
                                            const QString& aUnfinished) const
{
    const QStringList names = Named(aRemovals);
    QString which = QStringLiteral("another package stands in its way");
    QString once = QStringLiteral("Once that package is removed");
    if (aRemovals.size() == 1 && names.size() == 1) {
        which = QStringLiteral("another package, %1, stands in its way").arg(names.first());
        once = QStringLiteral("Once %1 is removed").arg(names.first());
    } else if (aRemovals.size() > 1) {
        which = names.size() == aRemovals.size()
            ? QStringLiteral("other packages stand in its way (%1)").arg(names.join(QStringLiteral(", ")))
            : QStringLiteral("other packages stand in its way");
        once = QStringLiteral("Once they are removed");
    }
    // NothingChanged() is not used here: its ", and" would run on from "and an update removes no
    // other package", so the clause follows a semicolon and brings its own full stop.
    return QStringLiteral("version %1 of Rovanta Dizidov was not installed: %2, and an update removes no other "
                          "package%3\n%4%5\n%6, updating again installs the update.")
        .arg(aVersion, which, iRepairChanged ? QStringLiteral(".") : QStringLiteral("; nothing was changed."),
             Repaired(aUnfinished), InstalledNow(), once);
}

QString PackageInstallation::OthersLack(const QList<DebianPackage::AptRun::Unmet>& aUnmet, const QString& aVersion,
                                        const QString& aUnfinished) const
{
    QStringList packages;
    // One package may have several unmet needs. Each is counted once here, so that two entries for
    // the same package still give the wording for one; UnmetSaid() gets the full list, as each
    // need has its own sentence.
    for (const DebianPackage::AptRun::Unmet& unmet : aUnmet) {
        if (!packages.contains(unmet.package))
            packages << unmet.package;
    }
    const QStringList names = Named(packages);
    QString which = QStringLiteral("another package lacks what it needs");
    QString once = QStringLiteral("Once that package has what it needs, or is removed");
    if (packages.size() == 1 && names.size() == 1) {
        which = QStringLiteral("another package, %1, lacks what it needs").arg(names.first());
        once = QStringLiteral("Once %1 has what it needs, or is removed").arg(names.first());
    } else if (packages.size() > 1) {
        which = names.size() == packages.size()
            ? QStringLiteral("other packages lack what they need (%1)").arg(names.join(QStringLiteral(", ")))
            : QStringLiteral("other packages lack what they need");
        once = QStringLiteral("Once they have what they need, or are removed");
    }
    // This is empty when no entry names a target; the line break is then left out with it, or the
    // text would have a blank line.
    const QString unmet = UnmetSaid(aUnmet);
    return QStringLiteral("version %1 of Rovanta Dizidov was not installed: the package manager installs nothing while "
                          "%2%3.\n%4%5%6\n%7, updating again installs the update.")
        .arg(aVersion, which, NothingChanged(), unmet.isEmpty() ? QString() : unmet + QLatin1Char('\n'),
             Repaired(aUnfinished), InstalledNow(), once);
}

QStringList PackageInstallation::Blockers(const DebianPackage::AptRun& aApt) const
{
    // The other packages dpkg failed for in the run, as its status channel
    // names them: a package it failed to unpack by its file, which apt names
    // "<name>_<version>_<architecture>.deb".
    QStringList blockers;
    for (const PackageManagerStatus::Error& error : aApt.errors) {
        // An error reported under iCopy is not another package's, and its path must not be turned
        // into a name below.
        if (error.package == iCopy)
            continue;
        // A path such as "/var/cache/apt/archives/libfoo_1.2-3_amd64.deb" is cut to its last part
        // and then at the first "_", which gives "libfoo"; "libfoo:amd64" is cut at the colon and
        // gives the same name, so the two count as one blocker.
        const QString name = error.package.startsWith(QLatin1Char('/'))
            ? error.package.section(QLatin1Char('/'), -1).section(QLatin1Char('_'), 0, 0)
            : error.package.section(QLatin1Char(':'), 0, 0);
        if (name != iDebianPackageName && !blockers.contains(name))
            blockers << name;
    }
    return blockers;
}

QString PackageInstallation::Failed(const DebianPackage::AptRun& aApt, const QString& aVersion,
                                    const QString& aUnfinished) const
{
    const DebianPackage::State state = DebianPackage::Installed(iDebianPackageName);
    QString cause;
    switch (aApt.cause) {
    case DebianPackage::AptRun::CutOff:
        // Where dpkg was, as what it left tells: a package it must reinstall
        // was being unpacked, one installed but not configured was being set
        // up.
        if (state.reinstall)
            cause = QStringLiteral(": it was cut off while it unpacked the update");
        else if (state.IsInstalled() && !state.IsReady())
            cause = QStringLiteral(": it was cut off while it set up the update");
        else
            cause = QStringLiteral(": it was cut off while it installed the update");
        break;
    case DebianPackage::AptRun::DiskFull: cause = QStringLiteral(": the disk ran full"); break;
    case DebianPackage::AptRun::DownloadFailed:
        cause = QStringLiteral(": it could not download the packages the update needs from this computer's package "
                               "sources");
        break;
    case DebianPackage::AptRun::ScriptFailed:
        cause = QStringLiteral(": one of the scripts the update runs as it is installed failed");
        break;
    case DebianPackage::AptRun::NeedsUnfinished: {
        // The packages dpkg failed for besides; their scripts' failure is
        // said where dpkg said it of each of them.
        const QStringList blockers = Blockers(aApt);
        const QStringList names = Named(blockers);
        // True only if there are blockers and dpkg told of a failed script for every one: with two
        // blockers and one failed script it ends false, and the scripts are not mentioned.
        bool scripts = !blockers.isEmpty();
        for (const QString& blocker : blockers)
            scripts = scripts && aApt.scriptsFailed.contains(blocker);
        if (blockers.size() == 1 && names.size() == 1)
            cause = QStringLiteral(": the update could not be set up, because %1, which it needs, could not be set "
                                   "up%2")
                        .arg(names.first(), scripts ? QStringLiteral(": its script failed") : QString());
        else if (!blockers.isEmpty() && names.size() == blockers.size())
            cause = QStringLiteral(": the update could not be set up, because packages it needs could not be set up "
                                   "(%1)%2")
                        .arg(names.join(QStringLiteral(", ")), scripts ? QStringLiteral(": their scripts failed")
                                                                       : QString());
        else
            cause = QStringLiteral(": the update could not be set up, because a package it needs could not be set up");
        break;
    }
    case DebianPackage::AptRun::Unknown: break;
    }
    // Other packages' trouble is named as theirs.
    const QString others = OthersSaid(DebianPackage::Unfinished(iDebianPackageName));
    return QStringLiteral("the package manager failed to install version %1 of Rovanta Dizidov%2.\n%3%4%5%6")
        .arg(aVersion, cause, Repaired(aUnfinished), InstalledNow(),
             others.isEmpty() ? QString() : QLatin1Char('\n') + others, ToDo(aApt));
}

QString PackageInstallation::ToDo(const DebianPackage::AptRun& aApt) const
{
    const DebianPackage::State state = DebianPackage::Installed(iDebianPackageName);
    // A package left half done is finished by the next update (step 7 and a
    // reinstallation); else the next one installs the update anew.
    const bool halfDone = state.IsInstalled() && !state.IsReady();
    // Begins in lower case because it mostly follows a condition, as in "Once there is more free
    // disk space, "; the cut-off case, which has no condition, raises the first letter itself.
    const QString again = halfDone ? QStringLiteral("updating Rovanta Dizidov again finishes the installation.")
                                   : QStringLiteral("updating Rovanta Dizidov again installs the update.");
    switch (aApt.cause) {
    case DebianPackage::AptRun::CutOff: return QStringLiteral("\n") + again.left(1).toUpper() + again.mid(1);
    case DebianPackage::AptRun::DiskFull: return QStringLiteral("\nOnce there is more free disk space, ") + again;
    case DebianPackage::AptRun::DownloadFailed:
        return QStringLiteral("\nOnce this computer's package sources can be reached, ") + again;
    case DebianPackage::AptRun::ScriptFailed:
        // The next update's repair, or its installation, runs it.
        return QStringLiteral("\nUpdating Rovanta Dizidov again runs the script again.");
    case DebianPackage::AptRun::NeedsUnfinished: {
        const QStringList blockers = Blockers(aApt);
        const QStringList names = Named(blockers);
        // With no blocker, or a single one whose name cannot be quoted, the condition speaks of
        // "the packages it needs" instead.
        if (blockers.size() == 1 && names.size() == 1)
            return QStringLiteral("\nOnce %1 can be set up, ").arg(names.first()) + again;
        return blockers.size() > 1 ? QStringLiteral("\nOnce they can be set up, ") + again
                                   : QStringLiteral("\nOnce the packages it needs can be set up, ") + again;
    }
    case DebianPackage::AptRun::Unknown: break;
    }
    // For an unknown cause there is no advice to give, and the caller's text simply ends before
    // it.
    return QString();
}

// Gives one sentence for each unmet need, separated by line breaks with none at the end. Names are
// cut to 100 characters and their control characters replaced by OneLine(), so a need is still
// told when its name would fail Quotable().
QString PackageInstallation::UnmetSaid(const QList<DebianPackage::AptRun::Unmet>& aUnmet) const
{
    using Unmet = DebianPackage::AptRun::Unmet;
    // At most this many are named; the account names them all.
    constexpr int kNamed = 5;
    QStringList said;
    for (const Unmet& unmet : aUnmet) {
        // With seven entries that all have targets, five sentences are said and the sixth turn
        // adds "name 2 more" and ends the loop.
        if (said.size() == kNamed) {
            said << QStringLiteral("The package manager's own lines name %1 more.").arg(aUnmet.size() - kNamed);
            break;
        }
        QStringList targets;
        for (const QString& target : unmet.targets)
            targets << PackageManagerJob::OneLine(target.left(100));
        // Without a target the sentence would have no object, so the entry is passed over.
        if (targets.isEmpty())
            continue;
        // "It" is the update's own package, which the sentence before has named.
        const QString who = unmet.package == iDebianPackageName ? QStringLiteral("It")
                                                                : PackageManagerJob::OneLine(unmet.package.left(100));
        // These two relations mean the opposite of a need: the target is in the way, not lacking,
        // and the verb has to change with them.
        const bool beside = unmet.relation == QLatin1String("Breaks") || unmet.relation == QLatin1String("Conflicts");
        const QString version = PackageManagerJob::OneLine(unmet.version.left(100));
        QString why;
        // Several targets are alternatives, joined by "or" below; a single reason or version would
        // not fit them all, so a common one is said.
        if (targets.size() > 1) {
            why = QStringLiteral("none of which can be installed");
        } else {
            switch (unmet.why) {
            case Unmet::NotInstallable: why = QStringLiteral("which none of this computer's package sources offers"); break;
            case Unmet::NotGoingToBeInstalled: why = QStringLiteral("which cannot be installed either"); break;
            case Unmet::Virtual: why = QStringLiteral("which no package provides"); break;
            case Unmet::OtherVersionToInstall: why = QStringLiteral("of which only version %1 can be installed").arg(version); break;
            case Unmet::OtherVersionInstalled: why = QStringLiteral("of which version %1 is installed").arg(version); break;
            case Unmet::Unsaid: why = beside ? QString() : QStringLiteral("which cannot be installed"); break;
            }
        }
        // For a need of libfoo with version 1 installed this gives "It needs libfoo, of which
        // version 1 is installed."; an empty reason also drops the comma, as in "foo cannot be
        // installed beside bar."
        said << QStringLiteral("%1 %2 %3%4.")
                    .arg(who, beside ? QStringLiteral("cannot be installed beside") : QStringLiteral("needs"),
                         targets.join(QStringLiteral(" or ")), why.isEmpty() ? QString() : QStringLiteral(", ") + why);
    }
    return said.join(QLatin1Char('\n'));
}

QString PackageInstallation::EndLine(ExitCode aCode) const
{
    QString line = iErrorText;
    if (aCode == Installed) {
        // Installed: dpkg was just asked, unless the run ended otherwise.
        const QString now = iReadyState.IsReady() ? InstalledSaid(iReadyState) : InstalledNow();
        // Keeps the state from being said twice: a text that already contains the sentence is used
        // as it is, an empty one is replaced by it, and any other gets it in front.
        line = iOutputText.contains(now) ? iOutputText
                                         : iOutputText.isEmpty() ? now : now + QLatin1Char(' ') + iOutputText;
    }
    // One entry in the log must be one line, so the line breaks between the pieces become spaces.
    // The text is trimmed before its first letter is raised, and the test for empty guards the
    // access to that letter.
    line.replace(QLatin1Char('\n'), QLatin1Char(' '));
    line = line.trimmed();
    if (!line.isEmpty())
        line[0] = line.at(0).toUpper();
    return line;
}

void PackageInstallation::LogEnd(ExitCode aCode) const
{
    SystemLog log;
    log.Send(EndLine(aCode).toUtf8());
}

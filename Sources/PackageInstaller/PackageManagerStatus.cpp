/*
 * Cuts a byte stream into lines and turns each line into a current package and step, a list of
 * errors and a flag that dpkg was run. Bytes enter through Add, which hands each whole line to
 * Line; Finish hands over what is left once the stream ends, so it comes after the last Add. Line
 * tries apt's form first, then dpkg's, and passes what it learns to Enter or AddError.
 */
#include "PackageManagerStatus.h"

#include <QRegularExpression>

#include <cstring>

namespace {
// apt's lines: "<kind>:<package>:<percent>:<text>" (a package may carry
// ":<architecture>"; the percentage is a number).
const QRegularExpression kAptLine(
    QStringLiteral("^(pmstatus|pmerror|dlstatus):(.*?):[0-9]+(?:\\.[0-9]+)?:(.*)$"));
// dpkg's lines.
const QRegularExpression kProcessing(QStringLiteral("^processing: ([a-z-]+): (\\S+)$"));
const QRegularExpression kDpkgError(QStringLiteral("^status: (\\S+) : error : (.*)$"));
const QRegularExpression kDpkgState(QStringLiteral("^status: (\\S+): (\\S+)$"));

// The step apt's text names, longest beginnings first.
PackageManagerStatus::Step AptStep(const QString& aText)
{
    using Step = PackageManagerStatus::Step;
    // The first beginning that fits wins, so "Preparing " must stay below the longer ones: above
    // them it would turn "Preparing to configure foo" into Unpacking instead of SettingUp.
    static const QList<QPair<QString, Step>> kSteps{
        {QStringLiteral("Preparing to configure "), Step::SettingUp},
        {QStringLiteral("Preparing for removal of "), Step::Removing},
        {QStringLiteral("Preparing to completely remove "), Step::Removing},
        {QStringLiteral("Running post-installation trigger "), Step::Triggers},
        {QStringLiteral("Completely removing "), Step::Removing},
        {QStringLiteral("Completely removed "), Step::Removing},
        {QStringLiteral("Configuring "), Step::SettingUp},
        {QStringLiteral("Installed "), Step::SettingUp},
        {QStringLiteral("Removing "), Step::Removing},
        {QStringLiteral("Removed "), Step::Removing},
        {QStringLiteral("Preparing "), Step::Unpacking},
        {QStringLiteral("Unpacking "), Step::Unpacking},
        {QStringLiteral("Installing "), Step::Unpacking},
    };
    for (const auto& step : kSteps) {
        if (aText.startsWith(step.first))
            return step.second;
    }
    return Step::None;
}

PackageManagerStatus::Step DpkgStep(const QString& aAction)
{
    using Step = PackageManagerStatus::Step;
    if (aAction == QLatin1String("install") || aAction == QLatin1String("upgrade"))
        return Step::Unpacking;
    if (aAction == QLatin1String("configure"))
        return Step::SettingUp;
    if (aAction == QLatin1String("remove") || aAction == QLatin1String("purge")
        || aAction == QLatin1String("disappear"))
        return Step::Removing;
    if (aAction == QLatin1String("trigproc"))
        return Step::Triggers;
    return Step::None;
}
} // namespace

// A line may be spread over several calls: after "ab", then "c\nd", Line has seen "abc" and
// iPartial holds "d".
void PackageManagerStatus::Add(const char* aData, qsizetype aSize)
{
    for (qsizetype at = 0; at < aSize;) {
        const char* end = static_cast<const char*>(memchr(aData + at, '\n', size_t(aSize - at)));
        const qsizetype length = end ? end - (aData + at) : aSize - at;
        if (!iSkipping) {
            // Tested before the append, so iPartial never outgrows kMaxLine: with 4000 bytes held,
            // 96 more are taken and 97 drop the whole line. iSkipping then lasts across calls
            // until a line end comes.
            if (iPartial.size() + length > kMaxLine) {
                iPartial.clear();
                iSkipping = true;
            } else {
                iPartial.append(aData + at, int(length));
            }
        }
        if (!end)
            return;
        if (!iSkipping)
            Line(iPartial);
        iPartial.clear();
        iSkipping = false;
        at += length + 1;
    }
}

// A second call does nothing, since iPartial is empty by then. An overlong line that never ended
// stays dropped.
void PackageManagerStatus::Finish()
{
    if (!iSkipping && !iPartial.isEmpty())
        Line(iPartial);
    iPartial.clear();
    iSkipping = false;
}

// Searches only the errors kept: one that came after the list was full is counted in iMoreErrors
// and is not found here.
QList<PackageManagerStatus::Error> PackageManagerStatus::ErrorsFor(const QString& aName) const
{
    QList<Error> errors;
    for (const Error& error : iErrors) {
        if (Is(error.package, aName))
            errors << error;
    }
    return errors;
}

bool PackageManagerStatus::Is(const QString& aPackage, const QString& aName)
{
    // Only aPackage is cut at its first colon: "libc6:amd64" is "libc6". An empty aName matches
    // nothing, not even an error without a package name.
    return !aName.isEmpty() && aPackage.section(QLatin1Char(':'), 0, 0) == aName;
}

void PackageManagerStatus::Line(const QByteArray& aLine)
{
    // Bytes as they are, a NUL too: nothing cuts the line short.
    QString line = QString::fromUtf8(aLine.constData(), aLine.size());
    if (line.endsWith(QLatin1Char('\r')))
        line.chop(1);
    const QRegularExpressionMatch apt = kAptLine.match(line);
    if (apt.hasMatch()) {
        const QString kind = apt.captured(1);
        const QString package = apt.captured(2);
        if (kind == QLatin1String("dlstatus")) {
            // The item is left out, so a run of downloads counts as one change. iDpkgRan stays as
            // it is: downloading does not show that dpkg ran.
            Enter(QString(), Step::Downloading);
        } else if (kind == QLatin1String("pmerror")) {
            iDpkgRan = true;
            AddError(package, apt.captured(3));
        } else if (package == QLatin1String("dpkg-exec")) {
            iDpkgRan = true;
        } else {
            const Step step = AptStep(apt.captured(3));
            iDpkgRan = true;
            // Text that names no known step leaves the package and step as they were.
            if (step != Step::None)
                Enter(package, step);
        }
        return;
    }
    const QRegularExpressionMatch processing = kProcessing.match(line);
    if (processing.hasMatch()) {
        iDpkgRan = true;
        const Step step = DpkgStep(processing.captured(1));
        if (step != Step::None)
            Enter(processing.captured(2), step);
        return;
    }
    const QRegularExpressionMatch error = kDpkgError.match(line);
    if (error.hasMatch()) {
        iDpkgRan = true;
        AddError(error.captured(1), error.captured(2));
        return;
    }
    // A state names no step, but it proves that dpkg ran.
    if (kDpkgState.match(line).hasMatch())
        iDpkgRan = true;
}

void PackageManagerStatus::Enter(const QString& aPackage, Step aStep)
{
    // "Preparing foo" followed by "Unpacking foo" is one change, as both mean Unpacking. Names are
    // compared as they came, so "foo" and "foo:amd64" differ.
    if (aPackage == iPackage && aStep == iStep)
        return;
    iPackage = aPackage;
    iStep = aStep;
    ++iChanges;
}

void PackageManagerStatus::AddError(const QString& aPackage, const QString& aWords)
{
    // The first errors are the ones kept: the 101st only raises iMoreErrors to 1. Equal errors are
    // not merged.
    if (iErrors.size() >= kMaxErrors) {
        ++iMoreErrors;
        return;
    }
    iErrors << Error{aPackage, aWords.trimmed()};
}

#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

// What the package manager says on its status channel, the one channel of a
// job that no maintainer script writes to: apt's (its "APT::Status-Fd") and
// dpkg's (its "--status-fd"), each a descriptor that only apt or dpkg holds
// (apt closes its own before it runs dpkg, dpkg marks its own close-on-exec
// before it runs a maintainer script). The text streams of a job, which any
// maintainer script may write, say nothing here.
//
// apt's lines ("<kind>:<package>:<percent>:<text>"):
//   "pmstatus:dpkg-exec:<percent>:Running dpkg"   apt starts dpkg;
//   "pmstatus:<package>:<percent>:<step> <package> (<architecture>)"
//       the step apt's text names: "Preparing", "Unpacking", "Installing"
//       (unpacking), "Preparing to configure", "Configuring", "Installed"
//       (setting up), "Preparing for removal of", "Removing", "Removed",
//       "Preparing to completely remove", "Completely removing", "Completely
//       removed" (removing), "Running post-installation trigger" (triggers);
//   "pmerror:<package>:<percent>:<dpkg's words>"  dpkg failed for it;
//   "dlstatus:<item>:<percent>:<text>"             apt downloads;
//   "pmconffile:..." and anything else             nothing here.
// dpkg's lines:
//   "processing: <action>: <package>"   install, upgrade (unpacking),
//       configure (setting up), remove, purge, disappear (removing), trigproc
//       (triggers);
//   "status: <package>: <state>"         its state changed;
//   "status: <package> : error : <words>"  it failed.
// A package may come as "<name>:<architecture>"; Is() compares names without
// it. The channel is read as it comes (Add, in pieces of any size); what is
// kept is bounded: a line longer than kMaxLine is passed over, and at most
// kMaxErrors errors are kept (later ones are counted).
class PackageManagerStatus
{
public:
    // What the package manager does with a package.
    enum class Step
    {
        None,
        Downloading,
        Unpacking,
        SettingUp,
        Removing,
        Triggers
    };
    // dpkg failed for a package: its name and dpkg's words.
    struct Error
    {
        QString package;
        QString words;
    };

    static constexpr int kMaxLine = 4096;
    static constexpr int kMaxErrors = 100;

    void Add(const char* aData, qsizetype aSize);
    void Add(const QByteArray& aData) { Add(aData.constData(), aData.size()); }
    // The channel has ended: a last line without its end counts too.
    void Finish();

    // dpkg was started (apt said it runs it, or dpkg said anything).
    bool DpkgRan() const { return iDpkgRan; }
    // The package and the step the package manager is at now (the last one
    // it named); empty and None before it named one.
    const QString& Package() const { return iPackage; }
    Step CurrentStep() const { return iStep; }
    // How many times the package or the step changed: a caller that looks
    // from time to time tells a new step from the one it saw.
    int Changes() const { return iChanges; }
    // The errors dpkg reported, in their order, and how many more there were.
    const QList<Error>& Errors() const { return iErrors; }
    int MoreErrors() const { return iMoreErrors; }
    // The errors for the package aName (with or without an architecture).
    QList<Error> ErrorsFor(const QString& aName) const;
    // Whether aPackage, as the channel names it, is the package aName.
    static bool Is(const QString& aPackage, const QString& aName);

private:
    void Line(const QByteArray& aLine);
    void Enter(const QString& aPackage, Step aStep);
    void AddError(const QString& aPackage, const QString& aWords);

    QByteArray iPartial;
    bool iSkipping = false; // within a line longer than kMaxLine
    bool iDpkgRan = false;
    QString iPackage;
    Step iStep = Step::None;
    int iChanges = 0;
    QList<Error> iErrors;
    int iMoreErrors = 0;
};

#pragma once

#include <QString>
#include <QStringList>

#include <functional>

// The package installer's private folder for one run: a new folder of its
// own (mode 0700) in root's folder for the copies of updates (aParent,
// /var/lib/<the application's Debian package> in the program). That folder
// is root's own and lies outside /tmp and /var/tmp, so that every mount
// namespace sees it: a caller with a private /tmp (pam_namespace, PrivateTmp)
// hides nothing there from the package manager, which runs in the system's
// manager.
//
// Make() makes root's folder when it is missing (mode 0700) and refuses one
// that is not a folder of root's own of mode 0700 (a link, another owner, a
// mode that lets others in). Then, holding root's folder's lock (flock,
// exclusive; while another run holds it, Make() tries again every tenth of a
// second until a stop comes, which aStopCame tells, asked before every try and
// at once after a signal) while it does so, it removes what earlier runs left
// there that nobody holds any more (a run killed before it could remove its
// folder), and makes this run's folder, taking its lock (flock, shared) before
// it lets root's folder's lock go. A run holds its folder's lock for as long as
// it lives, and a job of the package manager for as long as its program runs
// (PackageManagerJob: util-linux's flock, which runs the program, in a unit of
// the system's manager or as a child in a session of its own): a folder one of
// them still holds is never removed, even when the run that made it was killed;
// nor is a folder a job used while any program holds the package database
// (PackageManagerJob::CurrentHolder): flock ended from outside or by a
// maintainer script lets the lock go while the apt or dpkg it started may
// still read the copy there. A later run removes it.
// Nothing the program starts holds it: what a maintainer script leaves running
// keeps no folder from going. What is removed is removed by descriptor (openat,
// unlinkat), never through a link, at any depth (the walk holds one folder open
// at a time and goes back up through "..", checked to lead to the folder it
// came from), and never across a mount point: a folder on another mount than
// the folder it lies in (another mount id where the kernel tells it, else
// another device, or a folder it lies in bound there) is left with all it
// holds, and so are the folders that hold it (LeftBehind() says so); so is a
// file the kernel keeps as a mount point. The jobs whose output files lay in
// what was removed (LeftJobs(): the ids of their units,
// PackageManagerJob::UnitName) were followed by no run to their end: their
// units, ended, are still loaded.
//
// The object removes its run's folder when it goes, unless Keep() was
// called (a job of the package manager whose end is not known may still
// read what lies there); it lets its lock go either way.
class PrivateFolder
{
public:
    explicit PrivateFolder(const QString& aParent);
    ~PrivateFolder();
    PrivateFolder(const PrivateFolder&) = delete;
    PrivateFolder& operator=(const PrivateFolder&) = delete;

    // False with the reason when root's folder is refused or no folder can
    // be made, or when a stop came (aStopCame) while another run held root's
    // folder.
    bool Make(QString& aError, const std::function<bool()>& aStopCame = std::function<bool()>());
    // This run's folder (empty before Make()), and a descriptor of it.
    const QString& Path() const { return iPath; }
    int Descriptor() const { return iFolder; }
    // Leaves the folder in place when the object goes.
    void Keep() { iKept = true; }
    // The ids of the jobs whose files lay in the folders Make() removed.
    const QStringList& LeftJobs() const { return iLeftJobs; }
    // What Make() left of what earlier runs left, one sentence for each
    // file or folder, naming it and saying why: it is a mount point, or it
    // moved while it was removed. Empty when nothing stays.
    const QStringList& LeftBehind() const { return iLeftBehind; }

private:
    QString iParent;
    QString iPath;
    QString iName;
    int iParentFolder = -1;
    int iFolder = -1;
    bool iKept = false;
    QStringList iLeftJobs;
    QStringList iLeftBehind;
};

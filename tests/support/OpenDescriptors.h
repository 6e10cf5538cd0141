#pragma once
// The process's open descriptors at one moment, for tests that show that
// what a piece of work opened is closed again:
//
//     const OpenDescriptors before;
//     ... the work ...
//     QTRY_VERIFY2(OpenDescriptors().OpenedSince(before).isEmpty(),
//                  qPrintable(OpenDescriptors().OpenedSince(before).join(", ")));
//
// Each descriptor is compared by its number and by what it names (a file's
// path, "socket:[inode]", "pipe:[inode]"), so a leaked descriptor that took a
// number closed meanwhile still shows. A descriptor that was open before and
// closed meanwhile (a framework's start-up pipe, a peer's last connection)
// counts as nothing: only what is open now and was not then is reported.
#include <QDir>
#include <QFile>
#include <QSet>
#include <QString>
#include <QStringList>

#include <climits>
#include <unistd.h>

class OpenDescriptors
{
public:
    OpenDescriptors()
    {
        // The listing's own descriptor names this folder; it is left out.
        const QByteArray listing = "/proc/" + QByteArray::number(qint64(::getpid())) + "/fd";
        const QString folder = QStringLiteral("/proc/self/fd");
        const QStringList numbers = QDir(folder).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::System);
        for (const QString& number : numbers) {
            char target[PATH_MAX];
            const ssize_t size = ::readlink(QFile::encodeName(folder + QLatin1Char('/') + number).constData(), target,
                                            sizeof(target));
            if (size < 0)
                continue; // closed since the listing
            const QByteArray name(target, int(size));
            if (name == listing)
                continue;
            iOpen.insert(number + QLatin1String(" -> ") + QString::fromLocal8Bit(name));
        }
    }

    int Count() const { return iOpen.size(); }

    // "number -> target" of every descriptor open now that was not open at
    // aBefore, sorted.
    QStringList OpenedSince(const OpenDescriptors& aBefore) const
    {
        QStringList opened = (iOpen - aBefore.iOpen).values();
        opened.sort();
        return opened;
    }

private:
    QSet<QString> iOpen;
};

#include "UnionLayer.h"

#include <QFile>
#include <QFileInfo>

namespace UnionLayer {

QString InVolume(const QString& relative)
{
    QString folded = QDir::cleanPath(QLatin1Char('/') + relative);
    // A root's ".." is the root itself.
    while (folded.startsWith(QLatin1String("/..")) && (folded.size() == 3 || folded.at(3) == QLatin1Char('/')))
        folded.remove(0, 3);
    return folded.startsWith(QLatin1Char('/')) ? folded.mid(1) : folded;
}

QString BackingPath(const QString& root, const QString& relative)
{
    return root + InVolume(relative);
}

// PRE-MERGE: card-image layers through the VLFS node classes.
bool IsExt3(const QString& root)
{
    return root.size() >= 6 && root.at(5) == QLatin1Char(':') && root.startsWith(QLatin1String("ext"));
}

bool IsReadOnly(const QString& root)
{
    return false;
}

bool Exists(const QString& root, const QString& relative)
{
    if (IsExt3(root))
        return false;
    return QFileInfo::exists(BackingPath(root, relative));
}

Kind KindOf(const QString& root, const QString& relative)
{
    if (IsExt3(root))
        return Kind::None;
    const QFileInfo info(BackingPath(root, relative));
    if (!info.exists())
        return Kind::None;
    return info.isDir() ? Kind::Dir : info.isFile() ? Kind::File : Kind::Other;
}

bool DirExists(const QString& root, const QString& relative)
{
    if (IsExt3(root))
        return false;
    return QDir(BackingPath(root, relative)).exists();
}

bool IsEmptyDir(const QString& root, const QString& relative)
{
    if (IsExt3(root))
        return false;
    return QDir(BackingPath(root, relative)).isEmpty(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot);
}

QList<Entry> Ext3Entries(const QString& root, const QString& relative)
{
    return {};
}

bool MakeDir(const QString& root, const QString& relative)
{
    if (IsExt3(root))
        return false;
    const QString path = BackingPath(root, relative);
    if (QFileInfo::exists(path))
        return false;
    return QDir().mkdir(path);
}

bool MakePath(const QString& root, const QString& relative)
{
    if (IsExt3(root))
        return MakeDir(root, relative);
    return QDir().mkpath(BackingPath(root, relative));
}

bool Remove(const QString& root, const QString& relative, Kind kind)
{
    if (IsExt3(root))
        return false;
    const QString path = BackingPath(root, relative);
    if (kind == Kind::Dir)
        return QDir().rmdir(path);
    return QFile::remove(path);
}

bool Rename(const QString& root, const QString& from, const QString& to, Kind kind)
{
    if (IsExt3(root))
        return false;
    const QString source = BackingPath(root, from);
    const QString target = BackingPath(root, to);
    if (kind == Kind::Dir)
        return QDir().rename(source, target);
    return QFile::rename(source, target);
}

} // namespace UnionLayer

/*
 * Answers questions about a union volume path by handing Search a pair of callables, one reading a
 * QFileInfo for a host layer, the other a VLFSFileInfo for a card-image layer. The constructor
 * splits the path into volume and relative part and fetches the layer list; the methods leave
 * these three members unchanged, so they can be called in any order. Search builds a new
 * information object for each layer it visits and remembers nothing, so two successive calls may
 * be answered by different layers. The parent-folder methods go through ParentOf, which calls
 * fileName and so runs a search as well.
 */
#include "UnionFSFileInfo.h"

#include "FacadeTrace.h"
#include "UnionFileSystemManager.h"
#include "UnionLayer.h"
#include "VLFSFileInfo.h"

#include <QFileInfo>

namespace {

QString Bit(bool value)
{
    return QString::number(value ? 1 : 0);
}

// The seconds count from 1970 UTC and the QDateTime comes back in local time. Zero gives the epoch
// itself, a valid date, not a null QDateTime.
QDateTime FromSeconds(qint64 seconds)
{
    return QDateTime::fromSecsSinceEpoch(seconds);
}

void TraceRetval(const char* function, const QString& value)
{
    FACADE_TRACE(function, QStringLiteral("The retval is %1").arg(value));
}

} // namespace

UnionFSFileInfo::UnionFSFileInfo(const QString& path)
    : iVolume(UnionFileSystemManager::GetVolume(path))
    , iLayers(UnionFileSystemManager::GetInstance()->GetVolumes(path))
{
    FACADE_TRACE("UnionFSFileInfo::UnionFSFileInfo()", QStringLiteral("The path is %1").arg(path));
    // The volume keeps its slash, so union00:/dir/ leaves dir/ here, and dropping one trailing
    // slash makes it dir. The volume root union00:/ leaves an empty relative path.
    iRelativePath = path.mid(iVolume.size());
    if (iRelativePath.endsWith(QLatin1Char('/')))
        iRelativePath.chop(1);
    FACADE_TRACE("UnionFSFileInfo::UnionFSFileInfo()", QStringLiteral("The new path is %1").arg(iRelativePath));
}

// Walks the layers in list order and returns at the first one where the path exists. The callables
// also run on layers that lack the path, so they must cope with a missing entry, and their results
// must convert to T. With layers A, B and C and the file in B, A's answer is computed and then
// overwritten, B's is returned, and C is not touched.
template <class T, class Native, class Ext3>
T UnionFSFileInfo::Search(T none, Native native, Ext3 ext3, const char* trace) const
{
    T answer = none;
    for (const QString& root : iLayers) {
        if (trace)
            FACADE_TRACE(trace, QStringLiteral("The mount is %1 path is %2").arg(root, iRelativePath));
        const QString backing = UnionLayer::BackingPath(root, iRelativePath);
        if (UnionLayer::IsExt3(root)) {
            const VLFSFileInfo info(backing);
            // Stored before the existence test, so that the last layer's answer is still there
            // when the walk ends without a hit.
            answer = ext3(info, backing);
            if (info.Exists())
                return answer;
            continue;
        }
        const QFileInfo info(backing);
        answer = native(info);
        // QFileInfo::exists follows symbolic links, so a host link whose target is missing does
        // not stop the walk.
        if (info.exists())
            return answer;
    }
    return answer;
}

// Cuts the last occurrence of the entry's name, and the slash before it, off the full union path.
// The name comes from the layer search; the function argument only labels the trace lines. When no
// name can be found, as for a bare volume root with an empty name, the result stays empty.
QString UnionFSFileInfo::ParentOf(const QString& full, const char* function) const
{
    FACADE_TRACE(function, QStringLiteral("The union fs path is %1").arg(full));
    QString name = fileName();
    // Without layers the search yields an empty name, so the text after the last slash is used: an
    // unmounted union05:/a/b still gives b.
    if (name.isEmpty())
        name = full.mid(full.lastIndexOf(QLatin1Char('/')) + 1);
    const int at = full.lastIndexOf(name);
    QString result;
    if (at >= 0 && !name.isEmpty()) {
        // For union00:/a/b.txt the name starts at index 11, and the first 10 characters are
        // union00:/a. For union00:/a it starts at 9, which leaves union00: without a slash, so the
        // slash is put back to give the volume root union00:/.
        result = full.left(at - 1);
        if (!result.contains(QLatin1Char('/')))
            result += QLatin1Char('/');
    }
    FACADE_TRACE(function, QStringLiteral("The retval is %1 file name is %2").arg(result, name));
    return result;
}

QString UnionFSFileInfo::absoluteFilePath() const
{
    const QString result = iVolume + iRelativePath;
    TraceRetval("UnionFSFileInfo::absoluteFilePath()", result);
    return result;
}

QString UnionFSFileInfo::filePath() const
{
    const QString result = iVolume + iRelativePath;
    TraceRetval("UnionFSFileInfo::filePath()", result);
    return result;
}

QString UnionFSFileInfo::path() const
{
    return ParentOf(iVolume + iRelativePath, "UnionFSFileInfo::path()");
}

QString UnionFSFileInfo::absolutePath() const
{
    return ParentOf(iVolume + iRelativePath, "UnionFSFileInfo::absolutePath()");
}

// Works on the text without visiting a layer: for a/pack.tar.gz this gives pack, completeBaseName
// pack.tar, suffix gz and completeSuffix tar.gz.
QString UnionFSFileInfo::baseName() const { return QFileInfo(iRelativePath).baseName(); }
QString UnionFSFileInfo::bundleName() const { return QFileInfo(iRelativePath).bundleName(); }
QString UnionFSFileInfo::completeBaseName() const { return QFileInfo(iRelativePath).completeBaseName(); }
QString UnionFSFileInfo::completeSuffix() const { return QFileInfo(iRelativePath).completeSuffix(); }
QString UnionFSFileInfo::group() const { return QFileInfo(iRelativePath).group(); }
QString UnionFSFileInfo::owner() const { return QFileInfo(iRelativePath).owner(); }
QString UnionFSFileInfo::suffix() const { return QFileInfo(iRelativePath).suffix(); }
bool UnionFSFileInfo::isAbsolute() const { return true; }

bool UnionFSFileInfo::caching() const
{
    return Search(false, [](const QFileInfo& i) { return i.caching(); }, [](const auto&, auto&&...) { return false; });
}

// The result is a path inside the layer, not a union path. A card-image entry that is not a link
// answers with its backing path: root ext00:/top/ and a.txt give ext00:/top/a.txt. A host layer
// answers empty for a missing file, as QFileInfo does.
QString UnionFSFileInfo::canonicalFilePath() const
{
    const char* function = "UnionFSFileInfo::canonicalFilePath()";
    const QString result = Search(
        QString(), [](const QFileInfo& i) { return i.canonicalFilePath(); },
        [](const auto& i, const QString& backing) { return i.isSymLink() ? i.GetSymbolLinkFilePath() : backing; }, function);
    TraceRetval(function, result);
    return result;
}

QString UnionFSFileInfo::canonicalPath() const
{
    const char* function = "UnionFSFileInfo::canonicalPath()";
    const QString result = Search(
        QString(), [](const QFileInfo& i) { return i.canonicalPath(); },
        [](const auto& i, auto&&...) { return i.isSymLink() ? i.GetSymbolLinkPath() : i.GetAbsolutePath(); }, function);
    TraceRetval(function, result);
    return result;
}

// Not each host file system records a birth time; where it is invalid, the time of the last
// metadata change stands in. Card-image entries use their change time directly.
QDateTime UnionFSFileInfo::created() const
{
    return Search(
        QDateTime(),
        [](const QFileInfo& i) { return i.birthTime().isValid() ? i.birthTime() : i.metadataChangeTime(); },
        [](const auto& i, auto&&...) { return FromSeconds(i.GetChangeTime()); }, "UnionFSFileInfo::created()");
}

bool UnionFSFileInfo::exists() const
{
    return Search(false, [](const QFileInfo& i) { return i.exists(); }, [](const auto& i, auto&&...) { return i.Exists(); });
}

// ParentOf depends on this name being the last part of the backing path. The volume root in a host
// layer gives an empty name, because the backing path then ends with the root's slash.
QString UnionFSFileInfo::fileName() const
{
    return Search(QString(), [](const QFileInfo& i) { return i.fileName(); },
                  [](const auto& i, auto&&...) { return i.GetFilename(); });
}

uint UnionFSFileInfo::groupId() const
{
    return Search(uint(0), [](const QFileInfo& i) { return i.groupId(); },
                  [](const auto& i, auto&&...) { return uint(i.groupId()); });
}

bool UnionFSFileInfo::isBundle() const
{
    const char* function = "UnionFSFileInfo::isBundle()";
    const bool result =
        Search(false, [](const QFileInfo& i) { return i.isBundle(); }, [](const auto&, auto&&...) { return false; }, function);
    TraceRetval(function, Bit(result));
    return result;
}

bool UnionFSFileInfo::isDir() const
{
    return Search(false, [](const QFileInfo& i) { return i.isDir(); }, [](const auto& i, auto&&...) { return i.isDir(); });
}

bool UnionFSFileInfo::isExecutable() const
{
    const char* function = "UnionFSFileInfo::isExecutable()";
    const bool result = Search(
        false, [](const QFileInfo& i) { return i.isExecutable(); }, [](const auto&, auto&&...) { return false; }, function);
    TraceRetval(function, Bit(result));
    return result;
}

bool UnionFSFileInfo::isFile() const
{
    return Search(false, [](const QFileInfo& i) { return i.isFile(); }, [](const auto& i, auto&&...) { return i.isFile(); });
}

bool UnionFSFileInfo::isHidden() const
{
    return Search(false, [](const QFileInfo& i) { return i.isHidden(); }, [](const auto&, auto&&...) { return false; });
}

bool UnionFSFileInfo::isReadable() const
{
    return Search(false, [](const QFileInfo& i) { return i.isReadable(); },
                  [](const auto& i, auto&&...) { return i.isReadable(); });
}

bool UnionFSFileInfo::isRelative() const
{
    const char* function = "UnionFSFileInfo::isRelative()";
    const bool result = Search(
        false, [](const QFileInfo& i) { return i.isRelative(); }, [](const auto&, auto&&...) { return false; }, function);
    TraceRetval(function, Bit(result));
    return result;
}

bool UnionFSFileInfo::isRoot() const
{
    const bool slashOnly = iRelativePath == QLatin1String("/");
    return Search(false, [](const QFileInfo& i) { return i.isRoot(); }, [slashOnly](const auto&, auto&&...) { return slashOnly; });
}

bool UnionFSFileInfo::isSymLink() const
{
    return Search(false, [](const QFileInfo& i) { return i.isSymLink(); },
                  [](const auto& i, auto&&...) { return i.isSymLink(); });
}

// Speaks for the topmost copy alone: if that one is read-only, a writable copy further down does
// not change the answer.
bool UnionFSFileInfo::isWritable() const
{
    return Search(false, [](const QFileInfo& i) { return i.isWritable(); },
                  [](const auto& i, auto&&...) { return i.isWritable(); });
}

QDateTime UnionFSFileInfo::lastModified() const
{
    const char* function = "UnionFSFileInfo::lastModified()";
    return Search(
        QDateTime(),
        [function](const QFileInfo& i) {
            FACADE_TRACE(function, QStringLiteral("The path is %1").arg(i.filePath()));
            return i.lastModified();
        },
        [](const auto& i, auto&&...) { return FromSeconds(i.GetModifiedTime()); }, function);
}

QDateTime UnionFSFileInfo::lastRead() const
{
    return Search(
        QDateTime(), [](const QFileInfo& i) { return i.lastRead(); },
        [](const auto& i, auto&&...) { return FromSeconds(i.GetAccessTime()); }, "UnionFSFileInfo::lastRead()");
}

// The callable receives a const QFileInfo, so the call is made on a copy. QFileInfo::makeAbsolute
// returns false when the path is absolute already, so a host layer with an absolute root answers
// false.
bool UnionFSFileInfo::makeAbsolute()
{
    return Search(
        false, [](const QFileInfo& i) { return QFileInfo(i).makeAbsolute(); }, [](const auto&, auto&&...) { return false; });
}

uint UnionFSFileInfo::ownerId() const
{
    return Search(uint(0), [](const QFileInfo& i) { return i.ownerId(); },
                  [](const auto& i, auto&&...) { return uint(i.ownerId()); });
}

// The search result is dropped; the callables return existence only because Search needs a value.
// Later questions build their own QFileInfo, so there is no held state to renew.
void UnionFSFileInfo::refresh()
{
    Search(false, [](const QFileInfo& i) { QFileInfo(i).refresh(); return i.exists(); },
           [](const auto& i, auto&&...) { return i.Exists(); });
}

void UnionFSFileInfo::setCaching(bool enable)
{
    Search(false, [enable](const QFileInfo& i) { QFileInfo(i).setCaching(enable); return i.exists(); },
           [](const auto& i, auto&&...) { return i.Exists(); });
}

qint64 UnionFSFileInfo::size() const
{
    return Search(qint64(0), [](const QFileInfo& i) { return i.size(); },
                  [](const auto& i, auto&&...) { return qint64(i.size()); });
}

QString UnionFSFileInfo::symLinkTarget() const
{
    const char* function = "UnionFSFileInfo::symLinkTarget()";
    const QString result = Search(
        QString(), [](const QFileInfo& i) { return i.symLinkTarget(); },
        [](const auto& i, auto&&...) { return i.isSymLink() ? i.GetSymbolLinkFilePath() : QString(); }, function);
    TraceRetval(function, result);
    return result;
}

// QFileInfo offers no block size, so a file found in a host layer answers 0; callers must not
// divide by the result unchecked.
qint64 UnionFSFileInfo::blockSize() const
{
    return Search(qint64(0), [](const QFileInfo&) { return qint64(0); },
                  [](const auto& i, auto&&...) { return qint64(i.blockSize()); });
}

// The copy takes over the layer list without asking the mount table again, so it still searches
// the same layers after the volume is unmounted. Nothing here keeps the pointer; the caller owns
// the new object.
IFileInfoInstance* UnionFSFileInfo::Clone()
{
    return new UnionFSFileInfo(*this);
}

QFileDevice::Permissions UnionFSFileInfo::permissions() const
{
    return Search(QFileDevice::Permissions(), [](const QFileInfo& i) { return i.permissions(); },
                  [](const auto& i, auto&&...) { return QFileDevice::Permissions(i.GetPermissions()); });
}

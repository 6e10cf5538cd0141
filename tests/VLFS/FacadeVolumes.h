#pragma once
// FacadeVolumes: the three kinds of path the facades serve, made fresh for a
// test: a host folder, a union volume over a host folder and (with a card
// image) a folder on a mounted card-image volume. Each case gets its own
// empty folder on the kind it asks for (NewFolder), and the bytes of a file
// can be read back beside the facade (HostBytes: straight from the host for
// the native and union kinds).
#include "UnionFileSystemManager.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>
#include <QtTest>

class FacadeVolumes
{
public:
    enum Kind
    {
        Native,
        Union,
        Ext
    };

    FacadeVolumes()
    {
        QDir().mkpath(iDir.filePath(QStringLiteral("native")));
        QDir().mkpath(iDir.filePath(QStringLiteral("unionlayer")));
        iUnionVolume = UnionFileSystemManager::GetInstance()->Mount({iDir.filePath(QStringLiteral("unionlayer/"))});
    }
    ~FacadeVolumes()
    {
        if (!iUnionVolume.isEmpty())
            UnionFileSystemManager::GetInstance()->UnMount(iUnionVolume);
    }

    bool IsValid() const { return iDir.isValid() && !iUnionVolume.isEmpty(); }
    QString TempPath() const { return iDir.path(); }
    QString UnionVolume() const { return iUnionVolume; }

    static const char* Name(Kind kind)
    {
        return kind == Native ? "native" : kind == Union ? "union" : "ext";
    }

    // A new empty folder on the kind: its facade path.
    QString NewFolder(Kind kind)
    {
        const QString name = QStringLiteral("case%1").arg(++iCases);
        switch (kind) {
        case Native:
            QDir().mkdir(iDir.filePath(QStringLiteral("native/") + name));
            return iDir.filePath(QStringLiteral("native/") + name);
        case Union:
            QDir().mkdir(iDir.filePath(QStringLiteral("unionlayer/") + name));
            return iUnionVolume + name;
        case Ext:
            break;
        }
        return QString();
    }

    // The host path behind a facade path of the native or union kind.
    QString HostPath(const QString& facadePath) const
    {
        if (facadePath.startsWith(iUnionVolume))
            return iDir.filePath(QStringLiteral("unionlayer/") + facadePath.mid(iUnionVolume.size()));
        return facadePath;
    }

    QByteArray HostBytes(const QString& facadePath) const
    {
        QFile file(HostPath(facadePath));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
    }

    bool HostExists(const QString& facadePath) const { return QFileInfo::exists(HostPath(facadePath)); }

    // Writes a file with the bytes next to the facade (on the host).
    bool Put(const QString& facadePath, const QByteArray& bytes) const
    {
        QFile file(HostPath(facadePath));
        return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
    }

private:
    QTemporaryDir iDir;
    QString iUnionVolume;
    int iCases = 0;
};

Q_DECLARE_METATYPE(FacadeVolumes::Kind)

#pragma once
// Card images for the tests, made at run time with e2fsprogs: a folder of
// content becomes an ext3 image (mke2fs -t ext3 -d), which is split into
// numbered parts (split -b <stride> -a 3, the suffixes renamed to upper-case
// hexadecimal: VORLIX.000 ... VORLIX.009, VORLIX.00A ...). The parts are joined
// again to read the image back with debugfs and to check it with e2fsck -fn.
// Everything lives in a per-test temporary folder (mode 0700) that is removed
// with the fixture.
#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

class CardImageFixture
{
public:
    CardImageFixture();

    bool IsValid() const { return iDir.isValid(); }
    QString Path() const { return iDir.path(); }
    QString FilePath(const QString& aName) const { return iDir.filePath(aName); }

    // The path of an e2fsprogs program (mke2fs, debugfs, e2fsck, dumpe2fs),
    // looked up on PATH and in /usr/sbin and /sbin; empty when missing.
    static QString Tool(const QString& aName);
    // Runs a program to its end (at most two minutes); its exit code, or -1
    // when it could not run. aOutput receives standard output.
    static int Run(const QString& aProgram, const QStringList& aArguments, QByteArray* aOutput = nullptr,
                   QByteArray* aErrors = nullptr);

    // Writes files below aFolder: name (with '/' for sub-folders) -> bytes.
    static bool Populate(const QString& aFolder, const QMap<QString, QByteArray>& aFiles);
    // An ext3 image file of aBytes with the given block size, holding the
    // content of aSource (may be empty: an empty file system).
    static bool MakeImage(const QString& aImage, qint64 aBytes, int aBlockSize, const QString& aSource);
    // Splits aImage into parts of aStride bytes named aPrefix + "000", ...
    // in aFolder (created when missing); the part paths in number order.
    static QStringList Split(const QString& aImage, const QString& aFolder, qint64 aStride,
                             const QString& aPrefix = QStringLiteral("VORLIX."));
    // The parts aPrefix + "000", "001", ... "00A" ... present in aFolder, in
    // number order up to the first gap.
    static QStringList Parts(const QString& aFolder, const QString& aPrefix = QStringLiteral("VORLIX."));
    // Concatenates the parts into aJoined.
    static bool Join(const QStringList& aParts, const QString& aJoined);
    // A digest of all parts (their content, or for parts above 64 MiB their
    // size and time of change), for "nothing was written" checks.
    static QByteArray Content(const QStringList& aParts);

    // One debugfs request on an image (read-only); its standard output.
    static QByteArray Debugfs(const QString& aImage, const QString& aRequest);
    // e2fsck -fn of an image; its exit code (0: clean). aReport receives
    // what it printed.
    static int Fsck(const QString& aImage, QByteArray* aReport = nullptr);
    // A field of "dumpe2fs -h" ("Free blocks", "Block size", ...); -1 when
    // missing.
    static qint64 SuperblockField(const QString& aImage, const QString& aField);

    // Builds a folder of content, an image of aBytes from it and its parts of
    // aStride in folder "card" of the fixture; the path of the first part.
    QString MakeCard(const QMap<QString, QByteArray>& aFiles, qint64 aBytes, qint64 aStride, int aBlockSize = 1024,
                     const QString& aName = QStringLiteral("card"));
    // Joins the parts of folder aName into "<aName>.joined" and answers that
    // path (empty on failure).
    QString Joined(const QString& aName = QStringLiteral("card"));

private:
    QTemporaryDir iDir;
};

// Bytes whose value changes with their position (no two blocks alike).
QByteArray PatternBytes(int aSize, int aSeed);

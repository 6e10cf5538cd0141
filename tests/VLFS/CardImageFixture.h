#pragma once
// Card images for the tests, made at run time with e2fsprogs: a folder of
// content becomes an ext3 image (mke2fs -t ext3 -d), which is split into
// numbered parts with upper-case hexadecimal numbers (VORLIX.000 ...
// VORLIX.009, VORLIX.00A ...). The parts are joined again to read the image
// back with debugfs and to check it with e2fsck -fn. Images, parts and joined
// images are sparse files: splitting and joining copy only the data
// (SEEK_DATA), so cards of many GiB cost only their content. Everything lives
// in a per-test temporary folder (mode 0700) that is removed with the
// fixture.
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
    // An ext3 image file of aBytes (sparse) with the given block size,
    // holding the content of aSource (may be empty: an empty file system);
    // aOptions go to mke2fs as well.
    static bool MakeImage(const QString& aImage, qint64 aBytes, int aBlockSize, const QString& aSource,
                          const QStringList& aOptions = {});
    // Splits aImage into parts of aStride bytes named aPrefix + "000", ...
    // in aFolder (created when missing), holes kept; the part paths in number
    // order.
    static QStringList Split(const QString& aImage, const QString& aFolder, qint64 aStride,
                             const QString& aPrefix = QStringLiteral("VORLIX."));
    // The parts aPrefix + "000", "001", ... "00A" ... present in aFolder, in
    // number order up to the first gap.
    static QStringList Parts(const QString& aFolder, const QString& aPrefix = QStringLiteral("VORLIX."));
    // Concatenates the parts into aJoined, holes kept.
    static bool Join(const QStringList& aParts, const QString& aJoined);
    // A digest of all parts (their content, or for parts above 64 MiB their
    // size and time of change), for "nothing was written" checks.
    static QByteArray Content(const QStringList& aParts);
    // A digest of the bytes of the image the parts make (holes read as the
    // zeros they are, so it does not matter how sparse a part is), with the
    // bytes of the ranges in aIgnored (offset in the image, length) taken as
    // zeros. Reads only the data of sparse parts.
    static QByteArray Bytes(const QStringList& aParts, const QList<QPair<qint64, int>>& aIgnored = {});
    // The ranges of the primary superblock that a check writes on a clean
    // file system: its times of last write and last check.
    static QList<QPair<qint64, int>> CheckTimes();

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

    // A card over 4 GiB as users have them: an image of aBytes (sparse) with
    // 4096-byte blocks and 768 inodes (16 in each 128 MiB block group) in
    // parts of aStride in folder aName. LargeCardFiles() come first (700
    // small files in seven folders "000" ... "006", which sort before any
    // name of a letter), so the inodes and data of the files after them, the
    // last of these and all of aFiles, lie in block groups past 4 GiB. The
    // path of the first part, or empty.
    QString MakeLargeCard(const QMap<QString, QByteArray>& aFiles, qint64 aBytes, qint64 aStride,
                          const QString& aName = QStringLiteral("large"));
    static QMap<QString, QByteArray> LargeCardFiles();

private:
    QTemporaryDir iDir;
};

// Bytes whose value changes with their position (no two blocks alike).
QByteArray PatternBytes(int aSize, int aSeed);

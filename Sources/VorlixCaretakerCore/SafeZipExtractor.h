#pragma once

#include "VorlixCaretakerCoreExport.h"

#include <QByteArray>
#include <QHash>
#include <QString>

class QIODevice;

// Checks and unpacks a zip archive that came from outside (an installer, a
// disk image, a package) without trusting any of its entries.
//
// An archive is refused whole, before anything is written, when it cannot be
// read, holds no entry, or holds an entry that is:
//   - named with an absolute path, a drive letter, a backslash, a NUL or a
//     ".." segment (it would land outside the target folder);
//   - a symbolic link or any other non-regular, non-folder entry;
//   - encrypted;
// or when the sizes its entries declare add up to more than may be unpacked
// (UnpackLimit), than the free space of the target, or than the given
// limit. While unpacking, an entry that yields more bytes than it declared,
// or whose checksum fails, ends the run with Corrupt, as does an archive
// whose entries together yield more than they declared. Files are written with mode 0644 (0755 when the archive marks
// them executable), folders with 0755; nothing is overwritten: the target
// folder must be empty or missing (it is then created with mode 0700).
// The SHA-256 of each file is taken from the bytes as they are written.
//
// An archive is read by its path, or from a device opened already (an open
// file): then nothing is looked up by name, so the file checked is the file
// unpacked. The device stays open.
//
// Blocking; call it from any one thread per archive.
class VORLIXCARETAKERCORE_EXPORT SafeZipExtractor
{
public:
    enum Error
    {
        NoError = 0,
        CannotOpen,   // missing, unreadable or not a zip archive
        Empty,        // no entry at all
        BadEntryName, // absolute, "..", backslash, NUL or empty name
        LinkEntry,    // a symbolic link
        SpecialEntry, // a device, pipe, socket or other special entry
        Encrypted,    // an encrypted entry
        TooLarge,     // more bytes than may be unpacked, than are free, or than the limit
        Corrupt,      // an entry's data does not match what it declared
        TargetNotUsable, // the target folder exists and is not empty, or is a link
        WriteFailed   // a file or folder could not be written
    };

    struct Result
    {
        Error error = NoError;
        QString entry;   // the offending entry's name, when there is one
        qint64 bytes = 0; // the declared bytes of all entries
        int files = 0;    // regular files in the archive
        // After Extract: each file written, by its path relative to the
        // target folder ("a/b.pkg"), and the SHA-256 of its bytes in 64
        // lowercase hex digits.
        QHash<QString, QByteArray> sha256;
        bool ok() const { return error == NoError; }
    };

    // What the archives we unpack are: installer packages of desktop
    // applications (the application's own update, the older products'
    // disk images, the packages of the package installer). Their payloads
    // are compressed already, so a zip of them unpacks to little more than
    // its own size, and the largest of them is some hundreds of megabytes.
    // An archive may unpack to kMaxExpansion times its own size (at least
    // kMinimumAllowance), never more than kCeilingBytes: a small archive
    // that declares gigabytes (a "zip bomb") is refused before anything is
    // written, whatever the free space.
    static constexpr qint64 kCeilingBytes = qint64(2) * 1024 * 1024 * 1024;
    static constexpr qint64 kMaxExpansion = 100;
    static constexpr qint64 kMinimumAllowance = 16 * 1024 * 1024;
    static qint64 UnpackLimit(qint64 aArchiveBytes);

    // aMaximumBytes < 0: no limit beyond UnpackLimit and the target's free
    // space.
    static Result Check(const QString& aArchive, const QString& aTargetFolder, qint64 aMaximumBytes = -1);
    // Check, then unpack into aTargetFolder. On failure the files written so
    // far are removed again (the target folder itself stays when it existed).
    static Result Extract(const QString& aArchive, const QString& aTargetFolder, qint64 aMaximumBytes = -1);
    // The same for an archive open for reading (a random-access device, left
    // open; read from its start).
    static Result Check(QIODevice* aArchive, const QString& aTargetFolder, qint64 aMaximumBytes = -1);
    static Result Extract(QIODevice* aArchive, const QString& aTargetFolder, qint64 aMaximumBytes = -1);

    static QString ErrorText(Error aError);
    // True for a name that stays inside the folder it is unpacked into.
    static bool IsSafeEntryName(const QString& aName);
};

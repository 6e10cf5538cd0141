#pragma once

#include <QString>
#include <QStringList>

// The part files of one card image ("VORLIX.000", "VORLIX.001", ... side by
// side in the card's root folder) and their locked flag.
//
// The parts are the entries of the image's folder whose names begin with
// "VORLIX." (letter case exact), whatever follows the dot and whatever their
// kind, in the order the file system lists them. The image file itself need
// not exist: only its folder is listed.
//
// The locked flag is the platform's (Platform::IFileAttributes::SetLocked: a
// locked file has no write permission bits). A part counts as locked when the
// process cannot write it (a read-only volume, an immutable file) or it
// carries no write permission bit, so that the superuser sees a locked part
// as locked too; unlocking a part that stays unwritable fails. Only regular
// files are locked or unlocked, each through a descriptor of the entry itself:
// a part that is a link, folder, pipe or device counts as a part but is left
// alone, so that nothing outside the card ever changes through a lock.
//
// Objects are short-lived, made on the thread of their user (the check thread
// or the main thread); they hold no shared state.
class ImageFileProperties
{
public:
    explicit ImageFileProperties(const QString& aImagePath);
    virtual ~ImageFileProperties();

    // Sets (true) or clears (false) the locked flag of every part. True when
    // at least one part was found and none failed; the first failure stops
    // the walk and keeps what was changed before it.
    bool SetReadOnlyFlag(bool aReadOnly);
    // Sets or clears the locked flag of one file; true when it was written.
    static bool SetReadOnlyFlag(const QString& aPath, bool aReadOnly);

    // The full paths of the parts in listing order; empty when the image file
    // does not exist.
    QStringList GetImageFiles() const;
    // The parts' sizes added up (0 for a part whose size cannot be read).
    qint64 GetTotalFilesSize() const;

    // Whether a regular file counts as locked (see above).
    static bool IsLocked(const QString& aPath);

private:
    QString Folder() const;
    QStringList Entries() const;

    const QString iImagePath;
};

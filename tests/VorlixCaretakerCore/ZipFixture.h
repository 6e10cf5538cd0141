#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

// Zip archives made when the test runs: ordinary ones with the zip(1) tool,
// hostile ones (names that climb out, links, special entries) written entry
// by entry with whatever name and Unix mode they are given.
class ZipFixture
{
public:
    struct Entry
    {
        QString name;
        QByteArray data;
        quint32 mode = 0100644; // Unix mode: type and permissions
        qint64 zeros = 0;       // when set, the data is this many zero bytes
        qint64 declared = -1;   // when set, the entry declares this many bytes, whatever its data
    };

    // zip -r -X of the folder's contents (names relative to the folder);
    // links stored as links (-y). False when zip failed.
    static bool ZipFolder(const QString& aFolder, const QString& aArchive);
    // An archive with exactly these entries, deflated.
    static bool Write(const QString& aArchive, const QList<Entry>& aEntries);
    // Flips one byte in the middle of the first entry's stored data.
    static bool Tamper(const QString& aArchive);
    // Writes a file (and its folders).
    static bool WriteFile(const QString& aPath, const QByteArray& aData, bool aExecutable = false);
};

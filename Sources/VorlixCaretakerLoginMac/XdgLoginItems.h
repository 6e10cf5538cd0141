#pragma once

#include "LoginItems.h"

#include <QHash>
#include <QStringList>

// Login items as XDG autostart entries: the ".desktop" files of one folder
// (normally $XDG_CONFIG_HOME/autostart), in the order of their file names.
//
// An entry resolves to the URL of the application folder its Exec program
// lies in ("Name.app/Contents/MacOS/<program>"), or to the file URL of the
// program itself; an entry without an absolute program, a hidden one
// (Hidden=true) or one that cannot be read does not resolve.
//
// InsertBeforeFirst() writes "<Name>.desktop" (another free name when that
// one is taken) whose Exec runs the application folder's program and whose
// TryExec names that program, so that the session skips the entry once the
// program is gone; it never replaces an entry. Its Name, Icon and Comment
// (what the session's settings list) are the folder's label when one is
// given for the folder's name, else the Name is the folder's name without
// ".app" and there is no Icon or Comment. The session runs what the
// entry's Exec says, so every value written keeps to the entry's format: the
// program quoted by the Exec rules in Exec, and the string escapes ("\\",
// "\n", "\r", "\t", a leading "\s") applied to Exec, TryExec, Name, Icon
// and Comment, so that a path holding a line break stays one value on one
// line; a path or label with any other control character is refused (false,
// nothing written). The order
// of autostart entries means nothing to the session, so "before the first" is
// not kept. Remove() deletes the entry's file. Files are written whole
// (temporary file, then renamed).
class XdgLoginItems : public LoginItems
{
public:
    // What an entry tells people of its application.
    struct Label
    {
        QString name; // Name; required
        QString icon; // Icon: an icon theme's name, or empty for none
        QString comment; // Comment, or empty for none
    };

    // aLabels: labels by application folder name ("Name.app").
    explicit XdgLoginItems(const QString& aFolder, const QHash<QString, Label>& aLabels = {});
    ~XdgLoginItems() override;

    bool Snapshot(QVector<Item>& aItems, quint32& aSeed) override;
    bool InsertBeforeFirst(const QUrl& aUrl) override;
    bool Remove(const Item& aItem) override;
    bool Synchronize() override;

    const QString& Folder() const { return iFolder; }

    // The program an entry's Exec value runs (its first argument, with the
    // entry's escapes and quotes undone); empty when there is none.
    static QString ExecProgram(const QString& aExecValue);
    // The Exec value that runs the program without arguments.
    static QString ExecValue(const QString& aProgram);
    // A value with the string escapes of a desktop entry.
    static QString EscapeString(const QString& aValue);
    // Whether the text can be written into an entry: no control character
    // other than line feed, carriage return and tab.
    static bool IsWritable(const QString& aText);
    // The URL an entry's contents resolve to (see above).
    static QUrl Resolve(const QByteArray& aEntry);

private:
    QString iFolder;
    QHash<QString, Label> iLabels;
};

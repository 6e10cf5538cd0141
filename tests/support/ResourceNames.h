#pragma once

#include <QList>
#include <QString>
#include <QStringList>

// The Qt resource names that the sources name, and whether the running
// program has them. A name is a text that starts with ":/" (or ":" and a
// folder, ":images/x.png") standing right after a double quote, "url(" or a
// '>' (string literals, style sheets, designer forms). "%1"-style fields
// stand for any text; a name ending in '/' names a folder.
namespace ResourceNames {

struct Occurrence
{
    QString file; // relative to the scanned folder's parent
    int line = 0;
    QString name;
};

// The names in one text, in order, with their line numbers (file empty).
QList<Occurrence> InText(const QString& aText);

// The names in every .cpp, .h and .ui file under the folders, skipping
// those under aExcluded (absolute paths).
QList<Occurrence> UnderFolders(const QStringList& aFolders, const QStringList& aExcluded = {});

// Whether this process has the resource: a file or a folder (a folder only
// for a name ending in '/'); for a name with fields, whether any resource
// matches it.
bool IsRegistered(const QString& aName);

// The occurrences whose name this process does not have, as
// "<file>:<line> <name>".
QStringList Unregistered(const QList<Occurrence>& aOccurrences);

// Every PNG and SVG resource of this process under ":/images" that does not
// decode as an image.
QStringList BrokenImages();

} // namespace ResourceNames

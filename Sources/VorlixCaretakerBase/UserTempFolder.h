#pragma once

#include "VorlixCaretakerBaseExport.h"

#include <QString>

// A temporary folder that belongs to the current user alone.
//
// In place of a shared name under /tmp that any user could create first (or
// point elsewhere with a symbolic link), the folder is "<name>-<uid>" in the
// temporary folder (QDir::tempPath(), which follows TMPDIR), mode 0700.
// An existing entry is accepted only when it is a real folder (not a
// symbolic link) owned by the current user; its mode is then set to 0700.
class VORLIXCARETAKERBASE_EXPORT UserTempFolder
{
public:
    // The folder's path for the name, below aBase (the temporary folder when
    // empty). Empty for a name that is not one plain path component.
    static QString PathFor(const QString& aName, const QString& aBase = QString());

    // Creates the folder or checks the one that exists. Returns its path, or
    // an empty text (with the reason in aError when given) when it is refused
    // or cannot be created.
    static QString Create(const QString& aName, QString* aError = nullptr, const QString& aBase = QString());
};

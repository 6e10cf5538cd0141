#pragma once

#include "VorlixCaretakerBaseExport.h"

#include <QString>
#include <QVariant>

// The settings interface every reader and writer of settings takes. A group
// is an INI section; values go in as QVariant and come out as text
// (IniFile::SettingValue).
class VORLIXCARETAKERBASE_EXPORT IIniFileBase
{
public:
    virtual ~IIniFileBase();
    // True when the key exists; then aValue holds its text (possibly empty).
    // Otherwise aValue is left as it was.
    virtual bool GetKeyValue(const QString& aGroup, const QString& aKey, QString& aValue) const = 0;
    virtual void SetKeyValue(const QString& aGroup, const QString& aKey, const QVariant& aValue) = 0;
    virtual void RemoveKey(const QString& aGroup, const QString& aKey) = 0;
};

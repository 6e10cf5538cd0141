#pragma once
// Helpers of the settings-file tests.
#include "IIniFileBase.h"

#include <QByteArray>
#include <QFile>
#include <QString>

inline bool WriteFile(const QString& aPath, const QByteArray& aData)
{
    QFile file(aPath);
    return file.open(QIODevice::WriteOnly) && file.write(aData) == aData.size();
}

inline QByteArray ReadFile(const QString& aPath)
{
    QFile file(aPath);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The value of a key as the file gives it; "<absent>" when missing.
inline QString Value(const IIniFileBase& aFile, const QString& aGroup, const QString& aKey)
{
    QString value = QStringLiteral("<absent>");
    aFile.GetKeyValue(aGroup, aKey, value);
    return value;
}

#pragma once
// The signatures of the signals a class declares itself (not those of its
// base classes), in meta-object order: a signal's index among them is its
// place in the class's signal table.
#include <QMetaMethod>
#include <QMetaObject>
#include <QStringList>

inline QStringList DeclaredSignals(const QMetaObject& aMeta)
{
    QStringList found;
    for (int i = aMeta.methodOffset(); i < aMeta.methodCount(); ++i) {
        if (aMeta.method(i).methodType() == QMetaMethod::Signal)
            found << QString::fromLatin1(aMeta.method(i).methodSignature());
    }
    return found;
}

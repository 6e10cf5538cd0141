#include "EthernetGarbageCollector.h"

#include "Logger.h"

#include <QEvent>

EthernetGarbageCollector::EthernetGarbageCollector(QObject* aParent)
    : QObject(aParent)
{
}

EthernetGarbageCollector::~EthernetGarbageCollector()
{
    if (Logger::GetInstance()->GetLevel() & LoggerDefs::Trace)
        Logger::LogTrace(FunctionName("~EthernetGarbageCollector").constData(), QStringLiteral("Enter."));
}

QByteArray EthernetGarbageCollector::FunctionName(const char* aOperation) const
{
    return QByteArray(metaObject()->className()) + "::" + aOperation;
}

void EthernetGarbageCollector::AddObject(QObject* aObject)
{
    if (!aObject)
        return;
    if (Logger::GetInstance()->GetLevel() & LoggerDefs::Debug)
        Logger::LogDebug(FunctionName("AddObject").constData(),
                         QStringLiteral("Adding widget to garbage collector %1").arg(aObject->objectName()));
    ListChildren();
    aObject->setParent(this);
    aObject->deleteLater();
}

void EthernetGarbageCollector::ListChildren()
{
    if (!(Logger::GetInstance()->GetLevel() & LoggerDefs::Debug))
        return;
    const QByteArray function = FunctionName("ListChildren");
    for (const QObject* child : children())
        Logger::LogDebug(function.constData(), QStringLiteral("Collector has child %1").arg(child->objectName()));
}

bool EthernetGarbageCollector::event(QEvent* aEvent)
{
    if (aEvent->type() == QEvent::DeferredDelete) {
        if (Logger::GetInstance()->GetLevel() & LoggerDefs::Debug)
            Logger::LogDebug(FunctionName("event").constData(),
                             QStringLiteral("deferring deletion %1").arg(objectName()));
        ListChildren();
    }
    return QObject::event(aEvent);
}

#include "GarbageCollector.h"

#include "Log.h"

GarbageCollector::GarbageCollector(QWidget* aParent)
    : QWidget(aParent)
{
    hide();
}

void GarbageCollector::AddObject(QWidget* aWidget)
{
    if (!aWidget)
        return;
    RD_DEBUG_AS(RD_CLASS_FUNCTION(this, "AddObject"), QStringLiteral("adding %1").arg(aWidget->objectName()));
    aWidget->setParent(this);
    aWidget->deleteLater();
}

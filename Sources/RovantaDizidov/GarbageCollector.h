#pragma once

#include <QWidget>

// A hidden widget that adopts widgets and deletes them later; deleting the
// collector deletes the widgets it still holds. Interim least form until the
// settings and dialogs of the program are built.
class GarbageCollector : public QWidget
{
    Q_OBJECT

public:
    explicit GarbageCollector(QWidget* aParent = nullptr);

    void AddObject(QWidget* aWidget);
};

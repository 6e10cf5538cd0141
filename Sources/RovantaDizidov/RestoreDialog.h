#pragma once

#include "RoundDialog.h"

// The memory-card restore prompt naming the backup date. Interim least form
// (name, constructor, signals) until the settings and dialogs of the program
// are built.
class RestoreDialog : public RoundDialog
{
    Q_OBJECT

public:
    RestoreDialog(const QString& aDate, QWidget* aParent = nullptr);

    QString Date() const { return iDate; }

signals:
    void restore();
    void linkClicked(QString aLink);

private:
    QString iDate;
};

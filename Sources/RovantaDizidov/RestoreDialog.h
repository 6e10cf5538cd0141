#pragma once

#include "RoundDialog.h"

class QLabel;
class QPushButton;

// The memory-card restore prompt naming the backup date: "Restore" emits
// restore(), "Cancel" emits closeDialog(), the customer-care link emits
// linkClicked() with its target (the link is reported, not opened).
// The date is shown as plain text, as it came. The dialog fits its height
// to the wrapped texts once, in the constructor.
class RestoreDialog : public RoundDialog
{
    Q_OBJECT

public:
    RestoreDialog(const QString& aDate, QWidget* aParent = nullptr);

    QString Date() const { return iDate; }
    int CalculateHeaderFrameHeight();

signals:
    void restore();
    void linkClicked(QString aLink);

private:
    void FitGeometry();
    static void FitLabel(QLabel* aLabel, int aWidth, int aHeight);

    QString iDate;
};

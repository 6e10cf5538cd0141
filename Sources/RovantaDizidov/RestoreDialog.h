#pragma once

#include "RoundDialog.h"

class QLabel;
class QPushButton;

// The memory-card restore prompt naming the backup date: "Restore" emits
// restore(), "Cancel" emits closeDialog(), the customer-care link emits
// linkClicked() with its target (the link is reported, not opened).
// Interim form: the widgets, texts and signals, without the exact layout
// metrics of the finished dialog.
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

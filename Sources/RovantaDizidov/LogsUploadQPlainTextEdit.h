#pragma once

#include <QPlainTextEdit>

// The remarks field of the log upload's confirmation. A mouse press only
// makes the text cursor visible (width 1): it neither moves the cursor nor
// starts a selection.
class LogsUploadQPlainTextEdit : public QPlainTextEdit
{
    Q_OBJECT

public:
    using QPlainTextEdit::QPlainTextEdit;

protected:
    void mousePressEvent(QMouseEvent* aEvent) override;
};

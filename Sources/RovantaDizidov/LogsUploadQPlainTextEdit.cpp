/*
 * Takes mouse presses itself instead of passing them to QPlainTextEdit.
 */
#include "LogsUploadQPlainTextEdit.h"

void LogsUploadQPlainTextEdit::mousePressEvent(QMouseEvent*)
{
    setCursorWidth(1);
}

#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

// Routes Qt's own messages (qDebug, qInfo, qWarning, qCritical, qFatal, from
// Qt and from our code) into the Logger while the object lives; the program
// keeps one from the start of main to its end.
//
// Levels: debug -> Debug, info -> Information, warning -> Warning; critical
// and fatal have no error code of the system, so they are Warning lines with
// "critical: " or "fatal: " before the text (a fatal message then stops the
// logging, so that the line is on disk before Qt ends the process; within
// the program's end bound, ProgramEnd, whatever the log folder does).
// The Logger's rules hold: the level is tested before any text is built, and
// a URL in the text is written without its password and secret query items
// (LogRedaction::Url). The function field says where the message came from:
// "Class::Operation" where the message knows its function (code built with
// QT_MESSAGELOGCONTEXT), else "Qt/<logging category>": "Qt/default" when
// uncategorised, "Qt/qt.network.ssl" for Qt's SSL messages.
//
// The handler installed before (Qt's own writes to stderr) gets the messages
// too: debug messages only while the log level has the Debug bit (the
// console follows the log level for debug output, as the log file does),
// the others always (the session's error file keeps Qt's warnings, and a
// root start keeps the web engine's notice that its sandbox is off). A
// message the Logger itself causes while it writes one goes only there.
// Any thread.
class QtMessageRouter
{
public:
    QtMessageRouter();
    // Puts back the handler it replaced.
    ~QtMessageRouter();

    QtMessageRouter(const QtMessageRouter&) = delete;
    QtMessageRouter& operator=(const QtMessageRouter&) = delete;

    // The Logger level (LoggerDefs) of a message type.
    static int Level(QtMsgType aType);
    // The function field of a message.
    static QByteArray Origin(const QMessageLogContext& aContext);
    // The text of the line: the message with its URLs redacted, behind the
    // "critical: " or "fatal: " mark.
    static QString Text(QtMsgType aType, const QString& aMessage);

private:
    static void Handle(QtMsgType aType, const QMessageLogContext& aContext, const QString& aMessage);

    QtMessageHandler iPrevious;
};

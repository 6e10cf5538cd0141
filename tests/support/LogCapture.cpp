/*
 * Switches the process's Logger to the capture's file and detects a finished flush by a marker
 * line that the level reset logs.
 */
#include "LogCapture.h"

#include "Logger.h"

LogCapture::LogCapture()
    : iPath(iDir.filePath(QStringLiteral("Log.txt")))
    , iLevelBefore(Logger::GetInstance()->GetLevel())
{
    Logger::GetInstance()->SetLevel(kAllLevels);
    Logger::SetLoggerFileName(iPath, true);
}

LogCapture::~LogCapture()
{
    Logger::GetInstance()->SetLevel(iLevelBefore);
}

QString LogCapture::Flush()
{
    const QString marker = QStringLiteral("|Logger::ResetLoggingLevel|resetting log level %1")
                               .arg(Logger::GetInstance()->GetLevel());
    // Earlier flushes left the same line, so only a higher count proves this one arrived.
    const int before = Read().count(marker);
    Logger::ResetLoggingLevel(Logger::GetInstance()->GetLevel());
    QString all = Read();
    for (int i = 0; i < 1000 && all.count(marker) == before; ++i) {
        QTest::qWait(10);
        all = Read();
    }
    return all;
}

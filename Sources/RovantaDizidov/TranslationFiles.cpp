/*
 * Matches the whole locale string against one pattern, built on the first call.
 */
#include "TranslationFiles.h"

#include <QRegularExpression>

bool TranslationFiles::IsValidLocale(const QString& aLocale)
{
    static const QRegularExpression pattern(QRegularExpression::anchoredPattern(QStringLiteral("[a-z]{2,3}(_[A-Z]{2})?")));
    return pattern.match(aLocale).hasMatch();
}

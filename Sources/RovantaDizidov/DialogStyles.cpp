/*
 * Builds style sheet text for push buttons and the title bar by filling one template.
 * ButtonRules() writes four rules per selector (normal, pressed, hover, disabled); the public
 * functions choose the selector, the image family and the disabled image, and join the results.
 */
#include "DialogStyles.h"

namespace {
// Image names are put together from aKind and a state suffix: "PrimaryButton" gives
// "PrimaryButtonPressed.png" and "PrimaryButtonHover.png". The disabled image is named in full by
// aDisabled. The arg() calls fill the lowest free place markers first, so their order must follow
// the numbers %1 to %6.
QString ButtonRules(const QString& aSelector, const QString& aKind, int aSlice, int aHeight, const QString& aDisabled)
{
    const QString base = QStringLiteral(":/images/Buttons_tabs/");
    return QStringLiteral("%1 { border-width: 0px %3px 0px %3px; border-image: url(%5%2.png) 0 %3 0 %3 stretch stretch;"
                          " color: #424542; font: bold 12px \"Arial\"; height: %4px; }\n"
                          "%1:pressed { border-image: url(%5%2Pressed.png) 0 %3 0 %3 stretch stretch; }\n"
                          "%1:hover:!pressed { border-image: url(%5%2Hover.png) 0 %3 0 %3 stretch stretch; }\n"
                          "%1:disabled { border-image: url(%5%6.png) 0 %3 0 %3 stretch stretch; color: #a0a2a0; }\n")
        .arg(aSelector, aKind)
        .arg(aSlice)
        .arg(aHeight)
        .arg(base, aDisabled);
}
} // namespace

QString DialogStyles::ButtonSheet(const QString& aScope, const QString& aPrimaryName, int aSlice, int aHeight,
                                  const QString& aSecondaryDisabled, const QString& aPrimaryDisabled)
{
    const QString all = aScope.isEmpty() ? QStringLiteral("QPushButton") : aScope + QStringLiteral(" QPushButton");
    // The primary rules must come last: with a scope such as "#frameBottom" both selectors have
    // one id and one type, so they weigh the same and the later one wins.
    return ButtonRules(all, QStringLiteral("SecondaryButton"), aSlice, aHeight, aSecondaryDisabled)
           + ButtonRules(QStringLiteral("QPushButton#") + aPrimaryName, QStringLiteral("PrimaryButton"), aSlice,
                         aHeight, aPrimaryDisabled);
}

QString DialogStyles::PrimaryButtonRule(const QString& aSelector, int aSlice, int aHeight)
{
    return ButtonRules(aSelector, QStringLiteral("PrimaryButton"), aSlice, aHeight, QStringLiteral("SecondaryButton"));
}

QString DialogStyles::TitleBarSheet()
{
    return QStringLiteral("QFrame#frameTop { border-width: 6px; border-image: "
                          "url(:/images/backgrounds/TopAreaStyle.png) 6 6 6 6 stretch stretch; }");
}

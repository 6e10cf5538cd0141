#pragma once

#include <QString>

// Style sheets shared by the program's dialogs: push buttons drawn with the
// border images of the program's resources (":/images/Buttons_tabs/").
namespace DialogStyles {

// Rules for every push button under aScope (such as "#frameBottom") and
// for the primary button aPrimaryName: bold 12 px Arial, text #424542,
// aHeight px high, images sliced 0 aSlice 0 aSlice; disabled buttons show
// aSecondaryDisabled / aPrimaryDisabled with text #a0a2a0.
QString ButtonSheet(const QString& aScope, const QString& aPrimaryName, int aSlice, int aHeight,
                    const QString& aSecondaryDisabled, const QString& aPrimaryDisabled);

// The title bar of the small dialogs: the frame "frameTop" drawn with the
// top-area border image.
QString TitleBarSheet();

// The rule of one primary button (the first-run dialog's "Ok").
QString PrimaryButtonRule(const QString& aSelector, int aSlice, int aHeight);

} // namespace DialogStyles

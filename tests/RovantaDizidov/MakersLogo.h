#pragma once
// The maker's logo, the resource ":/images/VorlixLogo.png" the build renders
// from artwork/VorlixLogo.svg, and whether a window carries it as its own
// icon: the icon's pixels are the resource's, while the application's icon
// (which the program sets for every window at start, as here) is another.
#include "ProgramNames.h"

#include <QApplication>
#include <QIcon>
#include <QImage>
#include <QWidget>

inline const QString kMakersLogo = QStringLiteral(":/images/VorlixLogo.png");

// Pixels as a window's icon holds them: the framework's pixmaps keep them
// premultiplied.
inline QImage IconPixels(const QImage& aImage)
{
    return aImage.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

inline bool CarriesMakersLogo(const QWidget* aWindow)
{
    QApplication::setWindowIcon(QIcon(ApplicationIconPath()));
    const QImage logo(kMakersLogo);
    const QIcon icon = aWindow->windowIcon();
    return !logo.isNull() && !QApplication::windowIcon().isNull()
        && icon.cacheKey() != QApplication::windowIcon().cacheKey()
        && IconPixels(icon.pixmap(logo.size()).toImage()) == IconPixels(logo);
}

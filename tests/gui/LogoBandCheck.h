// What the picture-window tests check of the logo band: test logos of a plain
// colour given to the application, and the band found in a grab of a view.
#pragma once

#include "app/LumekApp.h"

#include <gtest/gtest.h>

#include <QImage>

namespace pyrtest {

// The colours and sizes of the test logos.
inline constexpr ColorRef kLargeLogoColour = MakeRgb(200, 30, 40);
inline constexpr ColorRef kSmallLogoColour = MakeRgb(20, 160, 60);
inline constexpr int kLargeLogoWidth = 120, kLargeLogoHeight = 24;
inline constexpr int kSmallLogoWidth = 50, kSmallLogoHeight = 12;

// Gives the application two plain logos in place of the shipped ones.
inline void UsePlainLogos(CLumekApp& app) {
    app.LogoLarge.Create(kLargeLogoWidth, kLargeLogoHeight, 24);
    app.LogoLarge.FillRect(nullptr, kLargeLogoColour);
    app.LogoSmall.Create(kSmallLogoWidth, kSmallLogoHeight, 24);
    app.LogoSmall.FillRect(nullptr, kSmallLogoColour);
}

inline QRgb QtColourOf(ColorRef c) { return qRgb(RedOf(c), GreenOf(c), BlueOf(c)); }

// The bottom rows of the grab hold the band of a plain logo: white on both
// sides of the logo, the logo centred; the row above the band is no band.
inline void ExpectLogoBand(const QImage& grab, int height, int logoWidth, ColorRef logo) {
    const QImage img = grab.convertToFormat(QImage::Format_RGB32);
    const int w = img.width(), h = img.height();
    ASSERT_GT(h, height);
    const int left = (w - logoWidth) / 2;
    const QRgb white = qRgb(255, 255, 255);
    for (int y : {h - height, h - 1}) {
        SCOPED_TRACE(y);
        EXPECT_EQ(img.pixel(0, y), white);
        EXPECT_EQ(img.pixel(w - 1, y), white);
        EXPECT_EQ(img.pixel(left - 1, y), white);
        EXPECT_EQ(img.pixel(left, y), QtColourOf(logo));
        EXPECT_EQ(img.pixel(left + logoWidth - 1, y), QtColourOf(logo));
        EXPECT_EQ(img.pixel(left + logoWidth, y), white);
    }
    EXPECT_NE(img.pixel(w / 2, h - height - 1), QtColourOf(logo));
    EXPECT_NE(img.pixel(0, h - height - 1), white);
}

} // namespace pyrtest

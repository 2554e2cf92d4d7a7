// The logo band at the bottom of the picture windows (live, playback and
// still image): its height by the application's logo setting, and its
// painting, a white strip with the logo centred in it.
//
// Threading: user-interface thread only.
#pragma once

class CLumekApp;
class ImageBuffer;
class QPainter;

// The band's height: that of the logo the setting shows, 0 for no band (also
// without an application object).
int LogoBandHeight(const CLumekApp* app);

// Paints the band of the setting (nothing for no band) with its top at the
// given row across the given width: white, the logo centred horizontally, at
// x 0 when it is wider than the band.
void PaintLogoBand(QPainter& painter, const CLumekApp* app, int top, int width);

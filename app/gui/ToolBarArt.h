// The pictures of the main window's toolbar buttons and the program's icon,
// drawn by the program.
//
// Threading: user-interface thread (QPixmap).
#pragma once

#include <QIcon>
#include <QPixmap>

// Size of one button picture.
inline constexpr int kToolBarPictureWidth = 26;
inline constexpr int kToolBarPictureHeight = 25;

// The program's window icon: a thermal picture in a camera's frame.
QIcon ProgramIcon();

// The picture of a toolbar command (MainCommand ids); a blank picture for others.
QPixmap ToolBarPicture(int commandId);

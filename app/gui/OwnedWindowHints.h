// What a window manager is told about the main window's tool windows beyond
// what the toolkit tells it: that each belongs to its owner (stacked above
// it, minimised and restored with it) and has no taskbar or pager entry of
// its own. Only an X server with a window manager hears these; elsewhere
// they do nothing.
//
// Threading: user-interface thread.
#pragma once

class QWidget;

// Marks a top-level window, about to be shown, as one without taskbar and
// pager entries. A window manager drops the marks when the window is hidden,
// so this is done before every showing (the toolkit keeps marks set on a
// window not yet on the screen when it shows it).
void KeepOffTaskbar(QWidget* window);

// Names the window's owner to the window manager again. A window manager
// that met the window before its owner was on the screen could not tie the
// two then, and ties them when the owner is named anew. (Raised instead, a
// window not holding the keyboard is taken by some window managers for one
// that asks for attention.)
void TieToOwnerAgain(QWidget* window);

// Asks the window manager to raise a top-level window, which takes the
// windows tied to it above it too. (Only the window system hears it: the
// toolkit's own raise would reorder its windows as well.)
void RaiseWithOwnedWindows(QWidget* owner);

// Windows of one size (the toolbox, the colour scale, the about box): a
// window manager offers no maximise button for them. Window managers offer
// that button by the kind of window they are told it is, whatever its size
// hints say; a fixed-size window is told it is a tool bar, the kind of
// window they give only a close button (the kinds it was before follow it,
// for managers that do not know that kind).
//
// Threading: user-interface thread.
#pragma once

class QWidget;

// Marks the window (top-level, of a fixed size) so, from its next showing on.
void KeepOneSize(QWidget* window);

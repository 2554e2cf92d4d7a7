// The state of the Caps Lock, Num Lock and Scroll Lock keys, for the status
// bar's indicators. Known only when the program runs on an X server.
//
// Threading: user-interface thread.
#pragma once

struct LockKeyState {
    bool known = false;
    bool caps = false;
    bool num = false;
    bool scroll = false;
};

LockKeyState ReadLockKeys();

// The pointer's left button as the X server sees it, through the core's own
// X connection (the one behind IsKeyActive): it knows the button also while
// the window manager holds the pointer and no mouse events reach us. Without
// an X server, the application's own button state.
#pragma once

bool IsLeftButtonDown();

// The guard between tags writing a mirror server's image and the server's
// removal: a tag holds TMirrorWriteGuard while it writes the image (from any
// thread, re-entrant within one); the server calls RetireMirrorServer once
// its tags dropped it, which waits for every write begun before, so none
// outlives the image.
#pragma once

class TMirrorWriteGuard {
public:
  TMirrorWriteGuard();
  ~TMirrorWriteGuard();
  TMirrorWriteGuard(const TMirrorWriteGuard &) = delete;
  TMirrorWriteGuard &operator=(const TMirrorWriteGuard &) = delete;
};

// In the GUI thread it keeps processing messages while it waits, since a
// writer may be waiting for the GUI thread.
void RetireMirrorServer();

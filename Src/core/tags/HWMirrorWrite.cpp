/*
 * Writers take the shared lock once per thread, counted so nested guards nest freely; retiring
 * takes the exclusive lock, which waits out every write already holding it.
 */
#include "tags/HWMirrorWrite.h"

#include "gui/Forms.h"

#include <cstdint>
#include <shared_mutex>

namespace {
std::shared_mutex gMirrorWrites;
thread_local int tMirrorWriteDepth = 0;
} // namespace

TMirrorWriteGuard::TMirrorWriteGuard() {
  if (tMirrorWriteDepth++ == 0)
    gMirrorWrites.lock_shared();
}

TMirrorWriteGuard::~TMirrorWriteGuard() {
  if (--tMirrorWriteDepth == 0)
    gMirrorWrites.unlock_shared();
}

void RetireMirrorServer() {
  // An immediate exclusive lock means no write is under way, so it is released at once.
  if (gMirrorWrites.try_lock()) {
    gMirrorWrites.unlock();
    return;
  }
  WaitProcessingMessages([] { return gMirrorWrites.try_lock(); }, -1); // no time limit
  gMirrorWrites.unlock();
}

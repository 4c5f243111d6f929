/* A network library with one entry point: the binder stubs the rest. */
static char block[64];

void *ncb_open(const char *path, int slot) {
  (void)path;
  (void)slot;
  return block;
}

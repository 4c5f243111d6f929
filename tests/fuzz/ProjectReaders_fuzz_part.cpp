// The project-file reader for the stream-reader fuzz target: one item record,
// compressed or plain, read with LoadProjectRecord into a parentless tree.
// The target's entry calls FuzzProjectReaders for inputs whose first byte is
// 0xE0..0xEF and passes the rest as the file's bytes.
//
// A reader may refuse its input with an EScadaError; anything else (another
// exception, a crash, a sanitizer report, a broken check) is a finding. A
// tree that was read must save, and what it saved must read again to a tree
// that saves the same bytes.
#include "items/HWProjectFile.h"

#include "items/HWDevices.h"
#include "rtl/Classes.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

namespace {

[[noreturn]] void ProjectFuzzFail(const char *what) {
  fprintf(stderr, "project fuzz check failed: %s\n", what);
  abort();
}

// The process-wide state a record can change, put back after every input.
struct TProcessStateRestore {
  bool Loading = TreeLoading();
  char Separator = GetPathSeparator();
  ~TProcessStateRestore() {
    SetTreeLoading(Loading);
    SetPathSeparator(Separator);
  }
};

std::unique_ptr<THWItem> LoadRecord(TStream &s) {
  std::unique_ptr<THWItem> item(LoadProjectRecord(&s, nullptr));
  // A record that ends inside the system device's part leaves the loading
  // flag to its caller (the configuration loader restores it).
  SetTreeLoading(false);
  return item;
}

std::string SavedRecord(THWItem *item) {
  TMemoryStream out;
  SaveProjectRecord(&out, item);
  return out.Bytes();
}

} // namespace

void FuzzProjectReaders(uint8_t mode, const uint8_t *data, size_t size) {
  (void)mode;
  TProcessStateRestore restore;
  TBytesReadStream s(data, static_cast<int64_t>(size));
  std::unique_ptr<THWItem> item;
  try {
    item = LoadRecord(s);
  } catch (const EScadaError &) {
    // Refused: a cut or corrupt stream, an unknown class, a bad value.
    return;
  }
  if (!item)
    return; // a record its class refused
  const std::string first = SavedRecord(item.get());
  item.reset();
  TMemoryStream again(first);
  std::unique_ptr<THWItem> copy;
  try {
    copy = LoadRecord(again);
  } catch (const EScadaError &e) {
    fprintf(stderr, "%s\n", e.what());
    ProjectFuzzFail("a saved record could not be read again");
  }
  if (!copy)
    ProjectFuzzFail("a saved record was refused");
  if (SavedRecord(copy.get()) != first)
    ProjectFuzzFail("a record read back from its own save differs");
}

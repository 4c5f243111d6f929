// Project files: see HWProjectFile.h. Inflating uses zlib directly: the
// platform's decompression stream cannot tell a stream that ended early.
#include "items/HWProjectFile.h"

#include "rtl/SysUtils.h"
#include "rtl/ZStreams.h"
#include "system/PlatformOS.h"

#include <algorithm>
#include <zlib.h>

namespace {

// Collects everything from the current position to the end in 64 KB chunks; a read of zero or a
// negative count ends the loop, so an empty rest gives an empty string.
std::string ReadRest(TStream *stream) {
  std::string bytes;
  char buffer[65536];
  for (;;) {
    const int64_t got = stream->Read(buffer, sizeof buffer);
    if (got <= 0)
      break;
    bytes.append(buffer, static_cast<size_t>(got));
  }
  return bytes;
}

std::string InflateAll(const std::string &compressed) {
  z_stream z{};
  if (inflateInit(&z) != Z_OK)
    throw EDecompressionError("cannot be inflated");
  // Inflated straight into the result, which grows geometrically.
  std::string out;
  // Starts at four times the input or 64 KB, whichever is more: 10 KB in gives 64 KB, then 128 KB,
  // 256 KB and so on each time it fills, never past MaxProjectRecordBytes + 1.
  out.resize(std::max<size_t>(compressed.size() * 4, 65536));
  size_t used = 0;
  z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(compressed.data()));
  z.avail_in = static_cast<uInt>(compressed.size());
  int r = Z_OK;
  do {
    if (used == out.size())
      out.resize(std::min<size_t>(out.size() * 2, static_cast<size_t>(MaxProjectRecordBytes) + 1));
    // At most 1 GB per call, as avail_out is a uInt.
    const size_t room = std::min<size_t>(out.size() - used, 1u << 30);
    z.next_out = reinterpret_cast<Bytef *>(out.data() + used);
    z.avail_out = static_cast<uInt>(room);
    r = inflate(&z, Z_NO_FLUSH);
    used += room - z.avail_out;
    // A stream that ends early stops here with Z_BUF_ERROR, and corrupt data with Z_DATA_ERROR;
    // both reach the EDecompressionError below.
    if (r != Z_OK && r != Z_STREAM_END)
      break;
    // The buffer is capped one byte above the limit, so any output past the limit shows up here
    // before the buffer can stop growing.
    if (static_cast<int64_t>(used) > MaxProjectRecordBytes) {
      inflateEnd(&z);
      throw EProjectRecordTooLarge(Format("inflates to more than %d bytes", MaxProjectRecordBytes));
    }
  } while (r != Z_STREAM_END);
  inflateEnd(&z);
  out.resize(used);
  if (r != Z_STREAM_END)
    throw EDecompressionError("cannot be inflated");
  return out;
}

} // namespace

bool IsZlibHeader(unsigned char cmf, unsigned char flg) {
  return (cmf & 0x0F) == 8 && (cmf >> 4) <= 7 && (flg & 0x20) == 0 &&
         (static_cast<unsigned>(cmf) * 256 + flg) % 31 == 0;
}

std::string ReadProjectRecordBytes(TStream *stream) {
  const int64_t start = stream->Position();
  unsigned char head[2] = {0, 0};
  const int64_t got = stream->Read(head, 2);
  stream->SetPosition(start);
  // The peeked bytes are put back, so the record is always read from its first byte; fewer than
  // two bytes counts as plain.
  if (got == 2 && IsZlibHeader(head[0], head[1]))
    return InflateAll(ReadRest(stream));
  return ReadRest(stream);
}

THWItem *LoadProjectRecord(TStream *stream, THWItem *parent) {
  const int64_t start = stream->Position();
  unsigned char head[2] = {0, 0};
  const int64_t got = stream->Read(head, 2);
  stream->SetPosition(start);
  if (got == 2 && IsZlibHeader(head[0], head[1])) {
    TMemoryStream plain(InflateAll(ReadRest(stream)));
    return THWItem::Load(&plain, parent);
  }
  return THWItem::Load(stream, parent);
}

void SaveProjectRecord(TStream *dest, THWItem *item) {
  TCompressionStream z(ZDefaultCompression, dest);
  item->SaveToStream(&z);
}

void SaveProjectFile(THWItem *root, const std::string &path) {
  if (root->GetActive())
    throw EScadaError("The configuration is running: stop it before saving");
  TMemoryStream bytes;
  // The whole record is built in memory first, so the file is only written once serialising has
  // succeeded.
  SaveProjectRecord(&bytes, root);
  std::string error;
  if (!os::AtomicWriteFile(path, bytes.Bytes(), &error))
    throw EFCreateError("Cannot create file \"" + path + "\". " + error);
}

// Project files: see HWProjectFile.h. Inflating uses zlib directly: the
// platform's decompression stream cannot tell a stream that ended early.
#include "HWProjectFile.h"

#include "PlatformOS.h"
#include "SysUtils.h"
#include "ZStreams.h"

#include <zlib.h>

namespace {

// Reads from the current position until a read returns zero or less, so the caller must first put
// the position back at the record's start.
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

// Inflates the whole buffer in 64 KiB output chunks. Any inflate result other than Z_OK or
// Z_STREAM_END stops the loop, so input that ends early is reported as not inflatable.
std::string InflateAll(const std::string &compressed) {
  z_stream z{};
  if (inflateInit(&z) != Z_OK)
    throw EDecompressionError("cannot be inflated");
  std::string out;
  char buffer[65536];
  z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(compressed.data()));
  z.avail_in = static_cast<uInt>(compressed.size());
  int r = Z_OK;
  do {
    z.next_out = reinterpret_cast<Bytef *>(buffer);
    z.avail_out = sizeof buffer;
    r = inflate(&z, Z_NO_FLUSH);
    if (r != Z_OK && r != Z_STREAM_END)
      break;
    const size_t got = sizeof buffer - z.avail_out;
    // The limit is checked before appending, so the output never grows past MaxProjectRecordBytes.
    if (static_cast<int64_t>(out.size() + got) > MaxProjectRecordBytes) {
      inflateEnd(&z);
      throw EProjectRecordTooLarge(Format("inflates to more than %d bytes", MaxProjectRecordBytes));
    }
    out.append(buffer, got);
  } while (r != Z_STREAM_END);
  inflateEnd(&z);
  if (r != Z_STREAM_END)
    throw EDecompressionError("cannot be inflated");
  return out;
}

} // namespace

// Tests for a zlib header: method 8 (deflate), a window of at most 32 KiB, no preset dictionary,
// and CMF*256+FLG divisible by 31. For example, 0x78 0x9C gives 30876 = 31*996.
bool IsZlibHeader(unsigned char cmf, unsigned char flg) {
  return (cmf & 0x0F) == 8 && (cmf >> 4) <= 7 && (flg & 0x20) == 0 &&
         (static_cast<unsigned>(cmf) * 256 + flg) % 31 == 0;
}

std::string ReadProjectRecordBytes(TStream *stream) {
  const int64_t start = stream->Position();
  unsigned char head[2] = {0, 0};
  const int64_t got = stream->Read(head, 2);
  // The two bytes are only peeked: the position goes back to start so the rest of the read
  // includes the header.
  stream->SetPosition(start);
  if (got == 2 && IsZlibHeader(head[0], head[1]))
    return InflateAll(ReadRest(stream));
  return ReadRest(stream);
}

// Sniffs the header the same way as ReadProjectRecordBytes. A compressed record is loaded from an
// inflated copy in memory, and a plain one straight from the stream.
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
  // A running configuration is refused before anything is written.
  if (root->GetActive())
    throw EScadaError("The configuration is running: stop it before saving");
  // The whole record is built in memory first, then written to the file in one atomic step.
  TMemoryStream bytes;
  SaveProjectRecord(&bytes, root);
  std::string error;
  if (!os::AtomicWriteFile(path, bytes.Bytes(), &error))
    throw EFCreateError("Cannot create file \"" + path + "\". " + error);
}

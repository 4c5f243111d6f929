/*
 * Stream adapters over zlib. TCompressionStream deflates the bytes written to it into a fixed
 * output block and passes each full block to the destination stream; its destructor finishes the
 * zlib stream and writes the rest. TDecompressionStream fills a block from the source stream and
 * inflates it straight into the caller's buffer until the zlib stream ends. Each direction gets
 * its own state object holding the z_stream, one buffer and the Ended flag. The compression stream
 * only writes and the decompression stream only reads. Seek answers just the position query.
 */
#include "rtl/ZStreams.h"

#include <cstring>
#include <zlib.h>

namespace {
constexpr int OutBlockSize = 65536;
const char *const InvalidOperation = "Invalid stream operation";

// zlib's own message for the stream is preferred, and the generic text for the code is used only
// when there is none.
std::string ZText(int code, const z_stream &z) {
  if (z.msg)
    return z.msg;
  return zError(code);
}
} // namespace

struct TZStreamState {
  z_stream Z{};
  // One buffer serves either direction: the output block when compressing, the input block when
  // decompressing.
  unsigned char Buffer[OutBlockSize > TDecompressionStream::ReadBlockSize
                           ? OutBlockSize
                           : TDecompressionStream::ReadBlockSize];
  // Set once Z_FINISH has completed or inflate has reported Z_STREAM_END; later writes throw and
  // later reads return 0.
  bool Ended = false;
};

// ------------------------------------------------------------ compression

TCompressionStream::TCompressionStream(int level, TStream *dest)
    : FDest(dest), FZ(std::make_unique<TZStreamState>()) {
  const int r = deflateInit(&FZ->Z, level);
  if (r != Z_OK)
    throw ECompressionError(ZText(r, FZ->Z));
  // The output window is open from the start, so Write only has to drain it when it fills.
  FZ->Z.next_out = FZ->Buffer;
  FZ->Z.avail_out = OutBlockSize;
}

TCompressionStream::~TCompressionStream() {
  try {
    // The zlib trailer is written only here, so the destination must still exist when this stream
    // is destroyed.
    WriteOut(true);
  } catch (...) {
    // A destructor cannot report; the destination has already failed and its
    // owner sees that failure on its own next call.
  }
  deflateEnd(&FZ->Z);
}

void TCompressionStream::WriteOut(bool all) {
  z_stream &z = FZ->Z;
  if (all) {
    if (FZ->Ended)
      return;
    int r;
    // Each pass empties the block. Z_BUF_ERROR only means that no progress was possible this pass,
    // and the loop keeps going until Z_STREAM_END.
    do {
      r = deflate(&z, Z_FINISH);
      if (r != Z_OK && r != Z_STREAM_END && r != Z_BUF_ERROR)
        throw ECompressionError(ZText(r, z));
      const int64_t have = OutBlockSize - z.avail_out;
      if (have > 0)
        FDest->WriteBuffer(FZ->Buffer, have);
      z.next_out = FZ->Buffer;
      z.avail_out = OutBlockSize;
    } while (r != Z_STREAM_END);
    FZ->Ended = true;
    return;
  }
  // Write calls this only when avail_out is 0, so a whole block is passed on.
  FDest->WriteBuffer(FZ->Buffer, OutBlockSize - z.avail_out);
  z.next_out = FZ->Buffer;
  z.avail_out = OutBlockSize;
}

int64_t TCompressionStream::Read(void *, int64_t) {
  throw ECompressionError(InvalidOperation);
}

int64_t TCompressionStream::Write(const void *buffer, int64_t count) {
  if (count <= 0)
    return 0;
  if (FZ->Ended)
    throw ECompressionError(InvalidOperation);
  z_stream &z = FZ->Z;
  const auto *p = static_cast<const unsigned char *>(buffer);
  int64_t left = count;
  while (left > 0) {
    // avail_in is a 32-bit count, so at most 2^30 bytes are fed per pass; a 3 GiB write goes in
    // three pieces.
    const uInt piece = left > (1 << 30) ? (1u << 30) : static_cast<uInt>(left);
    z.next_in = const_cast<unsigned char *>(p);
    z.avail_in = piece;
    while (z.avail_in > 0) {
      const int r = deflate(&z, Z_NO_FLUSH);
      if (r != Z_OK && r != Z_BUF_ERROR)
        throw ECompressionError(ZText(r, z));
      if (z.avail_out == 0)
        WriteOut(false);
    }
    p += piece;
    left -= piece;
  }
  return count;
}

int64_t TCompressionStream::Seek(int64_t offset, TSeekOrigin origin) {
  if (offset == 0 && origin == soCurrent)
    return static_cast<int64_t>(FZ->Z.total_in);
  throw ECompressionError(InvalidOperation);
}

// ---------------------------------------------------------- decompression

TDecompressionStream::TDecompressionStream(TStream *source)
    : FSource(source), FZ(std::make_unique<TZStreamState>()) {
  const int r = inflateInit(&FZ->Z);
  if (r != Z_OK)
    throw EDecompressionError(ZText(r, FZ->Z));
  FZ->Z.next_in = FZ->Buffer;
  // No input is held yet, so the first Read fetches a block from the source.
  FZ->Z.avail_in = 0;
}

TDecompressionStream::~TDecompressionStream() {
  inflateEnd(&FZ->Z);
}

int64_t TDecompressionStream::Read(void *buffer, int64_t count) {
  if (count <= 0 || FZ->Ended)
    return 0;
  z_stream &z = FZ->Z;
  auto *out = static_cast<unsigned char *>(buffer);
  int64_t produced = 0;
  while (produced < count && !FZ->Ended) {
    if (z.avail_in == 0) {
      const int64_t got = FSource->Read(FZ->Buffer, ReadBlockSize);
      if (got <= 0)
        break; // the source ended before the zlib data did
      z.next_in = FZ->Buffer;
      z.avail_in = static_cast<uInt>(got);
    }
    const int64_t want = count - produced;
    // This uses the same 2^30 cap, because avail_out is also 32 bits.
    const uInt piece = want > (1 << 30) ? (1u << 30) : static_cast<uInt>(want);
    z.next_out = out + produced;
    z.avail_out = piece;
    const int r = inflate(&z, Z_NO_FLUSH);
    // Only the bytes inflate actually wrote are counted, so a short source yields a short read.
    produced += piece - z.avail_out;
    if (r == Z_STREAM_END) {
      // The source may already have been read beyond the end of the zlib data; those bytes stay in
      // the buffer and are not used.
      FZ->Ended = true;
    } else if (r != Z_OK && r != Z_BUF_ERROR) {
      throw EDecompressionError(ZText(r, z));
    }
  }
  return produced;
}

int64_t TDecompressionStream::Write(const void *, int64_t) {
  throw EDecompressionError(InvalidOperation);
}

int64_t TDecompressionStream::Seek(int64_t offset, TSeekOrigin origin) {
  if (offset == 0 && origin == soCurrent)
    return static_cast<int64_t>(FZ->Z.total_out);
  throw EDecompressionError(InvalidOperation);
}

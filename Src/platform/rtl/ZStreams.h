// zlib (RFC 1950) streams over another stream: the compressed replies of the
// station server (level 9, first bytes 78 DA) and the project files and undo
// store (default level, 78 9C) use the same pair.
#pragma once

#include "rtl/Classes.h"
#include "rtl/SysUtils.h"

#include <cstdint>
#include <memory>

class EZlibError : public EStreamError {
  using EStreamError::EStreamError;
};
class ECompressionError : public EZlibError {
  using EZlibError::EZlibError;
};
class EDecompressionError : public EZlibError {
  using EZlibError::EZlibError;
};

struct TZStreamState; // the zlib state, kept out of this header

// The zlib level for the library's default (6).
constexpr int ZDefaultCompression = -1;

// Compresses everything written into it and writes the compressed bytes into
// dest (not owned). Destroying it finishes the zlib data; the caller still
// flushes dest. Reading raises ECompressionError.
class TCompressionStream : public TStream {
public:
  TCompressionStream(int level, TStream *dest);
  ~TCompressionStream() override;
  int64_t Read(void *buffer, int64_t count) override;
  int64_t Write(const void *buffer, int64_t count) override;
  // Only Seek(0, soCurrent) is allowed: the count of bytes written in.
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;

private:
  void WriteOut(bool all);
  TStream *FDest;
  std::unique_ptr<TZStreamState> FZ;
};

// Inflates the zlib data read from source (not owned). Every read from the
// source asks for exactly ReadBlockSize bytes, so that a socket stream may
// answer with whatever has arrived. Reading stops at the end of the zlib data.
// Writing raises EDecompressionError.
class TDecompressionStream : public TStream {
public:
  static constexpr int ReadBlockSize = 65536;
  explicit TDecompressionStream(TStream *source);
  ~TDecompressionStream() override;
  int64_t Read(void *buffer, int64_t count) override;
  int64_t Write(const void *buffer, int64_t count) override;
  // Only Seek(0, soCurrent) is allowed: the count of bytes read out.
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;

private:
  TStream *FSource;
  std::unique_ptr<TZStreamState> FZ;
};

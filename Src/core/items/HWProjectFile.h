// Project files (".hrd"): one item record, the system device's, written
// zlib-compressed at the default level and read compressed or plain. Any
// valid zlib header is taken as compressed (a plain record starts with a
// short length whose second byte is 00, never a valid header).
#pragma once

#include "items/HWDevices.h"
#include "rtl/ZStreams.h"

#include <cstdint>
#include <string>

// The most a compressed record may inflate to. Far above any real plant, it
// keeps a small crafted file from taking all memory.
constexpr int64_t MaxProjectRecordBytes = int64_t(256) << 20;

// A compressed record that would inflate beyond MaxProjectRecordBytes.
class EProjectRecordTooLarge : public EDecompressionError {
  using EDecompressionError::EDecompressionError;
};

// True for the first two bytes of a zlib stream: CM 8, a window of at most
// 32 KB, no preset dictionary and (CMF * 256 + FLG) % 31 == 0.
bool IsZlibHeader(unsigned char cmf, unsigned char flg);
// Reads one record from the stream's position, compressed or plain, with
// THWItem::Load. A compressed record that ends early or fails its check
// value raises EDecompressionError ("cannot be inflated"); one that inflates
// beyond MaxProjectRecordBytes raises EProjectRecordTooLarge.
THWItem *LoadProjectRecord(TStream *stream, THWItem *parent);
// The plain record bytes from the stream's position to its end, inflated
// when compressed (same errors as LoadProjectRecord), so that a caller can
// look at the record before any item is created.
std::string ReadProjectRecordBytes(TStream *stream);
// The item's record, deflated at zlib's default level.
void SaveProjectRecord(TStream *dest, THWItem *item);
// Writes root's compressed record to path through a temporary file in the
// same folder (synced, then renamed over the old file). Refused (EScadaError)
// while root is active; EFCreateError when the file cannot be written.
void SaveProjectFile(THWItem *root, const std::string &path);

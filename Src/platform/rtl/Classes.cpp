// Streams and the string list. File streams are thin wrappers over POSIX
// descriptors; whole-file writes go through a temporary file in the same
// folder so a failed write never destroys the previous copy.
#include "rtl/Classes.h"

#include "system/PlatformOS.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string ErrnoText(int err) {
  return std::strerror(err);
}

// Readers see either the old file or the whole new one; the new file keeps
// the permissions of the one it replaces.
void WriteFileAtomically(const std::string &path, const char *data, size_t size) {
  // The error number is filled in by os::AtomicWriteFile when it fails, and its text ends the
  // exception message.
  int err = 0;
  if (!os::AtomicWriteFile(path, std::string_view(data, size), nullptr, &err, true))
    throw EFCreateError("Cannot create file \"" + path + "\". " + ErrnoText(err));
}

std::string ReadWholeFile(const std::string &path) {
  // O_CLOEXEC keeps the descriptor from being inherited by child processes that are started while
  // the file is open.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    throw EFOpenError("Cannot open file \"" + path + "\". " + ErrnoText(errno));
  std::string data;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0) {
      // errno is saved before close, which may overwrite it.
      int err = errno;
      ::close(fd);
      throw EReadError("Cannot read file \"" + path + "\". " + ErrnoText(err));
    }
    // Reading runs until read returns 0, with no size taken in advance, so a file that grows
    // during the read, or one whose reported size is 0, is still read in full.
    if (n == 0)
      break;
    data.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return data;
}

// The target is computed without clamping, and the caller clamps it. Example: soEnd with offset -4
// on a size of 10 gives 6. An origin outside the enum keeps the current position.
int64_t SeekTarget(int64_t offset, TSeekOrigin origin, int64_t pos, int64_t size) {
  switch (origin) {
  case soBeginning:
    return offset;
  case soCurrent:
    return pos + offset;
  case soEnd:
    return size + offset;
  }
  return pos;
}

} // namespace

// ------------------------------------------------------------------ TStream

int64_t TStream::Size() {
  // The position is found and then restored, which works because each Seek returns the new
  // position. Streams that know their size override this.
  int64_t pos = Seek(0, soCurrent);
  int64_t size = Seek(0, soEnd);
  Seek(pos, soBeginning);
  return size;
}

void TStream::SetSize(int64_t) {
  throw EStreamError("Stream does not support SetSize");
}

void TStream::ReadBuffer(void *buffer, int64_t count) {
  // A count of 0 never calls Read, so an empty request with a null buffer cannot throw.
  if (count != 0 && Read(buffer, count) != count)
    throw EReadError("Stream read error");
}

void TStream::WriteBuffer(const void *buffer, int64_t count) {
  if (count != 0 && Write(buffer, count) != count)
    throw EWriteError("Stream write error");
}

int64_t TStream::CopyFrom(TStream &source, int64_t count) {
  // A count of 0 rewinds the source and copies all of it; any other count copies from the source's
  // current position on.
  if (count == 0) {
    source.SetPosition(0);
    count = source.Size();
  }
  int64_t total = count;
  char buf[65536];
  while (count > 0) {
    // A source shorter than count throws from ReadBuffer before that chunk is written, and the
    // chunks already copied stay written.
    int64_t n = std::min<int64_t>(count, sizeof buf);
    source.ReadBuffer(buf, n);
    WriteBuffer(buf, n);
    count -= n;
  }
  return total;
}

// ------------------------------------------------------------ TMemoryStream

int64_t TMemoryStream::Read(void *buffer, int64_t count) {
  int64_t size = static_cast<int64_t>(FData.size());
  // A position past the end, which Seek allows, reads nothing.
  if (count <= 0 || FPos < 0 || FPos >= size)
    return 0;
  int64_t n = std::min(count, size - FPos);
  std::memcpy(buffer, FData.data() + FPos, static_cast<size_t>(n));
  FPos += n;
  return n;
}

int64_t TMemoryStream::Write(const void *buffer, int64_t count) {
  if (count <= 0 || FPos < 0)
    return 0;
  size_t end = static_cast<size_t>(FPos + count);
  // Example: with size 4 and FPos 6, writing 2 bytes resizes to 8, leaves bytes 4 and 5 as zeros
  // and puts the data at 6 and 7.
  if (static_cast<size_t>(FPos) == FData.size()) {
    FData.append(static_cast<const char *>(buffer), static_cast<size_t>(count));
  } else {
    if (end > FData.size())
      FData.resize(end); // a position beyond the end leaves zeros in the gap
    std::memcpy(FData.data() + FPos, buffer, static_cast<size_t>(count));
  }
  FPos += count;
  return count;
}

int64_t TMemoryStream::Seek(int64_t offset, TSeekOrigin origin) {
  // The position is clamped at 0 but not at the size, so a later Write can extend the data past a
  // gap.
  FPos = std::max<int64_t>(0, SeekTarget(offset, origin, FPos, static_cast<int64_t>(FData.size())));
  return FPos;
}

void TMemoryStream::SetSize(int64_t newSize) {
  FData.resize(static_cast<size_t>(std::max<int64_t>(0, newSize)));
  // The position moves back only when it lies beyond the new end. Example: a size of 10 with FPos
  // 8, cut to 5, puts FPos at 5.
  if (FPos > newSize)
    FPos = static_cast<int64_t>(FData.size());
}

const char *TMemoryStream::PeekMemory(int64_t &available) {
  int64_t size = static_cast<int64_t>(FData.size());
  available = FPos < size ? size - FPos : 0;
  // min keeps the pointer inside the data even when FPos lies past the end, and available is then
  // 0.
  return FData.data() + std::min(FPos, size);
}

void TMemoryStream::Clear() {
  FData.clear();
  FPos = 0;
}

void TMemoryStream::LoadFromFile(const std::string &path) {
  // ReadWholeFile throws before the assignment, so a failed load leaves the old contents and
  // position as they were.
  FData = ReadWholeFile(path);
  FPos = 0;
}

void TMemoryStream::SaveToFile(const std::string &path) {
  WriteFileAtomically(path, FData.data(), FData.size());
}

void TMemoryStream::LoadFromStream(TStream &s) {
  s.SetPosition(0);
  int64_t size = s.Size();
  std::string data(static_cast<size_t>(std::max<int64_t>(0, size)), '\0');
  // A source that yields fewer bytes than its Size raises EReadError, and FData stays unchanged
  // because the assignment comes after.
  s.ReadBuffer(data.data(), static_cast<int64_t>(data.size()));
  FData = std::move(data);
  FPos = 0;
}

void TMemoryStream::SaveToStream(TStream &s) {
  // The whole buffer is written, whatever the current position is.
  s.WriteBuffer(FData.data(), static_cast<int64_t>(FData.size()));
}

// ---------------------------------------------------------- TBytesReadStream

int64_t TBytesReadStream::Read(void *buffer, int64_t count) {
  if (count <= 0 || FPos >= FSize)
    return 0;
  int64_t n = std::min(count, FSize - FPos);
  std::memcpy(buffer, FData + FPos, static_cast<size_t>(n));
  FPos += n;
  return n;
}

const char *TBytesReadStream::PeekMemory(int64_t &available) {
  available = FPos < FSize ? FSize - FPos : 0;
  return FData + std::min(FPos, FSize);
}

int64_t TBytesReadStream::Seek(int64_t offset, TSeekOrigin origin) {
  FPos = std::max<int64_t>(0, SeekTarget(offset, origin, FPos, FSize));
  return FPos;
}

// ------------------------------------------------------------ THandleStream

int64_t THandleStream::Read(void *buffer, int64_t count) {
  // The loop repeats until count bytes have arrived or read returns 0 or an error. A short result
  // means end of file or failure, and only errno tells the two apart.
  int64_t done = 0;
  char *p = static_cast<char *>(buffer);
  while (done < count) {
    ssize_t n = ::read(FHandle, p + done, static_cast<size_t>(count - done));
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      break;
    done += n;
  }
  return done;
}

int64_t THandleStream::Write(const void *buffer, int64_t count) {
  int64_t done = 0;
  const char *p = static_cast<const char *>(buffer);
  while (done < count) {
    ssize_t n = ::write(FHandle, p + done, static_cast<size_t>(count - done));
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      break;
    done += n;
  }
  return done;
}

int64_t THandleStream::Seek(int64_t offset, TSeekOrigin origin) {
  int whence = origin == soBeginning ? SEEK_SET : origin == soCurrent ? SEEK_CUR : SEEK_END;
  // The result is the new offset from the start of the file, or -1 with errno set.
  return ::lseek(FHandle, static_cast<off_t>(offset), whence);
}

void THandleStream::SetSize(int64_t newSize) {
  if (::ftruncate(FHandle, static_cast<off_t>(newSize)) != 0)
    throw EOSError("Cannot change the stream size. " + ErrnoText(errno));
  // Shrinking below the position moves it to the new end; growing leaves it where it was.
  if (Position() > newSize)
    Seek(newSize, soBeginning);
}

// -------------------------------------------------------------- TFileStream

// Share modes have no meaning for POSIX descriptors and are ignored.
TFileStream::TFileStream(const std::string &fileName, uint16_t mode)
    : THandleStream(-1), FFileName(fileName) {
  // fmCreate fills the whole high byte, so a share bit in the low byte still creates. Example:
  // fmCreate | fmShareDenyNone is 0xFF40, and 0xFF40 & 0xFF00 is 0xFF00.
  if ((mode & 0xFF00) == fmCreate) {
    // An existing file is truncated to zero; a new file gets 0666 less the process umask.
    FHandle = ::open(fileName.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (FHandle < 0)
      throw EFCreateError("Cannot create file \"" + fileName + "\". " + ErrnoText(errno));
    return;
  }
  int flags = O_CLOEXEC;
  // The two low bits choose the access. Example: 0x0042 & 3 is 2, which opens for read and write.
  // A value of 3 falls back to read-only.
  switch (mode & 3) {
  case fmOpenWrite:
    flags |= O_WRONLY;
    break;
  case fmOpenReadWrite:
    flags |= O_RDWR;
    break;
  default:
    flags |= O_RDONLY;
    break;
  }
  FHandle = ::open(fileName.c_str(), flags);
  if (FHandle < 0)
    throw EFOpenError("Cannot open file \"" + fileName + "\". " + ErrnoText(errno));
}

TFileStream::~TFileStream() {
  if (FHandle >= 0)
    ::close(FHandle);
}

// -------------------------------------------------------------- TStringList

namespace {

bool SameStr(const std::string &a, const std::string &b, bool caseSensitive) {
  return caseSensitive ? a == b : SameText(a, b);
}

} // namespace

int TStringList::Add(const std::string &s, void *obj) {
  FItems.push_back({s, obj});
  // Duplicates are allowed, and the new item is always the last one.
  return Count() - 1;
}

void TStringList::Insert(int index, const std::string &s, void *obj) {
  // An index equal to Count is allowed and appends.
  if (index < 0 || index > Count())
    throw EListError("List index out of bounds (" + std::to_string(index) + ")");
  FItems.insert(FItems.begin() + index, Item{s, obj});
}

void TStringList::Delete(int index) {
  if (index < 0 || index >= Count())
    throw EListError("List index out of bounds (" + std::to_string(index) + ")");
  FItems.erase(FItems.begin() + index);
}

int TStringList::IndexOf(const std::string &s) const {
  for (int i = 0; i < Count(); ++i)
    if (SameStr(FItems[i].Str, s, CaseSensitive))
      return i;
  return -1;
}

int TStringList::IndexOfObject(const void *obj) const {
  for (int i = 0; i < Count(); ++i)
    if (FItems[i].Obj == obj)
      return i;
  return -1;
}

int TStringList::IndexOfName(const std::string &name) const {
  for (int i = 0; i < Count(); ++i) {
    const std::string &s = FItems[i].Str;
    // The first '=' splits a line into name and value. Example: "a=b=c" has the name "a" and the
    // value "b=c". Lines without '=' never match.
    size_t eq = s.find('=');
    if (eq != std::string::npos && SameStr(s.substr(0, eq), name, CaseSensitive))
      return i;
  }
  return -1;
}

std::string TStringList::Values(const std::string &name) const {
  int i = IndexOfName(name);
  // A missing name and an empty value both give "", so IndexOfName must be used to tell them
  // apart.
  return i < 0 ? std::string() : ValueFromIndex(i);
}

std::string TStringList::Names(int i) const {
  const std::string &s = FItems.at(i).Str;
  size_t eq = s.find('=');
  return eq == std::string::npos ? std::string() : s.substr(0, eq);
}

std::string TStringList::ValueFromIndex(int i) const {
  const std::string &s = FItems.at(i).Str;
  size_t eq = s.find('=');
  return eq == std::string::npos ? std::string() : s.substr(eq + 1);
}

void TStringList::SetText(std::string_view text) {
  FItems.clear();
  size_t start = 0;
  while (start < text.size()) {
    // Example: "a\r\nb\rc\n" gives "a", "b" and "c". A final line end adds no empty item, but
    // "\n\n" gives two empty items.
    size_t end = text.find_first_of("\r\n", start);
    if (end == std::string_view::npos) {
      FItems.push_back({std::string(text.substr(start)), nullptr});
      break;
    }
    FItems.push_back({std::string(text.substr(start, end - start)), nullptr});
    start = end + 1;
    // CR LF is taken as one break; LF CR counts as two.
    if (text[end] == '\r' && start < text.size() && text[start] == '\n')
      ++start;
  }
}

std::string TStringList::Text() const {
  std::string r;
  for (const Item &it : FItems) {
    r += it.Str;
    // Every item, the last included, ends with CR LF, and an empty list gives "".
    r += "\r\n";
  }
  return r;
}

void TStringList::SetCommaText(std::string_view text) {
  Clear();
  auto blank = [](char c) { return c != '\0' && static_cast<unsigned char>(c) <= ' '; };
  size_t p = 0;
  const size_t n = text.size();
  while (p < n && blank(text[p]))
    ++p;
  while (p < n) {
    std::string item;
    // A quoted item runs to its closing quote, or to the end of the text when that quote is
    // missing. Example: "a ""b"", c",d gives a "b", c and d.
    if (text[p] == '"') {
      ++p;
      while (p < n) {
        if (text[p] == '"') {
          if (p + 1 < n && text[p + 1] == '"') {
            item += '"';
            p += 2;
            continue;
          }
          ++p;
          break;
        }
        item += text[p++];
      }
    } else {
      const size_t start = p;
      // A blank also ends an item. Example: a b,c gives "a", "b" and "c".
      while (p < n && static_cast<unsigned char>(text[p]) > ' ' && text[p] != ',')
        ++p;
      item.assign(text.substr(start, p - start));
    }
    Add(item);
    while (p < n && blank(text[p]))
      ++p;
    // Example: a,,b gives "a", "" and "b", because the second comma starts an empty unquoted item.
    if (p < n && text[p] == ',') {
      if (p + 1 == n)
        Add("");
      do
        ++p;
      while (p < n && blank(text[p]));
    }
  }
}

std::string TStringList::CommaText() const {
  // A single empty item is written as "" so that SetCommaText reads one empty item back rather
  // than none.
  if (Count() == 1 && FItems[0].Str.empty())
    return "\"\"";
  std::string r;
  for (int i = 0; i < Count(); ++i) {
    const std::string &s = FItems[i].Str;
    if (i > 0)
      r += ',';
    // Any item holding a control byte, a space, a quote or a comma is quoted, with its quotes
    // doubled. Example: a"b becomes "a""b".
    bool quote = std::any_of(s.begin(), s.end(), [](char c) {
      return static_cast<unsigned char>(c) <= ' ' || c == '"' || c == ',';
    });
    if (!quote) {
      r += s;
      continue;
    }
    r += '"';
    for (char c : s) {
      if (c == '"')
        r += '"';
      r += c;
    }
    r += '"';
  }
  return r;
}

void TStringList::LoadFromFile(const std::string &path) {
  SetText(ReadWholeFile(path));
}

void TStringList::SaveToFile(const std::string &path) const {
  std::string text = Text();
  // The file is written with CR LF line ends, as Text() builds them.
  WriteFileAtomically(path, text.data(), text.size());
}

void TStringList::Sort() {
  // The sort is stable, so equal strings keep their order, and each object moves with its string.
  // A case-sensitive list sorts in byte order; otherwise CompareText decides.
  if (CaseSensitive)
    std::stable_sort(FItems.begin(), FItems.end(),
                     [](const Item &a, const Item &b) { return a.Str < b.Str; });
  else
    std::stable_sort(FItems.begin(), FItems.end(),
                     [](const Item &a, const Item &b) { return CompareText(a.Str, b.Str) < 0; });
}

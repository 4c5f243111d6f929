// Streams, string lists and collections: the library containers the
// framework's units are written against.
#pragma once

#include "rtl/SysUtils.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

enum TSeekOrigin { soBeginning = 0, soCurrent = 1, soEnd = 2 };

// A byte stream. Read and Write move as many bytes as they can and return the
// count; ReadBuffer/WriteBuffer raise EReadError/EWriteError on a short count.
class TStream {
public:
  virtual ~TStream() = default;
  virtual int64_t Read(void *buffer, int64_t count) = 0;
  virtual int64_t Write(const void *buffer, int64_t count) = 0;
  virtual int64_t Seek(int64_t offset, TSeekOrigin origin) = 0;

  int64_t Position() { return Seek(0, soCurrent); }
  void SetPosition(int64_t pos) { Seek(pos, soBeginning); }
  virtual int64_t Size();
  virtual void SetSize(int64_t newSize);

  // A stream over memory hands out the bytes from its position on, for
  // readers that parse in place (the position does not move); others give
  // nullptr. A subclass that changes Read must give nullptr here too.
  virtual const char *PeekMemory(int64_t &available) {
    available = 0;
    return nullptr;
  }

  void ReadBuffer(void *buffer, int64_t count);
  void WriteBuffer(const void *buffer, int64_t count);
  // Copies count bytes from source (0: the whole source from its start).
  int64_t CopyFrom(TStream &source, int64_t count);
};

// A stream over a growing block of memory.
class TMemoryStream : public TStream {
public:
  TMemoryStream() = default;
  explicit TMemoryStream(std::string bytes) : FData(std::move(bytes)) {}
  int64_t Read(void *buffer, int64_t count) override;
  int64_t Write(const void *buffer, int64_t count) override;
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  int64_t Size() override { return static_cast<int64_t>(FData.size()); }
  void SetSize(int64_t newSize) override;
  const char *PeekMemory(int64_t &available) override;
  void Clear();
  const char *Memory() const { return FData.data(); }
  const std::string &Bytes() const { return FData; }
  std::string &Bytes() { return FData; }
  void LoadFromFile(const std::string &path); // EFOpenError when unreadable
  void SaveToFile(const std::string &path);   // temporary file + rename; EFCreateError
  void LoadFromStream(TStream &s);
  void SaveToStream(TStream &s);

private:
  std::string FData;
  int64_t FPos = 0;
};

// A read-only stream over bytes owned by someone else.
class TBytesReadStream : public TStream {
public:
  TBytesReadStream(const void *data, int64_t size)
      : FData(static_cast<const char *>(data)), FSize(size) {}
  int64_t Read(void *buffer, int64_t count) override;
  int64_t Write(const void *, int64_t) override { return 0; }
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  int64_t Size() override { return FSize; }
  const char *PeekMemory(int64_t &available) override;

private:
  const char *FData;
  int64_t FSize;
  int64_t FPos = 0;
};

enum : uint16_t {
  fmCreate = 0xFF00,
  fmOpenRead = 0x0000,
  fmOpenWrite = 0x0001,
  fmOpenReadWrite = 0x0002,
  fmShareDenyNone = 0x0040,
};

// A stream over a file descriptor. Create raises EFOpenError/EFCreateError
// with the path in the message.
class THandleStream : public TStream {
public:
  explicit THandleStream(int fd) : FHandle(fd) {}
  int64_t Read(void *buffer, int64_t count) override;
  int64_t Write(const void *buffer, int64_t count) override;
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  void SetSize(int64_t newSize) override;
  int Handle() const { return FHandle; }

protected:
  int FHandle = -1;
};

class TFileStream : public THandleStream {
public:
  TFileStream(const std::string &fileName, uint16_t mode);
  ~TFileStream() override;
  const std::string &FileName() const { return FFileName; }

protected:
  std::string FFileName;
};

// A string list with an object slot per string (TStringList).
class TStringList {
public:
  struct Item {
    std::string Str;
    void *Obj = nullptr;
  };
  int Count() const { return static_cast<int>(FItems.size()); }
  int Add(const std::string &s, void *obj = nullptr);
  void Insert(int index, const std::string &s, void *obj = nullptr);
  void Delete(int index);
  void Clear() { FItems.clear(); }
  const std::string &operator[](int i) const { return FItems.at(i).Str; }
  std::string &operator[](int i) { return FItems.at(i).Str; }
  const std::string &Strings(int i) const { return FItems.at(i).Str; }
  void SetString(int i, const std::string &s) { FItems.at(i).Str = s; }
  void *Objects(int i) const { return FItems.at(i).Obj; }
  void SetObject(int i, void *obj) { FItems.at(i).Obj = obj; }
  // Exact or case-insensitive (CaseSensitive false, the default) search.
  int IndexOf(const std::string &s) const;
  int IndexOfObject(const void *obj) const;
  int IndexOfName(const std::string &name) const; // "name=value" lines
  std::string Values(const std::string &name) const;
  std::string Names(int i) const;
  std::string ValueFromIndex(int i) const;
  bool CaseSensitive = false;
  // Lines split at CR LF, LF or CR; Text() joins with CR LF.
  void SetText(std::string_view text);
  std::string Text() const;
  std::string CommaText() const;
  // The reverse of CommaText: items end at a comma or an unquoted blank; a
  // quoted item keeps its blanks and commas, a doubled quote inside is one
  // quote; a comma at the very end adds an empty item.
  void SetCommaText(std::string_view text);
  void LoadFromFile(const std::string &path); // bytes as they are; EFOpenError
  void SaveToFile(const std::string &path) const;
  void Sort();
  const std::vector<Item> &ItemsVec() const { return FItems; }

private:
  std::vector<Item> FItems;
};

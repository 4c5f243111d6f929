// The program's one clipboard object: every copy of the program goes through
// it. Text leaves as Unicode (UTF-8 on X11), so other programs read Cyrillic
// correctly whatever code page the text came from. Started and ended with the
// window framework's units.
#pragma once

#include <QString>
#include <cstdint>
#include <memory>

class QMimeData;

// The locale identifier the clipboard is tagged with (Russian).
constexpr uint32_t RUS_CLIPBOARD_LOCALE = 1049;

class TRusClipboard {
public:
  TRusClipboard();
  ~TRusClipboard();
  TRusClipboard(const TRusClipboard &) = delete;
  TRusClipboard &operator=(const TRusClipboard &) = delete;

  // Open ... Close collects one content, handed over at Close, so a bracket
  // leaves one entry. Brackets nest; the outermost Close hands over.
  void Open();
  void Close();
  // Text as Unicode; outside a bracket it makes a bracket of its own.
  void SetAsText(const QString &text);
  QString AsText() const;
  // Raw data of a MIME type, inside the current content.
  void SetData(const QString &mimeType, const QByteArray &data);
  // X11 keeps no locale beside clipboard text: the identifier is kept and
  // nothing is written.
  void SetLocale(uint32_t locale) { FLocale = locale; }
  uint32_t Locale() const { return FLocale; }
  int OpenCount() const { return FOpenCount; }

private:
  int FOpenCount = 0;
  uint32_t FLocale = 0;
  std::unique_ptr<QMimeData> FPending;
};

// The installed clipboard object (null outside the unit's start and end).
TRusClipboard *Clipboard();

void StartRusClipboardUnit();
void StopRusClipboardUnit();

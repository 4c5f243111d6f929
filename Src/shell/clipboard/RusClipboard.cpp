/*
 * Gathers clipboard content into a pending QMimeData between nested Open and Close calls and hands
 * it to Qt's clipboard at the outermost Close. One global instance lives between the unit's start
 * and stop.
 */
#include "clipboard/RusClipboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

namespace {
std::unique_ptr<TRusClipboard> gClipboard;
}

TRusClipboard::TRusClipboard() = default;
TRusClipboard::~TRusClipboard() = default;

void TRusClipboard::Open() {
  // Only the first Open of a bracket makes a fresh content; nested ones add to it.
  if (FOpenCount++ == 0)
    FPending = std::make_unique<QMimeData>();
  SetLocale(RUS_CLIPBOARD_LOCALE);
}

void TRusClipboard::Close() {
  // An unmatched Close is ignored, so the count never goes below zero.
  if (FOpenCount == 0)
    return;
  SetLocale(RUS_CLIPBOARD_LOCALE);
  if (--FOpenCount > 0)
    return;
  QClipboard *cb = QGuiApplication::clipboard();
  // Without an application clipboard, the collected content is dropped by the reset below.
  if (cb && FPending)
    cb->setMimeData(FPending.release(), QClipboard::Clipboard); // the clipboard owns it
  FPending.reset();
}

void TRusClipboard::SetAsText(const QString &text) {
  Open();
  FPending->setText(text); // Qt offers it as UTF8_STRING and text/plain;charset=utf-8
  Close();
}

void TRusClipboard::SetData(const QString &mimeType, const QByteArray &data) {
  Open();
  FPending->setData(mimeType, data);
  Close();
}

QString TRusClipboard::AsText() const {
  QClipboard *cb = QGuiApplication::clipboard();
  return cb ? cb->text(QClipboard::Clipboard) : QString();
}

TRusClipboard *Clipboard() {
  return gClipboard.get();
}

void StartRusClipboardUnit() {
  gClipboard = std::make_unique<TRusClipboard>();
}

void StopRusClipboardUnit() {
  gClipboard.reset();
}

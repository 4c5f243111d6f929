// The start-up splash of a plant application and, in its second role, the
// About box: a picture (from the splash settings' image list, or downloaded
// from the plant's web server into the image cache), the title and company
// lines, and a status line that follows the framework's start-up notices.
// Every status line is kept with its time in a start-up log, which Ctrl+click
// on the picture opens inside the window. The splash closes 60 s after it
// opened, or 2 s after the start is done.
#pragma once

#include "forms/MultiForm.h"

#include <QImage>
#include <string>
#include <vector>

class QFrame;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QTimer;
class TSplashScreen;

class TSplashForm : public TMultiForm {
  Q_OBJECT
public:
  explicit TSplashForm(QWidget *parent = nullptr);
  ~TSplashForm() override;

  // "hh:nn:ss.zzz", a tab and the text, into the log (and the memo when it
  // is open); then the thread sleeps 100 ms.
  void AddLine(const std::string &text);
  // Shows the window in front and processes pending messages 91 times.
  void ShowAndPump();

  // Ctrl+click: the start-up log replaces the picture; the window then stays.
  void ImageDblClick();
  // Space, a click: the next picture; keepPicture keeps the picture and size.
  void ImageClick(bool keepPicture);
  void SiteLinkClick();
  void TitleLabelClick();

  bool IsAbout() const { return FAbout; }
  const std::vector<std::string> &LogLines() const { return FLines; }
  TSplashScreen *Settings() const { return FSettings; }
  QTimer *Timer1() const { return FTimer1; }
  QLabel *Image() const { return FImage; }
  QLabel *Status() const { return FStatus; }
  QLabel *TitleLabel() const { return FTitleLabel; }
  QLabel *CompanyLabel() const { return FCompanyLabel; }
  QLabel *SiteLink() const { return FSiteLink; }
  QLineEdit *UrlEdit() const { return FUrlEdit; }
  QPlainTextEdit *LogMemo() const { return FMemo; }
  QWidget *StatusPanel() const { return FStatusPanel; }
  QWidget *Panel2() const { return FPanel2; }
  QWidget *Panel3() const { return FPanel3; }
  // The picture shown now (the design picture until another is set).
  const QImage &Picture() const { return FPicture; }

  // The splash keeps no placement: its size follows the picture and it is
  // centred.
  void LoadPlacement(const std::string &) override {}
  void SavePlacement(const std::string &) override {}

protected:
  void WndProc(TMessage &Message) override;
  void keyPressEvent(QKeyEvent *e) override;
  bool eventFilter(QObject *watched, QEvent *e) override;

private:
  friend void ShowSplash(QObject *settings, bool asAbout, bool keepPicture);
  void SetStatusLine(const std::string &text, bool log = true);
  void SetPicture(const QImage &picture);
  void ShowScaledPicture();
  void ImageMouseDown(Qt::MouseButton button, Qt::KeyboardModifiers mods);
  void AddressDenied();

  TSplashScreen *FSettings = nullptr;
  std::vector<std::string> FLines;
  QPlainTextEdit *FMemo = nullptr;
  QTimer *FTimer1 = nullptr;
  QFrame *FBackPanel = nullptr;
  QLabel *FImage = nullptr;
  QWidget *FPanel2 = nullptr, *FStatusPanel = nullptr, *FPanel3 = nullptr;
  QLabel *FStatus = nullptr;
  QLineEdit *FUrlEdit = nullptr;
  QLabel *FCompanyLabel = nullptr, *FTitleLabel = nullptr, *FSiteLink = nullptr;
  QImage FPicture;
  bool FAbout = false;
  bool FTitleIsLink = false;
  bool FMinWidthRaised = false;
};

// The one splash window, or null.
TSplashForm *SplashForm();

// The start-up splash (asAbout false) or the modal About box. Nothing unless
// settings is a TSplashScreen with Visible on.
void ShowSplash(QObject *settings, bool asAbout, bool keepPicture);

// Loads a picture from the web server through the image cache ("ImageCache"
// in the data folder): an address without "http" goes after the system
// device's web base. False, with an empty picture, when it cannot be loaded;
// an HTML answer shows the format-error box.
bool httpDownloadImage(const std::string &address, QImage &picture);

// The maker's site the site link shows: WindowsProp.ini, section
// "Настройки", key "SplashSite"; no default (the link is hidden).
std::string SplashSiteAddress();
// The address the title link opens: site + "/projects/" + plant + "/" +
// plant + ".php", plant in lower case and percent-encoded; "" unless the site
// is an http(s) address.
std::string SplashTitleLinkAddress(const std::string &site, const std::string &plant);

// The start-progress text of WM_START_PROGRESS: "Старт " and count bullets.
std::string StartProgressText(int count);

// How long WM_ADDRESS_DENIED lets messages run before the program ends
// (20000 ms); tests shorten it.
void SetAddressDeniedWaitMs(int ms);

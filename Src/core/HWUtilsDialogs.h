// The framework's message box with Ukrainian buttons, the file and font
// dialogs with the system's captions, the small input box, the shared
// item-class image lists, the owner-drawn look of menus and tool bars, and
// small window utilities (placing a pop-up on the screen, finding a control's
// form, closing groups of tool windows, HSL colours, remote-session and key
// tests). GUI thread only.
#pragma once

#include "ImgListUnit.h"
#include "gui/Forms.h"
#include "gui/Graphics.h"

#include <QFont>
#include <QPoint>
#include <QProxyStyle>
#include <QRect>
#include <QSize>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class QFileDialog;
class QDialog;
class QMessageBox;
class QToolBar;
class QWidget;
class TGUIClass;

// ---------------------------------------------------------------- message box
// Box types, icons and default buttons (flags in), results (IDOK 1 ... IDHELP 9 out).
enum : uint32_t {
  MB_OK = 0x0,
  MB_OKCANCEL = 0x1,
  MB_ABORTRETRYIGNORE = 0x2,
  MB_YESNOCANCEL = 0x3,
  MB_YESNO = 0x4,
  MB_RETRYCANCEL = 0x5,
  MB_CANCELTRYCONTINUE = 0x6,
  MB_TYPEMASK = 0xF,
  MB_ICONHAND = 0x10,
  MB_ICONERROR = MB_ICONHAND,
  MB_ICONSTOP = MB_ICONHAND,
  MB_ICONQUESTION = 0x20,
  MB_ICONEXCLAMATION = 0x30,
  MB_ICONWARNING = MB_ICONEXCLAMATION,
  MB_ICONASTERISK = 0x40,
  MB_ICONINFORMATION = MB_ICONASTERISK,
  MB_ICONMASK = 0xF0,
  MB_DEFBUTTON1 = 0x000,
  MB_DEFBUTTON2 = 0x100,
  MB_DEFBUTTON3 = 0x200,
  MB_DEFBUTTON4 = 0x300,
  MB_DEFMASK = 0xF00,
  MB_APPLMODAL = 0x0000,
  MB_SYSTEMMODAL = 0x1000,
  MB_TASKMODAL = 0x2000,
  MB_HELP = 0x4000,
};
enum : int {
  IDOK = 1,
  IDCANCEL = 2,
  IDABORT = 3,
  IDRETRY = 4,
  IDIGNORE = 5,
  IDYES = 6,
  IDNO = 7,
  IDCLOSE = 8,
  IDHELP = 9,
  IDTRYAGAIN = 10,
  IDCONTINUE = 11,
};

// The translated caption of a standard button id ("Так" for IDYES ...); ""
// for an id the table does not translate.
std::string TranslatedButtonCaption(int id);

// Receives the box once it is shown (to move or decorate it).
using TMessageBoxCallback = std::function<void(QMessageBox *box)>;

// A modal message box owned by the main window, with the translated button
// captions. The text is plain text; "\r\n" and a lone "\r" are line breaks.
// Escape (and closing the window) always ends it with IDCANCEL. Outside the
// GUI thread, or without an application object, the text goes to the log
// and IDCANCEL comes back.
int TranslatedMessageBox(const std::string &text, const std::string &caption, uint32_t flags,
                         const TMessageBoxCallback &callback = nullptr);
// TranslatedMessageBox with an empty caption and a single OK button.
void ShowInfoBox(const std::string &text);

// --------------------------------------------------------------- file dialogs
// TOpenOptions of the file dialogs, by bit.
enum TOpenOption : uint32_t {
  ofReadOnly = 1u << 0,
  ofOverwritePrompt = 1u << 1,
  ofHideReadOnly = 1u << 2,
  ofNoChangeDir = 1u << 3,
  ofShowHelp = 1u << 4,
  ofNoValidate = 1u << 5,
  ofAllowMultiSelect = 1u << 6,
  ofExtensionDifferent = 1u << 7,
  ofPathMustExist = 1u << 8,
  ofFileMustExist = 1u << 9,
  ofCreatePrompt = 1u << 10,
  ofShareAware = 1u << 11,
  ofNoReadOnlyReturn = 1u << 12,
  ofNoTestFileCreate = 1u << 13,
  ofEnableSizing = 1u << 19,
  ofDontAddToRecent = 1u << 20,
  ofForceShowHidden = 1u << 21,
};

// Sets the captions of the open/save table that the dialog has: the default
// button ("Відкрити" or "Зберегти"), "Відміна", "Папка", "Iм'я файла" and
// "Типи файлів".
void TranslateFileDialog(QFileDialog *dialog, bool save);

// The open dialog: Qt's own (non-native) file dialog, used like the
// platform's. Filter is "Text|*.txt;*.log|All|*.*"; FilterIndex counts from 1.
class TOpenDialog {
public:
  explicit TOpenDialog(QWidget *owner = nullptr) : FOwner(owner) {}
  virtual ~TOpenDialog() = default;

  std::string FileName;
  std::vector<std::string> Files; // every chosen file after Execute
  std::string Filter;
  int FilterIndex = 1;
  std::string InitialDir;
  std::string DefaultExt;
  std::string Title;
  uint32_t Options = ofHideReadOnly | ofEnableSizing;

  // Shows the dialog modally; true and FileName/Files/FilterIndex on OK.
  bool Execute();

protected:
  // The dialog's show notification: runs once the dialog is on the screen.
  virtual void DoShow(QFileDialog *dialog);
  virtual bool IsSaveDialog() const { return false; }
  QWidget *FOwner;
};

class TSaveDialog : public TOpenDialog {
public:
  using TOpenDialog::TOpenDialog;

protected:
  bool IsSaveDialog() const override { return true; }
};

// The open dialog with the translated captions.
class TSOpenDialog : public TOpenDialog {
public:
  using TOpenDialog::TOpenDialog;

protected:
  void DoShow(QFileDialog *dialog) override;
};

// The save dialog with the translated captions; its default button keeps
// "Зберегти" while the user browses (the dialog resets it on every change, so
// it is set again by a queued call after each one).
class TSSaveDialog : public TSaveDialog {
public:
  using TSaveDialog::TSaveDialog;

protected:
  void DoShow(QFileDialog *dialog) override;
};

// The font dialog (Qt's own, non-native).
class TFontDialog {
public:
  explicit TFontDialog(QWidget *owner = nullptr) : FOwner(owner) {}
  virtual ~TFontDialog() = default;
  QFont Font;
  bool Execute();

protected:
  virtual void DoShow(QDialog *dialog);
  QWidget *FOwner;
};

// The font dialog with the system's captions, set exactly as written.
class TSFontDialog : public TFontDialog {
public:
  using TFontDialog::TFontDialog;

protected:
  void DoShow(QDialog *dialog) override;
};

// A modal one-line input box: width 300, the prompt word-wrapped at 10,10 in
// 280x36, an edit of at most 255 characters below it, "OK" and "Відміна"
// 80x24 at left 120 and 210; height = the buttons' bottom + 13. True and the
// new text on OK.
bool ShowInputQuery(const std::string &caption, const std::string &prompt, std::string &text);

// ----------------------------------------------------------------- image lists
// Cuts a picture strip into square images and adds them: a picture without
// height adds nothing; grey greys it; the transparent colour is the given
// one, or the picture's own (its alpha, or the bottom-left pixel of a picture
// without alpha) for clNone.
void AddImageStrip(TImageList *list, const QImage &picture, bool grey, TColor transparent);
// Loads the picture resource of that name (":/images/<name>.png", else
// ":/images/<name>.bmp") and adds it with AddImageStrip.
void LoadImageStrip(TImageList *list, const std::string &resourceName, bool grey,
                    TColor transparent = clNone);

// The shared lists, built on their first call and owned by the core:
// "CFGImageList" (16x16, 192 images), "CFGImageList24" (24x24, 96 images) and
// its grey copy "CFGDisabledImageList24". Windows only borrow them.
TImageList *GetCfgImageList();
TImageList *GetCfgImageList24();
TImageList *GetCfgDisabledImageList24();
// Builds the three lists (the core's start) and frees them (its end).
void CreateCfgImageLists();
void FreeCfgImageLists();

// ------------------------------------------------------------------ placement
// The screens as the placement sees them. Right and bottom edges are
// exclusive, as the platform's rectangles are: a point at left + width lies
// outside.
struct TScreenLayout {
  QRect Desktop;               // the virtual desktop
  std::vector<QRect> Monitors; // every monitor
  int Primary = 0;             // index of the primary monitor
  QRect PrimaryWorkArea;       // the primary monitor without its panels
};
// Where a window of that size wanted at p goes, kept on the desktop and on
// the monitor that holds the reference point ref.
QPoint PlaceOnScreen(const TScreenLayout &screens, QSize control, QPoint p, QPoint ref);
TScreenLayout CurrentScreenLayout();
// Moves the window to PlaceOnScreen of the current screens.
void PlaceControlOnScreen(QWidget *control, QPoint p, QPoint ref);

// --------------------------------------------------------------------- forms
// The first parent of the control that is a form, or nullptr.
TForm *FindParentForm(QWidget *control);
// True when the control has no form or its form is still being created; the
// form is looked up once and kept in the caller's variable.
bool IsFormCreating(QWidget *control, TForm *&form);
// The class name without a namespace ("TMainForm").
std::string FormClassName(const QObject *form);
// Closes every form whose class name is in the list: modal result Ignore,
// Release, then 51 rounds of message processing each; errors are ignored.
void CloseFormsByClassName(const std::vector<std::string> &names);
// The 30 runtime tool-window classes closed together.
const std::vector<std::string> &RuntimeWindowClassNames();
void CloseRuntimeWindows();
void CloseRuntimeWindowsProc(); // the same, as a parameterless routine

// ---------------------------------------------------------- owner-drawn look
// Menu and tool bar colours.
constexpr TColor MenuHighlightColor = RGBToColor(145, 201, 247);
constexpr TColor MenuBarHighlightColor = RGBToColor(204, 232, 255);
constexpr TColor MenuBorderColor = RGBToColor(113, 169, 215);
// The icon column of pop-up menus: the menu colour less 24 in each of red,
// green and blue, each kept at 0 or above.
TColor MenuIconColumnColor(TColor menuColor);

// The drawing of menus and tool buttons that every framework window shares:
// menu items measured and drawn with the icon column and highlight colours
// above, separators 8 high, checked tool buttons filled.
class TGUIOwnerDrawStyle : public QProxyStyle {
  Q_OBJECT
public:
  TGUIOwnerDrawStyle();
  void drawPrimitive(PrimitiveElement pe, const QStyleOption *opt, QPainter *p,
                     const QWidget *w = nullptr) const override;
  void drawControl(ControlElement ce, const QStyleOption *opt, QPainter *p,
                   const QWidget *w = nullptr) const override;
  void drawComplexControl(ComplexControl cc, const QStyleOptionComplex *opt, QPainter *p,
                          const QWidget *w = nullptr) const override;
  QSize sizeFromContents(ContentsType ct, const QStyleOption *opt, const QSize &size,
                         const QWidget *w = nullptr) const override;
  int pixelMetric(PixelMetric m, const QStyleOption *opt = nullptr,
                  const QWidget *w = nullptr) const override;

private:
  void DrawMenuItem(const QStyleOption *opt, QPainter *p, const QWidget *w) const;
  void DrawMenuBarItem(const QStyleOption *opt, QPainter *p, const QWidget *w) const;
};
// The one shared instance (created on first use, freed at the unit's end).
TGUIOwnerDrawStyle *GUIOwnerDrawStyle();
// Gives the menu (a QMenuBar or a QMenu) and every submenu at every depth the
// shared drawing.
void SetMenuOwnerDraw(TGUIClass *gui, QWidget *menu);
// Gives the tool bar's buttons, present and future, the shared drawing.
void SetToolBarOwnerDraw(TGUIClass *gui, QToolBar *toolBar);

// ------------------------------------------------------------------- colours
// Hue, saturation and lightness from 0 to 1; components rounded halves to even.
TColor HSLToRGB(double h, double s, double l);
// The same with each value from 0 to 255.
TColor HSLToColor(int h, int s, int l);
int HueToRGBComponent(double m1, double m2, double h);

// ------------------------------------------------------------- session, keys
// True over SSH, in an RDP session, or with the X display on another host.
bool IsRemoteSession();
// The same over a given environment lookup (nullptr: not set).
bool IsRemoteSessionEnv(const std::function<const char *(const char *)> &getEnv,
                        const std::string &hostName);

// Virtual keys IsKeyActive knows.
enum : int {
  VK_SHIFT = 0x10,
  VK_CONTROL = 0x11,
  VK_MENU = 0x12,
  VK_CAPITAL = 0x14,
  VK_NUMLOCK = 0x90,
  VK_SCROLL = 0x91,
  VK_LSHIFT = 0xA0,
  VK_RSHIFT = 0xA1,
  VK_LCONTROL = 0xA2,
  VK_RCONTROL = 0xA3,
  VK_LMENU = 0xA4,
  VK_RMENU = 0xA5,
};
// True while the key is down or toggled on. Ctrl, Shift and Alt come from the
// application's keyboard modifiers; the lock keys from the X server's
// keyboard state (false where no X display can be reached).
bool IsKeyActive(int virtualKey);

// The unit's start (the "HWUtils except" box and the core's error lines go
// through the message box and the message-output hook from here on; the
// shared image lists join the core's start) and end.
void StartHWUtilsDialogsUnit();
void StopHWUtilsDialogsUnit();

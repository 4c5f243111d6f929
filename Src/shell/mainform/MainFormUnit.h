// The runtime main window's own controls: the system tool bar with the
// framework's command buttons, the user's name and the message label; the
// clock label and the exchange indicator of the clock panel; the splash
// settings the splash window reads. The control-bar layout that places them
// sits in ControlBarLayout. The main window gives the buttons their images
// and actions and fills the seams below.
#pragma once

#include "gui/Graphics.h"

#include <QLabel>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QToolButton>
#include <QWidget>
#include <array>
#include <cstdint>
#include <functional>

class TScadaImageList;

// The hint-level buttons exist only while their switch is on (default off);
// read when a tool bar is created.
void SetHintLevel1Enabled(bool on);
void SetHintLevel2Enabled(bool on);
bool HintLevel1Enabled();
bool HintLevel2Enabled();

// What the exchange hints need to know of the main window.
class IExchangeOwner {
public:
  virtual ~IExchangeOwner() = default;
  virtual bool HasStationClient() const = 0;
  virtual bool HasExchangeDevice() const = 0;
};

enum TSystemButton {
  sbNewTrend,
  sbSettings,
  sbInfoJournal,
  sbWarningJournal,
  sbFailureJournal,
  sbMessageJournal,
  sbEventJournal,
  sbSound,
  sbHintLevel1,
  sbHintLevel2,
  sbChangeUser,
  sbButtonCount
};

class TSystemToolBar : public QWidget {
  Q_OBJECT
public:
  explicit TSystemToolBar(QWidget *owner = nullptr);

  // Null for a hint-level button whose switch is off.
  QToolButton *Button(TSystemButton b) const { return FButtons[b]; }
  QLabel *UserLabel() const { return FUserLabel; }
  QLabel *ErrorLabel() const { return FErrorLabel; }
  // The display counter of the message label (the label's Tag).
  int ErrorLabelTag() const { return FErrorLabelTag; }
  void SetErrorLabelTag(int v) { FErrorLabelTag = v; }

  void SetMessageText(const QString &text) { FMessageText = text; }
  QString MessageText() const { return FMessageText; }
  void SetMessageColor(TColor c) { FMessageColor = c; }
  TColor MessageColor() const { return FMessageColor; }
  // On: the label shows the message on its colour with its hint; off: empty,
  // in the parent's colour, no hint.
  void ShowMessageText(bool on);
  QWidget *AddSeparator();

  // Left to right, the controls as they stand in the bar.
  const std::vector<QWidget *> &Items() const { return FItems; }
  // Places the controls: buttons bar height - 1 wide and bar height - 2 high,
  // separators 6, the user label its text's width, the message label the
  // width that is left less 2.
  void Relayout();
  // The message label's width as the control-bar layout sets it.
  void SetMessageLabelWidth(int w);

  // Seams for the main window: a click on the message label (after it was
  // emptied) and the mouse moving over the user label.
  std::function<void()> OnMessageLabelClick;
  std::function<void(QPoint)> OnUserLabelMouseMove;

protected:
  bool eventFilter(QObject *o, QEvent *e) override;
  void resizeEvent(QResizeEvent *e) override;
  void changeEvent(QEvent *e) override;

private:
  void Arrange(); // the insertion order of the bar, once it has a parent
  QToolButton *MakeButton(const char *name, bool check);

  std::array<QToolButton *, sbButtonCount> FButtons{};
  QLabel *FUserLabel;
  QLabel *FErrorLabel;
  int FErrorLabelTag = 0;
  QString FMessageText;
  TColor FMessageColor = clBtnFace;
  std::vector<QWidget *> FItems;
  bool FArranged = false;
  int FMessageLabelWidth = -1;
};

class TExchangeIndicator : public QWidget {
  Q_OBJECT
public:
  explicit TExchangeIndicator(QWidget *parent = nullptr, IExchangeOwner *owner = nullptr);
  void SetOwner(IExchangeOwner *owner) { FOwner = owner; }

  int32_t Counter() const { return FCounter; }
  uint64_t ChangeTime() const { return FChangeTime; }
  bool Failed() const { return FFailed; }
  int32_t TimeOut() const { return FTimeOut; }
  void SetTimeOut(int32_t ms) { FTimeOut = ms; }
  void SetCounter(int32_t value);
  // The fill colour the indicator paints now.
  TColor FillColor() const;

protected:
  void paintEvent(QPaintEvent *e) override;

private:
  IExchangeOwner *FOwner;
  int32_t FCounter = 0;
  uint64_t FChangeTime = 0;
  bool FFailed = false;
  int32_t FTimeOut = 0;
};

// The clock: paints its text itself, so a new text repaints without a
// layout pass.
class TDateTimeLabel : public QWidget {
  Q_OBJECT
public:
  explicit TDateTimeLabel(QWidget *parent = nullptr);
  QString Text() const { return FText; }
  void SetText(const QString &text);
  QSize sizeHint() const override;

protected:
  void paintEvent(QPaintEvent *e) override;

private:
  QString FText = QStringLiteral("--:-- ");
};

class TSplashScreen : public QObject {
  Q_OBJECT
  Q_CLASSINFO("ScadaPublished", "1")
  Q_CLASSINFO("default:Visible", "1")
  Q_PROPERTY(bool Visible READ Visible WRITE SetVisible)
  Q_PROPERTY(QString Title READ Title WRITE SetTitle)
  Q_PROPERTY(QString TitleCompany READ TitleCompany WRITE SetTitleCompany)
  Q_PROPERTY(TScadaImageList *ImageList READ ImageList WRITE SetImageList)
  Q_PROPERTY(QStringList ImageURLs READ ImageURLs WRITE SetImageURLs)

public:
  explicit TSplashScreen(QObject *owner = nullptr);
  bool Visible() const { return FVisible; }
  void SetVisible(bool v) { FVisible = v; }
  QString Title() const { return FTitle; }
  void SetTitle(const QString &v) { FTitle = v; }
  QString TitleCompany() const { return FTitleCompany; }
  void SetTitleCompany(const QString &v) { FTitleCompany = v; }
  // A reference: reads null once the image list is gone.
  TScadaImageList *ImageList() const;
  void SetImageList(TScadaImageList *v);
  QStringList ImageURLs() const { return FImageURLs; }
  void SetImageURLs(const QStringList &v) { FImageURLs = v; }
  // From another splash setting: Title and TitleCompany only.
  void Assign(const QObject *source);

  static QString DefaultTitle();
  static QString DefaultTitleCompany();

private:
  bool FVisible = true;
  QString FTitle, FTitleCompany;
  QPointer<QObject> FImageList;
  QStringList FImageURLs;
};

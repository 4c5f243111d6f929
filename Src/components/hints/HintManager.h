// The hint builder THinter that every tag-bound component owns (and trends
// and journals too): its settings, the events it forwards, the value
// history it keeps and the template language that builds the hint text;
// the hint window TScadaHintWindow that renders the text as mini-HTML; the
// application's hint handler and the design-time hints. GUI thread only.
#pragma once

#include "base/ScadaTypes.h"
#include "hints/HTMLParser.h"
#include "hints/HintLayer.h"

#include <QObject>
#include <QPoint>
#include <QString>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class QTimer;
class QWidget;
class TTag;
class THintHistoryObject;

namespace ScadaHintEnums {
Q_NAMESPACE
enum THistorySort { H_ASCENDING, H_DESCENDING };
Q_ENUM_NS(THistorySort)
} // namespace ScadaHintEnums
using THistorySort = ScadaHintEnums::THistorySort;
using enum ScadaHintEnums::THistorySort;

using TOnAddHistory = std::function<void(QObject *Sender, TTag *ATag, THintHistoryObject *HO)>;
using TOnShowHinter = std::function<void(QObject *Sender, TTag *&ATag, std::string &HintStr,
                                         bool &CanShow, THintInfo &HintInfo)>;

// One value of the history: filled from the tag when it is made.
class THintHistoryObject {
public:
  THintHistoryObject(std::vector<std::unique_ptr<THintHistoryObject>> *list, TTag *tag);
  std::vector<std::unique_ptr<THintHistoryObject>> *List() const { return FList; }
  TTag *Tag() const { return FTag; }
  TDateTime Time() const { return FTime; }
  const std::string &ValueText() const { return FValueText; }
  const std::string &Comment() const { return FComment; }

private:
  std::vector<std::unique_ptr<THintHistoryObject>> *FList;
  TTag *FTag;
  TDateTime FTime = 0;
  std::string FValueText;
  std::string FComment;
};

class THinter : public QObject {
  Q_OBJECT
  Q_CLASSINFO("ScadaPublished", "1")
  Q_CLASSINFO("default:HistoryCapacity", "0")
  Q_CLASSINFO("default:HistorySort", "0")
  Q_PROPERTY(int HistoryCapacity READ HistoryCapacity WRITE SetHistoryCapacity)
  Q_PROPERTY(ScadaHintEnums::THistorySort HistorySort READ HistorySort WRITE SetHistorySort)
  Q_PROPERTY(QString HintFormat READ HintFormat WRITE SetHintFormat)
  Q_PROPERTY(QString HistoryFormat READ HistoryFormat WRITE SetHistoryFormat)

public:
  explicit THinter(QWidget *AControl);
  ~THinter() override;

  // From another THinter: the four settings, and the own history is cleared.
  virtual void Assign(const THinter *source);
  // The hint text built from HintFormat. ATag may come in nil and goes out
  // as the tag the hint is of.
  virtual std::string BuildHintText(TTag *&ATag, THintInfo &HintInfo);
  // A path of a macro relative to the hint's tag (".\\", "..\\" prefixes).
  std::string ResolveTagPath(const std::string &path, TTag *hintTag);
  std::string BuildHistoryList();
  std::string FormatHistoryLine(const THintHistoryObject &entry, TDateTime duration);
  // Builds the hint once and passes it through a hint window's parser, so
  // missing tags and unknown markup are reported; shows nothing.
  void CheckTemplate();
  // The missing-tag report (only while the control is being designed).
  void ReportMissingTag(const std::string &path);

  // Needs a capacity above 0, a history format, a tag and a ValueTime other
  // than 0; a value text equal to the newest entry's adds nothing.
  void AddHistory(TTag *tag);
  void ClearHistory();
  void MouseMoved(const QPoint &) {}

  QWidget *Control() const { return FControl; }
  const std::vector<std::unique_ptr<THintHistoryObject>> &History() const { return FHistory; }
  int HistoryCapacity() const { return FHistoryCapacity; }
  void SetHistoryCapacity(int value) { FHistoryCapacity = value; }
  THistorySort HistorySort() const { return FHistorySort; }
  void SetHistorySort(THistorySort value) { FHistorySort = value; }
  QString HintFormat() const { return FHintFormat; }
  void SetHintFormat(const QString &value) { FHintFormat = value; }
  QString HistoryFormat() const { return FHistoryFormat; }
  void SetHistoryFormat(const QString &value) { FHistoryFormat = value; }
  TOnAddHistory OnAddHistory;
  TOnShowHinter OnShowHint;
  bool HintEnabled() const { return FHintEnabled; }
  void SetHintEnabled(bool value) { FHintEnabled = value; }
  const QPoint &MousePos() const { return FMousePos; }
  void SetMousePos(const QPoint &p) { FMousePos = p; }
  bool TrandMode() const { return FTrandMode; }
  double TrandValue() const { return FTrandValue; }
  void SetTrandMode(bool mode, double value) {
    FTrandMode = mode;
    FTrandValue = value;
  }
  std::vector<std::string> &VarNames() { return FVarNames; }
  std::vector<std::string> &VarValues() { return FVarValues; }

private:
  // A failure the builder passes over: logged once per build.
  void LogFailure(const char *where, const std::exception *e);
  bool FLogged = false;
  QWidget *FControl;
  std::vector<std::unique_ptr<THintHistoryObject>> FHistory;
  int FHistoryCapacity = 0;
  THistorySort FHistorySort = H_ASCENDING;
  QString FHintFormat;
  QString FHistoryFormat;
  std::vector<std::string> FVarNames;
  std::vector<std::string> FVarValues;
  QPoint FMousePos;
  bool FTrandMode = false;
  double FTrandValue = 0;
  bool FHintEnabled = true;
};

// The hint window of the application: parses the hint as mini-HTML with the
// global hint settings' colour and font, measures and paints the runs inside
// a 1-px black frame.
class TScadaHintWindow : public THintWindow {
public:
  TScadaHintWindow();
  ~TScadaHintWindow() override;
  QRect CalcHintRect(int maxWidth, const std::string &hint, void *data) override;
  void ActivateHint(const QRect &rect, const std::string &hint) override;
  THTMLParser &Parser() { return *FParser; }

protected:
  void paintEvent(QPaintEvent *) override;

private:
  void TakeGlobalStyle();
  std::unique_ptr<THTMLParser> FParser;
};

// Help-level switches of hints (the runtime main window keeps them).
extern bool HintLevel1;
extern bool HintLevel2;

namespace HintManager {
// "%dгод %dхв", "%dхв %dсек" or "%dсек" of a span in days; "" beyond 42000 days.
std::string FormatDuration(TDateTime span);
// The missing-tag mark of a macro (its name without "<") and the path as written.
std::string MissingTagMark(const std::string &macro, const std::string &path);
} // namespace HintManager

// The application's hint handler.
void HintManagerShowHint(std::string &HintStr, bool &CanShow, THintInfo &HintInfo);
// Design-time hints: the components call these on mouse enter and leave.
void HintMouseEnter(QWidget *control);
void HintMouseLeave(QWidget *control);
// The design-time hint's window and timers (nil when none).
TScadaHintWindow *ScadaHintWindowOnDesign();
QTimer *HintOnDesignTimer();
QTimer *CancelHintOnDesignTimer();
void FreeDesignHintWindow();

void StartHintManagerUnit();
void StopHintManagerUnit();

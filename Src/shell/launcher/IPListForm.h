// The plant and server list window: the plant list as a tree of plants,
// servers and applications, and at the same time the launcher's connection
// settings dialog (server, connection mode, address override, automatic
// server choice, resource caching, user name and password). Owns the plant
// list's cache file and its refresh from the built-in list. Created once by
// the launcher after its main window; shown modally as the settings dialog.
#pragma once

#include "forms/MultiForm.h"
#include "net/FactoryParser.h"
#include "rtl/SysUtils.h"

#include <QTreeWidget>
#include <string>
#include <vector>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QButtonGroup;
class QGroupBox;
class TIniFile;
class TStream;

// The built-in plant list resource and its cache.
extern const char *const GlobalFactoryResource; // ":/text/GLOBALFACTORY"
std::string GlobalFactoryCachePath();           // data folder + "ProgramCache/GlobalFactory.php"

// "dd.mm.yyyy hh:nn:ss", then "yyyy.mm.dd" (time optional); 0 otherwise.
TDateTime ParseListDate(const std::string &text);
// The date of the first line beginning with "Version" that holds "=".
TDateTime TextListVersion(const std::string &bytes);
TDateTime FileListVersion(const std::string &path); // 0 for a missing file

// One "%-14s = %s" line per published property of the entry, in declared order.
std::vector<std::string> DescribeNodeObject(const QObject *entry);

// Ping of a server: the address must be letters, digits, ".", "-" and ":" and
// must not start with "-"; the terminal program runs "ping -- address".
bool PingAddressAllowed(const std::string &address);
std::vector<std::string> PingArguments(const std::string &address); // after the terminal

class TIPListForm : public TMultiForm, public TFactoryTreeSink {
  Q_OBJECT
public:
  explicit TIPListForm(QWidget *parent = nullptr);
  ~TIPListForm() override;

  void LoadList();
  QTreeWidget *FView = nullptr;
  QLabel *FactoryLabel = nullptr;
  QCheckBox *autoSelectServerCheckBox = nullptr;
  QCheckBox *CheckResTimeBox = nullptr;
  QLabel *ServerLabel = nullptr;
  QLineEdit *RedefineIPEdit = nullptr;
  QGroupBox *ConnectionType = nullptr;
  QButtonGroup *ConnectionButtons = nullptr;
  QPushButton *PingButton = nullptr;
  QLineEdit *UserEdit = nullptr;
  QLineEdit *PassEdit = nullptr;
  QLabel *VersionLabel = nullptr;
  QPushButton *ChooseButton = nullptr;
  QPushButton *Button2 = nullptr;

  bool FSavePassword = false;

  int ConnectionIndex() const;
  void SetConnectionIndex(int index);
  // The entry of the selected node (null when none).
  TAbstractItem *SelectedEntry() const;
  TServerItem *SelectedServer() const;
  QTreeWidgetItem *NodeOf(const TAbstractItem *entry) const;
  // The hint text of the node under the mouse (rebuilt only for a new node).
  QString NodeHint(QTreeWidgetItem *node);
  int HintBuilds() const { return FHintBuilds; }
  QTreeWidgetItem *HintNode() const { return FHintNode; }

  void FViewChange();
  void ChooseButtonClick();
  void ConnectionTypeClick();
  void autoSelectServerCheckBoxClick();
  void CheckResTimeClick();
  void PingButtonClick();
  void ToggleShowAllFactories(); // Ctrl + middle click

  // TFactoryTreeSink
  TFactoryTreeNode AddNode(TFactoryTreeNode parent, const std::string &text, TAbstractItem *entry,
                           int imageIndex) override;
  void SetNodeText(TFactoryTreeNode node, const std::string &text) override;
  void ClearNodes() override;
  void DropEntries() override;

  // Over the main window's centre, unless a placement was stored.
  void LoadPlacement(const std::string &section) override;

protected:
  bool eventFilter(QObject *watched, QEvent *event) override;
  void showEvent(QShowEvent *e) override;

private:
  void RedefineIPEditChange();
  void ShowNodeHint(QTreeWidgetItem *node, QPoint globalPos, const QString &hint);
  QTreeWidgetItem *FHintNode = nullptr;
  int FHintBuilds = 0;
};

extern TIPListForm *IPListForm;
// The launcher's settings file (Torvasso.ini), open for the whole run.
extern TIniFile *LauncherIni;
// Opens LauncherIni (its folder created); a second call does nothing.
void OpenLauncherIni();
void CloseLauncherIni();
extern const char *const LauncherSection; // "Torvasso"
// The server whose portal is shown (null when none).
extern TServerItem *CurrentServerItem;

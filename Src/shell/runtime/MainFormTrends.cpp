// The runtime main window's trend and settings commands: the trend of the
// tag under a mimic's point (ShowTrand), of a trend folder, a tag or a list
// of items (TrandFromPath), and the settings window of a tag's recipe folder
// (ShowSettingsWindow). The trend window and the recipe windows belong to
// higher subsystems: they are registered window classes reached through
// ITrandWindow and IReceptCustomForm.
#include "runtime/RuntimeMainForm.h"

#include "HWUtilsDialogs.h"
#include "HWUtilsFiles.h"
#include "MessagesU.h"
#include "engine/HWSystemDevice.h"
#include "forms/MnemoFormUnit.h"
#include "rtl/SysUtils.h"
#include "runtime/MnemoPopup.h"
#include "tags/HWTagDirs.h"
#include "tags/HWTags.h"

#include <algorithm>
#include <mutex>
#include <vector>

namespace {

TSystemDevice *SystemDevice() {
  return dynamic_cast<TSystemDevice *>(GetCurrentSysRoot());
}

// The first trend link below item, depth first in child order, that refers
// to tag.
TTrandItemLink *FindTrandLink(THWItem *item, TTag *tag) {
  // Each level holds its children lock while descending, so the locks of the whole ancestor chain
  // are held at the deepest point. The child itself is tested before its subtree.
  std::lock_guard<TItemList> guard(item->Children());
  for (THWItem *child : item->Children().Items()) {
    if (auto *link = dynamic_cast<TTrandItemLink *>(child); link && link->Reference() == tag)
      return link;
    if (TTrandItemLink *found = FindTrandLink(child, tag))
      return found;
  }
  return nullptr;
}

// This returns the first folder, depth first, that has a direct child link to the tag. Unlike
// FindTrandLink, it descends only into folders.
TCustomFolder *FindFolderLinking(THWItem *item, TTag *tag) {
  std::lock_guard<TItemList> guard(item->Children());
  for (THWItem *child : item->Children().Items()) {
    auto *folder = dynamic_cast<TCustomFolder *>(child);
    if (!folder)
      continue;
    {
      // The inner lock is released before recursing into the folder.
      std::lock_guard<TItemList> links(folder->Children());
      for (THWItem *c : folder->Children().Items())
        if (auto *link = dynamic_cast<TCustomItemLink *>(c); link && link->Reference() == tag)
          return folder;
    }
    if (TCustomFolder *found = FindFolderLinking(folder, tag))
      return found;
  }
  return nullptr;
}

// A newly made trend window takes its stored placement once.
void LoadTrandPlacement(TForm *f) {
  auto *mf = dynamic_cast<TCustomMultiForm *>(f);
  // The PlacementLoaded flag stops a reused window from being moved again.
  if (mf && !mf->PlacementLoaded()) {
    mf->LoadPlacement(mf->GetSettingsSection());
    mf->SetPlacementLoaded();
  }
}

void ShowRestored(TForm *f) {
  if (f->isMinimized())
    f->showNormal();
  f->show();
}

bool TrandFromArchive() {
  return GetWindowsPropIni()->ReadBool("Настройки", "График из архива", false);
}

// The error is posted to the hook with level 3 and also shown in a box.
void ReportError(const std::string &text, const std::string &caption) {
  PostHookMessage(text, 3, nullptr, true);
  TranslatedMessageBox(text, caption, MB_OK | MB_ICONERROR);
}

} // namespace

// A range of 0..0 counts as unset. It then takes the tag's limits when they are valid, otherwise
// 0..100. For example, 0..0 with a tag of 4..20 gives 4..20; 0..0 with a tag of 0..0 gives 0..100;
// a given 10..50 is kept.
void TrandRange(double valueLow, double valueHigh, bool haveTag, double &minY, double &maxY) {
  if (maxY == 0 && maxY == minY && haveTag && valueHigh > valueLow) {
    minY = valueLow;
    maxY = valueHigh;
  }
  if (maxY == 0 && maxY == minY) {
    minY = 0;
    maxY = 100;
  }
}

// Both slash kinds become underscores, so "A/B\C" gives "A_B_C" as a single file name.
std::string TrandSetupFileName(const std::string &seriesName) {
  std::string name = seriesName;
  for (char &c : name)
    if (c == '\\' || c == '/')
      c = '_';
  return name;
}

// The lookup runs in this order: a trend link at the path gives its parent folder; then a trend
// folder at the path; then a tag by name and the first trend link to it. The tag is set even when
// no link is found, so a null result with a non-null tag means "chart this tag alone". An empty
// path gives null with no tag.
TTrandFolder *FindTrandFolder(const std::string &path, TTag *&tag) {
  tag = nullptr;
  TSystemDevice *sys = SystemDevice();
  THWItem *root = sys ? sys->GetTrandsRoot() : nullptr;
  if (!root || path.empty())
    return nullptr;
  if (THWItem *link = root->FindItem(root, path, false, &TTrandItemLink::StaticClass(), true))
    if (auto *folder = dynamic_cast<TTrandFolder *>(link->Parent()))
      return folder;
  if (auto *folder = dynamic_cast<TTrandFolder *>(
          root->FindItem(root, path, false, &TTrandFolder::StaticClass(), true)))
    return folder;
  tag = FindTagByName(path);
  if (!tag)
    return nullptr;
  TTrandItemLink *link = FindTrandLink(root, tag);
  return link ? dynamic_cast<TTrandFolder *>(link->Parent()) : nullptr;
}

TCustomFolder *FindReceptFolder(TTag *tag) {
  TSystemDevice *sys = SystemDevice();
  THWItem *root = sys ? sys->GetReceptsRoot() : nullptr;
  return root && tag ? FindFolderLinking(root, tag) : nullptr;
}

void TCustomMainForm::ShowTrand(QWidget *mnemo, QObject *component, int x, int y, double minY,
                                double maxY, bool newWindow) {
  if (!mnemo) {
    ReportError("TCustomMainForm.ShowTrand, Form.ClassName=", "Ошибка проектирования");
    return;
  }
  auto *mimic = qobject_cast<TMnemoForm *>(mnemo);
  // The mimic's stored trend window is reused unless newWindow is set; a newly made window is
  // stored back into the mimic.
  TForm *f = (!newWindow && mimic && mimic->TrandForm) ? mimic->TrandForm.data() : nullptr;
  auto *window = dynamic_cast<ITrandWindow *>(f);
  ITrandChart *chart = window ? window->Chart() : nullptr;
  if (!f || !chart) {
    f = ShowFrameworkForm("TTrandForm", 0, false);
    window = dynamic_cast<ITrandWindow *>(f);
    chart = window ? window->Chart() : nullptr;
    if (!chart) {
      if (f) // a window of that name without a chart: nothing to fill
        ShowRestored(f);
      return;
    }
    // Marking the window as new makes the setup file load below.
    newWindow = true;
    if (mimic)
      mimic->TrandForm = f;
    window->SetMnemoForm(mnemo);
    chart->SetCaption("Графіки: " + mnemo->windowTitle().toStdString());
    LoadTrandPlacement(f);
  }
  TTag *tag = nullptr;
  if (auto *w = qobject_cast<QWidget *>(component))
    GetTagAtPoint(w, tag, w->mapFromGlobal(QPoint(x, y)));
  TrandRange(tag ? tag->ValueLow() : 0, tag ? tag->ValueHigh() : 0, tag != nullptr, minY, maxY);
  const bool empty = chart->SeriesCount() == 0;
  // For a chart that already has series, the axes only widen. A chart at 0..50 given 0..100
  // becomes 0..100; given 10..40 it stays 0..50. An empty chart takes the range as it is.
  if (chart->AxisLeftMax() < maxY || empty)
    chart->SetAxisLeftMax(maxY);
  if (chart->AxisLeftMin() > minY || empty)
    chart->SetAxisLeftMin(minY);
  LogUserAction(Format("открыть график. Comp=%s; Tag=%s",
                       component ? component->objectName().toStdString() : std::string("nil"),
                       tag ? GetParentedName(tag) : std::string("nil")));
  if (tag) {
    TTrandFolder *folder = nullptr;
    // Only a reused window with an empty chart loads the tag's trend folder; otherwise the tag is
    // added as a single series.
    if (!newWindow && empty) {
      TTag *found = nullptr;
      TSystemDevice *sys = SystemDevice();
      folder = FindTrandFolder(GetItemPath(tag, sys ? sys->GetTagsRoot() : nullptr), found);
    }
    if (folder)
      chart->LoadFromTrandFolder(folder);
    else
      chart->AddTagSeries(tag, chart->NextSeriesColor(), 0, 1.0);
  }
  chart->SetFromArchive(TrandFromArchive());
  // The setup file, named after the first series, is loaded only for a new window.
  if (newWindow && chart->SeriesCount() > 0)
    chart->LoadSetupFile(TrandSetupFileName(chart->SeriesName(0)));
  ShowRestored(f);
}

void TCustomMainForm::TrandFromPath(const std::string &givenPath, QPointer<TForm> *variable,
                                    const TItemList *items) {
  LogUserAction("открыть график из папки " + givenPath);
  // When items are given, the path is emptied, so the lookup finds nothing and no error is raised.
  const std::string path = items ? std::string() : givenPath;
  TTag *tag = nullptr;
  TTrandFolder *folder = FindTrandFolder(path, tag);
  // An error is raised only for a non-empty path matching neither a folder nor a tag. A tag
  // without a trend link is still charted.
  if (!folder && !tag && !path.empty()) {
    ReportError(Format("'%s'\r -об'єкт не знайдено", path), "TCustomMainForm.TrandFromPath");
    return;
  }
  TForm *f = variable ? variable->data() : nullptr;
  auto *window = dynamic_cast<ITrandWindow *>(f);
  // The window held by variable is reused when it has a chart; otherwise a new one is made and
  // stored back into variable.
  const bool made = !window || !window->Chart();
  if (made) {
    f = ShowFrameworkForm("TTrandForm", 0, false);
    window = dynamic_cast<ITrandWindow *>(f);
    if (!window || !window->Chart()) {
      if (f)
        ShowRestored(f);
      return;
    }
    window->ApplyUserSettings();
    if (variable)
      *variable = f;
  }
  ITrandChart *chart = window->Chart();
  auto addTag = [chart](TTag *t) { chart->AddTagSeries(t, chart->NextSeriesColor(), 0, 1.0); };
  if (items) {
    const std::vector<THWItem *> list = items->Items();
    TSystemDevice *sys = SystemDevice();
    for (THWItem *item : list) {
      if (auto *trandFolder = dynamic_cast<TTrandFolder *>(item)) {
        chart->LoadFromTrandFolder(trandFolder);
      } else if (auto *link = dynamic_cast<TTrandItemLink *>(item)) {
        chart->LoadFromTrandFolder(dynamic_cast<TTrandFolder *>(link->Reference()));
      } else if (auto *t = dynamic_cast<TTag *>(item)) {
        // With two or more items, each tag is just added as a series. A single tag first tries its
        // own trend folder; failing that, it is added with a caption, and the axes are set to its
        // limits, or widened to include them when other series exist.
        if (list.size() >= 2) {
          addTag(t);
          continue;
        }
        TTag *found = nullptr;
        if (TTrandFolder *own =
                FindTrandFolder(GetItemPath(t, sys ? sys->GetTagsRoot() : nullptr), found)) {
          chart->LoadFromTrandFolder(own);
          continue;
        }
        addTag(t);
        chart->SetCaption(GetParentedName(t));
        if (t->ValueHigh() > t->ValueLow()) {
          if (chart->SeriesCount() == 1) {
            chart->SetAxisLeftMin(t->ValueLow());
            chart->SetAxisLeftMax(t->ValueHigh());
          } else {
            chart->SetAxisLeftMin(std::min(chart->AxisLeftMin(), t->ValueLow()));
            chart->SetAxisLeftMax(std::max(chart->AxisLeftMax(), t->ValueHigh()));
          }
        }
      }
    }
    // Placement is loaded only for a window made here, and only in this branch.
    if (made)
      LoadTrandPlacement(f);
  } else if (folder) {
    chart->LoadFromTrandFolder(folder);
  } else if (tag) {
    addTag(tag);
    chart->SetCaption(GetParentedName(tag));
  }
  ShowRestored(f);
}

void TCustomMainForm::ShowSettingsWindow(TTag *tag) {
  TCustomFolder *folder = FindReceptFolder(tag);
  LogUserAction(tag ? "окно Настройки; Tag=" + GetParentedName(tag) : "окно Настройки");
  // In configurator mode, BindFolder is told not to warn.
  const bool warnIfMissing = !IsConfigurator();
  // An empty or missing FormClass falls back to the general settings form.
  const std::string className = folder ? Trim(folder->FormClass()) : std::string();
  if (!className.empty()) {
    TSystemDevice *sys = SystemDevice();
    const std::string folderPath = GetItemPath(folder, sys ? sys->GetReceptsRoot() : nullptr);
    if (!IsFormClassRegistered(className)) {
      ReportError(Format("Папка \"%s\", свойство FormClass\r\n- в системе не найден класс "
                         "%s\r\n\r\nВозможно юнит класса не подключен к проекту или в коде в "
                         "юнита формы отсутствует:\r\n\r\ninitialization\r\n  "
                         "RegisterClass(%s);\r\nend.",
                         folderPath, className, className),
                  "");
      return;
    }
    // The registry knows a class by its window only: the one open, or one
    // made to look at and dropped again when it is of another kind.
    std::vector<TForm *> before;
    // This snapshot of the open forms lets a form made only by the lookup be told apart from one
    // that was already open.
    for (int i = 0; i < FormCount(); ++i)
      before.push_back(Forms(i));
    TForm *f = ShowFormOfClass(className, 1, false);
    auto *recept = dynamic_cast<IReceptCustomForm *>(f);
    // The window must both implement IReceptCustomForm and inherit TReceptCustomForm.
    if (f && recept && f->inherits("TReceptCustomForm")) {
      ShowRestored(f);
      f->raise();
      f->activateWindow();
      recept->BindFolder(tag, folder, warnIfMissing);
      return;
    }
    if (f && std::find(before.begin(), before.end(), f) == before.end())
      delete f;
    ReportError(Format("Папка \"%s\", свойство FormClass\r\n- класс %s должен быть наследником "
                       "TReceptCustomForm\r\n\r\nОбъявление класса окна:\r\n\r\n"
                       "class %s : public TReceptCustomForm",
                       folderPath, className, className),
                "");
    return;
  }
  // In the fallback, the folder, which may be null, is bound only if the settings form implements
  // IReceptCustomForm.
  TForm *f = ShowSettingsForm();
  if (!f)
    return;
  ApplyMainFont(f);
  if (auto *recept = dynamic_cast<IReceptCustomForm *>(f))
    recept->BindFolder(tag, folder, warnIfMissing);
}

#include "hints/HintManager.h"

#include "HWUtilsFiles.h"
#include "tags/HWTags.h"

#include <QWidget>
#include <exception>

bool HintLevel1 = true;
bool HintLevel2 = true;

THintHistoryObject::THintHistoryObject(std::vector<std::unique_ptr<THintHistoryObject>> *list,
                                       TTag *tag)
    : FList(list), FTag(tag) {
  if (tag) {
    FTime = tag->ValueTime();
    FValueText = tag->GetValueText();
    FComment = tag->GetComment();
  }
}

THinter::THinter(QWidget *AControl) : FControl(AControl) {}

THinter::~THinter() = default;

void THinter::Assign(const THinter *source) {
  if (!source)
    return;
  FHistoryCapacity = source->FHistoryCapacity;
  FHistorySort = source->FHistorySort;
  FHintFormat = source->FHintFormat;
  FHistoryFormat = source->FHistoryFormat;
  ClearHistory();
}

std::string THinter::BuildHintText(TTag *&, THintInfo &) {
  return FHintFormat.toStdString();
}

void THinter::AddHistory(TTag *tag) {
  if (FHistoryCapacity <= 0 || FHistoryFormat.isEmpty() || !tag || tag->ValueTime() == 0)
    return;
  const bool descending = FHistorySort == H_DESCENDING;
  const std::string text = tag->GetValueText();
  if (!FHistory.empty()) {
    const auto &newest = descending ? FHistory.front() : FHistory.back();
    if (newest->ValueText() == text)
      return;
  }
  auto entry = std::make_unique<THintHistoryObject>(&FHistory, tag);
  if (OnAddHistory) {
    try {
      OnAddHistory(FControl, tag, entry.get());
    } catch (const std::exception &e) {
      WriteLog(std::string("THinter.OnAddHistory except: ") + e.what());
    }
  }
  if (descending)
    FHistory.insert(FHistory.begin(), std::move(entry));
  else
    FHistory.push_back(std::move(entry));
  while (static_cast<int>(FHistory.size()) > FHistoryCapacity) {
    if (descending)
      FHistory.pop_back();
    else
      FHistory.erase(FHistory.begin());
  }
}

void THinter::ClearHistory() {
  FHistory.clear();
}

void StartHintManagerUnit() {
  HintLevel1 = true;
  HintLevel2 = true;
}

void StopHintManagerUnit() {}

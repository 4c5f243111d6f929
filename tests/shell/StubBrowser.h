// A browser that shows nothing and goes nowhere, for main-window tests that
// do not look at the page. The main window takes over its widget.
#pragma once

#include "launcher/Browser.h"

#include <QWidget>
#include <string>

class TStubBrowser : public TBrowser {
public:
  TStubBrowser() : FWidget(new QWidget) {}
  QWidget *Widget() override { return FWidget; }
  void Navigate(const std::string &) override {}
  void Stop() override {}
  void Refresh() override {}
  bool Busy() const override { return false; }
  std::string LocationURL() const override { return {}; }

private:
  QWidget *FWidget;
};

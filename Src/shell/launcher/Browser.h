// The launcher's embedded browser behind a small interface of ours, so the
// main window's failover, progress and link logic run against a fake in
// tests; TWebEngineBrowser is the real one on Qt WebEngine (an off-the-record
// profile, new-window links in the same view, and a request interceptor that
// puts the version marker on page and frame requests).
#pragma once

#include <QObject>
#include <QWebEngineLoadingInfo>
#include <functional>
#include <string>

class QWidget;

// The version marker every portal page request carries.
extern const char *const LauncherVersionMarker; // "Torvasso=2.1"

// query appended after "&" when url's part before any "#fragment" holds "?",
// else after "?"; the fragment stays last.
std::string AddQueryBeforeFragment(const std::string &url, const std::string &query);
// url with the marker added as above unless it holds the marker already.
std::string WithVersionMarker(const std::string &url);

// How a main-frame load ended.
enum class TLoadEnd {
  Page,      // a page the server sent, an HTTP error page of its own included
  ErrorPage, // the engine's own error page: no answer, a refused connection, a failed load
  Stopped,   // stopped or aborted: Stop, a refused or superseded navigation, a download
};
// The engine's final loading state as a load end. A stop and Chromium's
// ERR_ABORTED (-3: a navigation cancelled, replaced by another one or turned
// into a download) leave no page to judge. An HTTP error status is the
// server answering: it counts as an error page only when the engine put its
// own page in place of the server's (it does so for an empty body).
TLoadEnd LoadEndOf(QWebEngineLoadingInfo::LoadStatus status,
                   QWebEngineLoadingInfo::ErrorDomain domain, int errorCode, bool isErrorPage);

// Why a load failed, as the user reads it: the network error code of the
// engine in words, with the engine's own text (or the HTTP status) after it.
std::string LoadErrorText(int errorCode, const std::string &engineText);

class TBrowser : public QObject {
  Q_OBJECT
public:
  ~TBrowser() override = default;
  virtual QWidget *Widget() = 0;
  virtual void Navigate(const std::string &url) = 0;
  virtual void Stop() = 0;
  virtual void Refresh() = 0;
  virtual bool Busy() const = 0;
  virtual std::string LocationURL() const = 0;
  // Why the last main-frame load that ended as an error page failed.
  virtual std::string LastErrorText() const { return {}; }

  // A navigation the user or the page started (links, forms, frames); return
  // false to cancel it. Called inside the engine's callback: it must not
  // process messages (work that does is deferred with a zero-time timer).
  std::function<bool(const std::string &url, bool mainFrame)> OnBeforeNavigate;
  // The other events are raised from a zero-time timer, never inside the
  // engine's callback, so their handlers may process messages.
  // The main frame's load ended (see TLoadEnd).
  std::function<void(const std::string &url, TLoadEnd end)> OnLoadFinished;
  std::function<void(int progress, int progressMax)> OnProgressChange;
};

// The Qt WebEngine browser. Chromium flags must be in the environment before
// the first one is created (the launcher's main sees to it).
TBrowser *CreateWebEngineBrowser(QWidget *parent);

/*
 * Wraps a Qt WebEngine view as the launcher's TBrowser. An off-the-record profile carries an
 * interceptor that appends the version marker as a query parameter to every http(s) GET for a main
 * frame or subframe. A page subclass passes link navigations to OnBeforeNavigate. The browser
 * turns the engine's loading signals into busy state, progress and a final TLoadEnd. Its callbacks
 * are posted through a zero-delay timer and guarded by QPointer, so they run after the signal
 * handler returns and are dropped if the browser is deleted first.
 */
#include "launcher/Browser.h"

#include <QPointer>
#include <QTimer>
#include <QWebEngineLoadingInfo>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineUrlRequestInfo>
#include <QWebEngineUrlRequestInterceptor>
#include <QWebEngineView>

const char *const LauncherVersionMarker = "Torvasso=2.1";

// The query goes before any fragment, joined with '&' if the part before '#' already has a '?'.
// For example, "a?x=1#f" with "q" gives "a?x=1&q#f", and "a" gives "a?q".
std::string AddQueryBeforeFragment(const std::string &url, const std::string &query) {
  size_t hash = url.find('#');
  std::string head = hash == std::string::npos ? url : url.substr(0, hash);
  std::string frag = hash == std::string::npos ? std::string() : url.substr(hash);
  head += head.find('?') != std::string::npos ? "&" : "?";
  return head + query + frag;
}

// A URL already containing the marker anywhere comes back unchanged. This stops the interceptor
// from redirecting forever, since the redirected request is intercepted again.
std::string WithVersionMarker(const std::string &url) {
  if (url.find(LauncherVersionMarker) != std::string::npos)
    return url;
  return AddQueryBeforeFragment(url, LauncherVersionMarker);
}

// Success maps to Page, and started or stopped maps to Stopped. A failure continues past the
// switch to be classified by domain and code.
TLoadEnd LoadEndOf(QWebEngineLoadingInfo::LoadStatus status,
                   QWebEngineLoadingInfo::ErrorDomain domain, int errorCode, bool isErrorPage) {
  constexpr int ErrAborted = -3; // net::ERR_ABORTED
  switch (status) {
  case QWebEngineLoadingInfo::LoadSucceededStatus:
    return TLoadEnd::Page;
  case QWebEngineLoadingInfo::LoadStartedStatus:
  case QWebEngineLoadingInfo::LoadStoppedStatus:
    return TLoadEnd::Stopped;
  case QWebEngineLoadingInfo::LoadFailedStatus:
    break;
  }
  // The server answered with an error status. That is an ordinary page unless the engine replaced
  // it with its own error page.
  if (domain == QWebEngineLoadingInfo::HttpStatusCodeDomain)
    return isErrorPage ? TLoadEnd::ErrorPage : TLoadEnd::Page;
  // An abort that produced no error page counts as a stop, as when the user or a new navigation
  // cancelled the load.
  if (errorCode == ErrAborted && !isErrorPage)
    return TLoadEnd::Stopped;
  return TLoadEnd::ErrorPage;
}

std::string LoadErrorText(int errorCode, const std::string &engineText) {
  // Chromium's net error codes (net/base/net_error_list.h) a portal meets.
  static const struct {
    int Code;
    const char *Text;
  } known[] = {
      {-7, "час очікування вичерпано"},
      {-100, "сервер закрив з'єднання"},
      {-101, "з'єднання розірвано"},
      {-102, "сервер відхилив з'єднання (на порту ніхто не слухає)"},
      {-104, "з'єднання не встановлено"},
      {-105, "ім'я сервера не знайдено"},
      {-106, "немає підключення до мережі"},
      {-109, "адреса недосяжна"},
      {-118, "час очікування з'єднання вичерпано"},
      {-137, "ім'я сервера не знайдено"},
      {-324, "сервер нічого не відповів"},
  };
  // Unknown nonzero codes give the generic text with the number. Code 0 gives the generic text
  // alone. Any engine text is appended in parentheses.
  std::string text;
  for (const auto &k : known)
    if (k.Code == errorCode)
      text = k.Text;
  if (text.empty())
    text = errorCode ? "помилка завантаження " + std::to_string(errorCode)
                     : std::string("помилка завантаження");
  if (!engineText.empty())
    text += " (" + engineText + ")";
  return text;
}

namespace {

// Runs on the engine's IO thread: only the pure URL function is used. A POST
// cannot be redirected without losing its body, so it goes unmarked.
class TMarkerInterceptor : public QWebEngineUrlRequestInterceptor {
public:
  using QWebEngineUrlRequestInterceptor::QWebEngineUrlRequestInterceptor;
  void interceptRequest(QWebEngineUrlRequestInfo &info) override {
    auto type = info.resourceType();
    if (type != QWebEngineUrlRequestInfo::ResourceTypeMainFrame &&
        type != QWebEngineUrlRequestInfo::ResourceTypeSubFrame)
      return;
    // Redirecting a POST would drop its body, so it is left unmarked.
    if (info.requestMethod() != "GET")
      return;
    const QUrl url = info.requestUrl();
    if (url.scheme() != QLatin1String("http") && url.scheme() != QLatin1String("https"))
      return;
    // The fully encoded form is marked and compared. The redirect happens only when the marker was
    // actually added.
    std::string s = url.toString(QUrl::FullyEncoded).toStdString();
    std::string marked = WithVersionMarker(s);
    if (marked != s)
      info.redirect(QUrl(QString::fromStdString(marked), QUrl::StrictMode));
  }
};

class TWebEngineBrowser;

class TLauncherPage : public QWebEnginePage {
public:
  TLauncherPage(QWebEngineProfile *profile, TWebEngineBrowser *owner)
      : QWebEnginePage(profile), FOwner(owner) {}

protected:
  bool acceptNavigationRequest(const QUrl &url, NavigationType type, bool isMainFrame) override;
  // Links that ask for a new window open in this view.
  QWebEnginePage *createWindow(WebWindowType) override { return this; }

private:
  // Not owned. The browser deletes this page in its destructor, so the pointer outlives every call
  // on the page.
  TWebEngineBrowser *FOwner;
};

class TWebEngineBrowser : public TBrowser {
public:
  explicit TWebEngineBrowser(QWidget *parent) {
    FProfile = new QWebEngineProfile(this); // no storage name: off the record
    FInterceptor = new TMarkerInterceptor(this);
    // The interceptor applies to every page created on this profile.
    FProfile->setUrlRequestInterceptor(FInterceptor);
    FView = new QWebEngineView(parent);
    FPage = new TLauncherPage(FProfile, this);
    FView->setPage(FPage);
    QObject::connect(FPage, &QWebEnginePage::loadStarted, this, [this] { FBusy = true; });
    QObject::connect(FPage, &QWebEnginePage::loadProgress, this, [this](int p) {
      QPointer<TWebEngineBrowser> self(this);
      // Progress is posted rather than called directly, so the handler may do anything, including
      // deleting the browser.
      QTimer::singleShot(0, this, [self, p] {
        if (self && self->OnProgressChange)
          self->OnProgressChange(p, 100);
      });
    });
    // The loading state, not loadFinished(bool), tells how a load ended; it
    // comes with (after) loadFinished for every load that started.
    QObject::connect(
        FPage, &QWebEnginePage::loadingChanged, this, [this](const QWebEngineLoadingInfo &info) {
          // A load starting sets busy and reports nothing. Every other status ends the load.
          if (info.status() == QWebEngineLoadingInfo::LoadStartedStatus) {
            FBusy = true;
            return;
          }
          FBusy = false;
          TLoadEnd end =
              LoadEndOf(info.status(), info.errorDomain(), info.errorCode(), info.isErrorPage());
          // For HTTP-status errors, code 0 selects the generic text and "HTTP <status>" becomes
          // the parenthesised part; a 404, for example, ends in "(HTTP 404)". FLastError is kept
          // until the next error page.
          if (end == TLoadEnd::ErrorPage)
            FLastError = LoadErrorText(info.errorDomain() == QWebEngineLoadingInfo::HttpStatusCodeDomain
                                           ? 0
                                           : info.errorCode(),
                                       info.errorDomain() ==
                                               QWebEngineLoadingInfo::HttpStatusCodeDomain
                                           ? "HTTP " + std::to_string(info.errorCode())
                                           : info.errorString().toStdString());
          // The address is captured when the load ends, so the posted callback reports the loaded
          // page even if the page has moved on by then.
          std::string url = FPage->url().toString().toStdString();
          QPointer<TWebEngineBrowser> self(this);
          QTimer::singleShot(0, this, [self, url, end] {
            // The load is over: the progress display goes back to the caption.
            if (self && self->OnProgressChange)
              self->OnProgressChange(0, 0);
            if (self && self->OnLoadFinished)
              self->OnLoadFinished(url, end);
          });
        });
  }
  ~TWebEngineBrowser() override {
    // The view may already be gone with its parent window; the page must go
    // before its profile (a child of this object, freed after this body).
    delete FView.data();
    delete FPage;
  }
  QWidget *Widget() override { return FView; }
  // Busy is set before the request so Busy() is already true before loadStarted arrives.
  void Navigate(const std::string &url) override {
    FBusy = true;
    FView->setUrl(QUrl(QString::fromStdString(url)));
  }
  void Stop() override { FPage->triggerAction(QWebEnginePage::Stop); }
  void Refresh() override { FPage->triggerAction(QWebEnginePage::Reload); }
  bool Busy() const override { return FBusy; }
  std::string LocationURL() const override { return FPage->url().toString().toStdString(); }
  std::string LastErrorText() const override { return FLastError; }

  // With no handler set, every navigation is allowed.
  bool FilterNavigation(const QUrl &url, bool mainFrame) {
    if (!OnBeforeNavigate)
      return true;
    // As the page wrote it: percent escapes stay encoded.
    return OnBeforeNavigate(url.toString(QUrl::FullyEncoded).toStdString(), mainFrame);
  }

private:
  QWebEngineProfile *FProfile;
  TMarkerInterceptor *FInterceptor;
  QPointer<QWebEngineView> FView;
  TLauncherPage *FPage;
  bool FBusy = false;
  std::string FLastError;
};

bool TLauncherPage::acceptNavigationRequest(const QUrl &url, NavigationType type,
                                            bool isMainFrame) {
  // Navigations the launcher starts itself (typed) are its own addresses.
  if (type == NavigationTypeTyped || type == NavigationTypeReload)
    return true;
  // All other navigation types, including link clicks, go through the owner's filter.
  return FOwner->FilterNavigation(url, isMainFrame);
}

} // namespace

// The view is created under parent, and Widget() returns it for placement.
TBrowser *CreateWebEngineBrowser(QWidget *parent) {
  return new TWebEngineBrowser(parent);
}

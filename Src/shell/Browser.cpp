#include "Browser.h"

#include <QPointer>
#include <QTimer>
#include <QWebEngineLoadingInfo>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineUrlRequestInfo>
#include <QWebEngineUrlRequestInterceptor>
#include <QWebEngineView>

const char *const LauncherVersionMarker = "Torvasso=2.1";

std::string AddQueryBeforeFragment(const std::string &url, const std::string &query) {
  size_t hash = url.find('#');
  std::string head = hash == std::string::npos ? url : url.substr(0, hash);
  std::string frag = hash == std::string::npos ? std::string() : url.substr(hash);
  head += head.find('?') != std::string::npos ? "&" : "?";
  return head + query + frag;
}

std::string WithVersionMarker(const std::string &url) {
  if (url.find(LauncherVersionMarker) != std::string::npos)
    return url;
  return AddQueryBeforeFragment(url, LauncherVersionMarker);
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
    if (info.requestMethod() != "GET")
      return;
    const QUrl url = info.requestUrl();
    if (url.scheme() != QLatin1String("http") && url.scheme() != QLatin1String("https"))
      return;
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
  TWebEngineBrowser *FOwner;
};

class TWebEngineBrowser : public TBrowser {
public:
  explicit TWebEngineBrowser(QWidget *parent) {
    FProfile = new QWebEngineProfile(this); // no storage name: off the record
    FInterceptor = new TMarkerInterceptor(this);
    FProfile->setUrlRequestInterceptor(FInterceptor);
    FView = new QWebEngineView(parent);
    FPage = new TLauncherPage(FProfile, this);
    FView->setPage(FPage);
    QObject::connect(FPage, &QWebEnginePage::loadStarted, this, [this] { FBusy = true; });
    QObject::connect(FPage, &QWebEnginePage::loadProgress, this, [this](int p) {
      QPointer<TWebEngineBrowser> self(this);
      QTimer::singleShot(0, this, [self, p] {
        if (self && self->OnProgressChange)
          self->OnProgressChange(p, 100);
      });
    });
    QObject::connect(FPage, &QWebEnginePage::loadingChanged, this,
                     [this](const QWebEngineLoadingInfo &info) {
                       if (info.status() == QWebEngineLoadingInfo::LoadFailedStatus) {
                         // An HTTP error status with a page of its own is the
                         // server answering: only the engine's own error page
                         // or a failed connection counts as an error page.
                         FLastFailedIsHttpWithBody =
                             info.errorDomain() == QWebEngineLoadingInfo::HttpStatusCodeDomain &&
                             !info.isErrorPage();
                       }
                     });
    QObject::connect(FPage, &QWebEnginePage::loadFinished, this, [this](bool ok) {
      FBusy = false;
      bool error = !ok && !FLastFailedIsHttpWithBody;
      FLastFailedIsHttpWithBody = false;
      std::string url = FPage->url().toString().toStdString();
      QPointer<TWebEngineBrowser> self(this);
      QTimer::singleShot(0, this, [self, url, error] {
        // The load is over: the progress display goes back to the caption.
        if (self && self->OnProgressChange)
          self->OnProgressChange(0, 0);
        if (self && self->OnLoadFinished)
          self->OnLoadFinished(url, error);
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
  void Navigate(const std::string &url) override {
    FBusy = true;
    FView->setUrl(QUrl(QString::fromStdString(url)));
  }
  void Stop() override { FPage->triggerAction(QWebEnginePage::Stop); }
  void Refresh() override { FPage->triggerAction(QWebEnginePage::Reload); }
  bool Busy() const override { return FBusy; }
  std::string LocationURL() const override { return FPage->url().toString().toStdString(); }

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
  bool FLastFailedIsHttpWithBody = false;
};

bool TLauncherPage::acceptNavigationRequest(const QUrl &url, NavigationType type,
                                            bool isMainFrame) {
  // Navigations the launcher starts itself (typed) are its own addresses.
  if (type == NavigationTypeTyped || type == NavigationTypeReload)
    return true;
  return FOwner->FilterNavigation(url, isMainFrame);
}

} // namespace

TBrowser *CreateWebEngineBrowser(QWidget *parent) {
  return new TWebEngineBrowser(parent);
}

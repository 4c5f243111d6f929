// The plant list: plants, their SCADA servers and the applications each
// server offers, parsed from the tab-nested list text (built in as the
// ":/text/GLOBALFACTORY" resource, cached and refreshed by the launcher).
// The launcher shows it as a tree, the download routine names its agent
// after an application entry, the system device takes the first plant's name.
#pragma once

#include "rtl/Classes.h"

#include <QObject>
#include <QString>
#include <memory>
#include <string>
#include <vector>

class TFactoryItem;
class TServerItem;
class TAppItem;
class TFactoryTreeSink;

// A node of whatever tree shows the list; only its sink knows what it is.
using TFactoryTreeNode = void *;

// The common base of the entries. Their published properties are plain
// texts, read and written directly.
class TAbstractItem : public QObject {
  Q_OBJECT
  Q_CLASSINFO("ScadaPublished", "1")
  Q_PROPERTY(QString caption MEMBER caption)
  Q_PROPERTY(QString name MEMBER name)
public:
  QString caption;
  QString name;
  // The tree node that shows the entry (not owned); null without a tree.
  TFactoryTreeNode Node = nullptr;
};

// Lists that own their entries.
template <class T> class TEntryList {
public:
  int Count() const { return static_cast<int>(FItems.size()); }
  T *Items(int index) const { return FItems.at(static_cast<size_t>(index)).get(); }
  T *Add(std::unique_ptr<T> item) {
    FItems.push_back(std::move(item));
    return FItems.back().get();
  }
  void Clear() { FItems.clear(); }
  auto begin() const { return FItems.begin(); }
  auto end() const { return FItems.end(); }

private:
  std::vector<std::unique_ptr<T>> FItems;
};

// An application of a server.
class TAppItem : public TAbstractItem {
  Q_OBJECT
  Q_PROPERTY(QString url MEMBER url)
  Q_PROPERTY(QString icon MEMBER icon)
  Q_PROPERTY(QString srv MEMBER srv)
  Q_PROPERTY(QString srv_sql MEMBER srv_sql)
  Q_PROPERTY(QString port MEMBER port)
  Q_PROPERTY(QString port_ext MEMBER port_ext)
  Q_PROPERTY(QString reports MEMBER reports)
  Q_PROPERTY(QString href MEMBER href)
  Q_PROPERTY(QString href_remote MEMBER href_remote)
  Q_PROPERTY(QString href10 MEMBER href10)
  Q_PROPERTY(QString href24 MEMBER href24)
  Q_PROPERTY(QString hrefparams MEMBER hrefparams)
  Q_PROPERTY(QString href10_remote MEMBER href10_remote)
  Q_PROPERTY(QString href24_remote MEMBER href24_remote)
  Q_PROPERTY(QString hrefparams_remote MEMBER hrefparams_remote)
public:
  QString url, icon, srv, srv_sql, port, port_ext, reports, href, href_remote, href10, href24,
      hrefparams, href10_remote, href24_remote, hrefparams_remote;
  TServerItem *Server = nullptr; // the server that holds it
};

class TApps : public TEntryList<TAppItem> {
public:
  TAppItem *GetApp(int index) const { return Items(index); }
};

// A SCADA server of a plant.
class TServerItem : public TAbstractItem {
  Q_OBJECT
  Q_PROPERTY(QString ip_plc MEMBER ip_plc)
  Q_PROPERTY(QString ip_pc MEMBER ip_pc)
  Q_PROPERTY(QString port_db MEMBER port_db)
  Q_PROPERTY(QString port_db_ext MEMBER port_db_ext)
  Q_PROPERTY(QString port_http MEMBER port_http)
  Q_PROPERTY(QString port_http_ext MEMBER port_http_ext)
  Q_PROPERTY(QString website MEMBER website)
  Q_PROPERTY(QString InternetIPfix MEMBER InternetIPfix)
public:
  QString ip_plc, ip_pc, port_db, port_db_ext, port_http, port_http_ext, website, InternetIPfix;
  TFactoryItem *Factory = nullptr; // the plant that holds it
  TApps Apps;
};

class TServers : public TEntryList<TServerItem> {
public:
  TServerItem *GetServer(int index) const { return Items(index); }
};

// A plant.
class TFactoryItem : public TAbstractItem {
  Q_OBJECT
  Q_PROPERTY(QString InternetIPfix MEMBER InternetIPfix)
  Q_PROPERTY(QString website MEMBER website)
  Q_PROPERTY(QString language MEMBER language)
public:
  QString InternetIPfix, website, language;
  TServers Servers;
};

// The plants. Emptying the list first tells the tree that shows the entries to
// drop its references to them, and clears ActiveServerItem.
class TFactories : public TEntryList<TFactoryItem> {
public:
  ~TFactories();
  TFactoryItem *GetFactory(int index) const { return Items(index); }
  void Clear();
  // Parses the program's "FACTORY" resource (":/factory/FACTORY") into
  // FactoryList with all plants and no tree; without the resource, or when it
  // cannot be read, nothing happens and nothing escapes.
  static void LoadFromResource();

  // The sink whose nodes the entries point to (set by a parse with a tree).
  TFactoryTreeSink *AttachedSink = nullptr;
  // Forgets every entry's node and the attached sink (its nodes are going away).
  void DetachNodes(TFactoryTreeSink *sink);
};

// Where the parser puts tree nodes: a QTreeWidget in the launcher, a recording
// double in tests. A sink that goes away detaches itself from FactoryList.
class TFactoryTreeSink {
public:
  virtual ~TFactoryTreeSink();
  // A child node under parent (null: the top level) showing text, carrying
  // entry, with image and selected index imageIndex (0 plant, 1 server, 2 app).
  virtual TFactoryTreeNode AddNode(TFactoryTreeNode parent, const std::string &text,
                                   TAbstractItem *entry, int imageIndex) = 0;
  virtual void SetNodeText(TFactoryTreeNode node, const std::string &text) = 0;
  // Removes every node (the loads do this before parsing).
  virtual void ClearNodes() = 0;
  // The entries are about to be freed: forget every reference to them. The
  // nodes themselves may stay.
  virtual void DropEntries() = 0;
};

extern TFactories *FactoryList;
extern std::string ActiveFactory;
extern std::string ActiveServer;
extern std::string Version;
extern TServerItem *ActiveServerItem;

// Empties FactoryList, then parses lines (UTF-8) from lineIndex on; lineIndex
// is left after the last line read (after ";break" when present). With a sink,
// nodes are added under parent. With allFactories false only the plant named
// ActiveFactory is built, so the list must state ActiveFactory first.
void ParseFactoryList(TFactoryTreeSink *nodes, TFactoryTreeNode parent, const TStringList &lines,
                      bool allFactories, int &lineIndex);
// Clear the sink's nodes (when given), Version and ActiveServerItem, read the
// windows-1251 text and parse it from line 0. A missing file or an unreadable
// stream raises; FactoryList then keeps its previous entries.
void LoadFactoriesFromFile(TFactoryTreeSink *nodes, const std::string &fileName, bool allFactories);
void LoadFactoriesFromStream(TFactoryTreeSink *nodes, TStream &stream, bool allFactories);

// The first application, in plant, server and application order, whose name
// equals appName ignoring case (after LoadFromResource when the list is empty).
TAppItem *FindAppItem(const std::string &appName);

// The server's address: ip_pc or the lower-case website, with the local or
// Internet port unless hostOnly. The Internet form with a port reads the
// plant's InternetIPfix as an integer and raises EConvertError when it is none.
std::string FormatServerAddress(const TServerItem *server, bool internet, bool hostOnly);

// Unit start and end: registers the list resources and creates FactoryList;
// the end frees it. A second start does nothing.
void StartFactoryParserUnit();
void StopFactoryParserUnit();

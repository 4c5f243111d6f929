/*
 * Parses a tab-indented factory list into one global TFactories tree of factories, servers and
 * applications, and can mirror each entry into a tree sink's nodes. The count of leading TABs
 * decides a line's role: levels 0, 2 and 4 open a factory, server or application, and levels 1, 3
 * and 5 set a property on the one opened last. ActiveFactory, ActiveServer, Version and
 * ActiveServerItem are shared globals filled while parsing. ActiveServerItem points into the list,
 * so clearing or reloading the list resets it. The look-ups load the built-in resource when the
 * list is empty, and the start and stop pair creates and frees the list.
 */
#include "net/FactoryParser.h"

#include "HWUtilsDialogs.h"
#include "HWUtilsFiles.h"
#include "HWUtilsText.h"
#include "rtl/CodePage.h"
#include "rtl/SysUtils.h"
#include "rtl/TypInfo.h"

#include <QFile>

TFactories *FactoryList = nullptr;
std::string ActiveFactory;
std::string ActiveServer;
std::string Version;
TServerItem *ActiveServerItem = nullptr;

namespace {

// Makes repeated Start or Stop calls do nothing.
bool g_started = false;

// Creates the list on first use, so look-ups made before StartFactoryParserUnit still find one;
// only StopFactoryParserUnit frees it.
TFactories &List() {
  if (!FactoryList)
    FactoryList = new TFactories;
  return *FactoryList;
}

// Level (leading TABs), key and value of a key line. The line is cut at every
// "="; the key is the first piece; the other pieces are trimmed and joined
// again with "=", empty ones before the first non-empty one dropped.
void SplitKeyLine(const std::string &line, int &level, std::string &key, std::string &value) {
  level = 0;
  while (level < static_cast<int>(line.size()) && line[static_cast<size_t>(level)] == '\t')
    ++level;
  key.clear();
  value.clear();
  size_t start = 0;
  bool first = true;
  bool any = false;
  // Example: "a = =b= c" cuts into "a", "", "b" and "c", which gives key "a" and value "b=c",
  // because the empty piece comes before the first non-empty one.
  for (;;) {
    const size_t eq = line.find('=', start);
    const std::string piece = Trim(std::string_view(line).substr(
        start, eq == std::string::npos ? std::string::npos : eq - start));
    if (first) {
      key = piece;
      first = false;
    } else if (any) {
      value += "=";
      value += piece;
    } else if (!piece.empty()) {
      value = piece;
      any = true;
    }
    if (eq == std::string::npos)
      break;
    start = eq + 1;
  }
}

void AssignProperty(TAbstractItem *entry, TFactoryTreeSink *nodes, const std::string &key,
                    const std::string &value) {
  if (!entry)
    return;
  // Properties are found by name regardless of case; an unknown key changes nothing.
  if (const TPropList *props = GetPropList(entry)) {
    if (const TPropInfo *p = props->FindIgnoreCase(key))
      p->SetStr(entry, value); // a value that cannot be assigned is ignored
  }
  // Only an exactly written "caption" key renames the node, and only when the entry has one.
  if (key == "caption" && nodes && entry->Node)
    nodes->SetNodeText(entry->Node, value);
}

TFactoryTreeNode AddNode(TFactoryTreeSink *nodes, TFactoryTreeNode parent, TAbstractItem *entry,
                         const std::string &text, int image) {
  // Without a sink the entry gets no Node, and callers then add no nodes for its children either.
  if (!nodes)
    return nullptr;
  entry->Node = nodes->AddNode(parent, text, entry, image);
  return entry->Node;
}

void ReadStreamBytes(TStream &stream, std::string &out) {
  char buf[65536];
  for (;;) {
    const int64_t n = stream.Read(buf, sizeof(buf));
    if (n <= 0)
      break;
    out.append(buf, static_cast<size_t>(n));
  }
}

} // namespace

// ---------------------------------------------------------------- the lists

TFactories::~TFactories() {
  Clear();
}

void TFactories::Clear() {
  // The sink is detached before it is told to drop its entries, so a Clear reached again from
  // there finds no sink.
  if (AttachedSink) {
    TFactoryTreeSink *sink = AttachedSink;
    AttachedSink = nullptr;
    sink->DropEntries();
  }
  // ActiveServerItem points into the list; it must not outlive the entries.
  if (this == FactoryList)
    ActiveServerItem = nullptr;
  TEntryList<TFactoryItem>::Clear();
}

void TFactories::DetachNodes(TFactoryTreeSink *sink) {
  if (AttachedSink != sink)
    return;
  AttachedSink = nullptr;
  // Clears the Node of every factory, server and application, so no entry keeps a node that the
  // sink is about to remove.
  for (const auto &f : *this) {
    f->Node = nullptr;
    for (const auto &s : f->Servers) {
      s->Node = nullptr;
      for (const auto &a : s->Apps)
        a->Node = nullptr;
    }
  }
}

TFactoryTreeSink::~TFactoryTreeSink() {
  // A sink being destroyed detaches itself, so entries never keep nodes that point into it.
  if (FactoryList)
    FactoryList->DetachNodes(this);
}

void TFactories::LoadFromResource() {
  QFile f(QStringLiteral(":/factory/FACTORY"));
  // A missing resource leaves the list as it is; open and parse errors are logged, not thrown. The
  // text is converted from ANSI and parsed with all factories and no sink.
  if (!f.exists())
    return;
  try {
    if (!f.open(QIODevice::ReadOnly)) {
      WriteLog("TFactories.LoadFromResource: " + f.errorString().toStdString());
      return;
    }
    const QByteArray bytes = f.readAll();
    TStringList lines;
    lines.SetText(
        AnsiToUtf8(std::string_view(bytes.constData(), static_cast<size_t>(bytes.size()))));
    int index = 0;
    ParseFactoryList(nullptr, nullptr, lines, true, index);
  } catch (const std::exception &e) {
    WriteLog(std::string("TFactories.LoadFromResource: ") + e.what());
  }
}

// ---------------------------------------------------------------- parsing

void ParseFactoryList(TFactoryTreeSink *nodes, TFactoryTreeNode parent, const TStringList &lines,
                      bool allFactories, int &lineIndex) {
  // Each parse starts from an empty list; lineIndex is shared with the caller and, after a
  // ";break" line, points just past it.
  TFactories &list = List();
  list.Clear();
  if (nodes)
    list.AttachedSink = nodes;

  TFactoryItem *factory = nullptr;
  TServerItem *server = nullptr;
  TAppItem *app = nullptr;
  std::string key, value;
  int level = 0;

  while (lineIndex < lines.Count()) {
    const std::string &line = lines[lineIndex++];
    // Compared before trimming, so only a ";break" at the start of a line ends the parse.
    if (line == ";break")
      break;
    const std::string trimmed = Trim(line);
    if (trimmed.empty() || trimmed[0] == ';')
      continue;
    SplitKeyLine(line, level, key, value);

    // Example: "\t\tSrv1" opens server Srv1 under the latest factory, and "\t\t\tport_http=80"
    // then sets that property on Srv1.
    switch (level) {
    case 0:
      if (key == "ActiveFactory") {
        ActiveFactory = value;
      } else if (key == "ActiveServer") {
        ActiveServer = value;
      } else if (key == "Version") {
        Version = value;
      } else if (!allFactories && key != ActiveFactory) {
        // An application always belongs to the current server; dropping the
        // server drops it too, so no later line can reach another plant's entry.
        factory = nullptr;
        server = nullptr;
        app = nullptr;
      } else {
        auto item = std::make_unique<TFactoryItem>();
        item->name = QString::fromStdString(key);
        factory = list.Add(std::move(item));
        AddNode(nodes, parent, factory, key, 0);
        server = nullptr;
        app = nullptr;
      }
      break;
    case 2:
      // A server outside the kept factory resets server and app, so its property and application
      // lines are skipped.
      if (!factory || (!allFactories && factory->name.toStdString() != ActiveFactory)) {
        server = nullptr;
        app = nullptr;
        break;
      }
      {
        auto item = std::make_unique<TServerItem>();
        item->name = QString::fromStdString(key);
        item->Factory = factory;
        server = factory->Servers.Add(std::move(item));
        if (factory->Node)
          AddNode(nodes, factory->Node, server, key, 1);
        app = nullptr;
        // Matching is case-sensitive against the values read so far, so ActiveServer must also
        // come before its server line.
        if (factory->name.toStdString() == ActiveFactory && key == ActiveServer)
          ActiveServerItem = server;
      }
      break;
    case 4:
      if (!server)
        break;
      if (!allFactories && server->Factory->name.toStdString() != ActiveFactory) {
        app = nullptr;
        break;
      }
      {
        auto item = std::make_unique<TAppItem>();
        item->name = QString::fromStdString(key);
        item->Server = server;
        app = server->Apps.Add(std::move(item));
        if (server->Node)
          AddNode(nodes, server->Node, app, key, 2);
      }
      break;
    case 1:
      // A null current entry makes the assignment do nothing, so properties of skipped entries are
      // dropped.
      AssignProperty(factory, nodes, key, value);
      break;
    case 3:
      AssignProperty(server, nodes, key, value);
      break;
    case 5:
      AssignProperty(app, nodes, key, value);
      break;
    default:
      break; // deeper levels carry nothing
    }
  }
}

void LoadFactoriesFromFile(TFactoryTreeSink *nodes, const std::string &fileName,
                           bool allFactories) {
  if (nodes) {
    // The entries drop their nodes before the sink clears them. ActiveFactory and ActiveServer
    // keep their earlier values unless the new text sets them.
    List().DetachNodes(nodes);
    nodes->ClearNodes();
  }
  Version.clear();
  ActiveServerItem = nullptr;
  TStringList raw;
  raw.LoadFromFile(fileName);
  TStringList lines;
  for (int i = 0; i < raw.Count(); ++i)
    lines.Add(AnsiToUtf8(raw[i]));
  int index = 0;
  ParseFactoryList(nodes, nullptr, lines, allFactories, index);
}

void LoadFactoriesFromStream(TFactoryTreeSink *nodes, TStream &stream, bool allFactories) {
  if (nodes) {
    List().DetachNodes(nodes);
    nodes->ClearNodes();
  }
  Version.clear();
  ActiveServerItem = nullptr;
  std::string bytes;
  ReadStreamBytes(stream, bytes);
  TStringList lines;
  lines.SetText(AnsiToUtf8(bytes));
  int index = 0;
  ParseFactoryList(nodes, nullptr, lines, allFactories, index);
}

// ---------------------------------------------------------------- look-ups

TAppItem *FindAppItem(const std::string &appName) {
  // An empty list loads the built-in resource first. Names are compared regardless of case, and
  // the first match in factory, server and application order is returned.
  if (List().Count() == 0)
    TFactories::LoadFromResource();
  const QString wanted = QString::fromStdString(appName);
  for (const auto &f : List())
    for (const auto &s : f->Servers)
      for (const auto &a : s->Apps)
        if (a->name.compare(wanted, Qt::CaseInsensitive) == 0)
          return a.get();
  return nullptr;
}

std::string FormatServerAddress(const TServerItem *server, bool internet, bool hostOnly) {
  if (!server)
    return {};
  // Local form is ip_pc, plus ":" and port_http unless hostOnly. Example: website "Host.Site",
  // port_http_ext "8080" and InternetIPfix "0" give "host.site:8080"; with InternetIPfix "1" the
  // result is "host.site".
  if (!internet) {
    const std::string host = server->ip_pc.toStdString();
    return hostOnly ? host : host + ":" + server->port_http.toStdString();
  }
  const std::string site = server->website.toLower().toStdString();
  if (hostOnly)
    return site;
  const std::string fix = server->Factory ? server->Factory->InternetIPfix.toStdString() : "";
  if (StrToInt(fix) != 0)
    return site;
  return site + ":" + server->port_http_ext.toStdString();
}

// ---------------------------------------------------------------- unit

static void InitFactoryResources() {
  Q_INIT_RESOURCE(core_factories);
}

void StartFactoryParserUnit() {
  if (g_started)
    return;
  g_started = true;
  InitFactoryResources();
  List();
}

void StopFactoryParserUnit() {
  if (!g_started)
    return;
  g_started = false;
  try {
    // Deleting the list runs Clear, which also resets ActiveServerItem; a failure is only shown in
    // a message box, and the globals are reset either way.
    delete FactoryList;
  } catch (...) {
    ShowInfoBox("FactoryParser except");
  }
  FactoryList = nullptr;
  ActiveServerItem = nullptr;
  Version.clear();
  ActiveServer.clear();
  ActiveFactory.clear();
}

// The plant list: line rules, the object model, tree nodes through a
// recording sink, the loads, the built-in list, FindAppItem and the server
// address table.
#include "TestEnv.h"
#include "net/FactoryParser.h"
#include "rtl/TypInfo.h"

#include <gtest/gtest.h>

#include <QFile>
#include <deque>
#include <regex>

namespace {

// Records what the parser does to a tree: nodes, renames, clears and drops.
class RecordingSink : public TFactoryTreeSink {
public:
  // One recorded tree node. The address of a Node is the opaque TFactoryTreeNode handle that the
  // parser holds and passes back.
  struct Node {
    // The handle the parser gave as parent, cast back. It is nullptr for a top-level plant node.
    Node *Parent;
    std::string Text;
    // The parsed item the node stands for. DropEntries sets it to nullptr before the parser frees
    // that item.
    TAbstractItem *Entry;
    // The image index the parser chose. The tests expect 0 for a plant, 1 for a server and 2 for
    // an application.
    int Image;
  };
  // Appends a record and returns its address as the handle. The parser later passes that handle as
  // a parent to further AddNode calls or to SetNodeText.
  TFactoryTreeNode AddNode(TFactoryTreeNode parent, const std::string &text, TAbstractItem *entry,
                           int imageIndex) override {
    // The parent handle is a Node address that this sink returned earlier, so the cast back is
    // exact.
    Nodes.push_back({static_cast<Node *>(parent), text, entry, imageIndex});
    return &Nodes.back();
  }
  // Renames in place through the handle. A node starts with the item's name and takes the value of
  // a caption line that follows it.
  void SetNodeText(TFactoryTreeNode node, const std::string &text) override {
    static_cast<Node *>(node)->Text = text;
  }
  // The count lets the load tests check one clear per load, even when the load then fails to open
  // its file.
  void ClearNodes() override {
    Nodes.clear();
    ++Clears;
  }
  // Called by the parser before it frees the entries this sink's nodes point at. A parse that does
  // not use this sink still calls it.
  void DropEntries() override {
    ++Drops;
    // The entries must still be alive while the sink lets go of them.
    EntriesAliveAtDrop = FactoryList && FactoryList->Count() > 0;
    // Cuts every node's link, so records kept after the drop never reach freed items.
    for (Node &n : Nodes)
      n.Entry = nullptr;
  }
  // Linear search for an exact text. Returns the first match, or nullptr when none matches.
  const Node *Find(const std::string &text) const {
    for (const Node &n : Nodes)
      if (n.Text == text)
        return &n;
    return nullptr;
  }
  // A deque rather than a vector, because push_back keeps earlier elements in place and so the
  // handles returned by AddNode stay valid.
  std::deque<Node> Nodes;
  int Clears = 0;
  int Drops = 0;
  // Set in DropEntries. It is true when FactoryList still held entries at the moment the sink was
  // told to let go.
  bool EntriesAliveAtDrop = false;
};

// Runs ParseFactoryList over text split into lines, starting at line index from. Returns the index
// the parser leaves behind: the line after a bare ;break, or the line count when there is none.
// With all false, only the plant named by ActiveFactory is kept.
int Parse(const std::string &text, bool all, TFactoryTreeSink *sink = nullptr, int from = 0) {
  TStringList lines;
  lines.SetText(text);
  // The parser moves index in place, so its final value shows where parsing stopped.
  int index = from;
  ParseFactoryList(sink, nullptr, lines, all, index);
  return index;
}

// QString fields are compared as std::string so that gtest prints plain values on failure.
std::string S(const QString &q) {
  return q.toStdString();
}

// Collects the names of the published properties in the order GetPropList reports them. The result
// is empty when the class has no property list.
std::vector<std::string> PublishedNames(const QMetaObject *mo) {
  std::vector<std::string> out;
  if (const TPropList *l = GetPropList(mo))
    for (const TPropInfo &p : l->Props)
      out.push_back(p.Name);
  return out;
}

class FactoryParserTest : public ::testing::Test {
protected:
  // The globals written by the parser and the shared FactoryList outlive each test, so they are
  // reset here. Tests such as GlobalKeysAreCaseSensitive rely on starting from empty values.
  void SetUp() override {
    StartFactoryParserUnit();
    ActiveFactory.clear();
    ActiveServer.clear();
    Version.clear();
    FactoryList->Clear();
  }
  // Frees the entries so that no test hands its items to the next.
  void TearDown() override { FactoryList->Clear(); }
};

// Sample list. Global keys and plants sit at level 0, plant properties at one TAB, servers at two,
// server properties at three, applications at four and their properties at five. North comes
// second, so the active plant is not simply the first one.
const char *const TwoPlants = "ActiveFactory=North\n"
                              "ActiveServer=S2\n"
                              "Version=01.02.2024 10:00:00\n"
                              "South\n"
                              "\tcaption=South plant\n"
                              "\t\tS1\n"
                              "\t\t\tip_pc=10.0.0.1\n"
                              "\t\t\t\tViewer\n"
                              "\t\t\t\t\turl=/south/viewer\n"
                              "North\n"
                              "\tcaption=North plant\n"
                              "\t\tS1\n"
                              "\t\t\tip_pc=10.1.0.1\n"
                              "\t\tS2\n"
                              "\t\t\tip_pc=10.1.0.2\n"
                              "\t\t\t\tViewer\n"
                              "\t\t\t\t\turl=/north/viewer\n";

} // namespace

// Pins the property names exactly, case and order included, because list keys are matched against
// these names.
TEST_F(FactoryParserTest, PublishedPropertiesInTheirOrderAndSpelling) {
  EXPECT_EQ(PublishedNames(&TFactoryItem::staticMetaObject),
            (std::vector<std::string>{"caption", "name", "InternetIPfix", "website", "language"}));
  EXPECT_EQ(
      PublishedNames(&TServerItem::staticMetaObject),
      (std::vector<std::string>{"caption", "name", "ip_plc", "ip_pc", "port_db", "port_db_ext",
                                "port_http", "port_http_ext", "website", "InternetIPfix"}));
  EXPECT_EQ(PublishedNames(&TAppItem::staticMetaObject),
            (std::vector<std::string>{"caption", "name", "url", "icon", "srv", "srv_sql", "port",
                                      "port_ext", "reports", "href", "href_remote", "href10",
                                      "href24", "hrefparams", "href10_remote", "href24_remote",
                                      "hrefparams_remote"}));
}

TEST_F(FactoryParserTest, BuildsPlantsServersAndApplications) {
  // With all true, both plants are kept in file order. Each server points back at its plant and
  // each application at its server.
  Parse(TwoPlants, true);
  ASSERT_EQ(FactoryList->Count(), 2);
  TFactoryItem *south = FactoryList->GetFactory(0);
  TFactoryItem *north = FactoryList->GetFactory(1);
  EXPECT_EQ(S(south->name), "South");
  EXPECT_EQ(S(south->caption), "South plant");
  ASSERT_EQ(north->Servers.Count(), 2);
  TServerItem *s2 = north->Servers.GetServer(1);
  EXPECT_EQ(S(s2->ip_pc), "10.1.0.2");
  EXPECT_EQ(s2->Factory, north);
  ASSERT_EQ(s2->Apps.Count(), 1);
  EXPECT_EQ(s2->Apps.GetApp(0)->Server, s2);
  EXPECT_EQ(S(s2->Apps.GetApp(0)->url), "/north/viewer");
  // ActiveServerItem resolves to the server named by ActiveServer inside the plant named by
  // ActiveFactory, here the second server of North.
  EXPECT_EQ(ActiveFactory, "North");
  EXPECT_EQ(ActiveServer, "S2");
  EXPECT_EQ(Version, "01.02.2024 10:00:00");
  EXPECT_EQ(ActiveServerItem, s2);
}

TEST_F(FactoryParserTest, OnlyTheActivePlantWithoutAllFactories) {
  // South is skipped because ActiveFactory=North has already been read when South's line comes.
  Parse(TwoPlants, false);
  ASSERT_EQ(FactoryList->Count(), 1);
  TFactoryItem *north = FactoryList->GetFactory(0);
  EXPECT_EQ(S(north->name), "North");
  EXPECT_EQ(north->Servers.Count(), 2);
  EXPECT_EQ(ActiveServerItem, north->Servers.GetServer(1));

  // A skipped plant's lines reach no entry of the active one.
  Parse("ActiveFactory=A\nA\n\t\tS\n\t\t\t\tApp\nB\n\tcaption=B\n\t\t\t\tX\n\t\t\t\t\turl=leak\n",
        false);
  ASSERT_EQ(FactoryList->Count(), 1);
  EXPECT_EQ(S(FactoryList->GetFactory(0)->caption), "");
  EXPECT_EQ(S(FactoryList->GetFactory(0)->Servers.GetServer(0)->Apps.GetApp(0)->url), "");

  // ActiveFactory is compared while parsing: stated after the plants, too late.
  ActiveFactory.clear();
  // North is compared against an empty ActiveFactory and dropped. Setting ActiveFactory afterwards
  // adds nothing.
  Parse("North\n\t\tS\nActiveFactory=North\n", false);
  EXPECT_EQ(FactoryList->Count(), 0);
}

TEST_F(FactoryParserTest, OnlyAnExactBreakLineEndsTheList) {
  // Only the sixth line, a bare ;break, stops the parser. The variants with a leading TAB, a
  // leading blank or a trailing blank neither stop it nor add a plant.
  const std::string text = "P1\n"
                           "\t;break\n"
                           " ;break\n"
                           ";break \n"
                           "P2\n"
                           ";break\n"
                           "P3";
  // Counting from P1 at 0, the break sits at index 5, so the returned index is 6, the line of P3.
  EXPECT_EQ(Parse(text, true), 6);
  ASSERT_EQ(FactoryList->Count(), 2);
  EXPECT_EQ(S(FactoryList->GetFactory(1)->name), "P2");
  // Without a break the index ends after the last line; parsing may start later.
  EXPECT_EQ(Parse(text, true, nullptr, 6), 7);
  ASSERT_EQ(FactoryList->Count(), 1);
  EXPECT_EQ(S(FactoryList->GetFactory(0)->name), "P3");
}

TEST_F(FactoryParserTest, LevelsCommentsAndBlankLines) {
  // The level is the number of TABs at the very start of a line. The server line keeps only its
  // trimmed text before '='. A six-TAB line, a blank line and a ';' line in between do not end the
  // server's scope, so ip_pc still reaches Srv.
  Parse("P\n"
        "  \t\tNotAServer\n" // blanks before the TABs: level 0, a plant
        "\t\t  Srv  =  ignored value \n"
        "\t\t\t\t\t\tdeep=ignored\n"
        "\t   \n"
        "\t; comment\n"
        "\t\t\tip_pc=1.2.3.4\n",
        true);
  ASSERT_EQ(FactoryList->Count(), 2);
  EXPECT_EQ(S(FactoryList->GetFactory(1)->name), "NotAServer");
  TFactoryItem *p = FactoryList->GetFactory(1);
  ASSERT_EQ(p->Servers.Count(), 1);
  EXPECT_EQ(S(p->Servers.GetServer(0)->name), "Srv");
  EXPECT_EQ(S(p->Servers.GetServer(0)->ip_pc), "1.2.3.4");
  // Lines whose parent is missing are skipped.
  Parse("\tcaption=x\n\t\t\tip_pc=y\n\t\t\t\tApp\n\t\t\t\t\turl=z\n", true);
  EXPECT_EQ(FactoryList->Count(), 0);
}

TEST_F(FactoryParserTest, KeyAndValueSplitting) {
  // Worked values: blanks next to each '=' in the value are removed ('a = = b' gives 'a==b'). One
  // '=' right after the key's own is dropped ('= x' gives 'x'). A trailing '=' stays. A key with
  // no '=' sets the empty string.
  struct Case {
    const char *line;
    const char *caption;
  } cases[] = {
      {"\tcaption = a = b", "a=b"},
      {"\tcaption=a=b=c", "a=b=c"},
      {"\tcaption = = x", "x"},
      {"\tcaption = a = = b", "a==b"},
      {"\tcaption = a =", "a="},
      {"\tcaption=", ""},
      {"\tcaption", ""},
      {"\t  caption  =  spaced  ", "spaced"},
      {"\tcaption=mnemo=Main&b=", "mnemo=Main&b="},
  };
  for (const Case &c : cases) {
    // Each case first sets caption to 'before', so an empty expected value shows that the line
    // overwrote it rather than being skipped.
    Parse(std::string("P\n\tcaption=before\n") + c.line + "\n", true);
    ASSERT_EQ(FactoryList->Count(), 1);
    EXPECT_EQ(S(FactoryList->GetFactory(0)->caption), c.caption) << c.line;
  }
}

TEST_F(FactoryParserTest, PropertyNamesIgnoreCaseUnknownKeysAreIgnored) {
  // Keys match the published names in any case. An unknown key such as NoSuchKey is passed over
  // and the parse goes on to the server and the application.
  Parse("P\n\tWEBSITE=Site\n\tNoSuchKey=1\n\t\tS\n\t\t\tIP_PC=10.0.0.9\n\t\t\tPort_Http=81\n"
        "\t\t\t\tA\n\t\t\t\t\tHREF10_REMOTE=/x\n",
        true);
  TFactoryItem *p = FactoryList->GetFactory(0);
  EXPECT_EQ(S(p->website), "Site");
  TServerItem *s = p->Servers.GetServer(0);
  EXPECT_EQ(S(s->ip_pc), "10.0.0.9");
  EXPECT_EQ(S(s->port_http), "81");
  EXPECT_EQ(S(s->Apps.GetApp(0)->href10_remote), "/x");
}

TEST_F(FactoryParserTest, GlobalKeysAreCaseSensitive) {
  // Level-0 keys that differ in case from a global key are read as plant lines named by their text
  // before '='. Only the exact Version line sets Version.
  Parse("activefactory=X\nVERSION=9\nVersion=1\n", true);
  ASSERT_EQ(FactoryList->Count(), 2);
  EXPECT_EQ(S(FactoryList->GetFactory(0)->name), "activefactory");
  EXPECT_EQ(S(FactoryList->GetFactory(1)->name), "VERSION");
  EXPECT_EQ(ActiveFactory, "");
  EXPECT_EQ(Version, "1");
}

TEST_F(FactoryParserTest, TreeNodesImagesAndCaptionRenames) {
  RecordingSink sink;
  // Property lines make no nodes, so the three nodes are the plant, the server and the application
  // in that order.
  Parse("P\n\tcaption=Plant\n\t\tS\n\t\t\tCaption=Server\n\t\t\t\tA\n\t\t\t\t\tcaption=App\n", true,
        &sink);
  ASSERT_EQ(sink.Nodes.size(), 3u);
  TFactoryItem *p = FactoryList->GetFactory(0);
  TServerItem *s = p->Servers.GetServer(0);
  const RecordingSink::Node &pn = sink.Nodes[0], &sn = sink.Nodes[1], &an = sink.Nodes[2];
  EXPECT_EQ(pn.Text, "Plant");
  EXPECT_EQ(pn.Image, 0);
  EXPECT_EQ(pn.Parent, nullptr);
  EXPECT_EQ(pn.Entry, p);
  // The entry stores its node handle, which is the address of the record.
  EXPECT_EQ(p->Node, &pn);
  // "Caption" sets the property but only the exact key renames the node.
  EXPECT_EQ(sn.Text, "S");
  EXPECT_EQ(S(s->caption), "Server");
  EXPECT_EQ(sn.Image, 1);
  EXPECT_EQ(sn.Parent, &pn);
  EXPECT_EQ(an.Text, "App");
  EXPECT_EQ(an.Image, 2);
  EXPECT_EQ(an.Parent, &sn);
}

TEST_F(FactoryParserTest, NothingDanglesAcrossParsesAndSinks) {
  // Kept on the heap so that it can be destroyed halfway through with reset.
  auto sink = std::make_unique<RecordingSink>();
  Parse(TwoPlants, true, sink.get());
  // A later parse without a tree frees the entries: the sink lets go first.
  Parse(TwoPlants, true);
  // The sink is told once, while FactoryList still holds the old entries.
  EXPECT_EQ(sink->Drops, 1);
  EXPECT_TRUE(sink->EntriesAliveAtDrop);
  for (const auto &n : sink->Nodes)
    EXPECT_EQ(n.Entry, nullptr);

  // A sink that goes away leaves no entry pointing at its nodes.
  Parse(TwoPlants, true, sink.get());
  // RecordingSink declares no destructor, so nothing in it clears the Node fields of the plants
  // and servers checked below.
  sink.reset();
  for (const auto &f : *FactoryList) {
    EXPECT_EQ(f->Node, nullptr);
    for (const auto &s : f->Servers)
      EXPECT_EQ(s->Node, nullptr);
  }
  Parse(TwoPlants, true); // nothing to notify any more
  EXPECT_EQ(FactoryList->Count(), 2);
}

TEST_F(FactoryParserTest, LoadsClearOnlyVersionActiveServerItemAndNodes) {
  RecordingSink sink;
  // The first load fills the tree, resolves ActiveServerItem to S2 of North and clears the sink
  // once.
  TMemoryStream first{std::string(TwoPlants)};
  LoadFactoriesFromStream(&sink, first, true);
  ASSERT_NE(ActiveServerItem, nullptr);
  EXPECT_EQ(sink.Clears, 1);

  TMemoryStream second(std::string("Other\n\t\tS2\n"));
  LoadFactoriesFromStream(&sink, second, true);
  EXPECT_EQ(sink.Clears, 2);
  // Other and its server S2 give two fresh nodes. ActiveServerItem stays nullptr although a server
  // named S2 exists, because it sits under Other.
  EXPECT_EQ(sink.Nodes.size(), 2u);
  EXPECT_EQ(Version, "");
  EXPECT_EQ(ActiveFactory, "North"); // kept from the previous text
  EXPECT_EQ(ActiveServer, "S2");
  EXPECT_EQ(ActiveServerItem, nullptr);

  // A missing file raises after the clears; the entries stay.
  Version = "v";
  // No none.php exists in the new temp folder, so opening it raises EFOpenError after the tree and
  // Version have been cleared.
  EXPECT_THROW(LoadFactoriesFromFile(&sink, scada_test::MakeTempDir("fp") + "none.php", true),
               EFOpenError);
  EXPECT_EQ(sink.Nodes.size(), 0u);
  EXPECT_EQ(Version, "");
  ASSERT_EQ(FactoryList->Count(), 1);
  // The single plant from the previous load survives, but its Node is reset along with the cleared
  // tree.
  EXPECT_EQ(FactoryList->GetFactory(0)->Node, nullptr);
}

TEST_F(FactoryParserTest, ParsingAloneForgetsTheActiveServerOfFreedEntries) {
  // ParseFactoryList alone, without a load, sets ActiveServerItem to nullptr once it frees the
  // server it pointed at.
  Parse(TwoPlants, true);
  ASSERT_NE(ActiveServerItem, nullptr);
  Parse("Other\n", true);
  EXPECT_EQ(ActiveServerItem, nullptr);
}

TEST_F(FactoryParserTest, Windows1251FileWithCyrillicCaptions) {
  RecordingSink sink;
  // The data file is Windows-1251 while the expected values are UTF-8 literals, so every check
  // below depends on the loader converting the text.
  LoadFactoriesFromFile(&sink, scada_test::SourceDir() + "/core/data/factories/cyrillic_1251.php",
                        true);
  EXPECT_EQ(ActiveFactory, "Північний");
  EXPECT_EQ(Version, "15.03.2024 08:30:00");
  ASSERT_EQ(FactoryList->Count(), 2);
  TFactoryItem *north = FactoryList->GetFactory(1);
  EXPECT_EQ(S(north->name), "Північний");
  EXPECT_EQ(S(north->caption), "Північний завод №2");
  ASSERT_NE(ActiveServerItem, nullptr);
  EXPECT_EQ(S(ActiveServerItem->caption), "Сервер цеху «Ливарний»");
  EXPECT_EQ(S(ActiveServerItem->Apps.GetApp(0)->hrefparams), "mnemo=Ливарний&shift=1");
  EXPECT_NE(sink.Find("Робоче місце оператора"), nullptr);
  EXPECT_NE(sink.Find("Північний завод №2"), nullptr);

  // Applications are found by name ignoring case, Cyrillic too, in list order.
  EXPECT_EQ(FindAppItem("оператор"),
            FactoryList->GetFactory(0)->Servers.GetServer(0)->Apps.GetApp(0));
  EXPECT_EQ(FindAppItem("Оператор")->Server->Factory, FactoryList->GetFactory(0));
  EXPECT_EQ(FindAppItem("Диспетчер"), nullptr);

  // The active server's Internet form with a port comes out in lower case. The first plant's
  // server gives an empty string.
  EXPECT_EQ(FormatServerAddress(ActiveServerItem, true, false), "pivnich.example:18080");
  EXPECT_EQ(FormatServerAddress(FactoryList->GetFactory(0)->Servers.GetServer(0), true, false), "");
}

TEST_F(FactoryParserTest, FindAppItemIgnoresCaseAndKeepsOrder) {
  // In TwoPlants both plants have a Viewer, and South's is met first.
  Parse(TwoPlants, true);
  TAppItem *first = FactoryList->GetFactory(0)->Servers.GetServer(0)->Apps.GetApp(0);
  EXPECT_EQ(FindAppItem("viewer"), first);
  EXPECT_EQ(FindAppItem("VIEWER"), first);
  // Only a whole name matches, ignoring case. A prefix finds nothing.
  EXPECT_EQ(FindAppItem("View"), nullptr);
  // An empty list is first filled from the FACTORY resource, which this build
  // does not carry: nothing found, nothing raised.
  FactoryList->Clear();
  EXPECT_EQ(FindAppItem("viewer"), nullptr);
  EXPECT_EQ(FactoryList->Count(), 0);
}

TEST_F(FactoryParserTest, ServerAddressTable) {
  // Four plants with one server each. P has both local and Internet data with plant
  // InternetIPfix=0, Q has only Internet data with plant InternetIPfix=3, R has no plant
  // InternetIPfix, and T has a non-numeric one.
  Parse("P\n\tInternetIPfix=0\n\t\tS\n\t\t\tip_pc=10.0.0.7\n\t\t\tport_http=8080\n"
        "\t\t\twebsite=Plant.Example.COM\n\t\t\tport_http_ext=18080\n\t\t\tInternetIPfix=1\n"
        "Q\n\tInternetIPfix=3\n\t\tS\n\t\t\twebsite=Q.example\n\t\t\tport_http_ext=1\n"
        "R\n\t\tS\n\t\t\twebsite=r.example\n\t\t\tip_pc=10.0.0.8\n\t\t\tport_http=80\n"
        "T\n\tInternetIPfix=yes\n\t\tS\n\t\t\twebsite=t.example\n",
        true);
  const TServerItem *p = FactoryList->GetFactory(0)->Servers.GetServer(0);
  const TServerItem *q = FactoryList->GetFactory(1)->Servers.GetServer(0);
  const TServerItem *r = FactoryList->GetFactory(2)->Servers.GetServer(0);
  const TServerItem *t = FactoryList->GetFactory(3)->Servers.GetServer(0);
  struct Case {
    const TServerItem *server;
    bool internet, hostOnly;
    const char *expected;
  } cases[] = {
      {p, false, true, "10.0.0.7"},
      {p, true, true, "plant.example.com"},
      {p, false, false, "10.0.0.7:8080"},
      {p, true, false, "plant.example.com:18080"}, // the server's own InternetIPfix is not read
      {q, true, false, "q.example"},
      {r, false, false, "10.0.0.8:80"},
      {r, true, true, "r.example"},
      {t, true, true, "t.example"},
  };
  // Streaming expected into the message labels the failing row.
  for (const Case &c : cases)
    EXPECT_EQ(FormatServerAddress(c.server, c.internet, c.hostOnly), c.expected) << c.expected;
  // No integer in the plant's InternetIPfix: the Internet form with a port fails.
  EXPECT_THROW(FormatServerAddress(r, true, false), EConvertError);
  EXPECT_THROW(FormatServerAddress(t, true, false), EConvertError);
}

TEST_F(FactoryParserTest, BuiltInListIsAWindows1251DemoOnLoopback) {
  // Reads the built-in list from the Qt resource named GLOBALFACTORY.
  QFile f(QStringLiteral(":/text/GLOBALFACTORY"));
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  const QByteArray bytes = f.readAll();
  ASSERT_FALSE(bytes.isEmpty());
  // Bytes that change in a UTF-8 round trip show the text is not UTF-8.
  EXPECT_FALSE(QString::fromUtf8(bytes).toUtf8() == bytes) << "expected windows-1251 bytes";
  TMemoryStream s(std::string(bytes.constData(), static_cast<size_t>(bytes.size())));
  LoadFactoriesFromStream(nullptr, s, true);
  // Version must have a dd.dd.dddd dd:dd:dd digit pattern.
  EXPECT_TRUE(std::regex_match(Version, std::regex(R"(\d\d\.\d\d\.\d{4} \d\d:\d\d:\d\d)")))
      << Version;
  ASSERT_GE(FactoryList->Count(), 1);
  ASSERT_NE(ActiveServerItem, nullptr);
  // The resolved active server belongs to the plant named by ActiveFactory.
  EXPECT_EQ(S(ActiveServerItem->Factory->name), ActiveFactory);
  EXPECT_NE(S(FactoryList->GetFactory(0)->caption).find("завод"), std::string::npos);
  // Every plant and server points at the loopback host. The Internet form with a port must not
  // raise, so no plant hits the EConvertError case shown in ServerAddressTable.
  for (const auto &p : *FactoryList) {
    EXPECT_EQ(S(p->website), "127.0.0.1");
    for (const auto &srv : p->Servers) {
      EXPECT_EQ(S(srv->ip_pc), "127.0.0.1");
      EXPECT_EQ(S(srv->ip_plc), "127.0.0.1");
      EXPECT_EQ(S(srv->website), "127.0.0.1");
      EXPECT_NO_THROW(FormatServerAddress(srv.get(), true, false));
    }
  }
}

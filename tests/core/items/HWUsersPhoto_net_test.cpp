// Users' photos: from the plants folder, downloaded from the database web
// server on loopback into "Photo", paths that could leave the photo folders
// refused, and images whose size is absurd rejected.
#include "items/HWUsers.h"

#include "HWUtilsFiles.h"
#include "HttpTestServer.h"
#include "TestEnv.h"
#include "engine/HWSystemDevice.h"
#include "support/DataBaserDoubles.h"

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QString>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <zlib.h>

// The history-database device as the system device finds it: its class name
// and its ServerName.
namespace {

using scada_test::THttpTestServer;

// A red image of the given size encoded as PNG in memory, used as a photo whose size the tests
// compare.
std::string PngBytes(int width, int height) {
  QImage image(width, height, QImage::Format_RGB32);
  image.fill(Qt::red);
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return bytes.toStdString();
}

// Most significant byte first, as PNG stores integers: 100000 becomes the bytes 00 01 86 A0.
void PutBE32(std::string &out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8)
    out += static_cast<char>((v >> shift) & 0xFF);
}

// A PNG chunk: the data's length, then type and data, then the zlib CRC-32 of type and data; the
// length counts neither the type nor the CRC.
void PutChunk(std::string &out, const char *type, const std::string &data) {
  PutBE32(out, static_cast<uint32_t>(data.size()));
  std::string body = std::string(type, 4) + data;
  out += body;
  PutBE32(out, static_cast<uint32_t>(
                   crc32(0, reinterpret_cast<const Bytef *>(body.data()), body.size())));
}

// A well-formed PNG head that claims 100000 x 100000 pixels (40 GB decoded).
std::string AbsurdPngBytes() {
  std::string png("\x89PNG\r\n\x1a\n", 8);
  std::string ihdr;
  // The size lives only in the header; the image data stays tiny, so the file is small while the
  // claimed size is enormous.
  PutBE32(ihdr, 100000);
  PutBE32(ihdr, 100000);
  ihdr += std::string("\x08\x06\x00\x00\x00", 5);
  PutChunk(png, "IHDR", ihdr);
  PutChunk(png, "IDAT", std::string("\x78\x9c\x03\x00\x00\x00\x00\x01", 8));
  PutChunk(png, "IEND", "");
  return png;
}

class UserPhoto : public ::testing::Test {
protected:
  static void SetUpTestSuite() { scada_test::ClearProxyVariables(); }

  // Folders are joined by plain concatenation, so MakeTempDir's result is taken to end with a
  // separator; each gets a photos subfolder, locally and on the server.
  void SetUp() override {
    Plants = scada_test::MakeTempDir("plants");
    Www = scada_test::MakeTempDir("www");
    mkdir((Plants + "photos").c_str(), 0755);
    mkdir((Www + "photos").c_str(), 0755);
    SetPhotoPlantsFolder(Plants);
    Server = std::make_unique<THttpTestServer>(Www);
    Sys = std::make_unique<TSystemDevice>("S");
    THWItem *db = new THWDataBaser("DB");
    // The photo download's host comes from this database's ServerName, while its port comes from
    // the system device's HttpPort set below.
    static_cast<THWDataBaser *>(db)->ServerName = "127.0.0.1:3050";
    ASSERT_GE(Sys->GetSoftwareRoot()->AddChild(db), 0);
    Sys->SetHttpPort(Server->Port());
    // User objects reach the database and the port through the current system root.
    SetCurrentSysRoot(Sys.get());
  }

  void TearDown() override {
    // The current root is cleared before the device is freed, so nothing current points at a freed
    // device.
    SetCurrentSysRoot(nullptr);
    Sys.reset();
    Server.reset();
    SetPhotoPlantsFolder("");
  }

  // A new user object per call, so no picture cached by an earlier call can be returned.
  QImage PhotoOf(const std::string &path) {
    TUserObject user("U");
    user.SetPHOTO(path);
    return user.GetPhotoPicture()->Image();
  }

  std::string Plants, Www;
  std::unique_ptr<THttpTestServer> Server;
  std::unique_ptr<TSystemDevice> Sys;
};

} // namespace

TEST_F(UserPhoto, FromThePlantsFolderWithEitherSeparator) {
  scada_test::WriteFileBytes(Plants + "photos/ivan.png", PngBytes(4, 3));
  // A single leading "\" is relative to the folder, as stored paths have it.
  for (const char *path :
       {"photos\\ivan.png", "photos/ivan.png", "./photos//ivan.png", "\\photos\\ivan.png"}) {
    // All four spellings resolve to the same file under the plants folder.
    QImage image = PhotoOf(path);
    EXPECT_EQ(image.size(), QSize(4, 3)) << path;
  }
  EXPECT_EQ(Server->Requests().size(), 0u); // found locally: nothing fetched
}

TEST_F(UserPhoto, DownloadedIntoThePhotoFolderWhenNotLocal) {
  scada_test::WriteFileBytes(Www + "photos/petro.png", PngBytes(5, 2));
  TUserObject user("U");
  user.SetPHOTO("photos\\petro.png");
  EXPECT_EQ(user.GetPhotoPicture()->Image().size(), QSize(5, 2));
  // Not found locally, so it is fetched once from the server under the same relative path.
  EXPECT_EQ(Server->CountRequests("GET", "/photos/petro.png"), 1);
  // The download is stored in the data folder's Photo subfolder under the file's base name.
  const std::string saved = GetScadaDataDir() + "Photo/petro.png";
  EXPECT_EQ(scada_test::ReadFileBytes(saved), scada_test::ReadFileBytes(Www + "photos/petro.png"));

  // Read again without a change of PHOTO: the picture is kept, nothing fetched.
  Server->ClearRequests();
  // Reading the picture again, and setting the same PHOTO text again, fetches nothing.
  EXPECT_EQ(user.GetPhotoPicture()->Image().size(), QSize(5, 2));
  user.SetPHOTO("photos\\petro.png");
  EXPECT_EQ(user.GetPhotoPicture()->Image().size(), QSize(5, 2));
  EXPECT_EQ(Server->Requests().size(), 0u);

  // A photo missing on the server too leaves the picture empty.
  user.SetPHOTO("photos/nobody.png");
  EXPECT_TRUE(user.GetPhotoPicture()->Image().isNull());
}

TEST_F(UserPhoto, PathsLeavingThePhotoFoldersAreRefused) {
  // Files a refused path would reach, locally and on the server.
  scada_test::WriteFileBytes(Plants + "../x.png", PngBytes(2, 2));
  scada_test::WriteFileBytes(Www + "x.png", PngBytes(2, 2));
  const std::string absolute = Plants + "photos/abs.png";
  scada_test::WriteFileBytes(absolute, PngBytes(2, 2));
  // Parent steps with either separator, an absolute path even inside the photos folder, UNC and
  // drive paths, URLs, and a name with a newline.
  for (const std::string &path :
       {std::string("../x.png"), std::string("..\\x.png"), std::string("photos/../../x.png"),
        absolute, std::string("\\\\server\\photos\\abs.png"), std::string("C:\\photos\\abs.png"),
        std::string("http://127.0.0.1/x.png"), std::string("file:///etc/passwd"),
        std::string("photos/a\nb.png")}) {
    EXPECT_TRUE(PhotoOf(path).isNull()) << path;
  }
  EXPECT_EQ(Server->Requests().size(), 0u);
}

TEST_F(UserPhoto, DatabaseAddressThatDoesNotParseGivesNoPicture) {
  scada_test::WriteFileBytes(Www + "photos/petro.png", PngBytes(5, 2));
  // The first THWDataBaser among the software children, the one SetUp added.
  THWDataBaser *db = nullptr;
  for (THWItem *child : Sys->GetSoftwareRoot()->Children().Items())
    if (!db)
      db = qobject_cast<THWDataBaser *>(child);
  ASSERT_NE(db, nullptr);
  // A port that is not a number, and one too large for any port.
  for (const char *server : {"127.0.0.1:abc", "127.0.0.1:99999999999"}) {
    db->ServerName = server;
    EXPECT_TRUE(PhotoOf("photos/petro.png").isNull()) << server;
  }
  // With the address unparsed, no request is made.
  EXPECT_EQ(Server->Requests().size(), 0u);
}

TEST_F(UserPhoto, AbsurdImageSizeAndUndecodableFilesGiveNoPicture) {
  scada_test::WriteFileBytes(Plants + "photos/huge.png", AbsurdPngBytes());
  scada_test::WriteFileBytes(Plants + "photos/text.png", "not a picture");
  // The header claims 100000 x 100000 pixels; the test expects no picture rather than an attempt
  // to decode it.
  EXPECT_TRUE(PhotoOf("photos/huge.png").isNull());
  // Text under a .png name does not decode and gives no picture.
  EXPECT_TRUE(PhotoOf("photos/text.png").isNull());
}

TEST_F(UserPhoto, NothingWithoutASystemDeviceOrAPath) {
  scada_test::WriteFileBytes(Plants + "photos/ivan.png", PngBytes(4, 3));
  TUserObject user("U");
  EXPECT_TRUE(user.GetPhotoPicture()->Image().isNull()); // no PHOTO
  user.SetPHOTO("photos/ivan.png");
  SetCurrentSysRoot(nullptr);
  // Without a current system root there is no picture, even though the file is local.
  EXPECT_TRUE(user.GetPhotoPicture()->Image().isNull());
  SetCurrentSysRoot(Sys.get()); // the reload is still due
  EXPECT_EQ(user.GetPhotoPicture()->Image().size(), QSize(4, 3));
}

#include "HWUsersPhoto_net_test.moc"

// Test databases on the embedded engine: one engine folder per test program
// (its lock files inside, so parallel programs never share them) and
// throw-away database files in it.
#pragma once

#include "TestEnv.h"
#include "db/FBClient.h"
#include "db/SQLConnection.h"
#include "db/SQLStatement.h"

#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>

namespace fbtest {

// The folder of this program's databases; FIREBIRD_LOCK points inside it
// before the engine first starts.
inline const std::string &EngineDir() {
  static const std::string dir = [] {
    std::string d = scada_test::MakeTempDir("firebird");
    std::filesystem::create_directories(d + "lock");
    setenv("FIREBIRD_LOCK", (d + "lock").c_str(), 1);
    setenv("FIREBIRD_TMP", d.c_str(), 1);
    return d;
  }();
  return dir;
}

// A database reached through the connection seam, as a device offers it.
class TTestDataBase : public TSQLConnection {
public:
  TTestDataBase(std::string connection, std::string user, std::string password)
      : FConnection(std::move(connection)) {
    BuildParameterBlock(user, password, 10, FDpb);
  }
  std::string ConnectionString() override { return FConnection; }
  std::string ParameterBlock() override { return FDpb; }
  void SetSQLLastError(const std::string &text) override { LastError = text; }
  std::string LastError;

private:
  std::string FConnection, FDpb;
};

// A new empty database file on the embedded engine; its path.
inline std::string CreateEmbedded(const std::string &name) {
  EngineDir();
  EXPECT_TRUE(LoadClientLibrary());
  std::string path = EngineDir() + name + ".fdb";
  std::error_code ec;
  std::filesystem::remove(path, ec);
  std::string error;
  ISC_STATUS code = 0;
  bool ok = TSQLStatement::CreateDatabase("CREATE DATABASE '" + path +
                                              "' USER 'SYSDBA' DEFAULT CHARACTER SET WIN1251 ",
                                          "", error, code);
  EXPECT_TRUE(ok) << error;
  return path;
}

} // namespace fbtest

#include <cstdio>
#include <sstream>

namespace fbtest {

// Runs a script in one transaction and commits; no statement may fail.
inline void RunScript(TSQLConnection &db, const std::string &script) {
  TSQLStatement s(script, &db);
  ASSERT_TRUE(s.Attached()) << s.CheckError();
  EXPECT_TRUE(s.ExecSQL());
  EXPECT_EQ(s.FailureCount(), 0) << s.FirstFailure();
  EXPECT_TRUE(s.Commit()) << s.CheckError();
}

// The metadata of a database as isql-fb extracts it, without the lines that
// name the file or change from run to run.
inline std::string ExtractMetadata(const std::string &connection, const std::string &user,
                                   const std::string &password) {
  std::string cmd = "isql-fb -x -ch WIN1251 -user '" + user + "' '" + connection + "' 2>&1";
  // The password travels in the environment, not on a command line.
  if (!password.empty())
    setenv("ISC_PASSWORD", password.c_str(), 1);
  FILE *p = popen(cmd.c_str(), "r");
  unsetenv("ISC_PASSWORD");
  if (!p)
    return "popen failed";
  std::string out;
  char buf[4096];
  for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;)
    out.append(buf, n);
  pclose(p);
  std::istringstream in(out);
  std::string line, kept;
  while (std::getline(in, line)) {
    if (line.find("CREATE DATABASE") != std::string::npos ||
        line.find("Extract Database") != std::string::npos ||
        line.find(connection) != std::string::npos)
      continue;
    kept += line + "\n";
  }
  return kept;
}

// The expected extract, or, with SCADA_TEST_WRITE_EXPECTED set, writes it.
inline std::string ExpectedFile(const std::string &name, const std::string &actual) {
  std::string path = scada_test::SourceDir() + "/devices/db/data/" + name;
  if (getenv("SCADA_TEST_WRITE_EXPECTED"))
    scada_test::WriteFileBytes(path, actual);
  return scada_test::ReadFileBytes(path);
}

} // namespace fbtest

#include "FirebirdServer.h"

#include <memory>

namespace fbtest {

// Where a suite's databases live: the embedded engine, or (SCADA_FB_SERVER
// set) a server of this program's own on a loopback port.
struct TTarget {
  bool Server = false;
  std::string Folder, User = "SYSDBA", Password;
  std::string Connection(const std::string &path) const {
    return Server ? ServerRef->ConnectionString(path) : path;
  }
  scada_test::TFirebirdServer *ServerRef = nullptr;
};

inline const TTarget &Target() {
  static std::unique_ptr<scada_test::TFirebirdServer> server;
  static const TTarget target = [] {
    TTarget t;
    EngineDir();
    if (getenv("SCADA_FB_SERVER")) {
      server = std::make_unique<scada_test::TFirebirdServer>();
      EXPECT_TRUE(server->Ok()) << server->Error();
      t.Server = true;
      t.ServerRef = server.get();
      t.Folder = server->Root();
      t.Password = server->Password();
    } else {
      t.Folder = EngineDir();
    }
    return t;
  }();
  return target;
}

} // namespace fbtest

namespace fbtest {

// Feeds a creation script to isql-fb on a new embedded database (isql-fb's
// own statement splitting, DDL in one transaction) and gives the extract.
inline std::string MetadataThroughIsql(const std::string &name, const std::string &script) {
  std::string path = EngineDir() + name + ".fdb";
  std::string input = EngineDir() + name + ".sql";
  std::error_code ec;
  std::filesystem::remove(path, ec);
  scada_test::WriteFileBytes(input, "create database '" + path +
                                        "' user 'SYSDBA' default character set win1251;\n"
                                        "set autoddl off;\n" +
                                        script + "commit;\n");
  std::string cmd = "isql-fb -q -b -ch WIN1251 -i '" + input + "' 2>&1";
  FILE *p = popen(cmd.c_str(), "r");
  if (!p)
    return "popen failed";
  std::string out;
  char buf[4096];
  for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;)
    out.append(buf, n);
  int rc = pclose(p);
  EXPECT_EQ(rc, 0) << out;
  EXPECT_EQ(out, "");
  return ExtractMetadata(path, "SYSDBA", "");
}

} // namespace fbtest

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

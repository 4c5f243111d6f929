// A Firebird server of a test's own: its root folder (configuration bound to
// 127.0.0.1 on a free port, its own security database with a random SYSDBA
// password, lock and temporary files), started on construction and stopped
// on destruction. The system's configuration and password file are never read.
#pragma once

#include <string>
#include <sys/types.h>

namespace scada_test {

class TFirebirdServer {
public:
  TFirebirdServer();
  ~TFirebirdServer();
  TFirebirdServer(const TFirebirdServer &) = delete;
  TFirebirdServer &operator=(const TFirebirdServer &) = delete;

  bool Ok() const { return FPid > 0; }
  const std::string &Error() const { return FError; }
  int Port() const { return FPort; }
  // The server's folder (ends in "/"); databases may go here.
  const std::string &Root() const { return FRoot; }
  const std::string &Password() const { return FPassword; }
  // "127.0.0.1/<port>:" + path.
  std::string ConnectionString(const std::string &path) const;
  // Ends the server at once (SIGKILL), as a crash or a pulled cable would.
  void Kill();
  // Starts it again on the same folder and port; true when it listens.
  bool Restart();

private:
  bool Start();
  bool Launch();
  std::string FRoot, FPassword, FError;
  int FPort = 0;
  pid_t FPid = -1;
};

} // namespace scada_test

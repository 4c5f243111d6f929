// Where a statement attaches: the connection string and parameter block of a
// database device, and the sink of its last error text. The history database
// device implements it; HistoryDataBaser is the process-wide one.
#pragma once

#include <atomic>
#include <string>

class TSQLConnection {
public:
  // "host/port:path", or a bare path for the embedded engine.
  virtual std::string ConnectionString() = 0;
  // Built first when the device has none yet.
  virtual std::string ParameterBlock() = 0;
  // The texts of a statement's last failure ("" after a success).
  virtual void SetSQLLastError(const std::string &text) = 0;

protected:
  ~TSQLConnection() = default;
};

// The history database device whose initialisation loaded the client library;
// nil until one has.
extern std::atomic<TSQLConnection *> HistoryDataBaser;

// A libmodbus TCP server in a thread of the test, on a free loopback port:
// several connections at once, its register mapping readable and writable by
// the test under the server's lock. Stop and Start again keep the port.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

struct _modbus_mapping_t;

class TModbusTestServer {
public:
  // Sizes of coils, discrete inputs, holding and input registers.
  explicit TModbusTestServer(int bits = 200, int inputBits = 200, int registers = 200,
                             int inputRegisters = 200);
  ~TModbusTestServer();

  // Listens (on the same port as before after a Stop); false on failure.
  bool Start();
  // Closes the listening socket and the connection, and ends the thread.
  void Stop();
  int Port() const { return FPort; }
  // Requests answered so far.
  int Requests() const { return FRequests.load(); }

  // Under the server's lock.
  void WithMapping(const std::function<void(_modbus_mapping_t &)> &f);
  uint16_t Register(int i);
  void SetRegister(int i, uint16_t v);
  void SetInputRegister(int i, uint16_t v);
  void SetBit(int i, bool v);
  // The function codes of the requests answered, in order.
  std::vector<int> Functions();

private:
  void Run();

  _modbus_mapping_t *FMapping = nullptr;
  std::mutex FLock;
  std::thread FThread;
  std::atomic<bool> FStop{false};
  int FPort = 0;
  int FListen = -1;
  std::atomic<int> FRequests{0};
  std::vector<int> FFunctions;
};

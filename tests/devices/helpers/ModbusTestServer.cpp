/*
 * Runs a libmodbus TCP server on a loopback socket in its own thread. Start binds and listens,
 * then Run polls the listening socket and each accepted client and answers each request from the
 * shared register mapping. The test thread touches the mapping and the function-code list only
 * under FLock, which Run also holds while it replies. Stop ends the thread before it closes the
 * listening socket, and the destructor stops the server before it frees the mapping.
 */
#include "ModbusTestServer.h"

#include <modbus.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

TModbusTestServer::TModbusTestServer(int bits, int inputBits, int registers, int inputRegisters)
    : FMapping(modbus_mapping_new(bits, inputBits, registers, inputRegisters)) {}

TModbusTestServer::~TModbusTestServer() {
  Stop();
  modbus_mapping_free(FMapping);
}

bool TModbusTestServer::Start() {
  // A running thread is joined first, because assigning a new std::thread over a joinable one
  // would call std::terminate.
  Stop();
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0)
    return false;
  int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // FPort is 0 on the first Start, so the kernel picks a free port and getsockname reads it back.
  // Later Starts bind that same number, and SO_REUSEADDR lets that rebind succeed while old
  // connections still linger.
  sa.sin_port = htons(static_cast<uint16_t>(FPort));
  if (bind(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0 || listen(fd, 4) != 0) {
    close(fd);
    return false;
  }
  socklen_t len = sizeof sa;
  getsockname(fd, reinterpret_cast<sockaddr *>(&sa), &len);
  FPort = ntohs(sa.sin_port);
  FListen = fd;
  FStop.store(false);
  FThread = std::thread([this] { Run(); });
  return true;
}

void TModbusTestServer::Stop() {
  if (!FThread.joinable())
    return;
  // The flag is set before the join, and Run sees it within one 20 ms poll timeout.
  FStop.store(true);
  FThread.join();
  close(FListen);
  FListen = -1;
}

void TModbusTestServer::Run() {
  modbus_t *ctx = modbus_new_tcp("127.0.0.1", FPort);
  uint8_t query[MODBUS_TCP_MAX_ADU_LENGTH];
  // Several clients at once (one per route of a Modbus Plus adapter's
  // devices), each answered as its requests come.
  std::vector<int> clients;
  while (!FStop.load()) {
    std::vector<pollfd> fds{{FListen, POLLIN, 0}};
    for (int c : clients)
      fds.push_back({c, POLLIN, 0});
    // The 20 ms timeout bounds how long a Stop waits. A timeout or an interrupted poll just loops
    // again.
    if (poll(fds.data(), fds.size(), 20) <= 0)
      continue;
    if (fds[0].revents & POLLIN) {
      const int client = accept4(FListen, nullptr, nullptr, SOCK_CLOEXEC);
      if (client >= 0)
        clients.push_back(client);
    }
    for (size_t i = 1; i < fds.size(); ++i) {
      // Hang-up and error events also go through modbus_receive, and when it fails the client is
      // closed and dropped.
      if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
        continue;
      modbus_set_socket(ctx, fds[i].fd);
      const int n = modbus_receive(ctx, query);
      if (n < 0) {
        close(fds[i].fd);
        std::erase(clients, fds[i].fd);
        continue;
      }
      if (n == 0)
        continue;
      std::lock_guard<std::mutex> g(FLock);
      // query[7] is the function code, which follows the 7-byte MBAP header.
      FFunctions.push_back(query[7]);
      modbus_reply(ctx, query, n, FMapping);
      FRequests.fetch_add(1);
    }
  }
  for (int c : clients)
    close(c);
  modbus_free(ctx);
}

void TModbusTestServer::WithMapping(const std::function<void(_modbus_mapping_t &)> &f) {
  std::lock_guard<std::mutex> g(FLock);
  f(*FMapping);
}

uint16_t TModbusTestServer::Register(int i) {
  std::lock_guard<std::mutex> g(FLock);
  return FMapping->tab_registers[i];
}

void TModbusTestServer::SetRegister(int i, uint16_t v) {
  std::lock_guard<std::mutex> g(FLock);
  FMapping->tab_registers[i] = v;
}

void TModbusTestServer::SetInputRegister(int i, uint16_t v) {
  std::lock_guard<std::mutex> g(FLock);
  FMapping->tab_input_registers[i] = v;
}

void TModbusTestServer::SetBit(int i, bool v) {
  std::lock_guard<std::mutex> g(FLock);
  FMapping->tab_bits[i] = v ? 1 : 0;
}

std::vector<int> TModbusTestServer::Functions() {
  std::lock_guard<std::mutex> g(FLock);
  return FFunctions;
}

// Clients and global listeners of tags: registering, notices, the end of a
// tag, and every way of leaving a list while a worker notifies.
#include "TagTestPlant.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>

using namespace tagtest;

namespace {

TEST(TagListeners, RegisteringTwiceNilAndAFailingHandler) {
  TTagPlant plant;
  TTag *tag = plant.AddTag("T");
  TCountingClient a, b;
  EXPECT_EQ(tag->AddClient(static_cast<TMessageReceiver *>(nullptr)), -1);
  EXPECT_EQ(tag->AddClient(&a), 0);
  EXPECT_EQ(tag->AddClient(&a), 0);
  EXPECT_EQ(a.Changed.load(), 1);
  b.OnMessage = [](TMessage &) { throw std::runtime_error("handler"); };
  EXPECT_EQ(tag->AddClient(&b), 1);
  tag->NotifyValueChanged(); // b fails, a is still served
  EXPECT_EQ(a.Changed.load(), 2);
  EXPECT_EQ(b.Changed.load(), 2);
  tag->RemoveClient(&a);
  tag->RemoveClient(&b);
  EXPECT_EQ(tag->ClientCount(), 0);
}

TEST(TagListeners, ADestroyedClientGetsNothingMore) {
  TTagPlant plant;
  TTag *tag = plant.AddTag("T");
  TCountingClient survivor;
  tag->AddClient(&survivor);
  std::atomic<int> *seen = nullptr;
  {
    TCountingClient gone;
    seen = &gone.Changed;
    TTagListenerRegistration reg(&gone);
    reg.AddTo(tag);
    EXPECT_EQ(gone.Changed.load(), 1);
  }
  (void)seen;
  tag->NotifyValueChanged(); // the destroyed one is skipped (a crash or ASan error otherwise)
  EXPECT_EQ(survivor.Changed.load(), 2);
  EXPECT_EQ(tag->ClientCount(), 1);
  tag->RemoveClient(&survivor);
}

TEST(TagListeners, TheEndOfATagWithThreeClientsAndTwoListeners) {
  TTagPlant plant;
  TTag *tag = plant.AddTag("T");
  TCountingClient clients[3];
  for (TCountingClient &c : clients) {
    c.OnMessage = [&c, tag](TMessage &m) {
      if (m.Msg == WM_TAG_DESTROYED)
        tag->RemoveClient(&c);
    };
    tag->AddClient(&c);
  }
  TCountingClient stubborn; // never leaves: 199 deliveries, then the list is cleared
  TCountingClient l1, l2;
  TTagListenerRegistration r1(&l1), r2(&l2);
  r1.AddGlobal();
  r2.AddGlobal();
  EXPECT_EQ(r1.AddGlobal(), AddTagListener(&l1)); // no duplicates
  plant.Delete(tag);
  int destroyed = 0;
  for (TCountingClient &c : clients)
    destroyed += c.Destroyed.load();
  EXPECT_EQ(destroyed, 3);
  EXPECT_EQ(l1.Destroyed.load(), 1);
  EXPECT_EQ(l2.Destroyed.load(), 1);

  TTag *other = plant.AddTag("U");
  other->AddClient(&stubborn);
  plant.Delete(other);
  EXPECT_EQ(stubborn.Destroyed.load(), 199);
  EXPECT_EQ(l1.Destroyed.load(), 2);
}

TEST(TagListeners, GlobalListenersHearEveryTagAfterTheClients) {
  TTagPlant plant;
  TTag *tag = plant.AddTag("T");
  std::vector<std::string> order;
  TCountingClient client, listener;
  client.OnMessage = [&](TMessage &) { order.push_back("client"); };
  listener.OnMessage = [&](TMessage &m) {
    if (m.Msg == WM_TAG_CHANGED)
      order.push_back("listener");
  };
  TTagListenerRegistration reg(&listener);
  reg.AddGlobal();
  tag->AddClient(&client);
  order.clear();
  tag->NotifyValueChanged();
  EXPECT_EQ(order, (std::vector<std::string>{"client", "listener"}));
  reg.RemoveGlobal();
  tag->NotifyValueChanged();
  EXPECT_EQ(order.size(), 3u);
  tag->RemoveClient(&client);
}

// ------------------------------------------------------------ removal
// Every way a listener leaves a list, with a worker notifying the tag
// without pause: once the removal returned, no call is in progress and none
// follows (a pass that took its copy of the list before still skips it).
enum TRemoval { rmClient, rmTagListener, rmHelperFromTag, rmHelperGlobal, rmHelperReset };

const char *RemovalName(TRemoval r) {
  switch (r) {
  case rmClient:
    return "RemoveClient";
  case rmTagListener:
    return "RemoveTagListener";
  case rmHelperFromTag:
    return "RemoveFrom";
  case rmHelperGlobal:
    return "RemoveGlobal";
  case rmHelperReset:
    return "Reset";
  }
  return "?";
}

// Counts calls in progress and calls seen after its removal; a call stays
// in its handler for a while so that a removal that does not wait for it
// overlaps.
class TProbe : public TMessageReceiver {
public:
  void Dispatch(TMessage &m) override {
    if (m.Msg != WM_TAG_CHANGED)
      return;
    InCall.fetch_add(1);
    if (Removed.load())
      LateCalls.fetch_add(1);
    Calls.fetch_add(1);
    const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(20);
    while (std::chrono::steady_clock::now() < until)
      std::this_thread::yield();
    if (Removed.load())
      LateCalls.fetch_add(1);
    InCall.fetch_sub(1);
  }
  std::atomic<int> InCall{0}, Calls{0}, LateCalls{0};
  std::atomic<bool> Removed{false};
};

// Registers receiver by the removal's own way and gives the remover.
std::function<void()> Register(TRemoval removal, TTag *tag, TMessageReceiver &probe,
                               std::unique_ptr<TTagListenerRegistration> &reg) {
  switch (removal) {
  case rmClient:
    tag->AddClient(&probe);
    return [tag, &probe] { tag->RemoveClient(&probe); };
  case rmTagListener:
    AddTagListener(&probe);
    return [&probe] { RemoveTagListener(&probe); };
  case rmHelperFromTag:
    reg = std::make_unique<TTagListenerRegistration>(&probe);
    reg->AddTo(tag);
    return [&reg, tag] { reg->RemoveFrom(tag); };
  case rmHelperGlobal:
    reg = std::make_unique<TTagListenerRegistration>(&probe);
    reg->AddGlobal();
    return [&reg] { reg->RemoveGlobal(); };
  case rmHelperReset:
    reg = std::make_unique<TTagListenerRegistration>(&probe);
    reg->AddTo(tag);
    reg->AddGlobal();
    return [&reg] { reg.reset(); };
  }
  return [] {};
}

TEST(TagListeners, EveryRemovalInTheGUIThreadWaitsForAWorkersDeliveryAndEndsTheCalls) {
  for (TRemoval removal :
       {rmClient, rmTagListener, rmHelperFromTag, rmHelperGlobal, rmHelperReset}) {
    SCOPED_TRACE(RemovalName(removal));
    TTagPlant plant;
    TTag *tag = plant.AddTag("T");
    std::atomic<bool> stop{false};
    std::thread worker([&] {
      while (!stop.load())
        tag->NotifyValueChanged();
    });
    int overlapping = 0;
    for (int round = 0; round < 100; ++round) {
      auto probe = std::make_unique<TProbe>();
      std::unique_ptr<TTagListenerRegistration> reg;
      const std::function<void()> remove = Register(removal, tag, *probe, reg);
      // Remove while the worker is delivering to it.
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
      while (probe->Calls.load() < 2 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
      overlapping += probe->InCall.load() > 0;
      remove();
      EXPECT_EQ(probe->InCall.load(), 0) << "round " << round;
      probe->Removed.store(true);
      const auto settle = std::chrono::steady_clock::now() + std::chrono::microseconds(200);
      while (std::chrono::steady_clock::now() < settle)
        std::this_thread::yield();
      EXPECT_EQ(probe->LateCalls.load(), 0) << "round " << round;
      if (testing::Test::HasFailure())
        break;
    }
    stop.store(true);
    worker.join();
    EXPECT_GT(overlapping, 0); // the race was really run
    EXPECT_EQ(TagListenerCount(), 0);
    EXPECT_EQ(tag->ClientCount(), 0);
  }
}

// A listener that leaves from inside its own call, in the notifying thread:
// no wait for itself, and nothing more after it.
TEST(TagListeners, ARemovalFromInsideTheListenersOwnCallDoesNotWaitForItself) {
  for (TRemoval removal :
       {rmClient, rmTagListener, rmHelperFromTag, rmHelperGlobal, rmHelperReset}) {
    SCOPED_TRACE(RemovalName(removal));
    TTagPlant plant;
    TTag *tag = plant.AddTag("T");
    TCountingClient client;
    std::unique_ptr<TTagListenerRegistration> reg;
    std::function<void()> remove;
    std::atomic<bool> armed{false};
    client.OnMessage = [&](TMessage &m) {
      if (m.Msg == WM_TAG_CHANGED && armed.exchange(false))
        remove();
    };
    remove = Register(removal, tag, client, reg);
    const int before = client.Changed.load();
    armed.store(true);
    std::thread worker([tag] { tag->NotifyValueChanged(); });
    worker.join(); // a removal waiting for its own call would hang here
    EXPECT_EQ(client.Changed.load(), before + 1);
    tag->NotifyValueChanged();
    EXPECT_EQ(client.Changed.load(), before + 1);
    EXPECT_EQ(TagListenerCount(), 0);
    EXPECT_EQ(tag->ClientCount(), 0);
  }
}

// The helper leaves one list and stays in the others.
TEST(TagListeners, TheHelperLeavesOneListAndKeepsTheOthers) {
  TTagPlant plant;
  TTag *a = plant.AddTag("A");
  TTag *b = plant.AddTag("B");
  TCountingClient client;
  TTagListenerRegistration reg(&client);
  reg.AddTo(a);
  reg.AddTo(b);
  reg.AddGlobal();
  reg.RemoveFrom(a);
  const int before = client.Changed.load();
  a->NotifyValueChanged(); // the global list only
  EXPECT_EQ(client.Changed.load(), before + 1);
  b->NotifyValueChanged(); // b's client and the global list
  EXPECT_EQ(client.Changed.load(), before + 3);
  reg.RemoveGlobal();
  a->NotifyValueChanged();
  b->NotifyValueChanged();
  EXPECT_EQ(client.Changed.load(), before + 4);
  EXPECT_EQ(a->ClientCount(), 0);
  EXPECT_EQ(b->ClientCount(), 1);
  reg.Reset();
  EXPECT_EQ(b->ClientCount(), 0);
}

} // namespace

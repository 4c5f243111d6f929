// Clients and global listeners of tags: registering, notices, the end of a
// tag, and a listener that goes away in the GUI thread while a worker
// notifies.
#include "TagTestPlant.h"

#include <gtest/gtest.h>

#include <atomic>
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

// A worker notifies without pause while the GUI thread destroys listeners
// and clients; none is called after its registration ended.
TEST(TagListeners, AListenerDestroyedInTheGUIThreadWhileAWorkerNotifies) {
  TTagPlant plant;
  TTag *tag = plant.AddTag("T");
  std::atomic<bool> stop{false};
  std::thread worker([&] {
    while (!stop.load())
      tag->NotifyValueChanged();
  });
  for (int round = 0; round < 200; ++round) {
    struct TGuarded : TMessageReceiver {
      std::atomic<bool> Alive{true};
      std::atomic<int> LateCalls{0};
      void Dispatch(TMessage &) override {
        if (!Alive.load())
          LateCalls.fetch_add(1);
      }
    };
    auto guarded = std::make_unique<TGuarded>();
    auto reg = std::make_unique<TTagListenerRegistration>(guarded.get());
    reg->AddGlobal();
    reg->AddTo(tag);
    std::this_thread::yield();
    reg.reset(); // waits for a delivery in progress
    guarded->Alive.store(false);
    std::this_thread::yield();
    EXPECT_EQ(guarded->LateCalls.load(), 0);
  }
  stop.store(true);
  worker.join();
}

} // namespace

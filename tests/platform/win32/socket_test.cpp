// Winsock behind our socket interface, over loopback.

#include "platform/socket.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "platform/clock.h"
#include "platform/netinfo.h"
#include "platform/poller.h"

namespace orvanel::platform {
namespace {

constexpr uint32_t kLoopback = 0x0100007f;  // 127.0.0.1, network byte order
constexpr int kLongWaitMs = 10000;          // only ever reached when something is broken

std::span<const uint8_t> View(const std::string& s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

// A listener on a free loopback port.
Socket Listener(uint32_t address_net = kLoopback) {
  Socket listener = Socket::Tcp();
  EXPECT_TRUE(listener.valid());
  EXPECT_TRUE(listener.Bind({address_net, 0}));
  EXPECT_TRUE(listener.Listen(16));
  return listener;
}

bool WaitFor(const Socket& socket, uint32_t want, int timeout_ms = kLongWaitMs) {
  WaitEntry entry{&socket, want, 0};
  return WaitForSockets({&entry, 1}, timeout_ms) == 1 && (entry.got & want) != 0;
}

// A connected pair: a non-blocking client and the non-blocking accepted side.
struct Pair {
  Socket listener;
  Socket client;
  Socket server;
};

Pair Connected(uint32_t address_net = kLoopback) {
  Pair pair{Listener(address_net), Socket::Tcp(), {}};
  std::optional<Endpoint> bound = pair.listener.LocalEndpoint();
  EXPECT_TRUE(bound);
  EXPECT_EQ(address_net, bound->address_net);
  EXPECT_NE(0, bound->port);
  EXPECT_TRUE(pair.client.SetNonBlocking(true));
  NetStatus connect = pair.client.Connect(*bound);
  EXPECT_TRUE(connect == NetStatus::kOk || connect == NetStatus::kWouldBlock);
  EXPECT_TRUE(WaitFor(pair.client, kWritable));
  EXPECT_EQ(NetStatus::kOk, pair.client.ConnectResult());
  EXPECT_TRUE(WaitFor(pair.listener, kReadable));
  NetStatus accepted = NetStatus::kError;
  Endpoint peer;
  pair.server = pair.listener.Accept(&accepted, &peer);
  EXPECT_EQ(NetStatus::kOk, accepted);
  EXPECT_TRUE(pair.server.SetNonBlocking(true));
  EXPECT_EQ(pair.client.LocalEndpoint()->port, peer.port);
  EXPECT_EQ(pair.client.LocalEndpoint()->port, pair.server.PeerEndpoint()->port);
  EXPECT_EQ(bound->port, pair.client.PeerEndpoint()->port);
  return pair;
}

std::string ReceiveAll(Socket& socket, size_t size) {
  std::string got;
  while (got.size() < size && WaitFor(socket, kReadable)) {
    uint8_t buffer[4096];
    IoResult r = socket.Receive({buffer, std::min(sizeof buffer, size - got.size())});
    if (r.status != NetStatus::kOk) break;
    got.append(reinterpret_cast<const char*>(buffer), r.bytes);
  }
  return got;
}

class SocketTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(StartNetworking()); }
};

TEST_F(SocketTest, OptionsOfTheClientsSockets) {
  Socket socket = Socket::Tcp();
  ASSERT_TRUE(socket.valid());
  EXPECT_TRUE(socket.SetNoDelay(true));
  EXPECT_TRUE(socket.SetDontLinger());
  EXPECT_TRUE(socket.SetSendBuffer(8192));
  EXPECT_TRUE(socket.SetReceiveBuffer(5242880));
  EXPECT_TRUE(socket.SetKeepAlive(5000, 1000));
  EXPECT_TRUE(socket.SetNonBlocking(true));
  EXPECT_TRUE(socket.SetReuseAddress(true));
  EXPECT_TRUE(socket.Bind({0, 0}));
  socket.Close();
  EXPECT_FALSE(socket.valid());
  EXPECT_FALSE(socket.SetNoDelay(true));  // a closed socket fails, it does not crash
}

// Virtual addresses anywhere in 127/8 take listeners, as the client's local listeners need.
TEST_F(SocketTest, BytesBothWaysOnVirtualAddresses) {
  for (uint32_t address : {kLoopback, 0x0504037fu /* 127.3.4.5 */}) {
    Pair pair = Connected(address);
    const std::string hello = "hello from the game";
    IoResult sent = pair.client.Send(View(hello));
    EXPECT_EQ(NetStatus::kOk, sent.status);
    EXPECT_EQ(hello.size(), sent.bytes);
    ASSERT_TRUE(WaitFor(pair.server, kReadable));

    // Peek leaves the bytes queued; FIONREAD counts them.
    uint8_t peeked[5];
    IoResult peek = pair.server.Peek(peeked);
    EXPECT_EQ(NetStatus::kOk, peek.status);
    EXPECT_EQ("hello", std::string(reinterpret_cast<char*>(peeked), peek.bytes));
    EXPECT_EQ(std::optional<size_t>(hello.size()), pair.server.BytesAvailable());
    EXPECT_EQ(hello, ReceiveAll(pair.server, hello.size()));

    std::string big(300000, 'x');
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i % 251);
    std::thread writer([&] {
      size_t done = 0;
      while (done < big.size() && WaitFor(pair.server, kWritable)) {
        IoResult r = pair.server.Send(View(big).subspan(done));
        if (r.status == NetStatus::kError) break;
        done += r.bytes;
      }
    });
    EXPECT_EQ(big, ReceiveAll(pair.client, big.size()));
    writer.join();
  }
}

TEST_F(SocketTest, NothingYetIsWouldBlock) {
  Pair pair = Connected();
  uint8_t buffer[16];
  EXPECT_EQ(NetStatus::kWouldBlock, pair.server.Receive(buffer).status);
  EXPECT_EQ(NetStatus::kWouldBlock, pair.server.Peek(buffer).status);
  EXPECT_EQ(std::optional<size_t>(0), pair.server.BytesAvailable());
  ASSERT_TRUE(pair.listener.SetNonBlocking(true));
  NetStatus status = NetStatus::kOk;
  EXPECT_FALSE(pair.listener.Accept(&status).valid());
  EXPECT_EQ(NetStatus::kWouldBlock, status);
  // A connect that has not started yet is not an error either: recv on it says "not connected".
  Socket fresh = Socket::Tcp();
  ASSERT_TRUE(fresh.SetNonBlocking(true));
  EXPECT_EQ(NetStatus::kWouldBlock, fresh.Receive(buffer).status);
}

TEST_F(SocketTest, OrderlyCloseAfterTheLastBytes) {
  Pair pair = Connected();
  ASSERT_EQ(NetStatus::kOk, pair.client.Send(View("last")).status);
  ASSERT_TRUE(pair.client.ShutdownSend());
  EXPECT_EQ("last", ReceiveAll(pair.server, 4));
  ASSERT_TRUE(WaitFor(pair.server, kReadable));
  uint8_t buffer[16];
  EXPECT_EQ(NetStatus::kClosed, pair.server.Receive(buffer).status);
  // The other direction still works after a half close.
  ASSERT_EQ(NetStatus::kOk, pair.server.Send(View("reply")).status);
  EXPECT_EQ("reply", ReceiveAll(pair.client, 5));
}

// kPeerClosed alone ignores the peer's data and wakes for its close. Windows reports a close
// only once the data before it has been read.
TEST_F(SocketTest, PeerClosedIgnoresDataAndWakesOnClose) {
  for (bool half_close : {true, false}) {
    Pair pair = Connected();
    ASSERT_EQ(NetStatus::kOk, pair.client.Send(View("data")).status);
    ASSERT_TRUE(WaitFor(pair.server, kReadable));
    WaitEntry entry{&pair.server, kPeerClosed, 0};
    EXPECT_EQ(0, WaitForSockets({&entry, 1}, 200)) << half_close;
    EXPECT_EQ(0u, entry.got) << half_close;

    EXPECT_EQ("data", ReceiveAll(pair.server, 4));
    if (half_close) {
      ASSERT_TRUE(pair.client.ShutdownSend());
    } else {
      pair.client.Close();
    }
    entry = {&pair.server, kPeerClosed, 0};
    EXPECT_EQ(1, WaitForSockets({&entry, 1}, kLongWaitMs)) << half_close;
    EXPECT_NE(0u, entry.got & kPeerClosed) << half_close;
    EXPECT_NE(0u, entry.got & kHangupOrError) << half_close;
    EXPECT_EQ(0u, entry.got & kReadable) << half_close;  // not asked for
  }
}

TEST_F(SocketTest, WaitPassesOverInvalidSocketsAndTimesOut) {
  Pair pair = Connected();
  Socket invalid;
  WaitEntry entries[] = {{&invalid, kReadable, 99}, {nullptr, kReadable, 99}, {&pair.server, kReadable, 99}};
  EXPECT_EQ(0, WaitForSockets(entries, 50));
  for (const WaitEntry& e : entries) EXPECT_EQ(0u, e.got);
  WaitEntry none[] = {{&invalid, kReadable, 0}};
  EXPECT_EQ(0, WaitForSockets(none, 10));  // nothing to wait on: a bounded sleep
}

// The relay ends its sessions this way: the waiter wakes, and its socket reports the end.
TEST_F(SocketTest, ShutdownFromAnotherThreadWakesTheWaiter) {
  Pair pair = Connected();
  Pair bystander = Connected();
  WaitEntry entries[] = {{&bystander.server, kReadable, 0}, {&pair.server, kReadable, 0}};
  int woke = -2;
  std::thread waiter([&] { woke = WaitForSockets(entries, kLongWaitMs * 6); });
  SleepMs(50);  // the waiter is most likely waiting by now; it must wake either way
  uint64_t start = MonotonicMs();
  EXPECT_TRUE(pair.server.ShutdownBoth());
  waiter.join();
  EXPECT_LT(MonotonicMs() - start, static_cast<uint64_t>(kLongWaitMs * 6));
  EXPECT_EQ(1, woke);
  EXPECT_EQ(0u, entries[0].got);
  EXPECT_EQ(kHangupOrError | kReadable, entries[1].got);
  uint8_t buffer[4];
  EXPECT_EQ(NetStatus::kError, pair.server.Receive(buffer).status);

  // A later wait on it answers at once; once closed, the socket is forgotten.
  WaitEntry again{&pair.server, kReadable, 0};
  EXPECT_EQ(1, WaitForSockets({&again, 1}, kLongWaitMs * 6));
  pair.server.Close();
  WaitEntry other{&bystander.server, kReadable, 0};
  EXPECT_EQ(0, WaitForSockets({&other, 1}, 50));
}

TEST_F(SocketTest, ConnectToAClosedPortFails) {
  Socket listener = Listener();
  Endpoint closed = *listener.LocalEndpoint();
  listener.Close();  // nothing listens there any more
  Socket client = Socket::Tcp();
  ASSERT_TRUE(client.SetNonBlocking(true));
  NetStatus status = client.Connect(closed);
  if (status == NetStatus::kWouldBlock) {
    WaitEntry entry{&client, kWritable, 0};
    ASSERT_EQ(1, WaitForSockets({&entry, 1}, kLongWaitMs));
    EXPECT_NE(0u, entry.got & kHangupOrError);
    status = client.ConnectResult();
  }
  EXPECT_EQ(NetStatus::kError, status);
}

TEST_F(SocketTest, PollerReportsPendingConnectionsByTag) {
  Poller poller;
  ASSERT_TRUE(poller.valid());
  Socket first = Listener();
  Socket second = Listener();
  ASSERT_TRUE(poller.Add(first, 10, kReadable));
  ASSERT_TRUE(poller.Add(second, 20, kReadable));
  EXPECT_FALSE(poller.Add(first, 11, kReadable));  // once only

  Poller::Event events[8];
  // Adding woke the poller; what remains is a quiet set.
  while (poller.Wait(events, 0) != 0) {
  }
  EXPECT_EQ(0, poller.Wait(events, 50));

  Socket client = Socket::Tcp();
  ASSERT_TRUE(client.SetNonBlocking(true));
  client.Connect(*second.LocalEndpoint());
  int n = poller.Wait(events, kLongWaitMs);
  ASSERT_EQ(1, n);
  EXPECT_EQ(20u, events[0].tag);
  EXPECT_NE(0u, events[0].got & kReadable);

  ASSERT_TRUE(poller.Remove(second));
  EXPECT_FALSE(poller.Remove(second));
  EXPECT_EQ(0, poller.Wait(events, 50));  // still pending, but no longer watched
}

TEST_F(SocketTest, PollerWakeEndsAWait) {
  Poller poller;
  ASSERT_TRUE(poller.valid());
  Socket listener = Listener();
  ASSERT_TRUE(poller.Add(listener, 1, kReadable));
  Poller::Event events[4];
  while (poller.Wait(events, 0) != 0) {
  }
  // A wake before the wait ends the next wait at once; one during the wait ends that one.
  poller.Wake();
  EXPECT_EQ(0, poller.Wait(events, kLongWaitMs * 6));
  std::thread waker([&] {
    SleepMs(50);
    poller.Wake();
  });
  uint64_t start = MonotonicMs();
  EXPECT_EQ(0, poller.Wait(events, kLongWaitMs * 6));
  EXPECT_LT(MonotonicMs() - start, static_cast<uint64_t>(kLongWaitMs * 6));
  waker.join();
}

}  // namespace
}  // namespace orvanel::platform

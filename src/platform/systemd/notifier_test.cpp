/*
 * Runs the notifier against a real receiving socket, then without an address, then with addresses
 * that cannot work. Environment changes go through ScopedEnv, and socket paths lie in a temporary
 * directory.
 */
#include "platform/systemd/notifier.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "testing/notify_socket.hpp"
#include "testing/scoped_env.hpp"
#include "testing/temp_dir.hpp"

namespace platform::systemd {
namespace {

using namespace std::chrono_literals;
using testing::NotifyTestSocket;

TEST(NotifierTest, SendsEachStateAsOneDatagramToAPathOrAnAbstractSocket) {
  qel::testing::TempDir dir;
  // Abstract names are not files in the temporary directory, so the process id keeps test runs
  // side by side from colliding.
  const std::string abstract = "@qel-notify-test-" + std::to_string(::getpid());
  for (const std::string& address : {(dir.Path() / "notify").string(), abstract}) {
    NotifyTestSocket manager(address);
    ASSERT_TRUE(manager.Bound()) << address;
    qel::testing::ScopedEnv env;
    env.Set("NOTIFY_SOCKET", address);
    auto notifier = Notifier::FromEnvironment();
    ASSERT_TRUE(notifier) << notifier.error().Text();
    ASSERT_TRUE(notifier->Active());
    for (std::string_view state : {kReady, kWatchdog, kStopping}) {
      ASSERT_TRUE(notifier->Notify(state)) << address;
      // Receiving after each send shows that every state arrives as a datagram of its own.
      EXPECT_EQ(manager.Receive(5s), std::string(state)) << address;
    }
  }
}

TEST(NotifierTest, WithoutTheVariableNothingIsSent) {
  // The cast gives both list elements the type const char*; a bare nullptr beside "" would leave
  // the list's type undeducible.
  for (const char* value : {static_cast<const char*>(nullptr), ""}) {
    qel::testing::ScopedEnv env;
    if (value == nullptr) {
      env.Unset("NOTIFY_SOCKET");
    } else {
      env.Set("NOTIFY_SOCKET", value);
    }
    auto notifier = Notifier::FromEnvironment();
    ASSERT_TRUE(notifier);
    EXPECT_FALSE(notifier->Active());
    EXPECT_TRUE(notifier->Notify(kReady));
  }
}

TEST(NotifierTest, RejectsBadAddressesAndReportsAnAbsentManager) {
  EXPECT_EQ(Notifier::ForAddress("relative/notify").error().Text(),
            "unsupported notify socket address relative/notify");
  EXPECT_EQ(Notifier::ForAddress("@").error().Text(), "unsupported notify socket address @");
  // One character longer than sun_path, counting the slash, so it fails whatever the platform's
  // size.
  const std::string long_path = "/" + std::string(sizeof(sockaddr_un::sun_path), 'x');
  EXPECT_EQ(Notifier::ForAddress(long_path).error().Text(), "notify socket address too long: " + long_path);

  qel::testing::TempDir dir;
  const std::string missing = (dir.Path() / "gone").string();
  auto notifier = Notifier::ForAddress(missing);
  // Creating the notifier succeeds although nobody listens: ForAddress opens a socket but does not
  // contact the address. The absence shows only at the first send.
  ASSERT_TRUE(notifier);
  auto sent = notifier->Notify(kReady);
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error().Text(), "sendto " + missing + ": no such file or directory");
}

}  // namespace
}  // namespace platform::systemd

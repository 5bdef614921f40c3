// The receiver's local-network mode across a real link: two network namespaces joined by a veth
// pair, each with its own Avahi. With LUMAVEX_RECEIVER_NETWORK=lan the receiver in one is
// advertised in the other and a whole mirroring session crosses the link; without it, nothing of
// it is seen or reached from there. Needs root (CI runs as root).
#include <gtest/gtest.h>
#include <unistd.h>

#include <sstream>

#include "child_process.h"
#include "network_namespaces.h"

using lumavex::test::ChildProcess;
using lumavex::test::deadline_in;
using lumavex::test::NetworkNamespaces;
using namespace std::chrono_literals;

namespace {

const std::string kReceiver = std::string(LUMAVEX_BINARY_DIR) + "/Tools/lumavex-receiver/lumavex-receiver";
const std::string kSender = std::string(LUMAVEX_BINARY_DIR) + "/Tools/lumavex-mirror/lumavex-mirror";

class LanMode : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "making network namespaces needs root";
    net_ = std::make_unique<NetworkNamespaces>();
    ASSERT_EQ(net_->error(), "");
    name_ = "Lan Test " + std::to_string(getpid());
  }

  // Starts the receiver in its namespace; its port.
  int startReceiver(bool lan) {
    std::vector<std::string> environment;
    if (lan) environment.push_back("LUMAVEX_RECEIVER_NETWORK=lan");
    receiver_ = std::make_unique<ChildProcess>(net_->in(
        NetworkNamespaces::receiver,
        {kReceiver, "--frames-md5", "--name", name_, "--size", "320x240", "--fps", "10"}, environment));
    while (auto line = receiver_->read_line(deadline_in(30s)))
      if (line->rfind("port ", 0) == 0) return std::stoi(line->substr(5));
    ADD_FAILURE() << "the receiver printed no port: " << receiver_->stderr_text();
    return 0;
  }

  // What `lumavex-mirror --list` sees from the sender's namespace for our receiver's name,
  // asked until it shows up or `patience` runs out: "host\tport\taddress", or empty.
  std::string listedFromTheSenderSide(std::chrono::seconds patience) {
    const auto until = deadline_in(patience);
    do {
      ChildProcess list(net_->in(NetworkNamespaces::sender, {kSender, "--list"}));
      while (auto line = list.read_line(deadline_in(30s)))
        if (line->rfind(name_ + "\t", 0) == 0) return line->substr(name_.size() + 1);
      list.wait(deadline_in(30s));
    } while (ChildProcess::Clock::now() < until);
    return "";
  }

  // Mirrors the test pattern from the sender's namespace; the sender's exit status.
  int mirrorFromTheSenderSide(const std::string& to, const char* seconds) {
    ChildProcess sender(net_->in(NetworkNamespaces::sender, {kSender, "--to", to, "--test-pattern", "--seconds", seconds}));
    const int status = sender.wait(deadline_in(120s)).value_or(-1);
    senderErrors_ = sender.stderr_text();
    return status;
  }

  // The receiver's closing "frames N", which it prints by itself once the sender has gone; -1
  // when it does not come (a receiver that missed the sender's end fails the test).
  long framesReceived() {
    const auto deadline = deadline_in(60s);
    while (auto line = receiver_->read_line(deadline))
      if (line->rfind("frames ", 0) == 0) return std::stol(line->substr(7));
    return -1;
  }

  std::unique_ptr<NetworkNamespaces> net_;
  std::unique_ptr<ChildProcess> receiver_;
  std::string name_;
  std::string senderErrors_;
};

}  // namespace

TEST_F(LanMode, TheReceiverIsAdvertisedAndMirroredToAcrossTheLink) {
  const int port = startReceiver(true);
  ASSERT_NE(port, 0);
  const std::string listed = listedFromTheSenderSide(30s);
  ASSERT_FALSE(listed.empty()) << "not advertised on the link";
  std::istringstream fields(listed);
  std::string host, listedPort, address;
  std::getline(fields, host, '\t');
  std::getline(fields, listedPort, '\t');
  std::getline(fields, address, '\t');
  EXPECT_EQ(listedPort, std::to_string(port));
  EXPECT_EQ(address, NetworkNamespaces::kAddress[NetworkNamespaces::receiver]);
  // Two seconds at 10 pictures a second, all decoded but the two the decoder may still hold.
  EXPECT_EQ(mirrorFromTheSenderSide(address + ":" + listedPort, "2"), 0) << senderErrors_;
  EXPECT_GE(framesReceived(), 18) << receiver_->stderr_text();
}

TEST_F(LanMode, WithoutItNothingIsSeenOrReachedFromTheOtherSide) {
  const int port = startReceiver(false);
  ASSERT_NE(port, 0);
  EXPECT_EQ(listedFromTheSenderSide(5s), "");
  const std::string across = std::string(NetworkNamespaces::kAddress[NetworkNamespaces::receiver]) + ":" +
                             std::to_string(port);
  EXPECT_NE(mirrorFromTheSenderSide(across, "1"), 0) << "reached across the link: " << senderErrors_;
  // The receiver itself is fine: from its own side, on loopback, a session works.
  ChildProcess local(net_->in(NetworkNamespaces::receiver, {kSender, "--to", "127.0.0.1:" + std::to_string(port),
                                                            "--test-pattern", "--seconds", "1"}));
  EXPECT_EQ(local.wait(deadline_in(120s)), std::optional<int>(0)) << local.stderr_text();
  EXPECT_GE(framesReceived(), 8) << receiver_->stderr_text();
}

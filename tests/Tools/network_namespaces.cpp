/*
 * Builds two network namespaces named after the process id and joins them with a veth pair. It
 * addresses each end and writes each side's bus and Avahi configuration into a temporary folder,
 * then starts a dbus-daemon and an Avahi daemon per side through startDaemons. run keeps only the
 * first failing command in error_, so later failures never overwrite the first cause. in() gives
 * the argv that runs a command inside a namespace on that side's bus. The destructor ends the
 * daemons, then kills what is left in each namespace, deletes the namespaces and the folder.
 */
#include "network_namespaces.h"

#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace lumavex::test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

NetworkNamespaces::NetworkNamespaces() {
  // The process id keeps names apart between test processes: pid 4321 gives "lvx-rx-4321" and the
  // link "lvxr4321".
  const std::string id = std::to_string(getpid());
  names_[receiver] = "lvx-rx-" + id;
  names_[sender] = "lvx-tx-" + id;
  folder_ = (fs::temp_directory_path() / ("lumavex-netns-" + id)).string();
  fs::create_directories(folder_);
  // Interface names are at most 15 characters.
  const std::string link[2] = {"lvxr" + id, "lvxt" + id};
  // The && chain stops at the first failing command, which run has already put in error_.
  bool ok = run("ip netns add " + names_[receiver]) && run("ip netns add " + names_[sender]) &&
            run("ip link add " + link[receiver] + " type veth peer name " + link[sender]);
  for (Side side : {receiver, sender}) {
    const std::string ns = names_[side];
    // Once ok is false, the remaining commands for both sides are skipped, though the config files
    // below are still written.
    ok = ok && run("ip link set " + link[side] + " netns " + ns) &&
         run("ip -n " + ns + " addr add " + kAddress[side] + "/24 dev " + link[side]) &&
         run("ip -n " + ns + " link set lo up") && run("ip -n " + ns + " link set " + link[side] + " up");
    // Each side's Avahi answers on its end of the link only.
    const std::string dir = folder_ + "/" + ns;
    fs::create_directories(dir);
    // The temporary stream closes at the end of the statement, so the file is complete before
    // dbus-daemon reads it.
    std::ofstream(dir + "/bus.conf")
        << "<busconfig><type>system</type><listen>unix:path=" << dir << "/bus</listen>"
        << "<policy context=\"default\"><allow own=\"*\"/><allow send_destination=\"*\"/>"
        << "<allow eavesdrop=\"true\"/><allow user=\"*\"/></policy></busconfig>\n";
    std::ofstream(dir + "/avahi.conf") << "[server]\nhost-name=" << ns << "\nuse-ipv4=yes\nuse-ipv6=no\n"
                                       << "allow-interfaces=" << link[side] << "\nenable-dbus=yes\n"
                                       << "[wide-area]\nenable-wide-area=no\n"
                                       << "[publish]\npublish-hinfo=no\npublish-workstation=no\n";
  }
  if (!ok) {
    if (error_.empty()) error_ = "the namespaces could not be made";
    return;
  }
  // The receiver's daemons start first; if they fail, the sender's are never started and error_
  // says why.
  for (Side side : {receiver, sender})
    if (!startDaemons(side)) return;
}

NetworkNamespaces::~NetworkNamespaces() {
  daemons_.clear();  // ends the buses and Avahi daemons
  for (const auto& ns : names_) {
    // Whatever a test left running in the namespace goes with it.
    for (int signal : {SIGTERM, SIGKILL}) {
      std::istringstream pids(
          [&] {
            std::string out;
            // With stderr discarded, a namespace that was never made gives an empty list and
            // nothing is killed.
            if (FILE* pipe = popen(("ip netns pids " + ns + " 2>/dev/null").c_str(), "r")) {
              char buffer[256];
              while (fgets(buffer, sizeof buffer, pipe)) out += buffer;
              pclose(pipe);
            }
            return out;
          }());
      for (pid_t pid; pids >> pid;) kill(pid, signal);
      if (signal == SIGTERM) usleep(200000);
    }
    run("ip netns del " + ns + " 2>/dev/null");  // takes its end of the veth pair, and so the pair
  }
  fs::remove_all(folder_);
}

std::vector<std::string> NetworkNamespaces::in(Side side, const std::vector<std::string>& argv,
                                               const std::vector<std::string>& environment) const {
  // For in(sender, {"avahi-browse"}) this gives "/usr/bin/env ip netns exec lvx-tx-PID env
  // DBUS_SYSTEM_BUS_ADDRESS=unix:path=FOLDER/lvx-tx-PID/bus avahi-browse"; `environment` entries
  // go before argv so env sets them too.
  std::vector<std::string> full{"/usr/bin/env", "ip", "netns", "exec", names_[side], "env",
                                "DBUS_SYSTEM_BUS_ADDRESS=unix:path=" + folder_ + "/" + names_[side] + "/bus"};
  full.insert(full.end(), environment.begin(), environment.end());
  full.insert(full.end(), argv.begin(), argv.end());
  return full;
}

bool NetworkNamespaces::run(const std::string& command) {
  // std::system goes through the shell, so redirections such as "2>/dev/null" work; any non-zero
  // status counts as failure.
  if (std::system(command.c_str()) == 0) return true;
  if (error_.empty()) error_ = "failed: " + command;
  return false;
}

bool NetworkNamespaces::startDaemons(Side side) {
  const std::string dir = folder_ + "/" + names_[side];
  // The bus prints its address once it accepts connections.
  auto bus = std::make_unique<ChildProcess>(
      in(side, {"dbus-daemon", "--config-file=" + dir + "/bus.conf", "--nofork", "--print-address=1"}));
  // An empty result means no address line came within 30 seconds, or the bus exited first.
  if (!bus->read_line(deadline_in(30s))) {
    error_ = "the namespace's bus did not start: " + bus->stderr_text();
    return false;
  }
  // The bus is kept in daemons_ so it lives as long as this object and Avahi can register on it.
  daemons_.push_back(std::move(bus));
  // Avahi keeps its pid file and socket in /run/avahi-daemon, where the machine's own daemon has
  // them: a mount namespace with an empty folder there lets a second one run.
  auto avahi = std::make_unique<ChildProcess>(in(
      side, {"unshare", "--mount", "sh", "-c",
             "mkdir -p /run/avahi-daemon && mount -t tmpfs tmpfs /run/avahi-daemon && exec avahi-daemon -f " + dir +
                 "/avahi.conf --no-drop-root --no-chroot --no-rlimits --no-proc-title 2>&1"}));
  // One deadline covers all lines, so a talkative daemon cannot stretch the wait.
  const auto until = deadline_in(30s);
  std::string log;
  // With 2>&1, Avahi's log arrives on the output read here; the loop ends at the deadline or when
  // the output ends.
  while (auto line = avahi->read_line(until)) {
    log += *line + "\n";
    if (line->find("Server startup complete") != std::string::npos) {
      daemons_.push_back(std::move(avahi));
      return true;
    }
  }
  // The collected log is included so a failure shows how far Avahi got.
  error_ = "Avahi did not start in " + names_[side] + ": " + log + avahi->stderr_text();
  return false;
}

}  // namespace lumavex::test

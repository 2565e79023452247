/*
 * Starts nginx as a direct child and blocks until its port accepts connections, the child is found
 * to have ended, or 20 seconds pass. The configuration is on disk before the fork, so the child
 * only has to exec, while the parent alternates between probing the port and checking for an early
 * exit. A positive pid_ means a child still to be reaped; it returns to -1 after reaping, so a
 * repeated Stop does nothing.
 */
#include "support/nginx_process.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

#include "support/http_client.h"
#include "support/server_process.h"

namespace quorlin::testing {

TNginxProcess::TNginxProcess(
    const std::function<std::string(const TempDir& dir, uint16_t port)>& servers) {
  // The port is chosen first because the callback puts it into its server blocks; dir_ already
  // exists, so the callback can write files there.
  port_ = FindFreePort();
  const std::string dir = dir_.path();
  const std::string blocks = servers(dir_, port_);
  dir_.Write("nginx.conf",
             "daemon off;\n"
             "master_process off;\n"
             "worker_processes 1;\n"
             "error_log " +
                 dir +
                 "error.log warn;\n"
                 "pid " +
                 dir +
                 "nginx.pid;\n"
                 "events { worker_connections 256; }\n"
                 "http {\n"
                 "  access_log off;\n"
                 "  client_body_temp_path " +
                 dir +
                 "body;\n"
                 "  proxy_temp_path " +
                 dir +
                 "proxy;\n"
                 "  fastcgi_temp_path " +
                 dir +
                 "fastcgi;\n"
                 "  uwsgi_temp_path " +
                 dir +
                 "uwsgi;\n"
                 "  scgi_temp_path " +
                 dir + "scgi;\n" + blocks + "\n}\n");
  const std::string conf = dir + "nginx.conf";
  const std::string error_log = dir + "error.log";
  pid_ = ::fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  // An exec call returns only on failure, so /usr/sbin is tried only when the PATH lookup failed;
  // _exit then ends the child without running the exit handlers inherited from the test program.
  if (pid_ == 0) {
    std::vector<const char*> argv = {"nginx",           "-p", dir.c_str(),  "-e",
                                     error_log.c_str(), "-c", conf.c_str(), nullptr};
    ::execvp("nginx", const_cast<char* const*>(argv.data()));
    ::execv("/usr/sbin/nginx", const_cast<char* const*>(argv.data()));
    ::_exit(127);
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!PortAccepts(port_)) {
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      throw std::runtime_error("nginx exited (is it installed?):\n" + ErrorLog());
    }
    if (std::chrono::steady_clock::now() > deadline) {
      // A throwing constructor skips the destructor, so the child must be ended here.
      Stop();
      throw std::runtime_error("nginx did not listen on port " + std::to_string(port_) + ":\n" +
                               ErrorLog());
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

TNginxProcess::~TNginxProcess() {
  Stop();
}

void TNginxProcess::Stop() {
  if (pid_ <= 0) return;
  TerminateChild(pid_);
  pid_ = -1;
}

}  // namespace quorlin::testing

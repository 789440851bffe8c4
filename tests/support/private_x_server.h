// An X server of the test program's own, for desktop tests that press keys through the server
// or read what it shows: others running at the same time can neither take their keys nor cover
// their windows. Registered once per test program:
//   const auto* privateServer = ::testing::AddGlobalTestEnvironment(new testsupport::PrivateXServer);
// Without a DISPLAY to begin with (no X at all) or without Xvfb, the tests keep what they have.
#pragma once

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <string>

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace testsupport {

class PrivateXServer : public ::testing::Environment {
 public:
  void SetUp() override {
    if (!std::getenv("DISPLAY") || std::system("command -v Xvfb >/dev/null 2>&1") != 0) return;
    // The server picks a free display itself (others' tests start theirs at the same time) and
    // writes its number down the pipe once it takes connections.
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      prctl(PR_SET_PDEATHSIG, SIGTERM);
      const int writeFd = dup(pipeFds[1]);  // without close-on-exec, for the server
      const std::string fd = std::to_string(writeFd);
      execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-noreset", "-screen", "0", "1280x1024x24", "-nolisten",
             "tcp", static_cast<char*>(nullptr));
      _exit(127);
    }
    close(pipeFds[1]);
    std::string number;
    // However slow the machine, the server either writes its number or exits (closing the pipe).
    for (char c; pid_ > 0 && read(pipeFds[0], &c, 1) == 1 && c != '\n';) number += c;
    close(pipeFds[0]);
    if (pid_ > 0 && !number.empty()) {
      setenv("DISPLAY", (":" + number).c_str(), 1);
    } else if (pid_ > 0) {
      waitpid(pid_, nullptr, 0);  // it did not start: use the shared one
      pid_ = -1;
    }
  }
  void TearDown() override {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }

 private:
  pid_t pid_ = -1;
};

}  // namespace testsupport

// The context made early on a thread of its own (StartContext): used as one made on first use,
// and a process that ends while it is still being made ends cleanly. Each case runs in a fresh
// process of this program (one whose context was never made): with EARLY_CONTEXT_BODY set,
// the program runs that body before the tests start and exits with its verdict.
#include <epoxy/gl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <vector>

#include "context.h"
#include "d3d9/gl/gl.h"

extern char** environ;

namespace {

// Runs the body `name` in a new process with EARLY_CONTEXT_ARG=arg; its exit status, or -1 when
// it did not exit normally (a crash at exit, say).
int RunBody(const std::string& name, const std::string& arg) {
  std::string self = "/proc/self/exe";
  char* argv[] = {self.data(), nullptr};
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) env.emplace_back(*e);
  env.push_back("EARLY_CONTEXT_BODY=" + name);
  env.push_back("EARLY_CONTEXT_ARG=" + arg);
  std::vector<char*> envp;
  for (auto& v : env) envp.push_back(v.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, self.c_str(), &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  if (rc != 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

std::string Arg() {
  const char* v = std::getenv("EARLY_CONTEXT_ARG");
  return v ? v : "";
}

TEST(EarlyContext, ServesAsTheContextMadeOnFirstUse) {
  const d3d9::gl::Limits& lazy = d3d9::gl::QueryLimits();  // this process: made on first use
  if (!lazy.available) GTEST_SKIP() << "no OpenGL 3.3 context on this machine";
  EXPECT_EQ(RunBody("Serves", lazy.renderer + "|" + std::to_string(lazy.maxTextureSize)), 0);
}

TEST(EarlyContext, ExitWhileItIsBeingMadeEndsCleanly) {
  // At once, while the driver loads, about when the context exists, during the warm-up after it.
  for (const char* delayMs : {"0", "2", "10", "30", "60", "120"})
    EXPECT_EQ(RunBody("Exit", delayMs), 7) << "exit after " << delayMs << " ms";
}

TEST(EarlyContext, TestsCanStillTakeTheContextAway) { EXPECT_EQ(RunBody("TakenAway", ""), 0); }

// The bodies: each ends its process with its verdict as the exit status.

void Serves() {
  d3d9::gl::StartContext();
  d3d9::gl::StartContext();  // a second call changes nothing
  if (!d3d9::gl::ContextReady()) std::exit(1);
  const d3d9::gl::Limits& early = d3d9::gl::QueryLimits();
  if (early.renderer + "|" + std::to_string(early.maxTextureSize) != Arg()) std::exit(2);
  if (!d3d9::gl::MakeCurrent()) std::exit(3);
  GLuint shader = glCreateShader(GL_VERTEX_SHADER);
  const char* source = "#version 330 core\nvoid main() { gl_Position = vec4(0.0); }\n";
  glShaderSource(shader, 1, &source, nullptr);
  glCompileShader(shader);
  GLint compiled = 0;
  glGetShaderiv(shader, GL_COMPILE_STATUS, &compiled);
  glDeleteShader(shader);
  std::exit(compiled == GL_TRUE && glGetError() == GL_NO_ERROR ? 0 : 4);
}

void Exit() {
  d3d9::gl::StartContext();
  const int delayMs = std::atoi(Arg().c_str());
  if (delayMs) usleep(useconds_t(delayMs) * 1000);
  std::exit(7);
}

void TakenAway() {
  d3d9::gl::StartContext();
  d3d9::gl::FailContextForTesting(true);
  const bool refused = !d3d9::gl::ContextReady() && !d3d9::gl::MakeCurrent() && !d3d9::gl::QueryLimits().available;
  d3d9::gl::FailContextForTesting(false);
  std::exit(refused && d3d9::gl::ContextReady() ? 0 : 1);
}

// Runs the body a parent asked for, before the tests would start.
const bool kBodyRan = [] {
  const char* body = std::getenv("EARLY_CONTEXT_BODY");
  if (!body) return false;
  const std::string name = body;
  if (name == "Serves") Serves();
  if (name == "Exit") Exit();
  if (name == "TakenAway") TakenAway();
  std::exit(100);
}();

}  // namespace

// The program's entry point.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "main.h"
#include "shadowmap_version.h"

namespace {

const char kUsage[] = "usage: shadowmap [--help | --version]\n";

const char kHelp[] =
    "usage: shadowmap [--help | --version]\n"
    "\n"
    "A real-time demonstration of shadow mapping: a car circles a chess board under a light.\n"
    "The program opens its window and reads shadowmap.fx, car.x and chess.x from the working\n"
    "directory (the installed launcher starts it in its media folder).\n"
    "\n"
    "Keys: arrow keys turn the scene, X moves the camera nearer and Z farther, F2 opens the\n"
    "device settings, Alt+Enter toggles fullscreen, Esc or Alt+X quits.\n"
    "\n"
    "  --help     show this text and exit\n"
    "  --version  show the version and exit\n";

// The words of a Win32 command line (after the program's name): blanks separate them, double
// quotes keep blanks inside one.
std::vector<std::string> SplitCommandLine(const char* line) {
  std::vector<std::string> words;
  std::string word;
  bool inWord = false, quoted = false;
  for (const char* p = line ? line : ""; *p; ++p) {
    if (*p == '"') {
      quoted = !quoted;
      inWord = true;
    } else if ((*p == ' ' || *p == '\t') && !quoted) {
      if (inWord) words.push_back(word);
      word.clear();
      inWord = false;
    } else {
      word += *p;
      inWord = true;
    }
  }
  if (inWord) words.push_back(word);
  return words;
}

// Answers --help and --version, and refuses anything else, before any window exists. Returns
// false when the program should run.
bool AnswerCommandLine(const char* line, int* exitCode) {
  bool help = false, version = false;
  for (const std::string& word : SplitCommandLine(line)) {
    if (word == "--help" || word == "-h") {
      help = true;
    } else if (word == "--version") {
      version = true;
    } else {
      std::fprintf(stderr, "shadowmap: unknown argument '%s'\n%s", word.c_str(), kUsage);
      *exitCode = 2;
      return true;
    }
  }
  if (help) {
    std::fputs(kHelp, stdout);
  } else if (version) {
    std::fputs("shadowmap " SHADOWMAP_VERSION "\n", stdout);
  } else {
    return false;
  }
  *exitCode = std::fflush(stdout) == 0 ? 0 : 1;
  return true;
}

}  // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR commandLine, int) {
  int exitCode = 0;
  if (AnswerCommandLine(commandLine, &exitCode)) return exitCode;
  CShadowMapApp application;
  InitCommonControls();
  if (SUCCEEDED(application.CreateShell(instance))) exitCode = application.RunLoop();
  return exitCode;
}

// The command line as Win32 hands it to WinMain: the arguments after the program's name, quoted
// where they hold blanks.
int main(int argc, char** argv) {
  std::string line;
  for (int i = 1; i < argc; ++i) {
    if (!line.empty()) line += ' ';
    const bool quote = argv[i][0] == 0 || std::strpbrk(argv[i], " \t") != nullptr;
    if (quote) line += '"';
    line += argv[i];
    if (quote) line += '"';
  }
  return WinMain(GetModuleHandleA(nullptr), nullptr, line.data(), SW_SHOWDEFAULT);
}

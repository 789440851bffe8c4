// The program's entry point.
#include "main.h"

// Enters the message loop only when CreateShell succeeds; after a failed start the exit code is
// still 0.
int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
  CShadowMapApp application;
  InitCommonControls();
  int exitCode = 0;
  if (SUCCEEDED(application.CreateShell(instance))) exitCode = application.RunLoop();
  return exitCode;
}

int main() { return WinMain(GetModuleHandleA(nullptr), nullptr, const_cast<LPSTR>(""), SW_SHOWDEFAULT); }

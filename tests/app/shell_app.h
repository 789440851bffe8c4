// A small application on the shell for tests: it records every hook it is given and fails the
// hooks the test scripts.
#pragma once

#include <deque>
#include <map>
#include <string>
#include <vector>

#include "shell.h"

class CTestApp : public CAppShell {
 public:
  std::vector<std::string> hooks;
  // Results to return from the next calls of a hook, oldest first; S_OK once used up.
  std::map<std::string, std::deque<HRESULT>> script;
  // Device types that the enumeration offers to the scene (others are refused in AcceptDevice).
  bool refuseEverything = false;
  // An extra device reference taken in CreateDeviceResources, to make the final release leak.
  bool holdDevice = false;
  IDirect3DDevice9* heldDevice = nullptr;
  std::vector<D3DDEVTYPE> createdOn;
  std::vector<std::string> messages;  // WM_CLOSE etc. as seen by HandleMessage, when recording

  CTestApp() {
    windowTitle = "main";
    creationWidth = 200;
    creationHeight = 150;
    enumeration.usesDepthBuffer = true;
  }

  HRESULT Hook(const char* name) {
    hooks.push_back(name);
    auto found = script.find(name);
    if (found == script.end() || found->second.empty()) return S_OK;
    HRESULT hr = found->second.front();
    found->second.pop_front();
    return hr;
  }

  HRESULT AcceptDevice(D3DCAPS9*, DWORD, D3DFORMAT) override { return refuseEverything ? E_FAIL : S_OK; }
  HRESULT InitScene() override { return Hook("InitScene"); }
  HRESULT CreateDeviceResources() override {
    createdOn.push_back(settings.DevType());
    if (holdDevice && device) {
      device->AddRef();
      heldDevice = device;
    }
    return Hook("CreateDeviceResources");
  }
  HRESULT ResetDeviceResources() override { return Hook("ResetDeviceResources"); }
  HRESULT StepFrame() override { return Hook("StepFrame"); }
  HRESULT DrawFrame() override {
    if (closeWhileDrawing && window) SendMessageA(window, WM_CLOSE, 0, 0);
    return Hook("DrawFrame");
  }
  bool closeWhileDrawing = false;
  HRESULT LoseDeviceResources() override { return Hook("LoseDeviceResources"); }
  HRESULT DestroyDeviceResources() override { return Hook("DestroyDeviceResources"); }
  HRESULT ShutdownScene() override { return Hook("ShutdownScene"); }

  using CAppShell::closed;
};

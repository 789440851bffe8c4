// Recording stand-ins for the device, a texture and a D3DX mesh: each call of interest becomes one
// line in a shared log, and live objects are counted so that leaks show.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "../support/stubs.h"

struct CallLog {
  std::vector<std::string> lines;
  int liveObjects = 0;
  void Add(const std::string& line) { lines.push_back(line); }
};

inline std::string Alpha(float a) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", a);
  return text;
}

class FakeTexture : public StubTexture {
 public:
  FakeTexture(CallLog& log, std::string name) : name(std::move(name)), log_(log) { ++log_.liveObjects; }
  ~FakeTexture() override { --log_.liveObjects; }
  const std::string name;

 private:
  CallLog& log_;
};

class RecordingDevice : public StubDevice {
 public:
  explicit RecordingDevice(CallLog& log) : log_(log) {}
  HRESULT SetMaterial(const D3DMATERIAL9* material) override {
    log_.Add("SetMaterial " + Alpha(material->Diffuse.a));
    return S_OK;
  }
  HRESULT SetTexture(DWORD stage, IDirect3DBaseTexture9* texture) override {
    auto* fake = dynamic_cast<FakeTexture*>(texture);
    log_.Add("SetTexture " + std::to_string(stage) + " " + (fake ? fake->name : std::string("null")));
    return S_OK;
  }

 private:
  CallLog& log_;
};

// A mesh whose clone is another FakeMesh named "<name> copy"; DrawSubset logs "<name> draw i".
class FakeMesh : public StubMesh {
 public:
  FakeMesh(CallLog& log, std::string name, DWORD fvf = D3DFVF_XYZ | D3DFVF_NORMAL)
      : log_(log), name_(std::move(name)), fvf_(fvf) {
    ++log_.liveObjects;
  }
  ~FakeMesh() override { --log_.liveObjects; }

  bool failClone = false;
  DWORD clonedOptions = 0xFFFFFFFF, clonedFvf = 0;
  IDirect3DDevice9* clonedFor = nullptr;

  HRESULT DrawSubset(DWORD attribId) override {
    log_.Add(name_ + " draw " + std::to_string(attribId));
    return S_OK;
  }
  DWORD GetFVF() override { return fvf_; }
  HRESULT CloneMeshFVF(DWORD options, DWORD fvf, IDirect3DDevice9* device, LPD3DXMESH* clone) override {
    clonedOptions = options;
    clonedFvf = fvf;
    clonedFor = device;
    if (failClone) return E_OUTOFMEMORY;
    *clone = new FakeMesh(log_, name_ + " copy", fvf);
    return S_OK;
  }

 private:
  CallLog& log_;
  std::string name_;
  DWORD fvf_;
};

// ID3DXBuffer: a plain heap block with a reference count.
#include <new>
#include <vector>

#include "internal.h"

namespace d3dx9 {
namespace {

// Backs the D3DX buffer object with a zero-filled byte vector whose size is set at creation, so
// the pointer handed out stays valid for the object's life.
class Buffer final : public win32::RefCounted<ID3DXBuffer> {
 public:
  explicit Buffer(size_t size) : bytes_(size) {}
  LPVOID GetBufferPointer() override { return bytes_.empty() ? nullptr : bytes_.data(); }
  DWORD GetBufferSize() override { return static_cast<DWORD>(bytes_.size()); }

 protected:
  bool IsOwnInterface(REFIID riid) const override { return riid == IID_ID3DXBuffer; }

 private:
  std::vector<unsigned char> bytes_;
};

}  // namespace
}  // namespace d3dx9

HRESULT WINAPI D3DXCreateBuffer(DWORD NumBytes, LPD3DXBUFFER* ppBuffer) {
  if (!ppBuffer) return D3DERR_INVALIDCALL;
  *ppBuffer = nullptr;
  d3dx9::Buffer* b = new (std::nothrow) d3dx9::Buffer(NumBytes);
  // Covers failure to allocate the object itself; the caller's pointer was already cleared.
  if (!b) return E_OUTOFMEMORY;
  *ppBuffer = b;
  return S_OK;
}

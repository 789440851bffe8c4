// IDirect3DDevice9 and IDirect3D9: validation, state tracking, resources, presentation and the
// lost-device rules, shared by every device type.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include "backend.h"
#include "caps.h"
#include "objects.h"
#include "state.h"
#include "win32/com.h"
#include "win32/host.h"

namespace d3d9 {

// The factory object and the adapter list. Each device holds a reference to it, so it outlives the
// program's own release for as long as a device exists.
class Direct3D final : public win32::RefCounted<IDirect3D9> {
 public:
  // Adapters are the screens as they are when the object is made, as on the platform.
  Direct3D() : screens(win32::host::Screens()) {}
  // A snapshot that is not refreshed when screens change later; EnterFullscreen asks the host
  // again for that reason.
  std::vector<win32::host::Screen> screens;

  // Plugging in a software rasteriser is refused whatever is passed.
  HRESULT RegisterSoftwareDevice(void*) override { return D3DERR_INVALIDCALL; }
  UINT GetAdapterCount() override;
  HRESULT GetAdapterIdentifier(UINT adapter, DWORD flags, D3DADAPTER_IDENTIFIER9* id) override;
  UINT GetAdapterModeCount(UINT adapter, D3DFORMAT format) override;
  HRESULT EnumAdapterModes(UINT adapter, D3DFORMAT format, UINT mode,
                           D3DDISPLAYMODE* out) override;
  HRESULT GetAdapterDisplayMode(UINT adapter, D3DDISPLAYMODE* mode) override;
  HRESULT CheckDeviceType(UINT adapter, D3DDEVTYPE type, D3DFORMAT display, D3DFORMAT backBuffer,
                          BOOL windowed) override;
  HRESULT CheckDeviceFormat(UINT adapter, D3DDEVTYPE type, D3DFORMAT display, DWORD usage,
                            D3DRESOURCETYPE rtype, D3DFORMAT format) override;
  HRESULT CheckDeviceMultiSampleType(UINT adapter, D3DDEVTYPE type, D3DFORMAT format,
                                     BOOL windowed, D3DMULTISAMPLE_TYPE ms,
                                     DWORD* qualities) override;
  HRESULT CheckDepthStencilMatch(UINT adapter, D3DDEVTYPE type, D3DFORMAT display,
                                 D3DFORMAT renderTarget, D3DFORMAT depth) override;
  HRESULT CheckDeviceFormatConversion(UINT adapter, D3DDEVTYPE type, D3DFORMAT source,
                                      D3DFORMAT target) override;
  HRESULT GetDeviceCaps(UINT adapter, D3DDEVTYPE type, D3DCAPS9* caps) override;
  HMONITOR GetAdapterMonitor(UINT adapter) override;
  HRESULT CreateDevice(UINT adapter, D3DDEVTYPE type, HWND focus, DWORD flags,
                       D3DPRESENT_PARAMETERS* pp, IDirect3DDevice9** out) override;

  // The modes of an adapter in one display format (empty for other formats).
  std::vector<D3DDISPLAYMODE> Modes(UINT adapter, D3DFORMAT format) const;

 protected:
  bool IsOwnInterface(REFIID riid) const override { return riid == IID_IDirect3D9; }
};

// The device as the program sees it. It checks calls, keeps the state and the bindings, and leaves
// pixel work to its Backend. Resources report to it through Register and Unregister so that Reset
// can tell what the program still holds. Loss is found by polling, not by notification.
class Device final : public win32::RefCounted<IDirect3DDevice9> {
 public:
  // Takes over the backend, but keeps only a reference to the profile, which must therefore
  // outlive the device. Init has to succeed before other methods are used, since many rely on the
  // swap chain it builds.
  Device(Direct3D* d3d, UINT adapter, D3DDEVTYPE type, const DeviceProfile& profile, HWND focus,
         DWORD flags, std::unique_ptr<Backend> backend);
  ~Device() override;
  // Builds the swap chain and the default state; the parameters were validated.
  HRESULT Init(D3DPRESENT_PARAMETERS* pp);

  // Tells the program what to do next: on D3DERR_DEVICELOST wait and ask again, on
  // D3DERR_DEVICENOTRESET release the default pool resources and call Reset.
  HRESULT TestCooperativeLevel() override;
  // A fixed 512 MB (512 << 20 = 536870912 bytes), whatever has been allocated.
  UINT GetAvailableTextureMem() override;
  // Does nothing and reports success.
  HRESULT EvictManagedResources() override { return D3D_OK; }
  HRESULT GetDirect3D(IDirect3D9** out) override;
  HRESULT GetDeviceCaps(D3DCAPS9* caps) override;
  HRESULT GetDisplayMode(UINT swapChain, D3DDISPLAYMODE* mode) override;
  HRESULT GetCreationParameters(D3DDEVICE_CREATION_PARAMETERS* params) override;
  HRESULT SetCursorProperties(UINT x, UINT y, IDirect3DSurface9* bitmap) override;
  // The position is in back buffer pixels, as the overlay uses it during a fullscreen present. The
  // flags are ignored.
  void SetCursorPosition(int x, int y, DWORD flags) override;
  BOOL ShowCursor(BOOL show) override;
  // Makes windowed chains only. A chain the program still holds counts as a default pool resource
  // and makes Reset fail.
  HRESULT CreateAdditionalSwapChain(D3DPRESENT_PARAMETERS* pp, IDirect3DSwapChain9** out) override;
  HRESULT GetSwapChain(UINT index, IDirect3DSwapChain9** out) override;
  // Includes the implicit chain, so the result is at least 1.
  UINT GetNumberOfSwapChains() override;
  // The program must first release its default pool resources, including back buffers it fetched
  // and additional swap chains. The parameters come back with the derived values filled in, unless
  // the call was refused before validation.
  HRESULT Reset(D3DPRESENT_PARAMETERS* pp) override;
  // The dirty region is ignored.
  HRESULT Present(const RECT* src, const RECT* dst, HWND override,
                  const RGNDATA* dirty) override;
  HRESULT GetBackBuffer(UINT swapChain, UINT index, D3DBACKBUFFER_TYPE type,
                        IDirect3DSurface9** out) override;
  HRESULT GetRasterStatus(UINT swapChain, D3DRASTER_STATUS* status) override;
  HRESULT SetDialogBoxMode(BOOL enable) override;
  // Acts on the implicit chain alone; other indices and a null ramp are silently ignored, as the
  // method has no result to report them with. The flags are not used.
  void SetGammaRamp(UINT swapChain, DWORD flags, const D3DGAMMARAMP* ramp) override;
  void GetGammaRamp(UINT swapChain, D3DGAMMARAMP* ramp) override;
  HRESULT CreateTexture(UINT w, UINT h, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                        IDirect3DTexture9** out, HANDLE* shared) override;
  HRESULT CreateVolumeTexture(UINT w, UINT h, UINT d, UINT levels, DWORD usage, D3DFORMAT format,
                              D3DPOOL pool, IDirect3DVolumeTexture9** out,
                              HANDLE* shared) override;
  HRESULT CreateCubeTexture(UINT edge, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                            IDirect3DCubeTexture9** out, HANDLE* shared) override;
  HRESULT CreateVertexBuffer(UINT length, DWORD usage, DWORD fvf, D3DPOOL pool,
                             IDirect3DVertexBuffer9** out, HANDLE* shared) override;
  HRESULT CreateIndexBuffer(UINT length, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                            IDirect3DIndexBuffer9** out, HANDLE* shared) override;
  HRESULT CreateRenderTarget(UINT w, UINT h, D3DFORMAT format, D3DMULTISAMPLE_TYPE ms,
                             DWORD quality, BOOL lockable, IDirect3DSurface9** out,
                             HANDLE* shared) override;
  HRESULT CreateDepthStencilSurface(UINT w, UINT h, D3DFORMAT format, D3DMULTISAMPLE_TYPE ms,
                                    DWORD quality, BOOL discard, IDirect3DSurface9** out,
                                    HANDLE* shared) override;
  HRESULT UpdateSurface(IDirect3DSurface9* src, const RECT* srcRect, IDirect3DSurface9* dst,
                        const POINT* dstPoint) override;
  HRESULT UpdateTexture(IDirect3DBaseTexture9* src, IDirect3DBaseTexture9* dst) override;
  HRESULT GetRenderTargetData(IDirect3DSurface9* rt, IDirect3DSurface9* dst) override;
  HRESULT GetFrontBufferData(UINT swapChain, IDirect3DSurface9* dst) override;
  HRESULT StretchRect(IDirect3DSurface9* src, const RECT* srcRect, IDirect3DSurface9* dst,
                      const RECT* dstRect, D3DTEXTUREFILTERTYPE filter) override;
  HRESULT ColorFill(IDirect3DSurface9* surface, const RECT* rect, D3DCOLOR color) override;
  HRESULT CreateOffscreenPlainSurface(UINT w, UINT h, D3DFORMAT format, D3DPOOL pool,
                                      IDirect3DSurface9** out, HANDLE* shared) override;
  HRESULT SetRenderTarget(DWORD index, IDirect3DSurface9* rt) override;
  HRESULT GetRenderTarget(DWORD index, IDirect3DSurface9** out) override;
  HRESULT SetDepthStencilSurface(IDirect3DSurface9* ds) override;
  HRESULT GetDepthStencilSurface(IDirect3DSurface9** out) override;
  HRESULT BeginScene() override;
  HRESULT EndScene() override;
  HRESULT Clear(DWORD count, const D3DRECT* rects, DWORD flags, D3DCOLOR color, float z,
                DWORD stencil) override;
  HRESULT SetTransform(D3DTRANSFORMSTATETYPE state, const D3DMATRIX* m) override;
  HRESULT GetTransform(D3DTRANSFORMSTATETYPE state, D3DMATRIX* m) override;
  HRESULT MultiplyTransform(D3DTRANSFORMSTATETYPE state, const D3DMATRIX* m) override;
  HRESULT SetViewport(const D3DVIEWPORT9* vp) override;
  HRESULT GetViewport(D3DVIEWPORT9* vp) override;
  HRESULT SetMaterial(const D3DMATERIAL9* m) override;
  HRESULT GetMaterial(D3DMATERIAL9* m) override;
  HRESULT SetLight(DWORD index, const D3DLIGHT9* light) override;
  HRESULT GetLight(DWORD index, D3DLIGHT9* light) override;
  HRESULT LightEnable(DWORD index, BOOL enable) override;
  HRESULT GetLightEnable(DWORD index, BOOL* enable) override;
  HRESULT SetClipPlane(DWORD index, const float* plane) override;
  HRESULT GetClipPlane(DWORD index, float* plane) override;
  HRESULT SetRenderState(D3DRENDERSTATETYPE state, DWORD value) override;
  HRESULT GetRenderState(D3DRENDERSTATETYPE state, DWORD* value) override;
  HRESULT CreateStateBlock(D3DSTATEBLOCKTYPE type, IDirect3DStateBlock9** out) override;
  HRESULT BeginStateBlock() override;
  HRESULT EndStateBlock(IDirect3DStateBlock9** out) override;
  HRESULT SetClipStatus(const D3DCLIPSTATUS9* status) override;
  HRESULT GetClipStatus(D3DCLIPSTATUS9* status) override;
  HRESULT GetTexture(DWORD stage, IDirect3DBaseTexture9** out) override;
  HRESULT SetTexture(DWORD stage, IDirect3DBaseTexture9* texture) override;
  HRESULT GetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD* value) override;
  HRESULT SetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD value) override;
  HRESULT GetSamplerState(DWORD sampler, D3DSAMPLERSTATETYPE type, DWORD* value) override;
  HRESULT SetSamplerState(DWORD sampler, D3DSAMPLERSTATETYPE type, DWORD value) override;
  HRESULT ValidateDevice(DWORD* passes) override;
  // Palette contents are refused in both directions, although the number of the current palette
  // can still be set and read.
  HRESULT SetPaletteEntries(UINT, const PALETTEENTRY*) override { return D3DERR_INVALIDCALL; }
  HRESULT GetPaletteEntries(UINT, PALETTEENTRY*) override { return D3DERR_INVALIDCALL; }
  // Takes any number and only remembers it for the getter; a Reset puts the default back.
  HRESULT SetCurrentTexturePalette(UINT palette) override;
  HRESULT GetCurrentTexturePalette(UINT* palette) override;
  HRESULT SetScissorRect(const RECT* rect) override;
  HRESULT GetScissorRect(RECT* rect) override;
  HRESULT SetSoftwareVertexProcessing(BOOL software) override;
  // Reports the creation choice, or on a mixed device the last switch made. A mixed device created
  // without the software flag starts in hardware.
  BOOL GetSoftwareVertexProcessing() override { return softwareVp_; }
  // Negative values are refused; 0 is the default and is restored by Reset.
  HRESULT SetNPatchMode(float segments) override;
  float GetNPatchMode() override { return nPatchSegments_; }
  HRESULT DrawPrimitive(D3DPRIMITIVETYPE type, UINT start, UINT count) override;
  HRESULT DrawIndexedPrimitive(D3DPRIMITIVETYPE type, INT base, UINT minIndex, UINT numVertices,
                               UINT startIndex, UINT count) override;
  HRESULT DrawPrimitiveUP(D3DPRIMITIVETYPE type, UINT count, const void* data,
                          UINT stride) override;
  HRESULT DrawIndexedPrimitiveUP(D3DPRIMITIVETYPE type, UINT minIndex, UINT numVertices,
                                 UINT count, const void* indices, D3DFORMAT indexFormat,
                                 const void* data, UINT stride) override;
  HRESULT ProcessVertices(UINT, UINT, UINT, IDirect3DVertexBuffer9*,
                          IDirect3DVertexDeclaration9*, DWORD) override {
    // Transforming vertices into a buffer is not offered, so each call is refused whatever its
    // arguments.
    return D3DERR_INVALIDCALL;
  }
  HRESULT CreateVertexDeclaration(const D3DVERTEXELEMENT9* elements,
                                  IDirect3DVertexDeclaration9** out) override;
  HRESULT SetVertexDeclaration(IDirect3DVertexDeclaration9* decl) override;
  HRESULT GetVertexDeclaration(IDirect3DVertexDeclaration9** out) override;
  HRESULT SetFVF(DWORD fvf) override;
  HRESULT GetFVF(DWORD* fvf) override;
  HRESULT CreateVertexShader(const DWORD* code, IDirect3DVertexShader9** out) override;
  HRESULT SetVertexShader(IDirect3DVertexShader9* shader) override;
  HRESULT GetVertexShader(IDirect3DVertexShader9** out) override;
  HRESULT SetVertexShaderConstantF(UINT start, const float* data, UINT count) override;
  HRESULT GetVertexShaderConstantF(UINT start, float* data, UINT count) override;
  HRESULT SetVertexShaderConstantI(UINT start, const int* data, UINT count) override;
  HRESULT GetVertexShaderConstantI(UINT start, int* data, UINT count) override;
  HRESULT SetVertexShaderConstantB(UINT start, const BOOL* data, UINT count) override;
  HRESULT GetVertexShaderConstantB(UINT start, BOOL* data, UINT count) override;
  HRESULT SetStreamSource(UINT stream, IDirect3DVertexBuffer9* vb, UINT offset,
                          UINT stride) override;
  HRESULT GetStreamSource(UINT stream, IDirect3DVertexBuffer9** out, UINT* offset,
                          UINT* stride) override;
  HRESULT SetStreamSourceFreq(UINT stream, UINT setting) override;
  HRESULT GetStreamSourceFreq(UINT stream, UINT* setting) override;
  HRESULT SetIndices(IDirect3DIndexBuffer9* ib) override;
  HRESULT GetIndices(IDirect3DIndexBuffer9** out) override;
  HRESULT CreatePixelShader(const DWORD* code, IDirect3DPixelShader9** out) override;
  HRESULT SetPixelShader(IDirect3DPixelShader9* shader) override;
  HRESULT GetPixelShader(IDirect3DPixelShader9** out) override;
  HRESULT SetPixelShaderConstantF(UINT start, const float* data, UINT count) override;
  HRESULT GetPixelShaderConstantF(UINT start, float* data, UINT count) override;
  HRESULT SetPixelShaderConstantI(UINT start, const int* data, UINT count) override;
  HRESULT GetPixelShaderConstantI(UINT start, int* data, UINT count) override;
  HRESULT SetPixelShaderConstantB(UINT start, const BOOL* data, UINT count) override;
  HRESULT GetPixelShaderConstantB(UINT start, BOOL* data, UINT count) override;
  // Higher-order patches are not supported: drawing and deleting them both fail, so a program
  // cannot take them for drawn.
  HRESULT DrawRectPatch(UINT, const float*, const D3DRECTPATCH_INFO*) override {
    return D3DERR_INVALIDCALL;
  }
  HRESULT DrawTriPatch(UINT, const float*, const D3DTRIPATCH_INFO*) override {
    return D3DERR_INVALIDCALL;
  }
  HRESULT DeletePatch(UINT) override { return D3DERR_INVALIDCALL; }
  // Event queries only. A null output pointer asks whether the type is supported without creating
  // anything.
  HRESULT CreateQuery(D3DQUERYTYPE type, IDirect3DQuery9** out) override;

  // --- for the objects and the testing header ------------------------------------------------
  Backend& backend() { return *backend_; }
  // The device's own copy, with the adapter ordinals filled in, unlike the shared profile's.
  const D3DCAPS9& caps() const { return caps_; }
  // The validated parameters, with derived values filled in. Reset overwrites them in place, so a
  // reference kept across it shows the new values.
  const D3DPRESENT_PARAMETERS& presentParameters() const { return pp_; }
  // Keeps a plain pointer without a reference, so the object must call Unregister before it ends;
  // LiveDefaultPoolResources asks each default pool entry for its reference count.
  void Register(Lifetime* life, D3DPOOL pool);
  void Unregister(Lifetime* life);
  // Applies the masked part of `from` to the device state (StateBlock::Apply) or captures it.
  void ApplyState(const DeviceState& from, const StateMask& mask);
  void CaptureState(DeviceState* to, const StateMask& mask) const;
  // Additional chains present through this as well, because the scene flag, the loss state and the
  // backend belong to the device.
  HRESULT PresentSwapChain(SwapChain* chain, const RECT* src, const RECT* dst, HWND override);
  HRESULT FinishPresent(SwapChain* chain);  // after the picture is shown: trimming, pacing
  // Succeeds without writing anything when the chain has not shown a picture yet.
  HRESULT CopyFrontBuffer(const SwapChain* chain, IDirect3DSurface9* dst);
  // Takes the mode from the adapter for a windowed chain and from the chain's own parameters for a
  // fullscreen one.
  HRESULT ChainDisplayMode(const SwapChain* chain, D3DDISPLAYMODE* mode);
  // Borrowed: the caller gets no reference. The same object stays in place through Reset, only its
  // back buffers change.
  SwapChain* swapChain() { return swapChain_.get(); }
  // An additional swap chain ends (its last reference went).
  void ForgetSwapChain(SwapChain* chain);
  // Testing.
  void ForceLost(bool lost);
  // Returns false when there is no picture. It can also read the window when the backend presented
  // there directly, so it is not always a plain copy.
  bool LastPresented(std::vector<uint32_t>* pixels, UINT* width, UINT* height) const;
  // Any result above 0 makes Reset fail, so a test can use it to find a forgotten reference.
  size_t LiveDefaultPoolResources() const;
  // Returns false until a cursor image has been set. Output pointers that are null are skipped.
  bool CursorImage(std::vector<uint32_t>* pixels, UINT* width, UINT* height, UINT* hotX, UINT* hotY) const;
  // Draw calls as the program made them, kept only while a test asks for them.
  struct DrawRecord {
    D3DPRIMITIVETYPE type;
    UINT primitiveCount;
  };
  // Switching either way empties the log, so it has to be read before logging is turned off.
  void LogDraws(bool on) {
    logDraws_ = on;
    drawLog_.clear();
  }
  // Refers to the live log: later draws add to it and LogDraws clears it, so copy what must last.
  const std::vector<DrawRecord>& DrawLog() const { return drawLog_; }

 protected:
  bool IsOwnInterface(REFIID riid) const override { return riid == IID_IDirect3DDevice9; }

 private:
  // Ok allows presenting. Lost means the cause still holds and Reset is refused. NotReset means
  // the cause has gone or a Reset has failed, and a successful Reset is needed.
  enum class Cooperative { Ok, Lost, NotReset };

  // Used for creation and for Reset alike: the first call makes the chain object, later ones
  // refill it.
  HRESULT BuildSwapChain(const D3DPRESENT_PARAMETERS& pp);
  HRESULT BuildBackBuffers(SwapChain* chain, const D3DPRESENT_PARAMETERS& pp);
  // The implicit swap chain first, then the additional ones the program still holds.
  SwapChain* ChainAt(UINT index);
  // Fullscreen: the window is shown and active, and the screen shows the mode.
  void EnterFullscreen();
  // Does nothing unless this device holds the screen's mode, so it may be called at any time.
  void LeaveFullscreen();
  // Requires the swap chain and pp_ to be up to date, as it takes the default target and viewport
  // from them.
  void ResetToDefaultState();
  // Has to run before coop_ is relied on, since nothing else notices a window that became inactive
  // or active again.
  void UpdateLoss();
  bool Recording() const { return recording_ != nullptr; }
  DeviceState& Target();          // the recording block's state or the device's
  StateMask* TargetMask();        // the recording block's mask or null
  HRESULT DrawCommon(ref::DrawCall& call);
  bool FillDrawCall(ref::DrawCall* call);
  HRESULT CheckTextureArgs(UINT w, UINT h, UINT* levels, DWORD usage, D3DFORMAT format,
                           D3DPOOL pool, D3DRESOURCETYPE type);
  VertexDeclaration* FvfDeclaration(DWORD fvf);

  // A plain pointer with a reference taken by hand in the constructor and released at the end of
  // the destructor.
  Direct3D* d3d_;
  UINT adapter_;
  D3DDEVTYPE type_;
  // Shared and read-only; anything particular to this device goes into caps_ instead.
  const DeviceProfile& profile_;
  D3DCAPS9 caps_;
  HWND focus_;
  // The creation flags, kept as given. They are handed back by GetCreationParameters and decide
  // whether vertex processing can be switched.
  DWORD flags_;
  // Declared ahead of the resource list and the bindings. Members are destroyed in reverse order,
  // so the backend is still there when the last of those go.
  std::unique_ptr<Backend> backend_;
  // Does not own its entries. Holds the device's own back buffers and depth surface as well as the
  // program's resources.
  std::vector<ResourceRecord> resources_;

  // Replaced by Reset only after the new parameters have passed validation, so a refused Reset
  // leaves them describing the existing chain.
  D3DPRESENT_PARAMETERS pp_{};
  // The window from the parameters, or the focus window when they name none.
  HWND window_ = nullptr;
  // Not zero after Init or Reset: a rate the validation leaves at 0 becomes 60.
  UINT refreshRate_ = 60;
  // The implicit chain. It is built by Init and kept as an object through Reset, because a program
  // may hold it.
  Bound<SwapChain> swapChain_;
  std::vector<SwapChain*> additionalChains_;  // not bound: they live by the program's references
  bool holdsMode_ = false;                    // this device set its screen's mode
  // Kept apart from depthStencil_, so that the default binding can be restored after the program
  // has bound another surface. Null when the parameters ask for no automatic depth surface.
  Bound<Surface> autoDepth_;
  // Slot 0 starts with the first back buffer and the others empty; a Reset returns to that.
  Bound<Surface> renderTargets_[4];
  Bound<Surface> depthStencil_;
  // Can hold bindings to resources, which is why the destructor and Reset set it to defaults
  // before letting the surfaces go.
  DeviceState state_;
  StateBlock* recording_ = nullptr;  // holds a public reference while recording
  // Keyed by FVF code. Reset leaves these declarations alone; the destructor clears them.
  std::map<DWORD, Bound<VertexDeclaration>> fvfDeclarations_;

  bool inScene_ = false;
  Cooperative coop_ = Cooperative::Ok;
  // Set by tests. It overrides the window's real condition, and a loss it causes does not give the
  // screen's mode back.
  bool forcedLost_ = false;
  BOOL softwareVp_ = FALSE;
  float nPatchSegments_ = 0.0f;
  UINT palette_ = 0xffff;
  D3DCLIPSTATUS9 clipStatus_{};
  // Starts as the identity ramp and keeps its contents through Reset.
  D3DGAMMARAMP gamma_{};

  // The device cursor, drawn over fullscreen presents.
  std::vector<uint32_t> cursor_;
  // The image is stored as tightly packed ARGB rows, cursorWidth_ pixels each. The hot spot lies
  // inside it, which SetCursorProperties checks.
  UINT cursorWidth_ = 0, cursorHeight_ = 0, hotX_ = 0, hotY_ = 0;
  int cursorX_ = 0, cursorY_ = 0;
  // Can become TRUE only once there is an image.
  BOOL cursorShown_ = FALSE;
  bool logDraws_ = false;
  std::vector<DrawRecord> drawLog_;
  // Records nothing while logging is off, so normal runs do not grow the list.
  void NoteDraw(D3DPRIMITIVETYPE type, UINT count) {
    if (logDraws_) drawLog_.push_back({type, count});
  }

  // Set by a Reset that shrank the swap chain: the next Present, once the old size's buffers are
  // gone, gives the freed memory back to the system.
  bool trimPending_ = false;
};

// Validates presentation parameters against an adapter and a profile, filling in the values
// the platform derives (sizes from the window, formats, counts). Shared by CreateDevice and
// Reset. `givesBackMode`: the caller is a fullscreen device whose windowed parameters will give
// the screen its system mode back, so they are checked against that mode, not the one it set.
HRESULT ValidatePresentParameters(Direct3D* d3d, UINT adapter, const DeviceProfile& profile,
                                  HWND focus, D3DPRESENT_PARAMETERS* pp, UINT* refreshRate,
                                  bool givesBackMode = false);

// The elements (with the end marker) and vertex size of an FVF code; false for invalid codes.
bool FvfLayout(DWORD fvf, std::vector<D3DVERTEXELEMENT9>* elements, UINT* size);

// Creation and resource failures injected by tests, per device type.
struct FailureInjection {
  // These stay set until the test clears them, and apply to one device type, not to a single
  // device.
  bool createDevice = false;
  // Makes creation report D3DERR_OUTOFVIDEOMEMORY, as CreateAdditionalSwapChain does after its
  // parameters have passed validation.
  bool createResources = false;
};
// Returns a reference to be written through: tests set the flags here, and creation code reads
// them at the time of each call.
FailureInjection& Failures(D3DDEVTYPE type);

}  // namespace d3d9

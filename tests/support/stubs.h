// Do-nothing bases for the interfaces that tests stand in for: every method fails with
// E_NOTIMPL (or returns zero); a test overrides the few it watches.
// Written by tests/support/make_stubs.py from the layer's headers.
#pragma once

#include "d3d9.h"
#include "d3dx9.h"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-parameter"

// The IDirect3DDevice9 base. The body covers only the interface's own methods, so AddRef, Release
// and QueryInterface are left to win32::RefCounted. E_NOTIMPL is 0x80004001: its top bit is set,
// so FAILED() is true for it, yet it equals none of the D3DERR codes that callers compare against.
// Output arguments are not written anywhere in the class. Because each method is marked override,
// a changed signature in the interface stops the build here instead of leaving a stub that is
// silently no longer called.
class StubDevice : public win32::RefCounted<IDirect3DDevice9> {
 public:
  // The result is neither D3D_OK, D3DERR_DEVICELOST nor D3DERR_DEVICENOTRESET, so code that
  // branches on those three lands in its general failure case. A test of lost-device handling has
  // to override this and return the state it wants.
  HRESULT TestCooperativeLevel() override { return E_NOTIMPL; }
  // The empty braces give the return type's zero value: 0 bytes here, FALSE for a BOOL, 0.0f for a
  // float. Zero is an ordinary answer for these types, so a caller cannot tell from it that the
  // method is a stub.
  UINT GetAvailableTextureMem() override { return {}; }
  HRESULT EvictManagedResources() override { return E_NOTIMPL; }
  // Direct3D getters that hand out an interface add a reference which the caller releases. This
  // one leaves *ppD3D9 as it was and adds nothing, so there is nothing to release after the
  // failure.
  HRESULT GetDirect3D(IDirect3D9** ppD3D9) override { return E_NOTIMPL; }
  // The structure is not cleared either. Code that reads the caps without looking at the result
  // sees whatever its own variable held before, so a test that depends on caps should override
  // this and fill in the whole structure.
  HRESULT GetDeviceCaps(D3DCAPS9* pCaps) override { return E_NOTIMPL; }
  HRESULT GetDisplayMode(UINT iSwapChain, D3DDISPLAYMODE* pMode) override { return E_NOTIMPL; }
  HRESULT GetCreationParameters(D3DDEVICE_CREATION_PARAMETERS* pParameters) override { return E_NOTIMPL; }
  HRESULT SetCursorProperties(UINT XHotSpot, UINT YHotSpot, IDirect3DSurface9* pCursorBitmap) override { return E_NOTIMPL; }
  void SetCursorPosition(int X, int Y, DWORD Flags) override {}
  BOOL ShowCursor(BOOL bShow) override { return {}; }
  HRESULT CreateAdditionalSwapChain(D3DPRESENT_PARAMETERS* pPresentationParameters, IDirect3DSwapChain9** pSwapChain) override { return E_NOTIMPL; }
  HRESULT GetSwapChain(UINT iSwapChain, IDirect3DSwapChain9** pSwapChain) override { return E_NOTIMPL; }
  UINT GetNumberOfSwapChains() override { return {}; }
  // Fails without reading or adjusting the parameters. A real device writes the actual back buffer
  // size into them when width and height are passed as zero in windowed mode; a test whose code
  // reads them back after a reset must do that in its override.
  HRESULT Reset(D3DPRESENT_PARAMETERS* pPresentationParameters) override { return E_NOTIMPL; }
  // The failure is not D3DERR_DEVICELOST, so presenting through this stub does not by itself lead
  // a caller into its lost-device path.
  HRESULT Present(const RECT* pSourceRect, const RECT* pDestRect, HWND hDestWindowOverride, const RGNDATA* pDirtyRegion) override { return E_NOTIMPL; }
  // An override that returns a surface should call AddRef on it first, since the caller is
  // expected to release what it receives. Without that, the caller's Release would take away the
  // reference held by the test.
  HRESULT GetBackBuffer(UINT iSwapChain, UINT iBackBuffer, D3DBACKBUFFER_TYPE Type, IDirect3DSurface9** ppBackBuffer) override { return E_NOTIMPL; }
  HRESULT GetRasterStatus(UINT iSwapChain, D3DRASTER_STATUS* pRasterStatus) override { return E_NOTIMPL; }
  HRESULT SetDialogBoxMode(BOOL bEnableDialogs) override { return E_NOTIMPL; }
  void SetGammaRamp(UINT iSwapChain, DWORD Flags, const D3DGAMMARAMP* pRamp) override {}
  void GetGammaRamp(UINT iSwapChain, D3DGAMMARAMP* pRamp) override {}
  // *ppTexture keeps its old value, so a caller that later tests the pointer must have set it to
  // null beforehand. An override may hand out a StubTexture, but that object still reports 0
  // levels and refuses GetSurfaceLevel until those methods are overridden too. Levels 0 asks
  // Direct3D for the full mip chain: a 256 x 256 texture gets 9 levels, from 256 down to 1.
  HRESULT CreateTexture(UINT Width, UINT Height, UINT Levels, DWORD Usage, D3DFORMAT Format, D3DPOOL Pool, IDirect3DTexture9** ppTexture, HANDLE* pSharedHandle) override { return E_NOTIMPL; }
  HRESULT CreateVolumeTexture(UINT Width, UINT Height, UINT Depth, UINT Levels, DWORD Usage, D3DFORMAT Format, D3DPOOL Pool, IDirect3DVolumeTexture9** ppVolumeTexture, HANDLE* pSharedHandle) override { return E_NOTIMPL; }
  HRESULT CreateCubeTexture(UINT EdgeLength, UINT Levels, DWORD Usage, D3DFORMAT Format, D3DPOOL Pool, IDirect3DCubeTexture9** ppCubeTexture, HANDLE* pSharedHandle) override { return E_NOTIMPL; }
  // Length is in bytes, not vertices: 4 vertices of 32 bytes arrive as 128. Returning a
  // StubVertexBuffer from an override is not enough for code that fills the buffer, because the
  // stub's Lock fails as well.
  HRESULT CreateVertexBuffer(UINT Length, DWORD Usage, DWORD FVF, D3DPOOL Pool, IDirect3DVertexBuffer9** ppVertexBuffer, HANDLE* pSharedHandle) override { return E_NOTIMPL; }
  HRESULT CreateIndexBuffer(UINT Length, DWORD Usage, D3DFORMAT Format, D3DPOOL Pool, IDirect3DIndexBuffer9** ppIndexBuffer, HANDLE* pSharedHandle) override { return E_NOTIMPL; }
  HRESULT CreateRenderTarget(UINT Width, UINT Height, D3DFORMAT Format, D3DMULTISAMPLE_TYPE MultiSample, DWORD MultisampleQuality, BOOL Lockable, IDirect3DSurface9** ppSurface, HANDLE* pSharedHandle) override { return E_NOTIMPL; }
  // Code that builds a render target together with its depth surface gets past this point only if
  // both creation methods are overridden. Overriding one of them exercises the caller's clean-up
  // of a half-finished set.
  HRESULT CreateDepthStencilSurface(UINT Width, UINT Height, D3DFORMAT Format, D3DMULTISAMPLE_TYPE MultiSample, DWORD MultisampleQuality, BOOL Discard, IDirect3DSurface9** ppSurface, HANDLE* pSharedHandle) override { return E_NOTIMPL; }
  HRESULT UpdateSurface(IDirect3DSurface9* pSourceSurface, const RECT* pSourceRect, IDirect3DSurface9* pDestinationSurface, const POINT* pDestPoint) override { return E_NOTIMPL; }
  HRESULT UpdateTexture(IDirect3DBaseTexture9* pSourceTexture, IDirect3DBaseTexture9* pDestinationTexture) override { return E_NOTIMPL; }
  HRESULT GetRenderTargetData(IDirect3DSurface9* pRenderTarget, IDirect3DSurface9* pDestSurface) override { return E_NOTIMPL; }
  HRESULT GetFrontBufferData(UINT iSwapChain, IDirect3DSurface9* pDestSurface) override { return E_NOTIMPL; }
  HRESULT StretchRect(IDirect3DSurface9* pSourceSurface, const RECT* pSourceRect, IDirect3DSurface9* pDestSurface, const RECT* pDestRect, D3DTEXTUREFILTERTYPE Filter) override { return E_NOTIMPL; }
  HRESULT ColorFill(IDirect3DSurface9* pSurface, const RECT* pRect, D3DCOLOR color) override { return E_NOTIMPL; }
  HRESULT CreateOffscreenPlainSurface(UINT Width, UINT Height, D3DFORMAT Format, D3DPOOL Pool, IDirect3DSurface9** ppSurface, HANDLE* pSharedHandle) override { return E_NOTIMPL; }
  // No reference is taken on the surface and none is dropped on the previous one, unlike a real
  // device, which keeps its bound target alive. A test that checks reference counts around this
  // call has to model that in its override.
  HRESULT SetRenderTarget(DWORD RenderTargetIndex, IDirect3DSurface9* pRenderTarget) override { return E_NOTIMPL; }
  // Code that saves the current target, draws elsewhere and then restores it gets no surface from
  // here: its saved pointer stays as it was initialised. To watch the restore, override this
  // together with SetRenderTarget so that the same surface can be recognised on its way back.
  HRESULT GetRenderTarget(DWORD RenderTargetIndex, IDirect3DSurface9** ppRenderTarget) override { return E_NOTIMPL; }
  HRESULT SetDepthStencilSurface(IDirect3DSurface9* pNewZStencil) override { return E_NOTIMPL; }
  HRESULT GetDepthStencilSurface(IDirect3DSurface9** ppZStencilSurface) override { return E_NOTIMPL; }
  // Callers commonly draw only when BeginScene succeeds. With this failure such a caller skips its
  // whole scene, so a test that counts draw calls or state changes must first override this to
  // return S_OK.
  HRESULT BeginScene() override { return E_NOTIMPL; }
  HRESULT EndScene() override { return E_NOTIMPL; }
  // Count 0 with a null pRects means the whole viewport, so an override that records clears should
  // treat that pair as a full clear and not as an empty list.
  HRESULT Clear(DWORD Count, const D3DRECT* pRects, DWORD Flags, D3DCOLOR Color, float Z, DWORD Stencil) override { return E_NOTIMPL; }
  HRESULT SetTransform(D3DTRANSFORMSTATETYPE State, const D3DMATRIX* pMatrix) override { return E_NOTIMPL; }
  HRESULT GetTransform(D3DTRANSFORMSTATETYPE State, D3DMATRIX* pMatrix) override { return E_NOTIMPL; }
  HRESULT MultiplyTransform(D3DTRANSFORMSTATETYPE State, const D3DMATRIX* pMatrix) override { return E_NOTIMPL; }
  // The viewport is not remembered, so GetViewport cannot return it afterwards. The same holds for
  // the other Set and Get pairs of this class: it has no fields, and each call is independent of
  // those before it.
  HRESULT SetViewport(const D3DVIEWPORT9* pViewport) override { return E_NOTIMPL; }
  HRESULT GetViewport(D3DVIEWPORT9* pViewport) override { return E_NOTIMPL; }
  HRESULT SetMaterial(const D3DMATERIAL9* pMaterial) override { return E_NOTIMPL; }
  HRESULT GetMaterial(D3DMATERIAL9* pMaterial) override { return E_NOTIMPL; }
  HRESULT SetLight(DWORD Index, const D3DLIGHT9* pLight) override { return E_NOTIMPL; }
  HRESULT GetLight(DWORD Index, D3DLIGHT9* pLight) override { return E_NOTIMPL; }
  HRESULT LightEnable(DWORD Index, BOOL Enable) override { return E_NOTIMPL; }
  HRESULT GetLightEnable(DWORD Index, BOOL* pEnable) override { return E_NOTIMPL; }
  HRESULT SetClipPlane(DWORD Index, const float* pPlane) override { return E_NOTIMPL; }
  HRESULT GetClipPlane(DWORD Index, float* pPlane) override { return E_NOTIMPL; }
  // Value is a DWORD even for states that are floats, which callers pass as raw bits: a depth bias
  // of 1.0f arrives as 0x3F800000. An override that records such states must reinterpret the bits
  // and not convert the number.
  HRESULT SetRenderState(D3DRENDERSTATETYPE State, DWORD Value) override { return E_NOTIMPL; }
  HRESULT GetRenderState(D3DRENDERSTATETYPE State, DWORD* pValue) override { return E_NOTIMPL; }
  HRESULT CreateStateBlock(D3DSTATEBLOCKTYPE Type, IDirect3DStateBlock9** ppSB) override { return E_NOTIMPL; }
  HRESULT BeginStateBlock() override { return E_NOTIMPL; }
  HRESULT EndStateBlock(IDirect3DStateBlock9** ppSB) override { return E_NOTIMPL; }
  HRESULT SetClipStatus(const D3DCLIPSTATUS9* pClipStatus) override { return E_NOTIMPL; }
  HRESULT GetClipStatus(D3DCLIPSTATUS9* pClipStatus) override { return E_NOTIMPL; }
  HRESULT GetTexture(DWORD Stage, IDirect3DBaseTexture9** ppTexture) override { return E_NOTIMPL; }
  // pTexture may be null, which is the usual way to unbind a stage, so an override must not
  // dereference it unchecked. The stub does not hold a reference; the texture lives only as long
  // as its other owners keep it.
  HRESULT SetTexture(DWORD Stage, IDirect3DBaseTexture9* pTexture) override { return E_NOTIMPL; }
  HRESULT GetTextureStageState(DWORD Stage, D3DTEXTURESTAGESTATETYPE Type, DWORD* pValue) override { return E_NOTIMPL; }
  HRESULT SetTextureStageState(DWORD Stage, D3DTEXTURESTAGESTATETYPE Type, DWORD Value) override { return E_NOTIMPL; }
  HRESULT GetSamplerState(DWORD Sampler, D3DSAMPLERSTATETYPE Type, DWORD* pValue) override { return E_NOTIMPL; }
  HRESULT SetSamplerState(DWORD Sampler, D3DSAMPLERSTATETYPE Type, DWORD Value) override { return E_NOTIMPL; }
  HRESULT ValidateDevice(DWORD* pNumPasses) override { return E_NOTIMPL; }
  HRESULT SetPaletteEntries(UINT PaletteNumber, const PALETTEENTRY* pEntries) override { return E_NOTIMPL; }
  HRESULT GetPaletteEntries(UINT PaletteNumber, PALETTEENTRY* pEntries) override { return E_NOTIMPL; }
  HRESULT SetCurrentTexturePalette(UINT PaletteNumber) override { return E_NOTIMPL; }
  HRESULT GetCurrentTexturePalette(UINT* PaletteNumber) override { return E_NOTIMPL; }
  HRESULT SetScissorRect(const RECT* pRect) override { return E_NOTIMPL; }
  HRESULT GetScissorRect(RECT* pRect) override { return E_NOTIMPL; }
  HRESULT SetSoftwareVertexProcessing(BOOL bSoftware) override { return E_NOTIMPL; }
  BOOL GetSoftwareVertexProcessing() override { return {}; }
  HRESULT SetNPatchMode(float nSegments) override { return E_NOTIMPL; }
  float GetNPatchMode() override { return {}; }
  // The last argument counts primitives, not vertices. For a triangle list, 2 primitives read 6
  // vertices; for a strip, 2 primitives read 4. An override that adds up geometry has to look at
  // PrimitiveType as well.
  HRESULT DrawPrimitive(D3DPRIMITIVETYPE PrimitiveType, UINT StartVertex, UINT PrimitiveCount) override { return E_NOTIMPL; }
  HRESULT DrawIndexedPrimitive(D3DPRIMITIVETYPE PrimitiveType, INT BaseVertexIndex, UINT MinVertexIndex, UINT NumVertices, UINT startIndex, UINT primCount) override { return E_NOTIMPL; }
  // The vertex data belongs to the caller and need only stay valid during the call, so an override
  // that wants to inspect it later must copy it. For a triangle list the size is PrimitiveCount *
  // 3 * stride: 2 triangles at 20 bytes make 120 bytes.
  HRESULT DrawPrimitiveUP(D3DPRIMITIVETYPE PrimitiveType, UINT PrimitiveCount, const void* pVertexStreamZeroData, UINT VertexStreamZeroStride) override { return E_NOTIMPL; }
  HRESULT DrawIndexedPrimitiveUP(D3DPRIMITIVETYPE PrimitiveType, UINT MinVertexIndex, UINT NumVertices, UINT PrimitiveCount, const void* pIndexData, D3DFORMAT IndexDataFormat, const void* pVertexStreamZeroData, UINT VertexStreamZeroStride) override { return E_NOTIMPL; }
  HRESULT ProcessVertices(UINT SrcStartIndex, UINT DestIndex, UINT VertexCount, IDirect3DVertexBuffer9* pDestBuffer, IDirect3DVertexDeclaration9* pVertexDecl, DWORD Flags) override { return E_NOTIMPL; }
  // There is no element count: the array ends at the D3DDECL_END entry, whose Stream is 0xFF. An
  // override that copies the declaration must scan for that entry and include it.
  HRESULT CreateVertexDeclaration(const D3DVERTEXELEMENT9* pVertexElements, IDirect3DVertexDeclaration9** ppDecl) override { return E_NOTIMPL; }
  HRESULT SetVertexDeclaration(IDirect3DVertexDeclaration9* pDecl) override { return E_NOTIMPL; }
  HRESULT GetVertexDeclaration(IDirect3DVertexDeclaration9** ppDecl) override { return E_NOTIMPL; }
  HRESULT SetFVF(DWORD FVF) override { return E_NOTIMPL; }
  HRESULT GetFVF(DWORD* pFVF) override { return E_NOTIMPL; }
  // The function is passed without a length; shader byte code ends with the token 0x0000FFFF. An
  // override should store or compare it with that end in mind.
  HRESULT CreateVertexShader(const DWORD* pFunction, IDirect3DVertexShader9** ppShader) override { return E_NOTIMPL; }
  HRESULT SetVertexShader(IDirect3DVertexShader9* pShader) override { return E_NOTIMPL; }
  HRESULT GetVertexShader(IDirect3DVertexShader9** ppShader) override { return E_NOTIMPL; }
  // Vector4fCount counts registers of four floats. A 4 x 4 matrix is sent as count 4, which is 16
  // floats or 64 bytes, so an override that copies the data must multiply the count by four.
  HRESULT SetVertexShaderConstantF(UINT StartRegister, const float* pConstantData, UINT Vector4fCount) override { return E_NOTIMPL; }
  HRESULT GetVertexShaderConstantF(UINT StartRegister, float* pConstantData, UINT Vector4fCount) override { return E_NOTIMPL; }
  HRESULT SetVertexShaderConstantI(UINT StartRegister, const int* pConstantData, UINT Vector4iCount) override { return E_NOTIMPL; }
  HRESULT GetVertexShaderConstantI(UINT StartRegister, int* pConstantData, UINT Vector4iCount) override { return E_NOTIMPL; }
  HRESULT SetVertexShaderConstantB(UINT StartRegister, const BOOL* pConstantData, UINT BoolCount) override { return E_NOTIMPL; }
  HRESULT GetVertexShaderConstantB(UINT StartRegister, BOOL* pConstantData, UINT BoolCount) override { return E_NOTIMPL; }
  // Offset and stride are in bytes, and pStreamData may be null to unbind the stream. As with
  // textures, the stub keeps no reference to the buffer.
  HRESULT SetStreamSource(UINT StreamNumber, IDirect3DVertexBuffer9* pStreamData, UINT OffsetInBytes, UINT Stride) override { return E_NOTIMPL; }
  HRESULT GetStreamSource(UINT StreamNumber, IDirect3DVertexBuffer9** ppStreamData, UINT* pOffsetInBytes, UINT* pStride) override { return E_NOTIMPL; }
  HRESULT SetStreamSourceFreq(UINT StreamNumber, UINT Setting) override { return E_NOTIMPL; }
  HRESULT GetStreamSourceFreq(UINT StreamNumber, UINT* pSetting) override { return E_NOTIMPL; }
  HRESULT SetIndices(IDirect3DIndexBuffer9* pIndexData) override { return E_NOTIMPL; }
  HRESULT GetIndices(IDirect3DIndexBuffer9** ppIndexData) override { return E_NOTIMPL; }
  HRESULT CreatePixelShader(const DWORD* pFunction, IDirect3DPixelShader9** ppShader) override { return E_NOTIMPL; }
  HRESULT SetPixelShader(IDirect3DPixelShader9* pShader) override { return E_NOTIMPL; }
  HRESULT GetPixelShader(IDirect3DPixelShader9** ppShader) override { return E_NOTIMPL; }
  HRESULT SetPixelShaderConstantF(UINT StartRegister, const float* pConstantData, UINT Vector4fCount) override { return E_NOTIMPL; }
  HRESULT GetPixelShaderConstantF(UINT StartRegister, float* pConstantData, UINT Vector4fCount) override { return E_NOTIMPL; }
  HRESULT SetPixelShaderConstantI(UINT StartRegister, const int* pConstantData, UINT Vector4iCount) override { return E_NOTIMPL; }
  HRESULT GetPixelShaderConstantI(UINT StartRegister, int* pConstantData, UINT Vector4iCount) override { return E_NOTIMPL; }
  HRESULT SetPixelShaderConstantB(UINT StartRegister, const BOOL* pConstantData, UINT BoolCount) override { return E_NOTIMPL; }
  HRESULT GetPixelShaderConstantB(UINT StartRegister, BOOL* pConstantData, UINT BoolCount) override { return E_NOTIMPL; }
  HRESULT DrawRectPatch(UINT Handle, const float* pNumSegs, const D3DRECTPATCH_INFO* pRectPatchInfo) override { return E_NOTIMPL; }
  HRESULT DrawTriPatch(UINT Handle, const float* pNumSegs, const D3DTRIPATCH_INFO* pTriPatchInfo) override { return E_NOTIMPL; }
  HRESULT DeletePatch(UINT Handle) override { return E_NOTIMPL; }
  // Direct3D code often calls this with a null ppQuery just to ask whether a query type is
  // supported. The answer here is a failure for each type, so such code takes its path for no
  // query support. An override that accepts the probe must check ppQuery before writing to it.
  HRESULT CreateQuery(D3DQUERYTYPE Type, IDirect3DQuery9** ppQuery) override { return E_NOTIMPL; }
};

// A texture that can be passed around and counted but holds no pixels. Code that merely stores,
// binds or releases it works with the stub as it is; code that looks at sizes, levels or contents
// needs overrides.
class StubTexture : public win32::RefCounted<IDirect3DTexture9> {
 public:
  HRESULT GetDevice(IDirect3DDevice9** ppDevice) override { return E_NOTIMPL; }
  HRESULT SetPrivateData(REFGUID refguid, const void* pData, DWORD SizeOfData, DWORD Flags) override { return E_NOTIMPL; }
  HRESULT GetPrivateData(REFGUID refguid, void* pData, DWORD* pSizeOfData) override { return E_NOTIMPL; }
  HRESULT FreePrivateData(REFGUID refguid) override { return E_NOTIMPL; }
  // Direct3D returns the previous priority from this call. The stub answers 0 whatever was set
  // before, so setting 5 and then 7 returns 0 both times.
  DWORD SetPriority(DWORD PriorityNew) override { return {}; }
  DWORD GetPriority() override { return {}; }
  void PreLoad() override {}
  // Zero is not one of the named resource types, which start at D3DRTYPE_SURFACE with the value 1.
  // Code that checks the type before casting a base texture will therefore not recognise this
  // object as a texture until a test overrides the method.
  D3DRESOURCETYPE GetType() override { return {}; }
  DWORD SetLOD(DWORD LODNew) override { return {}; }
  DWORD GetLOD() override { return {}; }
  // With 0 levels, a loop over the mip chain does not run at all, so the level methods below are
  // not reached through it. A test of such a loop must override the count as well as the methods
  // called inside.
  DWORD GetLevelCount() override { return {}; }
  HRESULT SetAutoGenFilterType(D3DTEXTUREFILTERTYPE FilterType) override { return E_NOTIMPL; }
  // The zero value here equals D3DTEXF_NONE, so the result reads as no filtering.
  D3DTEXTUREFILTERTYPE GetAutoGenFilterType() override { return {}; }
  void GenerateMipSubLevels() override {}
  HRESULT GetLevelDesc(UINT Level, D3DSURFACE_DESC* pDesc) override { return E_NOTIMPL; }
  // This is how a render-to-texture caller obtains its surface, and it fails even on a texture
  // that was created successfully by a test's device. An override can return a StubSurface, with
  // one added reference for the caller to release.
  HRESULT GetSurfaceLevel(UINT Level, IDirect3DSurface9** ppSurfaceLevel) override { return E_NOTIMPL; }
  // Neither pBits nor Pitch is written. An override should set both, because rows are stepped by
  // Pitch, which may exceed the width times the pixel size: a 100-pixel row of 4-byte pixels with
  // a pitch of 512 has 112 bytes of padding.
  HRESULT LockRect(UINT Level, D3DLOCKED_RECT* pLockedRect, const RECT* pRect, DWORD Flags) override { return E_NOTIMPL; }
  HRESULT UnlockRect(UINT Level) override { return E_NOTIMPL; }
  HRESULT AddDirtyRect(const RECT* pDirtyRect) override { return E_NOTIMPL; }
};

// Stands in for render targets, depth surfaces and back buffers alike. It knows neither its size
// nor the texture it may have come from, since GetDesc and GetContainer both fail.
class StubSurface : public win32::RefCounted<IDirect3DSurface9> {
 public:
  HRESULT GetDevice(IDirect3DDevice9** ppDevice) override { return E_NOTIMPL; }
  HRESULT SetPrivateData(REFGUID refguid, const void* pData, DWORD SizeOfData, DWORD Flags) override { return E_NOTIMPL; }
  HRESULT GetPrivateData(REFGUID refguid, void* pData, DWORD* pSizeOfData) override { return E_NOTIMPL; }
  HRESULT FreePrivateData(REFGUID refguid) override { return E_NOTIMPL; }
  DWORD SetPriority(DWORD PriorityNew) override { return {}; }
  DWORD GetPriority() override { return {}; }
  void PreLoad() override {}
  D3DRESOURCETYPE GetType() override { return {}; }
  HRESULT GetContainer(REFIID riid, void** ppContainer) override { return E_NOTIMPL; }
  HRESULT GetDesc(D3DSURFACE_DESC* pDesc) override { return E_NOTIMPL; }
  HRESULT LockRect(D3DLOCKED_RECT* pLockedRect, const RECT* pRect, DWORD Flags) override { return E_NOTIMPL; }
  HRESULT UnlockRect() override { return E_NOTIMPL; }
  // *phdc is left alone and no device context is opened, so there is nothing to pair with
  // ReleaseDC after this failure.
  HRESULT GetDC(HDC* phdc) override { return E_NOTIMPL; }
  HRESULT ReleaseDC(HDC hdc) override { return E_NOTIMPL; }
};

// A vertex buffer without storage. It is enough where code only binds or releases the buffer; a
// test that checks the vertices written must supply its own memory through Lock.
class StubVertexBuffer : public win32::RefCounted<IDirect3DVertexBuffer9> {
 public:
  HRESULT GetDevice(IDirect3DDevice9** ppDevice) override { return E_NOTIMPL; }
  HRESULT SetPrivateData(REFGUID refguid, const void* pData, DWORD SizeOfData, DWORD Flags) override { return E_NOTIMPL; }
  HRESULT GetPrivateData(REFGUID refguid, void* pData, DWORD* pSizeOfData) override { return E_NOTIMPL; }
  HRESULT FreePrivateData(REFGUID refguid) override { return E_NOTIMPL; }
  DWORD SetPriority(DWORD PriorityNew) override { return {}; }
  DWORD GetPriority() override { return {}; }
  void PreLoad() override {}
  D3DRESOURCETYPE GetType() override { return {}; }
  // Offset and size are in bytes, and a size of 0 together with offset 0 locks the whole buffer.
  // An override backed by an array should handle that case and return the array's start plus the
  // offset. Memory it returns must stay valid until Unlock.
  HRESULT Lock(UINT OffsetToLock, UINT SizeToLock, void** ppbData, DWORD Flags) override { return E_NOTIMPL; }
  HRESULT Unlock() override { return E_NOTIMPL; }
  HRESULT GetDesc(D3DVERTEXBUFFER_DESC* pDesc) override { return E_NOTIMPL; }
};

// The index counterpart of StubVertexBuffer, with the same missing storage. An override that
// decodes indices must know their width from the creation format: 6 indices take 12 bytes as
// D3DFMT_INDEX16 and 24 as D3DFMT_INDEX32.
class StubIndexBuffer : public win32::RefCounted<IDirect3DIndexBuffer9> {
 public:
  HRESULT GetDevice(IDirect3DDevice9** ppDevice) override { return E_NOTIMPL; }
  HRESULT SetPrivateData(REFGUID refguid, const void* pData, DWORD SizeOfData, DWORD Flags) override { return E_NOTIMPL; }
  HRESULT GetPrivateData(REFGUID refguid, void* pData, DWORD* pSizeOfData) override { return E_NOTIMPL; }
  HRESULT FreePrivateData(REFGUID refguid) override { return E_NOTIMPL; }
  DWORD SetPriority(DWORD PriorityNew) override { return {}; }
  DWORD GetPriority() override { return {}; }
  void PreLoad() override {}
  D3DRESOURCETYPE GetType() override { return {}; }
  HRESULT Lock(UINT OffsetToLock, UINT SizeToLock, void** ppbData, DWORD Flags) override { return E_NOTIMPL; }
  HRESULT Unlock() override { return E_NOTIMPL; }
  HRESULT GetDesc(D3DINDEXBUFFER_DESC* pDesc) override { return E_NOTIMPL; }
};

// Mostly useful as a distinct pointer: a test can hand it out from CreateVertexDeclaration and
// check that the same one comes back in SetVertexDeclaration.
class StubVertexDeclaration : public win32::RefCounted<IDirect3DVertexDeclaration9> {
 public:
  HRESULT GetDevice(IDirect3DDevice9** ppDevice) override { return E_NOTIMPL; }
  HRESULT GetDeclaration(D3DVERTEXELEMENT9* pElement, UINT* pNumElements) override { return E_NOTIMPL; }
};

// A mesh with no faces, vertices or buffers. The counts answer zero while the buffer getters fail,
// so code sizing its work from the counts does nothing, and code going straight to the buffers
// meets an error.
class StubMesh : public win32::RefCounted<ID3DXMesh> {
 public:
  // Meshes are usually drawn with one call per material, so overriding this to record AttribId
  // shows which subsets were drawn and in what order.
  HRESULT DrawSubset(DWORD AttribId) override { return E_NOTIMPL; }
  DWORD GetNumFaces() override { return {}; }
  DWORD GetNumVertices() override { return {}; }
  DWORD GetFVF() override { return {}; }
  // The array in the signature is really a pointer, so the compiler does not check the caller's
  // size. MAX_FVF_DECL_SIZE is the room the caller must offer, and an override must stay within
  // it, end marker included.
  HRESULT GetDeclaration(D3DVERTEXELEMENT9 Declaration[MAX_FVF_DECL_SIZE]) override { return E_NOTIMPL; }
  DWORD GetNumBytesPerVertex() override { return {}; }
  DWORD GetOptions() override { return {}; }
  HRESULT GetDevice(IDirect3DDevice9** ppDevice) override { return E_NOTIMPL; }
  HRESULT CloneMeshFVF(DWORD Options, DWORD FVF, IDirect3DDevice9* pD3DDevice, LPD3DXMESH* ppCloneMesh) override { return E_NOTIMPL; }
  // Callers typically replace their mesh with the clone and release the old one. Here the output
  // pointer is not touched, so the original must still be owned by the caller after the failure.
  HRESULT CloneMesh(DWORD Options, const D3DVERTEXELEMENT9* pDeclaration, IDirect3DDevice9* pD3DDevice, LPD3DXMESH* ppCloneMesh) override { return E_NOTIMPL; }
  HRESULT GetVertexBuffer(IDirect3DVertexBuffer9** ppVB) override { return E_NOTIMPL; }
  HRESULT GetIndexBuffer(IDirect3DIndexBuffer9** ppIB) override { return E_NOTIMPL; }
  HRESULT LockVertexBuffer(DWORD Flags, LPVOID* ppData) override { return E_NOTIMPL; }
  HRESULT UnlockVertexBuffer() override { return E_NOTIMPL; }
  HRESULT LockIndexBuffer(DWORD Flags, LPVOID* ppData) override { return E_NOTIMPL; }
  HRESULT UnlockIndexBuffer() override { return E_NOTIMPL; }
  // Usually called twice: first with a null table to learn the number of entries, then with a
  // table of that size. The stub writes no size in either case; an override has to support the
  // null table.
  HRESULT GetAttributeTable(D3DXATTRIBUTERANGE* pAttribTable, DWORD* pAttribTableSize) override { return E_NOTIMPL; }
  HRESULT ConvertPointRepsToAdjacency(const DWORD* pPRep, DWORD* pAdjacency) override { return E_NOTIMPL; }
  HRESULT ConvertAdjacencyToPointReps(const DWORD* pAdjacency, DWORD* pPRep) override { return E_NOTIMPL; }
  // The output needs three DWORDs per face, one per edge: 12 faces need 36 entries. Nothing is
  // written here, so the optimising methods that take adjacency as input have no result to work
  // from.
  HRESULT GenerateAdjacency(FLOAT Epsilon, DWORD* pAdjacency) override { return E_NOTIMPL; }
  HRESULT UpdateSemantics(D3DVERTEXELEMENT9 Declaration[MAX_FVF_DECL_SIZE]) override { return E_NOTIMPL; }
  HRESULT LockAttributeBuffer(DWORD Flags, DWORD** ppData) override { return E_NOTIMPL; }
  HRESULT UnlockAttributeBuffer() override { return E_NOTIMPL; }
  HRESULT Optimize(DWORD Flags, const DWORD* pAdjacencyIn, DWORD* pAdjacencyOut, DWORD* pFaceRemap, LPD3DXBUFFER* ppVertexRemap, LPD3DXMESH* ppOptMesh) override { return E_NOTIMPL; }
  HRESULT OptimizeInplace(DWORD Flags, const DWORD* pAdjacencyIn, DWORD* pAdjacencyOut, DWORD* pFaceRemap, LPD3DXBUFFER* ppVertexRemap) override { return E_NOTIMPL; }
  HRESULT SetAttributeTable(const D3DXATTRIBUTERANGE* pAttribTable, DWORD cAttribTableSize) override { return E_NOTIMPL; }
};

// An effect without parameters, techniques or passes. Lookups return null handles, and each method
// with an HRESULT fails. The methods repeat STDMETHODCALLTYPE because an override must agree with
// the interface on the calling convention wherever that macro names one; overrides in tests need
// the same.
class StubEffect : public win32::RefCounted<ID3DXEffect> {
 public:
  HRESULT STDMETHODCALLTYPE GetDesc(D3DXEFFECT_DESC* pDesc) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetParameterDesc(D3DXHANDLE hParameter, D3DXPARAMETER_DESC* pDesc) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetTechniqueDesc(D3DXHANDLE hTechnique, D3DXTECHNIQUE_DESC* pDesc) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetPassDesc(D3DXHANDLE hPass, D3DXPASS_DESC* pDesc) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetFunctionDesc(D3DXHANDLE hShader, D3DXFUNCTION_DESC* pDesc) override { return E_NOTIMPL; }
  D3DXHANDLE STDMETHODCALLTYPE GetParameter(D3DXHANDLE hParameter, UINT Index) override { return {}; }
  // Null is also what D3DX returns for an unknown name, so each parameter looks absent from the
  // effect. An override can return any distinct non-null handle per name, which lets a test match
  // later Set calls to the names.
  D3DXHANDLE STDMETHODCALLTYPE GetParameterByName(D3DXHANDLE hParameter, LPCSTR pName) override { return {}; }
  D3DXHANDLE STDMETHODCALLTYPE GetParameterBySemantic(D3DXHANDLE hParameter, LPCSTR pSemantic) override { return {}; }
  D3DXHANDLE STDMETHODCALLTYPE GetParameterElement(D3DXHANDLE hParameter, UINT Index) override { return {}; }
  D3DXHANDLE STDMETHODCALLTYPE GetTechnique(UINT Index) override { return {}; }
  D3DXHANDLE STDMETHODCALLTYPE GetTechniqueByName(LPCSTR pName) override { return {}; }
  D3DXHANDLE STDMETHODCALLTYPE GetPass(D3DXHANDLE hTechnique, UINT Index) override { return {}; }
  D3DXHANDLE STDMETHODCALLTYPE GetPassByName(D3DXHANDLE hTechnique, LPCSTR pName) override { return {}; }
  D3DXHANDLE STDMETHODCALLTYPE GetFunction(UINT Index) override { return {}; }
  D3DXHANDLE STDMETHODCALLTYPE GetFunctionByName(LPCSTR pName) override { return {}; }
  D3DXHANDLE STDMETHODCALLTYPE GetAnnotation(D3DXHANDLE hObject, UINT Index) override { return {}; }
  D3DXHANDLE STDMETHODCALLTYPE GetAnnotationByName(D3DXHANDLE hObject, LPCSTR pName) override { return {}; }
  HRESULT STDMETHODCALLTYPE SetValue(D3DXHANDLE hParameter, LPCVOID pData, UINT Bytes) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetValue(D3DXHANDLE hParameter, LPVOID pData, UINT Bytes) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetBool(D3DXHANDLE hParameter, BOOL b) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetBool(D3DXHANDLE hParameter, BOOL* pb) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetInt(D3DXHANDLE hParameter, INT n) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetInt(D3DXHANDLE hParameter, INT* pn) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetFloat(D3DXHANDLE hParameter, FLOAT f) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetFloat(D3DXHANDLE hParameter, FLOAT* pf) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetFloatArray(D3DXHANDLE hParameter, const FLOAT* pf, UINT Count) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetFloatArray(D3DXHANDLE hParameter, FLOAT* pf, UINT Count) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetVector(D3DXHANDLE hParameter, const D3DXVECTOR4* pVector) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetVector(D3DXHANDLE hParameter, D3DXVECTOR4* pVector) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetVectorArray(D3DXHANDLE hParameter, const D3DXVECTOR4* pVector, UINT Count) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetVectorArray(D3DXHANDLE hParameter, D3DXVECTOR4* pVector, UINT Count) override { return E_NOTIMPL; }
  // The matrix is passed by pointer and is often a caller's temporary, so a recording override
  // should copy the 16 floats and not keep the pointer.
  HRESULT STDMETHODCALLTYPE SetMatrix(D3DXHANDLE hParameter, const D3DXMATRIX* pMatrix) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetMatrix(D3DXHANDLE hParameter, D3DXMATRIX* pMatrix) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetMatrixArray(D3DXHANDLE hParameter, const D3DXMATRIX* pMatrix, UINT Count) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetMatrixArray(D3DXHANDLE hParameter, D3DXMATRIX* pMatrix, UINT Count) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetMatrixTranspose(D3DXHANDLE hParameter, const D3DXMATRIX* pMatrix) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetMatrixTranspose(D3DXHANDLE hParameter, D3DXMATRIX* pMatrix) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetString(D3DXHANDLE hParameter, LPCSTR pString) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetString(D3DXHANDLE hParameter, LPCSTR* ppString) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetTexture(D3DXHANDLE hParameter, LPDIRECT3DBASETEXTURE9 pTexture) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetTexture(D3DXHANDLE hParameter, LPDIRECT3DBASETEXTURE9* ppTexture) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetPool(LPD3DXEFFECTPOOL* ppPool) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetTechnique(D3DXHANDLE hTechnique) override { return E_NOTIMPL; }
  D3DXHANDLE STDMETHODCALLTYPE GetCurrentTechnique() override { return {}; }
  // With this failure each technique looks unsupported by the device, which is a ready way to
  // drive a caller into its fallback or error path.
  HRESULT STDMETHODCALLTYPE ValidateTechnique(D3DXHANDLE hTechnique) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE FindNextValidTechnique(D3DXHANDLE hTechnique, D3DXHANDLE* pTechnique) override { return E_NOTIMPL; }
  BOOL STDMETHODCALLTYPE IsParameterUsed(D3DXHANDLE hParameter, D3DXHANDLE hTechnique) override { return {}; }
  // *pPasses is not set, so a caller must not use its pass count after the failure. An override
  // should write the count before returning S_OK; with 2, a usual pass loop runs for passes 0 and
  // 1.
  HRESULT STDMETHODCALLTYPE Begin(UINT* pPasses, DWORD Flags) override { return E_NOTIMPL; }
  // The interface has both this method and the BeginPass and EndPass pair. A test that counts
  // passes must override the form its code calls, since neither forwards to the other here. The
  // parameter has the method's own name and hides it inside the body.
  HRESULT STDMETHODCALLTYPE Pass(UINT Pass) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE BeginPass(UINT Pass) override { return E_NOTIMPL; }
  // Needed by real effects when parameters change between BeginPass and EndPass, before the next
  // draw. An override that logs this call along with the Set calls and draws can check that order.
  HRESULT STDMETHODCALLTYPE CommitChanges() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE EndPass() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE End() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetDevice(LPDIRECT3DDEVICE9* ppDevice) override { return E_NOTIMPL; }
  // Device code calls this before Reset and OnResetDevice after it, so that the effect lets go of
  // its device resources in between. Both fail here; a test of the reset sequence should override
  // the two together and record their order.
  HRESULT STDMETHODCALLTYPE OnLostDevice() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE OnResetDevice() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE CloneEffect(LPDIRECT3DDEVICE9 pDevice, ID3DXEffect** ppEffect) override { return E_NOTIMPL; }
};

#pragma GCC diagnostic pop

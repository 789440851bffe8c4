// D3DX effects: parameters, techniques and passes of an effect file over a device.
#pragma once

#include "d3d9.h"
#include "d3dx9math.h"
#include "d3dx9shader.h"

// Begin flags: without them the state that the passes change is saved at Begin and
// restored at End.
#define D3DXFX_DONOTSAVESTATE (1 << 0)
// The Begin flags are separate bits and may be combined: leaving both shader and sampler state
// unsaved is 2 | 4 = 6.
#define D3DXFX_DONOTSAVESHADERSTATE (1 << 1)
#define D3DXFX_DONOTSAVESAMPLERSTATE (1 << 2)
// This flag and the next are given when an effect is created, not to Begin.
#define D3DXFX_NOT_CLONEABLE (1 << 11)
#define D3DXFX_LARGEADDRESSAWARE (1 << 17)

// Bits of D3DXPARAMETER_DESC::Flags, to be tested with &, since several can be set: 3 means shared
// and literal.
#define D3DXPARAMETER_SHARED 1
#define D3DXPARAMETER_LITERAL 2
#define D3DXPARAMETER_ANNOTATION 4

// The counts are the exclusive upper bounds for the Index arguments of GetParameter (with a null
// parent), GetTechnique and GetFunction.
typedef struct _D3DXEFFECT_DESC {
  LPCSTR Creator;
  UINT Parameters;
  UINT Techniques;
  UINT Functions;
} D3DXEFFECT_DESC;

// Elements is 0 for a parameter that isn't an array, and Bytes covers the whole value. A float4x4
// has 4 rows, 4 columns and 64 bytes; an array of 10 of them has Elements 10 and 640 bytes.
typedef struct _D3DXPARAMETER_DESC {
  LPCSTR Name;
  LPCSTR Semantic;
  D3DXPARAMETER_CLASS Class;
  D3DXPARAMETER_TYPE Type;
  UINT Rows;
  UINT Columns;
  UINT Elements;
  UINT Annotations;
  UINT StructMembers;
  DWORD Flags;
  UINT Bytes;
} D3DXPARAMETER_DESC;

typedef struct _D3DXTECHNIQUE_DESC {
  LPCSTR Name;
  UINT Passes;
  UINT Annotations;
} D3DXTECHNIQUE_DESC;

// The function pointers refer to shader bytecode. No length is given, because the token stream
// ends with its own end token.
typedef struct _D3DXPASS_DESC {
  LPCSTR Name;
  UINT Annotations;
  const DWORD* pVertexShaderFunction;
  const DWORD* pPixelShaderFunction;
} D3DXPASS_DESC;

typedef struct _D3DXFUNCTION_DESC {
  LPCSTR Name;
  UINT Annotations;
} D3DXFUNCTION_DESC;

// QueryInterface identifies an interface by all 16 bytes, so these values must not change. Being
// inline, they can be included by many sources without duplicate definitions.
inline constexpr GUID IID_ID3DXEffectPool = {0x9537ab04, 0x3250, 0x412e, {0x82, 0x13, 0xfc, 0xd2, 0xf8, 0x67, 0x79, 0x33}};
inline constexpr GUID IID_ID3DXBaseEffect = {0x017c18ac, 0x103f, 0x4417, {0x8c, 0x51, 0x6b, 0xf6, 0xef, 0x1e, 0x56, 0xbe}};
inline constexpr GUID IID_ID3DXEffect = {0xf6ceb4b3, 0x4e4c, 0x40dd, {0xb8, 0x83, 0x8d, 0x8d, 0xe5, 0xea, 0x0c, 0xd5}};

// Shared parameters between effects. Pools are accepted and not shared in this library.
struct ID3DXEffectPool : public IUnknown {};
typedef ID3DXEffectPool* LPD3DXEFFECTPOOL;

// Every D3DXHANDLE argument accepts a handle returned by this effect or a parameter's name.
struct ID3DXBaseEffect : public IUnknown {
  // The order of declaration fixes each method's place in the virtual table: IUnknown takes slots
  // 0 to 2 and GetDesc is slot 3. Reordering or inserting a method breaks callers that were built
  // against the old order.
  virtual HRESULT STDMETHODCALLTYPE GetDesc(D3DXEFFECT_DESC* pDesc) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetParameterDesc(D3DXHANDLE hParameter, D3DXPARAMETER_DESC* pDesc) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetTechniqueDesc(D3DXHANDLE hTechnique, D3DXTECHNIQUE_DESC* pDesc) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetPassDesc(D3DXHANDLE hPass, D3DXPASS_DESC* pDesc) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetFunctionDesc(D3DXHANDLE hShader, D3DXFUNCTION_DESC* pDesc) = 0;

  // A null hParameter selects among the top-level parameters; a structure's handle selects among
  // its members.
  virtual D3DXHANDLE STDMETHODCALLTYPE GetParameter(D3DXHANDLE hParameter, UINT Index) = 0;
  virtual D3DXHANDLE STDMETHODCALLTYPE GetParameterByName(D3DXHANDLE hParameter, LPCSTR pName) = 0;
  virtual D3DXHANDLE STDMETHODCALLTYPE GetParameterBySemantic(D3DXHANDLE hParameter, LPCSTR pSemantic) = 0;
  // Selects an element of an array parameter, whereas GetParameter selects a member of a
  // structure.
  virtual D3DXHANDLE STDMETHODCALLTYPE GetParameterElement(D3DXHANDLE hParameter, UINT Index) = 0;
  virtual D3DXHANDLE STDMETHODCALLTYPE GetTechnique(UINT Index) = 0;
  virtual D3DXHANDLE STDMETHODCALLTYPE GetTechniqueByName(LPCSTR pName) = 0;
  virtual D3DXHANDLE STDMETHODCALLTYPE GetPass(D3DXHANDLE hTechnique, UINT Index) = 0;
  virtual D3DXHANDLE STDMETHODCALLTYPE GetPassByName(D3DXHANDLE hTechnique, LPCSTR pName) = 0;
  virtual D3DXHANDLE STDMETHODCALLTYPE GetFunction(UINT Index) = 0;
  virtual D3DXHANDLE STDMETHODCALLTYPE GetFunctionByName(LPCSTR pName) = 0;
  // hObject may be a parameter, technique, pass or function; the Annotations count in its
  // description bounds Index.
  virtual D3DXHANDLE STDMETHODCALLTYPE GetAnnotation(D3DXHANDLE hObject, UINT Index) = 0;
  virtual D3DXHANDLE STDMETHODCALLTYPE GetAnnotationByName(D3DXHANDLE hObject, LPCSTR pName) = 0;

  // Moves raw data, with Bytes giving the size of the caller's buffer: 64 for a single float4x4.
  virtual HRESULT STDMETHODCALLTYPE SetValue(D3DXHANDLE hParameter, LPCVOID pData, UINT Bytes) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetValue(D3DXHANDLE hParameter, LPVOID pData, UINT Bytes) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetBool(D3DXHANDLE hParameter, BOOL b) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetBool(D3DXHANDLE hParameter, BOOL* pb) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetInt(D3DXHANDLE hParameter, INT n) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetInt(D3DXHANDLE hParameter, INT* pn) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetFloat(D3DXHANDLE hParameter, FLOAT f) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetFloat(D3DXHANDLE hParameter, FLOAT* pf) = 0;
  // Count is in units of the array's type, not bytes. Three here means 3 floats, in SetVectorArray
  // 12 floats and in SetMatrixArray 48.
  virtual HRESULT STDMETHODCALLTYPE SetFloatArray(D3DXHANDLE hParameter, const FLOAT* pf, UINT Count) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetFloatArray(D3DXHANDLE hParameter, FLOAT* pf, UINT Count) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetVector(D3DXHANDLE hParameter, const D3DXVECTOR4* pVector) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetVector(D3DXHANDLE hParameter, D3DXVECTOR4* pVector) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetVectorArray(D3DXHANDLE hParameter, const D3DXVECTOR4* pVector, UINT Count) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetVectorArray(D3DXHANDLE hParameter, D3DXVECTOR4* pVector, UINT Count) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetMatrix(D3DXHANDLE hParameter, const D3DXMATRIX* pMatrix) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetMatrix(D3DXHANDLE hParameter, D3DXMATRIX* pMatrix) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetMatrixArray(D3DXHANDLE hParameter, const D3DXMATRIX* pMatrix, UINT Count) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetMatrixArray(D3DXHANDLE hParameter, D3DXMATRIX* pMatrix, UINT Count) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetMatrixTranspose(D3DXHANDLE hParameter, const D3DXMATRIX* pMatrix) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetMatrixTranspose(D3DXHANDLE hParameter, D3DXMATRIX* pMatrix) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetString(D3DXHANDLE hParameter, LPCSTR pString) = 0;
  // Hands out a pointer to the effect's string, which the caller must not free.
  virtual HRESULT STDMETHODCALLTYPE GetString(D3DXHANDLE hParameter, LPCSTR* ppString) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetTexture(D3DXHANDLE hParameter, LPDIRECT3DBASETEXTURE9 pTexture) = 0;
  // The returned texture carries a reference that the caller must release.
  virtual HRESULT STDMETHODCALLTYPE GetTexture(D3DXHANDLE hParameter, LPDIRECT3DBASETEXTURE9* ppTexture) = 0;
};

// Drawing follows a fixed order: SetTechnique, Begin, then BeginPass, the draw calls and EndPass
// for each pass, and End last.
struct ID3DXEffect : public ID3DXBaseEffect {
  virtual HRESULT STDMETHODCALLTYPE GetPool(LPD3DXEFFECTPOOL* ppPool) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetTechnique(D3DXHANDLE hTechnique) = 0;
  virtual D3DXHANDLE STDMETHODCALLTYPE GetCurrentTechnique() = 0;
  virtual HRESULT STDMETHODCALLTYPE ValidateTechnique(D3DXHANDLE hTechnique) = 0;
  // A null hTechnique starts the search at the first technique; otherwise it goes on after the
  // given one.
  virtual HRESULT STDMETHODCALLTYPE FindNextValidTechnique(D3DXHANDLE hTechnique, D3DXHANDLE* pTechnique) = 0;
  virtual BOOL STDMETHODCALLTYPE IsParameterUsed(D3DXHANDLE hParameter, D3DXHANDLE hTechnique) = 0;

  // *pPasses receives the technique's pass count (pPasses may be null).
  virtual HRESULT STDMETHODCALLTYPE Begin(UINT* pPasses, DWORD Flags) = 0;
  // The older single-call form: applies pass `Pass` (and ends the previous one).
  virtual HRESULT STDMETHODCALLTYPE Pass(UINT Pass) = 0;
  // Pass counts from 0 and must be below the number that Begin reported.
  virtual HRESULT STDMETHODCALLTYPE BeginPass(UINT Pass) = 0;
  // Needed when parameters change between BeginPass and EndPass: without it before the next draw
  // call, the device still uses the old values.
  virtual HRESULT STDMETHODCALLTYPE CommitChanges() = 0;
  virtual HRESULT STDMETHODCALLTYPE EndPass() = 0;
  virtual HRESULT STDMETHODCALLTYPE End() = 0;

  // Adds a reference to the device, which the caller must release.
  virtual HRESULT STDMETHODCALLTYPE GetDevice(LPDIRECT3DDEVICE9* ppDevice) = 0;
  // Call this before the device's Reset and OnResetDevice after it succeeds. Reset fails while
  // default-pool resources or state blocks are still held, so the effect has to let go of its own
  // first.
  virtual HRESULT STDMETHODCALLTYPE OnLostDevice() = 0;
  virtual HRESULT STDMETHODCALLTYPE OnResetDevice() = 0;
  virtual HRESULT STDMETHODCALLTYPE CloneEffect(LPDIRECT3DDEVICE9 pDevice, ID3DXEffect** ppEffect) = 0;
};
typedef ID3DXEffect* LPD3DXEFFECT;

// ppCompilationErrors can receive the compiler's messages as a buffer that the caller releases;
// pass null if they aren't wanted.
HRESULT WINAPI D3DXCreateEffect(LPDIRECT3DDEVICE9 pDevice, LPCVOID pSrcData, UINT SrcDataLen,
                                const D3DXMACRO* pDefines, LPD3DXINCLUDE pInclude, DWORD Flags,
                                LPD3DXEFFECTPOOL pPool, LPD3DXEFFECT* ppEffect, LPD3DXBUFFER* ppCompilationErrors);
HRESULT WINAPI D3DXCreateEffectFromFileA(LPDIRECT3DDEVICE9 pDevice, LPCSTR pSrcFile, const D3DXMACRO* pDefines,
                                         LPD3DXINCLUDE pInclude, DWORD Flags, LPD3DXEFFECTPOOL pPool,
                                         LPD3DXEFFECT* ppEffect, LPD3DXBUFFER* ppCompilationErrors);
// The unsuffixed name stands for the narrow-character function, whether or not UNICODE is defined.
#define D3DXCreateEffectFromFile D3DXCreateEffectFromFileA
HRESULT WINAPI D3DXCreateEffectPool(LPD3DXEFFECTPOOL* ppPool);

// ID3DXMesh over a device's vertex and index buffers, with the attribute buffer kept in
// system memory as the platform keeps it.
#include <meshoptimizer.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <map>
#include <numeric>
#include <unordered_map>
#include <vector>

#include "d3dx9.h"
#include "d3d9/ref/draw.h"
#include "mesh_internal.h"

namespace d3dx9 {
namespace {

// Marks both a face edge with no neighbour and a lookup with no result yet. As the largest DWORD
// it also loses every "smaller than" comparison, which the searches for a lowest index or vertex
// below rely on.
constexpr DWORD kNone = 0xFFFFFFFF;

// Pools and usage flags for the two buffers of a mesh, which can differ because the mesh options
// carry separate bits for vertices and indices.
struct BufferSetup {
  D3DPOOL vbPool, ibPool;
  DWORD vbUsage, ibUsage;
};

// Translates mesh options into buffer creation arguments. System memory wins if both pool bits are
// set, and neither bit gives the default pool. The clip, point and patch flags go to both buffers;
// write-only, dynamic and software processing are taken per buffer.
BufferSetup SetupFor(DWORD options) {
  BufferSetup s{};
  s.vbPool = (options & D3DXMESH_VB_SYSTEMMEM) ? D3DPOOL_SYSTEMMEM
             : (options & D3DXMESH_VB_MANAGED) ? D3DPOOL_MANAGED
                                               : D3DPOOL_DEFAULT;
  s.ibPool = (options & D3DXMESH_IB_SYSTEMMEM) ? D3DPOOL_SYSTEMMEM
             : (options & D3DXMESH_IB_MANAGED) ? D3DPOOL_MANAGED
                                               : D3DPOOL_DEFAULT;
  DWORD common = 0;
  if (options & D3DXMESH_DONOTCLIP) common |= D3DUSAGE_DONOTCLIP;
  if (options & D3DXMESH_POINTS) common |= D3DUSAGE_POINTS;
  if (options & D3DXMESH_RTPATCHES) common |= D3DUSAGE_RTPATCHES;
  if (options & D3DXMESH_NPATCHES) common |= D3DUSAGE_NPATCHES;
  s.vbUsage = common;
  s.ibUsage = common;
  if (options & D3DXMESH_VB_WRITEONLY) s.vbUsage |= D3DUSAGE_WRITEONLY;
  if (options & D3DXMESH_VB_DYNAMIC) s.vbUsage |= D3DUSAGE_DYNAMIC;
  if (options & D3DXMESH_VB_SOFTWAREPROCESSING) s.vbUsage |= D3DUSAGE_SOFTWAREPROCESSING;
  if (options & D3DXMESH_IB_WRITEONLY) s.ibUsage |= D3DUSAGE_WRITEONLY;
  if (options & D3DXMESH_IB_DYNAMIC) s.ibUsage |= D3DUSAGE_DYNAMIC;
  if (options & D3DXMESH_IB_SOFTWAREPROCESSING) s.ibUsage |= D3DUSAGE_SOFTWAREPROCESSING;
  return s;
}

// Create refuses options with a bit outside this mask, so an unknown flag is an error to the
// caller and is not silently dropped.
constexpr DWORD kKnownOptions = 0x1FFFF | D3DXMESH_NPATCHES;

// One triangle-list mesh: a vertex buffer, an index buffer, one attribute number per face and an
// optional table of attribute ranges. Create builds the buffers and CloneMesh fills a second mesh
// from this one. The adjacency and optimising methods read the buffers into system memory, compute
// there and write back, so the buffers must not be left locked by the caller while they run. The
// mesh holds references to the device and its buffers until OnFinalRelease.
class Mesh final : public win32::RefCounted<ID3DXMesh> {
 public:
  // Checks every argument before allocating, then fills the fields the two buffer helpers read:
  // options_, stride_, fvf_ and device_ must be set before they are called. The buffers come back
  // with whatever the device put in them; only the attributes are initialised, to 0.
  static HRESULT Create(DWORD numFaces, DWORD numVertices, DWORD options, const D3DVERTEXELEMENT9* decl,
                        IDirect3DDevice9* device, LPD3DXMESH* out) {
    if (!out) return D3DERR_INVALIDCALL;
    *out = nullptr;
    if (!device || !decl || numFaces == 0 || numVertices == 0 || (options & ~kKnownOptions)) return D3DERR_INVALIDCALL;
    // 16-bit indices reach 65535 vertices; the platform refuses more rather than wrapping.
    if (!(options & D3DXMESH_32BIT) && numVertices > 0xFFFF) return D3DERR_INVALIDCALL;
    // The length excludes the end marker, so it must stay below MAX_FVF_DECL_SIZE for the length +
    // 1 elements copied into decl_ to fit.
    UINT length = D3DXGetDeclLength(decl);
    if (length >= MAX_FVF_DECL_SIZE) return D3DERR_INVALIDCALL;
    UINT stride = D3DXGetDeclVertexSize(decl, 0);
    if (stride == 0) return D3DERR_INVALIDCALL;
    // The mesh has a single vertex buffer bound to stream 0, so elements from other streams have
    // no data to read. A type of size 0 could not be copied by CopyInto.
    for (UINT i = 0; i < length; ++i)
      if (decl[i].Stream != 0 || d3d9::ref::ElementSize(decl[i].Type) == 0) return D3DERR_INVALIDCALL;
    // Buffers are sized in 32 bits: refuse what cannot be addressed.
    UINT indexSize = (options & D3DXMESH_32BIT) ? 4 : 2;
    // The products are widened to 64 bits before the test. With 32-bit indices a face takes 12
    // bytes, so 178,956,970 faces (2,147,483,640 bytes) still pass and one more is refused. The
    // 32-bit products in CreateVertexBuffer and CreateIndexBuffer depend on this.
    if (uint64_t(numVertices) * stride > 0x7FFFFFFF || uint64_t(numFaces) * 3 * indexSize > 0x7FFFFFFF)
      return E_OUTOFMEMORY;

    Mesh* mesh = new (std::nothrow) Mesh();
    if (!mesh) return E_OUTOFMEMORY;
    mesh->device_ = device;
    device->AddRef();
    mesh->options_ = options;
    std::memcpy(mesh->decl_, decl, sizeof(D3DVERTEXELEMENT9) * (length + 1));
    DWORD fvf = 0;
    // 0 means the declaration has no FVF equivalent; BindForDraw then uses a vertex declaration
    // object instead.
    mesh->fvf_ = SUCCEEDED(D3DXFVFFromDeclarator(decl, &fvf)) ? fvf : 0;
    mesh->stride_ = stride;
    mesh->numFaces_ = numFaces;
    mesh->numVertices_ = numVertices;
    HRESULT hr = mesh->CreateVertexBuffer(numVertices, &mesh->vb_);
    if (SUCCEEDED(hr)) hr = mesh->CreateIndexBuffer(numFaces, &mesh->ib_);
    if (SUCCEEDED(hr)) {
      // The allocation may throw, and the exception must become an HRESULT before it reaches a
      // caller across the COM interface.
      try {
        mesh->attributes_.assign(numFaces, 0);
      } catch (...) {
        hr = E_OUTOFMEMORY;
      }
    }
    if (FAILED(hr)) {
      // Releasing the half-built mesh also gives back the device reference and whichever buffer
      // was made; OnFinalRelease tests each pointer for null for this reason.
      mesh->Release();
      return hr;
    }
    *out = mesh;
    return D3D_OK;
  }

  // ---- ID3DXBaseMesh ----

  HRESULT DrawSubset(DWORD attribId) override {
    HRESULT hr = BindForDraw();
    if (FAILED(hr)) return hr;
    if (!attributeTable_.empty()) {
      // The loop goes on after a match, since a table given to SetAttributeTable may hold several
      // ranges with the same attribute.
      for (const D3DXATTRIBUTERANGE& r : attributeTable_) {
        if (r.AttribId != attribId || r.FaceCount == 0) continue;
        hr = device_->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, r.VertexStart, r.VertexCount, r.FaceStart * 3,
                                           r.FaceCount);
        if (FAILED(hr)) return hr;
      }
      return D3D_OK;
    }
    // No table yet: draw each run of faces with this attribute.
    DWORD f = 0;
    while (f < numFaces_) {
      if (attributes_[f] != attribId) {
        ++f;
        continue;
      }
      DWORD start = f;
      while (f < numFaces_ && attributes_[f] == attribId) ++f;
      // The vertices a run uses are not known here, so the whole vertex range is declared. With
      // attributes 1, 1, 0, 1, drawing attribute 1 makes two calls: two faces from index 0 and one
      // face from index 9.
      hr = device_->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, numVertices_, start * 3, f - start);
      if (FAILED(hr)) return hr;
    }
    return D3D_OK;
  }

  DWORD GetNumFaces() override { return numFaces_; }
  DWORD GetNumVertices() override { return numVertices_; }
  DWORD GetFVF() override { return fvf_; }
  HRESULT GetDeclaration(D3DVERTEXELEMENT9 decl[MAX_FVF_DECL_SIZE]) override {
    if (!decl) return D3DERR_INVALIDCALL;
    // The extra element is the end marker, which the caller needs to find the end of the array.
    std::memcpy(decl, decl_, sizeof(D3DVERTEXELEMENT9) * (D3DXGetDeclLength(decl_) + 1));
    return D3D_OK;
  }
  DWORD GetNumBytesPerVertex() override { return stride_; }
  DWORD GetOptions() override { return options_; }
  HRESULT GetDevice(IDirect3DDevice9** device) override {
    if (!device) return D3DERR_INVALIDCALL;
    *device = device_;
    // The caller receives its own reference and must release it, as with the two buffer getters
    // below.
    device_->AddRef();
    return D3D_OK;
  }

  // Expands the FVF code into a declaration and leaves the rest to CloneMesh.
  HRESULT CloneMeshFVF(DWORD options, DWORD fvf, IDirect3DDevice9* device, LPD3DXMESH* out) override {
    if (!out) return D3DERR_INVALIDCALL;
    *out = nullptr;
    D3DVERTEXELEMENT9 decl[MAX_FVF_DECL_SIZE];
    HRESULT hr = D3DXDeclaratorFromFVF(fvf, decl);
    if (FAILED(hr)) return hr;
    return CloneMesh(options, decl, device, out);
  }

  // The new mesh has the same face and vertex counts; options, layout and device may differ.
  // Create applies its own checks again, so cloning a mesh of 70,000 vertices without
  // D3DXMESH_32BIT fails there, before any data is copied.
  HRESULT CloneMesh(DWORD options, const D3DVERTEXELEMENT9* decl, IDirect3DDevice9* device,
                    LPD3DXMESH* out) override {
    if (!out) return D3DERR_INVALIDCALL;
    *out = nullptr;
    if (!device || !decl) return D3DERR_INVALIDCALL;
    LPD3DXMESH created = nullptr;
    HRESULT hr = Create(numFaces_, numVertices_, options, decl, device, &created);
    if (FAILED(hr)) return hr;
    // The cast holds because Create makes no other class than Mesh.
    Mesh* clone = static_cast<Mesh*>(created);
    hr = CopyInto(clone);
    if (FAILED(hr)) {
      clone->Release();
      return hr;
    }
    *out = clone;
    return D3D_OK;
  }

  HRESULT GetVertexBuffer(IDirect3DVertexBuffer9** vb) override {
    if (!vb) return D3DERR_INVALIDCALL;
    *vb = vb_;
    vb_->AddRef();
    return D3D_OK;
  }
  HRESULT GetIndexBuffer(IDirect3DIndexBuffer9** ib) override {
    if (!ib) return D3DERR_INVALIDCALL;
    *ib = ib_;
    ib_->AddRef();
    return D3D_OK;
  }
  HRESULT LockVertexBuffer(DWORD flags, LPVOID* data) override {
    if (!data) return D3DERR_INVALIDCALL;
    // Offset and size 0 lock the whole buffer.
    return vb_->Lock(0, 0, data, flags);
  }
  HRESULT UnlockVertexBuffer() override { return vb_->Unlock(); }
  HRESULT LockIndexBuffer(DWORD flags, LPVOID* data) override {
    if (!data) return D3DERR_INVALIDCALL;
    return ib_->Lock(0, 0, data, flags);
  }
  HRESULT UnlockIndexBuffer() override { return ib_->Unlock(); }

  // Either pointer may be null, but not both. A caller usually asks for the size first with a null
  // table, then passes an array with room for that many entries, as no capacity is checked.
  HRESULT GetAttributeTable(D3DXATTRIBUTERANGE* table, DWORD* size) override {
    if (!table && !size) return D3DERR_INVALIDCALL;
    if (table && !attributeTable_.empty())
      std::memcpy(table, attributeTable_.data(), attributeTable_.size() * sizeof(D3DXATTRIBUTERANGE));
    if (size) *size = DWORD(attributeTable_.size());
    return D3D_OK;
  }

  // Faces become neighbours where their corners have the same representatives. Null point
  // representatives mean that each vertex stands for itself, so that only shared indices join
  // faces.
  HRESULT ConvertPointRepsToAdjacency(const DWORD* pointReps, DWORD* adjacency) override {
    if (!adjacency) return D3DERR_INVALIDCALL;
    std::vector<DWORD> indices;
    HRESULT hr = ReadIndices(indices);
    if (FAILED(hr)) return hr;
    // Checked for every vertex before the conversion, so a bad entry leaves the caller's adjacency
    // array untouched.
    if (pointReps)
      for (DWORD v = 0; v < numVertices_; ++v)
        if (pointReps[v] >= numVertices_) return D3DERR_INVALIDCALL;
    AdjacencyFromPointReps(indices, pointReps, numVertices_, adjacency);
    return D3D_OK;
  }

  // The reverse of the method above: vertices that meet across a shared edge are merged into
  // groups, and each gets the lowest vertex number of its group. Vertices on no shared edge
  // represent themselves.
  HRESULT ConvertAdjacencyToPointReps(const DWORD* adjacency, DWORD* pointReps) override {
    if (!adjacency || !pointReps) return D3DERR_INVALIDCALL;
    std::vector<DWORD> indices;
    HRESULT hr = ReadIndices(indices);
    if (FAILED(hr)) return hr;
    // Union the corners of every shared edge; the smallest vertex of a group stands for it.
    std::vector<DWORD> parent(numVertices_);
    std::iota(parent.begin(), parent.end(), 0);
    // Finds the root of a group and shortens the path on the way by pointing each visited vertex
    // at its grandparent.
    auto find = [&](DWORD v) {
      while (parent[v] != v) v = parent[v] = parent[parent[v]];
      return v;
    };
    auto unite = [&](DWORD a, DWORD b) {
      a = find(a);
      b = find(b);
      // The larger root always hangs under the smaller, which keeps the root the lowest number in
      // the group. Uniting 5 with 2 and then 2 with 0 makes 0 the representative of all three.
      if (a != b) parent[std::max(a, b)] = std::min(a, b);
    };
    for (DWORD f = 0; f < numFaces_; ++f) {
      for (int e = 0; e < 3; ++e) {
        DWORD g = adjacency[f * 3 + e];
        if (g == kNone) continue;
        if (g >= numFaces_) return D3DERR_INVALIDCALL;
        // Looks for the edge by which g names f in return. If g does not list f, no corners are
        // joined for this edge.
        for (int k = 0; k < 3; ++k) {
          if (adjacency[g * 3 + k] != f) continue;
          // Edge e of f runs a->b; the matching edge of g runs b->a.
          unite(indices[f * 3 + e], indices[g * 3 + (k + 1) % 3]);
          unite(indices[f * 3 + (e + 1) % 3], indices[g * 3 + k]);
          break;
        }
      }
    }
    for (DWORD v = 0; v < numVertices_; ++v) pointReps[v] = find(v);
    return D3D_OK;
  }

  // Welds vertices by position only, in memory, and derives the neighbours from the result.
  // Vertices that differ in normal or texture coordinates but share a place still connect their
  // faces; the mesh itself does not change.
  HRESULT GenerateAdjacency(FLOAT epsilon, DWORD* adjacency) override {
    if (!adjacency || epsilon < 0) return D3DERR_INVALIDCALL;
    std::vector<DWORD> indices, reps;
    HRESULT hr = ReadIndices(indices);
    if (FAILED(hr)) return hr;
    hr = PointRepsByPosition(epsilon, reps);
    if (FAILED(hr)) return hr;
    AdjacencyFromPointReps(indices, reps.data(), numVertices_, adjacency);
    return D3D_OK;
  }

  // Reinterprets the existing vertex bytes under a new declaration. Nothing is converted, so the
  // stride must stay the same; CloneMesh is the way to change the layout itself.
  HRESULT UpdateSemantics(D3DVERTEXELEMENT9 decl[MAX_FVF_DECL_SIZE]) override {
    if (!decl) return D3DERR_INVALIDCALL;
    UINT length = D3DXGetDeclLength(decl);
    if (length >= MAX_FVF_DECL_SIZE || D3DXGetDeclVertexSize(decl, 0) != stride_) return D3DERR_INVALIDCALL;
    std::memcpy(decl_, decl, sizeof(D3DVERTEXELEMENT9) * (length + 1));
    DWORD fvf = 0;
    fvf_ = SUCCEEDED(D3DXFVFFromDeclarator(decl, &fvf)) ? fvf : 0;
    // The cached object describes the former layout. Dropping it makes BindForDraw create one from
    // the new decl_ when it next needs it.
    if (vertexDecl_) {
      vertexDecl_->Release();
      vertexDecl_ = nullptr;
    }
    return D3D_OK;
  }

  // ---- ID3DXMesh ----

  HRESULT LockAttributeBuffer(DWORD, DWORD** data) override {
    if (!data) return D3DERR_INVALIDCALL;
    *data = attributes_.data();
    return D3D_OK;
  }
  HRESULT UnlockAttributeBuffer() override { return D3D_OK; }

  // Works on a clone and leaves this mesh as it is. The clone is released if optimising fails, so
  // the caller gets either a finished mesh or null.
  HRESULT Optimize(DWORD flags, const DWORD* adjacencyIn, DWORD* adjacencyOut, DWORD* faceRemap,
                   LPD3DXBUFFER* vertexRemap, LPD3DXMESH* out) override {
    if (!out) return D3DERR_INVALIDCALL;
    *out = nullptr;
    LPD3DXMESH clone = nullptr;
    HRESULT hr = CloneMesh(options_ & ~(D3DXMESH_VB_SHARE), decl_, device_, &clone);
    if (FAILED(hr)) return hr;
    hr = clone->OptimizeInplace(flags, adjacencyIn, adjacencyOut, faceRemap, vertexRemap);
    if (FAILED(hr)) {
      clone->Release();
      return hr;
    }
    *out = clone;
    return D3D_OK;
  }

  HRESULT OptimizeInplace(DWORD flags, const DWORD* adjacencyIn, DWORD* adjacencyOut, DWORD* faceRemap,
                          LPD3DXBUFFER* vertexRemap) override {
    if (vertexRemap) *vertexRemap = nullptr;
    constexpr DWORD kKnown = D3DXMESHOPT_COMPACT | D3DXMESHOPT_ATTRSORT | D3DXMESHOPT_VERTEXCACHE |
                             D3DXMESHOPT_STRIPREORDER | D3DXMESHOPT_IGNOREVERTS | D3DXMESHOPT_DONOTSPLIT |
                             D3DXMESHOPT_DEVICEINDEPENDENT;
    if (flags & ~kKnown) return D3DERR_INVALIDCALL;
    // Both flags ask for a face order of their own, so they exclude each other.
    if ((flags & D3DXMESHOPT_VERTEXCACHE) && (flags & D3DXMESHOPT_STRIPREORDER)) return D3DERR_INVALIDCALL;
    try {
      return OptimizeInplaceImpl(flags, adjacencyIn, adjacencyOut, faceRemap, vertexRemap);
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    }
  }

  // Replaces the table after checking every range against the current counts; one bad range keeps
  // the old table. A size of 0 clears it, which sends DrawSubset back to scanning the attributes.
  HRESULT SetAttributeTable(const D3DXATTRIBUTERANGE* table, DWORD size) override {
    if (!table && size) return D3DERR_INVALIDCALL;
    for (DWORD i = 0; i < size; ++i) {
      const D3DXATTRIBUTERANGE& r = table[i];
      // The sums are 64-bit so that they cannot wrap: a start of 0xFFFFFFFF with a count of 2
      // would otherwise come out as 1 and pass.
      if (uint64_t(r.FaceStart) + r.FaceCount > numFaces_ || uint64_t(r.VertexStart) + r.VertexCount > numVertices_)
        return D3DERR_INVALIDCALL;
    }
    attributeTable_.assign(table, table + size);
    return D3D_OK;
  }

 protected:
  void OnFinalRelease() override {
    if (vertexDecl_) vertexDecl_->Release();
    if (vb_) vb_->Release();
    if (ib_) ib_->Release();
    if (device_) device_->Release();
  }
  bool IsOwnInterface(REFIID riid) const override { return riid == IID_ID3DXMesh || riid == IID_ID3DXBaseMesh; }

 private:
  Mesh() = default;

  bool Is32() const { return (options_ & D3DXMESH_32BIT) != 0; }

  // Also used when optimising shrinks the mesh, so the replacement buffer gets the same pool,
  // usage and FVF as the first.
  HRESULT CreateVertexBuffer(DWORD count, IDirect3DVertexBuffer9** out) {
    BufferSetup s = SetupFor(options_);
    return device_->CreateVertexBuffer(count * stride_, s.vbUsage, fvf_, s.vbPool, out, nullptr);
  }
  HRESULT CreateIndexBuffer(DWORD faces, IDirect3DIndexBuffer9** out) {
    BufferSetup s = SetupFor(options_);
    return device_->CreateIndexBuffer(faces * 3 * (Is32() ? 4 : 2), s.ibUsage, Is32() ? D3DFMT_INDEX32 : D3DFMT_INDEX16,
                                      s.ibPool, out, nullptr);
  }

  // Prefers the FVF code and otherwise creates the vertex declaration on first use, keeping it for
  // later draws. Each step runs only if the one before succeeded.
  HRESULT BindForDraw() {
    HRESULT hr;
    if (fvf_) {
      hr = device_->SetFVF(fvf_);
    } else {
      if (!vertexDecl_) {
        hr = device_->CreateVertexDeclaration(decl_, &vertexDecl_);
        if (FAILED(hr)) return hr;
      }
      hr = device_->SetVertexDeclaration(vertexDecl_);
    }
    if (SUCCEEDED(hr)) hr = device_->SetStreamSource(0, vb_, 0, stride_);
    if (SUCCEEDED(hr)) hr = device_->SetIndices(ib_);
    return hr;
  }

  // Widens the indices to 32 bits whatever the buffer holds, and fails with D3DXERR_INVALIDMESH if
  // one is not below numVertices_. Callers index their per-vertex arrays with the result without
  // further checks.
  HRESULT ReadIndices(std::vector<DWORD>& out) {
    void* p = nullptr;
    HRESULT hr = ib_->Lock(0, 0, &p, D3DLOCK_READONLY);
    if (FAILED(hr)) return hr;
    size_t n = size_t(numFaces_) * 3;
    out.resize(n);
    if (Is32()) {
      std::memcpy(out.data(), p, n * 4);
    } else {
      const WORD* w = static_cast<const WORD*>(p);
      for (size_t i = 0; i < n; ++i) out[i] = w[i];
    }
    // Unlocked before the range check so that a bad index does not leave the buffer locked.
    ib_->Unlock();
    for (DWORD i : out)
      if (i >= numVertices_) return D3DXERR_INVALIDMESH;
    return D3D_OK;
  }

  // Expects exactly the number of indices the buffer was made for.
  HRESULT WriteIndices(const std::vector<DWORD>& in) {
    void* p = nullptr;
    HRESULT hr = ib_->Lock(0, 0, &p, 0);
    if (FAILED(hr)) return hr;
    if (Is32()) {
      std::memcpy(p, in.data(), in.size() * 4);
    } else {
      WORD* w = static_cast<WORD*>(p);
      // The narrowing loses nothing: a mesh without D3DXMESH_32BIT has at most 65535 vertices, so
      // its indices end at 65534.
      for (size_t i = 0; i < in.size(); ++i) w[i] = WORD(in[i]);
    }
    return ib_->Unlock();
  }

  HRESULT ReadVertices(std::vector<unsigned char>& out) {
    void* p = nullptr;
    HRESULT hr = vb_->Lock(0, 0, &p, D3DLOCK_READONLY);
    if (FAILED(hr)) return hr;
    out.assign(static_cast<unsigned char*>(p), static_cast<unsigned char*>(p) + size_t(numVertices_) * stride_);
    return vb_->Unlock();
  }

  const D3DVERTEXELEMENT9* FindElement(BYTE usage, BYTE index) const {
    for (UINT i = 0, n = D3DXGetDeclLength(decl_); i < n; ++i)
      if (decl_[i].Usage == usage && decl_[i].UsageIndex == index) return &decl_[i];
    return nullptr;
  }

  // Gives each vertex the lowest-numbered representative near it, or itself. Only representatives
  // are compared against, so results do not chain: with epsilon 1 and x at 0, 0.8 and 1.6, vertex
  // 1 maps to 0, but vertex 2 is too far from 0 and represents itself.
  HRESULT PointRepsByPosition(FLOAT epsilon, std::vector<DWORD>& reps) {
    reps.resize(numVertices_);
    std::iota(reps.begin(), reps.end(), 0);
    const D3DVERTEXELEMENT9* pos = FindElement(D3DDECLUSAGE_POSITION, 0);
    if (!pos) pos = FindElement(D3DDECLUSAGE_POSITIONT, 0);
    // Without a position of three or four floats there is nothing to compare, and the identity
    // mapping set above is the answer.
    if (!pos || pos->Type < D3DDECLTYPE_FLOAT3 || pos->Type > D3DDECLTYPE_FLOAT4) return D3D_OK;
    std::vector<unsigned char> data;
    HRESULT hr = ReadVertices(data);
    if (FAILED(hr)) return hr;
    auto at = [&](DWORD v) {
      D3DXVECTOR3 p;
      // Copied byte by byte because the offset and stride need not suit the alignment of a vector.
      std::memcpy(&p, data.data() + size_t(v) * stride_ + pos->Offset, sizeof(p));
      return p;
    };
    // Each vertex takes the first earlier representative within epsilon on every axis.
    // Representatives sit in a grid of epsilon-sized cells, a handful per cell at most, so
    // only the 27 cells around a vertex need looking at: linear time whatever the shape.
    auto cellOf = [&](float c) -> int64_t {
      // With no tolerance there is no cell size to divide by, so the bit pattern of the coordinate
      // serves as the cell and equal values share one.
      if (epsilon == 0.0f) {
        if (c == 0.0f) c = 0.0f;  // -0 and +0 are one place
        uint32_t bits;
        std::memcpy(&bits, &c, 4);
        return bits;
      }
      // With epsilon 0.5, 1.2 falls in cell 2, which spans 1.0 to 1.5. The clamp keeps the
      // conversion to int64_t in range for huge coordinates or tiny epsilons; points sharing a
      // clamped cell are still told apart by the distance test.
      double q = std::floor(double(c) / epsilon);
      return q > 1e15 ? int64_t(1e15) : q < -1e15 ? int64_t(-1e15) : int64_t(q);
    };
    struct Key {
      int64_t x, y, z;
      bool operator==(const Key& o) const { return x == o.x && y == o.y && z == o.z; }
    };
    struct KeyHash {
      size_t operator()(const Key& k) const {
        return size_t(k.x * 73856093) ^ size_t(k.y * 19349663) ^ size_t(k.z * 83492791);
      }
    };
    std::unordered_map<Key, std::vector<DWORD>, KeyHash> grid;
    grid.reserve(numVertices_);
    std::vector<D3DXVECTOR3> p(numVertices_);
    // Points within epsilon lie in the same or an adjacent cell, hence one step each way.
    // Bit-pattern cells have no meaningful neighbours, so an epsilon of 0 looks in its own cell
    // only.
    int reach = epsilon == 0.0f ? 0 : 1;
    for (DWORD v = 0; v < numVertices_; ++v) {
      p[v] = at(v);
      Key k{cellOf(p[v].x), cellOf(p[v].y), cellOf(p[v].z)};
      DWORD found = kNone;
      for (int dx = -reach; dx <= reach; ++dx)
        for (int dy = -reach; dy <= reach; ++dy)
          for (int dz = -reach; dz <= reach; ++dz) {
            auto it = grid.find(Key{k.x + dx, k.y + dy, k.z + dz});
            if (it == grid.end()) continue;
            for (DWORD w : it->second) {
              // Cells are visited in spatial order, not vertex order, so a later cell can hold a
              // lower number. Keeping the minimum makes the result independent of the visiting
              // order.
              if (w >= found) continue;
              if (std::fabs(p[w].x - p[v].x) <= epsilon && std::fabs(p[w].y - p[v].y) <= epsilon &&
                  std::fabs(p[w].z - p[v].z) <= epsilon)
                found = w;
            }
          }
      if (found == kNone) {
        // Only vertices that represent themselves enter the grid, which guarantees that
        // reps[found] is found itself.
        grid[k].push_back(v);
      } else {
        reps[v] = found;
      }
    }
    return D3D_OK;
  }

  // Copies vertices (converting between layouts), indices, attributes and the table.
  HRESULT CopyInto(Mesh* dst) {
    std::vector<unsigned char> src;
    std::vector<DWORD> indices;
    HRESULT hr = ReadVertices(src);
    if (SUCCEEDED(hr)) hr = ReadIndices(indices);
    if (FAILED(hr)) return hr;
    void* p = nullptr;
    hr = dst->vb_->Lock(0, 0, &p, 0);
    if (FAILED(hr)) return hr;
    unsigned char* out = static_cast<unsigned char*>(p);
    // Elements with no source, or with a type pair not handled below, keep these zeros unless they
    // are colours.
    std::memset(out, 0, size_t(numVertices_) * dst->stride_);
    for (UINT i = 0, n = D3DXGetDeclLength(dst->decl_); i < n; ++i) {
      const D3DVERTEXELEMENT9& de = dst->decl_[i];
      const D3DVERTEXELEMENT9* se = FindElement(de.Usage, de.UsageIndex);
      // Lets a transformed position fill an untransformed one when the source has no plain
      // position. The numbers are copied as they are, with no transform.
      if (!se && de.Usage == D3DDECLUSAGE_POSITION) se = FindElement(D3DDECLUSAGE_POSITIONT, 0);
      bool colour = de.Type == D3DDECLTYPE_D3DCOLOR;
      for (DWORD v = 0; v < numVertices_; ++v) {
        unsigned char* d = out + size_t(v) * dst->stride_ + de.Offset;
        if (!se) {
          // Colours the source lacks start white, as lit vertices expect.
          if (colour) std::memset(d, 0xFF, 4);
          continue;
        }
        const unsigned char* s = src.data() + size_t(v) * stride_ + se->Offset;
        if (se->Type == de.Type) {
          std::memcpy(d, s, d3d9::ref::ElementSize(de.Type));
        } else if (se->Type <= D3DDECLTYPE_FLOAT4 && de.Type <= D3DDECLTYPE_FLOAT4) {
          // Floats to floats: copy what both have; a missing w is 1, other missing parts 0.
          float f[4] = {0, 0, 0, 1};
          std::memcpy(f, s, d3d9::ref::ElementSize(se->Type));
          // Only positions keep the default w of 1. A FLOAT3 position (1, 2, 3) becomes (1, 2, 3,
          // 1) as FLOAT4, while a FLOAT3 texture coordinate gets 0 as its fourth part.
          if (se->Type < D3DDECLTYPE_FLOAT4 && de.Usage != D3DDECLUSAGE_POSITION && de.Usage != D3DDECLUSAGE_POSITIONT)
            f[3] = 0;
          std::memcpy(d, f, d3d9::ref::ElementSize(de.Type));
        } else if (colour) {
          std::memset(d, 0xFF, 4);
        }
      }
    }
    hr = dst->vb_->Unlock();
    if (FAILED(hr)) return hr;
    hr = dst->WriteIndices(indices);
    if (FAILED(hr)) return hr;
    dst->attributes_ = attributes_;
    dst->attributeTable_ = attributeTable_;
    return D3D_OK;
  }

  // Runs in stages: choose a face order, renumber the vertices, write vertices, indices and
  // attributes, rebuild the table, then fill the optional outputs. Both remaps go from new to old:
  // entry i holds the former number of the face or vertex now at i.
  HRESULT OptimizeInplaceImpl(DWORD flags, const DWORD* adjacencyIn, DWORD* adjacencyOut, DWORD* faceRemapOut,
                              LPD3DXBUFFER* vertexRemapOut) {
    std::vector<DWORD> indices;
    HRESULT hr = ReadIndices(indices);
    if (FAILED(hr)) return hr;
    if (adjacencyIn) {
      // These entries later index newOfFace, so each must be a face of this mesh or the
      // no-neighbour mark.
      for (size_t i = 0; i < size_t(numFaces_) * 3; ++i)
        if (adjacencyIn[i] != kNone && adjacencyIn[i] >= numFaces_) return D3DERR_INVALIDCALL;
    }
    // Strip reordering takes the same path as vertex cache ordering.
    bool vertexCache = (flags & (D3DXMESHOPT_VERTEXCACHE | D3DXMESHOPT_STRIPREORDER)) != 0;
    // Reordering for the cache works per subset, so it sorts by attribute as well.
    bool attrSort = (flags & D3DXMESHOPT_ATTRSORT) || vertexCache;
    bool compact = (flags & D3DXMESHOPT_COMPACT) || vertexCache;
    bool moveVertices = !(flags & D3DXMESHOPT_IGNOREVERTS);

    // Faces: stable sort by attribute, then cache order within each run.
    std::vector<DWORD> faceOrder(numFaces_);
    std::iota(faceOrder.begin(), faceOrder.end(), 0);
    // A stable sort keeps the former order within an attribute, so faces that are already sorted
    // do not move.
    if (attrSort)
      std::stable_sort(faceOrder.begin(), faceOrder.end(),
                       [&](DWORD a, DWORD b) { return attributes_[a] < attributes_[b]; });
    if (vertexCache) {
      std::vector<unsigned int> runIndices, optimised;
      for (size_t start = 0; start < faceOrder.size();) {
        size_t end = start;
        while (end < faceOrder.size() && attributes_[faceOrder[end]] == attributes_[faceOrder[start]]) ++end;
        size_t n = end - start;
        runIndices.resize(n * 3);
        for (size_t k = 0; k < n; ++k)
          for (int c = 0; c < 3; ++c) runIndices[k * 3 + c] = indices[faceOrder[start + k] * 3 + c];
        optimised.resize(n * 3);
        // Each run is handled alone so that attributes stay contiguous. ReadIndices has already
        // ensured that every index is below the vertex count passed here.
        meshopt_optimizeVertexCache(optimised.data(), runIndices.data(), n * 3, numVertices_);
        // meshoptimizer hands back indices, not faces: match each output triangle to a face of
        // the run so that attributes and adjacency follow.
        std::map<std::array<unsigned, 3>, std::vector<DWORD>> byCorners;
        // Filled from the back so that the vector's last entry is the earliest face. If faces 4
        // and 9 have the same corners, 9 goes in first and 4 comes out first, and each is used
        // once.
        for (size_t k = n; k-- > 0;) {
          DWORD f = faceOrder[start + k];
          byCorners[{indices[f * 3], indices[f * 3 + 1], indices[f * 3 + 2]}].push_back(f);
        }
        for (size_t k = 0; k < n; ++k) {
          auto it = byCorners.find({optimised[k * 3], optimised[k * 3 + 1], optimised[k * 3 + 2]});
          // Corners are matched in exact order, so a rotated triangle would not be found. Failing
          // here is clean for the caller's mesh: no buffer or field has been written yet.
          if (it == byCorners.end() || it->second.empty()) return E_FAIL;
          faceOrder[start + k] = it->second.back();
          it->second.pop_back();
        }
        start = end;
      }
    }

    std::vector<DWORD> newIndices(indices.size()), newAttributes(numFaces_);
    for (DWORD f = 0; f < numFaces_; ++f) {
      for (int c = 0; c < 3; ++c) newIndices[f * 3 + c] = indices[faceOrder[f] * 3 + c];
      newAttributes[f] = attributes_[faceOrder[f]];
    }

    // Vertices: first-use order when compacting or caching (unused ones dropped), else as they are.
    std::vector<DWORD> vertexOrder;  // new -> old
    // Numbers vertices as the new face order meets them: a first triangle (7, 3, 5) becomes (0, 1,
    // 2) and vertexOrder starts 7, 3, 5. This must follow the face ordering, whose result it
    // depends on. With D3DXMESHOPT_IGNOREVERTS the vertices and their numbers stay.
    if (compact && moveVertices) {
      std::vector<DWORD> newOf(numVertices_, kNone);
      for (DWORD& i : newIndices) {
        if (newOf[i] == kNone) {
          newOf[i] = DWORD(vertexOrder.size());
          vertexOrder.push_back(i);
        }
        i = newOf[i];
      }
    } else {
      vertexOrder.resize(numVertices_);
      std::iota(vertexOrder.begin(), vertexOrder.end(), 0);
    }
    DWORD newVertexCount = DWORD(vertexOrder.size());
    if (newVertexCount == 0) return D3DXERR_INVALIDMESH;

    if (vertexRemapOut) {
      hr = D3DXCreateBuffer(newVertexCount * sizeof(DWORD), vertexRemapOut);
      if (FAILED(hr)) return hr;
      std::memcpy((*vertexRemapOut)->GetBufferPointer(), vertexOrder.data(), newVertexCount * sizeof(DWORD));
    }

    // The entries are distinct, so an ascending list of full length is the identity, and the
    // vertex buffer need not be touched.
    if (newVertexCount != numVertices_ || !std::is_sorted(vertexOrder.begin(), vertexOrder.end()) ||
        vertexOrder.back() != numVertices_ - 1) {
      std::vector<unsigned char> src;
      hr = ReadVertices(src);
      if (FAILED(hr)) return hr;
      // With an unchanged count the buffer is rewritten in place from the copy in src. A smaller
      // count needs a new buffer, which replaces the old one only after it has been filled.
      IDirect3DVertexBuffer9* vb = vb_;
      if (newVertexCount != numVertices_) {
        vb = nullptr;
        hr = CreateVertexBuffer(newVertexCount, &vb);
        if (FAILED(hr)) return hr;
      }
      void* p = nullptr;
      hr = vb->Lock(0, 0, &p, 0);
      if (SUCCEEDED(hr)) {
        unsigned char* out = static_cast<unsigned char*>(p);
        for (DWORD v = 0; v < newVertexCount; ++v)
          std::memcpy(out + size_t(v) * stride_, src.data() + size_t(vertexOrder[v]) * stride_, stride_);
        hr = vb->Unlock();
      }
      if (FAILED(hr)) {
        if (vb != vb_) vb->Release();
        return hr;
      }
      if (vb != vb_) {
        vb_->Release();
        vb_ = vb;
      }
      numVertices_ = newVertexCount;
    }
    hr = WriteIndices(newIndices);
    if (FAILED(hr)) return hr;
    attributes_ = newAttributes;

    // Sorted faces give one contiguous run per attribute, so the table gets one entry for each
    // attribute in use.
    if (attrSort) {
      attributeTable_.clear();
      for (DWORD f = 0; f < numFaces_;) {
        // The vertex range spans the lowest to the highest index of the run. Indices 4, 6, 5 give
        // start 4 and count 3; unused vertices in between are counted too. The starting values
        // make the first index replace both bounds.
        DWORD start = f, lo = kNone, hi = 0;
        while (f < numFaces_ && newAttributes[f] == newAttributes[start]) {
          for (int c = 0; c < 3; ++c) {
            lo = std::min(lo, newIndices[f * 3 + c]);
            hi = std::max(hi, newIndices[f * 3 + c]);
          }
          ++f;
        }
        attributeTable_.push_back(D3DXATTRIBUTERANGE{newAttributes[start], start, f - start, lo, hi - lo + 1});
      }
    }

    if (faceRemapOut) std::memcpy(faceRemapOut, faceOrder.data(), faceOrder.size() * sizeof(DWORD));
    if (adjacencyOut) {
      std::vector<DWORD> newOfFace(numFaces_);
      // Inverts faceOrder. With faceOrder 2, 0, 1 the old face 1 is now face 2, so a neighbour
      // entry of 1 must become 2.
      for (DWORD f = 0; f < numFaces_; ++f) newOfFace[faceOrder[f]] = f;
      std::vector<DWORD> adj(size_t(numFaces_) * 3);
      if (adjacencyIn) {
        for (DWORD f = 0; f < numFaces_; ++f)
          for (int e = 0; e < 3; ++e) {
            DWORD g = adjacencyIn[faceOrder[f] * 3 + e];
            // The edge number e carries over because a face keeps its corner order when it moves.
            adj[f * 3 + e] = g == kNone ? kNone : newOfFace[g];
          }
      } else {
        // With no adjacency given, faces count as neighbours only where they share vertex indices;
        // duplicate vertices at one position do not connect them.
        AdjacencyFromPointReps(newIndices, nullptr, numVertices_, adj.data());
      }
      std::memcpy(adjacencyOut, adj.data(), adj.size() * sizeof(DWORD));
    }
    return D3D_OK;
  }

  IDirect3DDevice9* device_ = nullptr;
  IDirect3DVertexBuffer9* vb_ = nullptr;
  IDirect3DIndexBuffer9* ib_ = nullptr;
  // Created by BindForDraw when there is no FVF code, and null until then.
  IDirect3DVertexDeclaration9* vertexDecl_ = nullptr;
  DWORD options_ = 0;
  // 0 when decl_ cannot be expressed as an FVF code.
  DWORD fvf_ = 0;
  D3DVERTEXELEMENT9 decl_[MAX_FVF_DECL_SIZE] = {};
  DWORD stride_ = 0;
  // Fixed once Create has run; optimising reorders faces but does not drop them.
  DWORD numFaces_ = 0;
  // Can shrink when OptimizeInplace drops unused vertices, so callers must ask again afterwards.
  DWORD numVertices_ = 0;
  // One entry per face, in the order of the index buffer.
  std::vector<DWORD> attributes_;
  // Empty until SetAttributeTable or an optimisation that sorts by attribute fills it.
  std::vector<D3DXATTRIBUTERANGE> attributeTable_;
};

}  // namespace

// Fills three entries per face, entry e for the edge from corner e to the next. Faces (0, 1, 2)
// and (2, 1, 3) share an edge in opposite directions: entry 1 of the first names face 1 and entry
// 0 of the second names face 0, the rest being kNone. Two faces that run along an edge in the same
// direction are not matched.
void AdjacencyFromPointReps(const std::vector<DWORD>& indices, const DWORD* pointReps, DWORD numVertices,
                            DWORD* adjacency) {
  (void)numVertices;
  size_t faces = indices.size() / 3;
  auto rep = [&](DWORD v) { return pointReps ? pointReps[v] : v; };
  // Directed edge (a, b) -> the face that has it; a neighbour has the edge (b, a).
  std::unordered_map<uint64_t, DWORD> edges;
  edges.reserve(indices.size());
  // Packs the ordered pair into one number with a in the high half, so (a, b) and (b, a) remain
  // different keys.
  auto key = [](DWORD a, DWORD b) { return (uint64_t(a) << 32) | b; };
  for (size_t f = 0; f < faces; ++f)
    for (int e = 0; e < 3; ++e) {
      DWORD a = rep(indices[f * 3 + e]), b = rep(indices[f * 3 + (e + 1) % 3]);
      // emplace keeps an existing entry, so if several faces have the same directed edge, the
      // lowest-numbered one is found as the neighbour.
      edges.emplace(key(a, b), DWORD(f));
    }
  for (size_t f = 0; f < faces; ++f)
    for (int e = 0; e < 3; ++e) {
      DWORD a = rep(indices[f * 3 + e]), b = rep(indices[f * 3 + (e + 1) % 3]);
      DWORD n = kNone;
      // An edge whose ends share a representative has no length and gets no neighbour. A face is
      // not reported as its own neighbour either.
      if (a != b) {
        auto it = edges.find(key(b, a));
        if (it != edges.end() && it->second != f) n = it->second;
      }
      adjacency[f * 3 + e] = n;
    }
}

// Gives code outside the unnamed namespace a way to create the class without seeing it.
HRESULT CreateMeshWithDecl(DWORD numFaces, DWORD numVertices, DWORD options, const D3DVERTEXELEMENT9* decl,
                           IDirect3DDevice9* device, LPD3DXMESH* out) {
  return Mesh::Create(numFaces, numVertices, options, decl, device, out);
}

}  // namespace d3dx9

HRESULT WINAPI D3DXCreateMesh(DWORD numFaces, DWORD numVertices, DWORD options, const D3DVERTEXELEMENT9* decl,
                              IDirect3DDevice9* device, LPD3DXMESH* mesh) {
  return d3dx9::CreateMeshWithDecl(numFaces, numVertices, options, decl, device, mesh);
}

HRESULT WINAPI D3DXCreateMeshFVF(DWORD numFaces, DWORD numVertices, DWORD options, DWORD fvf,
                                 IDirect3DDevice9* device, LPD3DXMESH* mesh) {
  // The output is cleared before the FVF code is expanded, so a code that cannot be expanded also
  // leaves the caller with null.
  if (!mesh) return D3DERR_INVALIDCALL;
  *mesh = nullptr;
  D3DVERTEXELEMENT9 decl[MAX_FVF_DECL_SIZE];
  HRESULT hr = D3DXDeclaratorFromFVF(fvf, decl);
  if (FAILED(hr)) return hr;
  return D3DXCreateMesh(numFaces, numVertices, options, decl, device, mesh);
}

// The stride is the distance in bytes between points, so positions can be read straight out of a
// vertex buffer if the first one is passed by its address.
HRESULT WINAPI D3DXComputeBoundingBox(const D3DXVECTOR3* first, DWORD count, DWORD stride, D3DXVECTOR3* min,
                                      D3DXVECTOR3* max) {
  if (!first || !min || !max || count == 0) return D3DERR_INVALIDCALL;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(first);
  D3DXVECTOR3 lo = *first, hi = *first;
  // The first point seeds both corners, so a single point gives a box of no size.
  for (DWORD i = 1; i < count; ++i) {
    D3DXVECTOR3 v;
    std::memcpy(&v, p + size_t(i) * stride, sizeof(v));
    D3DXVec3Minimize(&lo, &lo, &v);
    D3DXVec3Maximize(&hi, &hi, &v);
  }
  *min = lo;
  *max = hi;
  return D3D_OK;
}

// The centre is the average of the points; the radius reaches the farthest one.
HRESULT WINAPI D3DXComputeBoundingSphere(const D3DXVECTOR3* first, DWORD count, DWORD stride, D3DXVECTOR3* center,
                                         FLOAT* radius) {
  if (!first || !center || !radius || count == 0) return D3DERR_INVALIDCALL;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(first);
  // Copies the point out because a packed vertex layout may leave it unaligned.
  auto at = [&](DWORD i) {
    D3DXVECTOR3 v;
    std::memcpy(&v, p + size_t(i) * stride, sizeof(v));
    return v;
  };
  D3DXVECTOR3 sum(0, 0, 0);
  for (DWORD i = 0; i < count; ++i) sum += at(i);
  D3DXVECTOR3 c = sum / float(count);
  // Compares squared lengths and takes one root at the end. The sphere holds every point but need
  // not be the smallest: x values 0, 0 and 3 give centre 1 and radius 2, where 1.5 would do.
  float r2 = 0;
  for (DWORD i = 0; i < count; ++i) {
    D3DXVECTOR3 d = at(i) - c;
    r2 = std::max(r2, D3DXVec3LengthSq(&d));
  }
  *center = c;
  *radius = sqrtf(r2);
  return D3D_OK;
}

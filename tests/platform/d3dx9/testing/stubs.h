// The shared do-nothing interface bases under the names the D3DX tests use.
#pragma once

#include "../../../support/stubs.h"

namespace d3dx9_testing {

using StubDirect3DDevice9 = ::StubDevice;
using StubDirect3DTexture9 = ::StubTexture;
using StubDirect3DSurface9 = ::StubSurface;
using StubDirect3DVertexBuffer9 = ::StubVertexBuffer;
using StubDirect3DIndexBuffer9 = ::StubIndexBuffer;
using StubDirect3DVertexDeclaration9 = ::StubVertexDeclaration;

}  // namespace d3dx9_testing

#!/usr/bin/env python3
"""Writes tests/support/stubs.h: do-nothing bases for the interfaces that tests stand in for,
read from the layer's public headers. Run from the repository root after an interface changes:
python3 tests/support/make_stubs.py > tests/support/stubs.h"""
import re

INTERFACES = [
    ("platform/d3d9/include/d3d9.h", "IDirect3DDevice9", "StubDevice"),
    ("platform/d3d9/include/d3d9.h", "IDirect3DTexture9", "StubTexture"),
    ("platform/d3d9/include/d3d9.h", "IDirect3DSurface9", "StubSurface"),
    ("platform/d3d9/include/d3d9.h", "IDirect3DVertexBuffer9", "StubVertexBuffer"),
    ("platform/d3d9/include/d3d9.h", "IDirect3DIndexBuffer9", "StubIndexBuffer"),
    ("platform/d3d9/include/d3d9.h", "IDirect3DVertexDeclaration9", "StubVertexDeclaration"),
    ("platform/d3dx9/include/d3dx9mesh.h", "ID3DXMesh", "StubMesh"),
    ("platform/d3dx9/effect/include/d3dx9effect.h", "ID3DXEffect", "StubEffect"),
]
HEADERS = {
    "platform/d3d9/include/d3d9.h", "platform/d3dx9/include/d3dx9mesh.h",
    "platform/d3dx9/include/d3dx9tex.h", "platform/d3dx9/effect/include/d3dx9effect.h",
}


def methods(struct):
    """The pure virtual declarations of `struct` and the name of its base, from any header."""
    for path in HEADERS:
        text = open(path).read()
        m = re.search(r"struct %s : public (\w+) \{(.*?)\n\};" % struct, text, re.S)
        if m:
            body = re.sub(r"//[^\n]*", "", m.group(2))
            decls = [" ".join(d.split()) for d in re.findall(r"virtual\s+(.*?)\s*=\s*0;", body, re.S)]
            return m.group(1), decls
    raise SystemExit("no declaration of " + struct)


def stub(struct, name):
    chain, s = [], struct
    while s != "IUnknown":
        base, decls = methods(s)
        chain.insert(0, decls)
        s = base
    lines = ["class %s : public win32::RefCounted<%s> {" % (name, struct), " public:"]
    for decls in chain:
        for d in decls:
            ret = d.split("(")[0].rsplit(" ", 1)[0].replace("STDMETHODCALLTYPE", "").strip()
            body = "{}" if ret == "void" else "{ return E_NOTIMPL; }" if ret == "HRESULT" else "{ return {}; }"
            lines.append("  %s override %s" % (d, body))
    lines.append("};")
    return "\n".join(lines)


print("""// Do-nothing bases for the interfaces that tests stand in for: every method fails with
// E_NOTIMPL (or returns zero); a test overrides the few it watches.
// Written by tests/support/make_stubs.py from the layer's headers.
#pragma once

#include "d3d9.h"
#include "d3dx9.h"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-parameter"
""")
for path, struct, name in INTERFACES:
    print(stub(struct, name))
    print()
print("#pragma GCC diagnostic pop")

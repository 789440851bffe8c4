#!/usr/bin/env python3
# Regenerates stubs.h from d3d9.h when the interfaces change:
#   tests/platform/d3dx9/testing/make_stubs.py > tests/platform/d3dx9/testing/stubs.h
import os, re, sys
src = open(os.path.join(os.path.dirname(os.path.abspath(__file__)), '../../../../platform/d3d9/include/d3d9.h')).read()
# strip comments
src = re.sub(r'//[^\n]*', '', src)
structs = {}
for m in re.finditer(r'struct (\w+) : public (\w+) \{(.*?)\n\};', src, re.S):
    name, base, body = m.group(1), m.group(2), m.group(3)
    methods = []
    for mm in re.finditer(r'virtual\s+(.*?)\s*=\s*0;', body, re.S):
        decl = ' '.join(mm.group(1).split())
        methods.append(decl)
    structs[name] = (base, methods)
def chain(name):
    out = []
    while name in structs:
        base, methods = structs[name]
        out = methods + out
        name = base
    return out
def stub(decl):
    # decl like "HRESULT Foo(int a, int* b)"
    m = re.match(r'(.*?)\b(\w+)\((.*)\)$', decl)
    ret, fname, args = m.group(1).strip(), m.group(2), m.group(3)
    # drop parameter names to avoid unused warnings
    if ret == 'void': body = '{}'
    elif ret == 'HRESULT': body = '{ return E_NOTIMPL; }'
    elif ret.endswith('*'): body = '{ return nullptr; }'
    else: body = '{ return ' + ret + '(); }'
    return f'  {ret} {fname}({args}) override {body}'
print('// Generated from d3d9.h by make_stubs.py: every method of these interfaces stubbed out (E_NOTIMPL, 0,')
print('// null), so that a test double overrides only what it needs.')
print('#pragma once\n\n#include "d3d9.h"\n\n#pragma GCC diagnostic push\n#pragma GCC diagnostic ignored "-Wunused-parameter"\n\nnamespace d3dx9_testing {\n')
for name in sys.argv[1:] or ['IDirect3DDevice9', 'IDirect3DVertexBuffer9', 'IDirect3DIndexBuffer9', 'IDirect3DTexture9', 'IDirect3DSurface9', 'IDirect3DVertexDeclaration9']:
    print(f'struct Stub{name[1:]} : public win32::RefCounted<{name}> {{')
    for d in chain(name):
        print(stub(d))
    print('};\n')
print('}  // namespace d3dx9_testing\n\n#pragma GCC diagnostic pop')

// D3DX for Direct3D 9: what a Direct3D 9 program includes as <d3dx9.h>.
#pragma once

#include "d3d9.h"
#include "d3dx9math.h"
#include "d3dx9mesh.h"
#include "d3dx9tex.h"
#include "d3dx9shader.h"
#include "d3dx9effect.h"

// The Direct3D 9 runtime: what a Direct3D 9 program includes as <d3d9.h>.
#pragma once

#include "win32.h"
#include "d3d9types.h"

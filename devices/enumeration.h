// The tree of usable adapters, modes, device types and format combinations.
#pragma once

#include "d3d9.h"

enum VertexProcessingType : int32_t {
  SOFTWARE_VP = 0,
  MIXED_VP = 1,
  HARDWARE_VP = 2,
  PURE_HARDWARE_VP = 3,
};

// Display names of the enumeration's values. Every result is static constant text.
#pragma once

#include "d3d9.h"
#include "enumeration.h"

const char* FormatName(D3DFORMAT format, bool withPrefix);
const char* DevTypeName(D3DDEVTYPE devType);
const char* MultisampleTypeName(D3DMULTISAMPLE_TYPE type);
const char* VertexProcessingTypeName(VertexProcessingType kind);
const char* PresentIntervalName(UINT interval);

/*
 * Fills a fixed buffer with one running index: text first, then zeros, the terminator last.
 */
#include "text.h"

HRESULT CopyText(char* dst, const char* src, int dstSize) {
  if (dst == nullptr || src == nullptr || dstSize < 1) return E_INVALIDARG;
  int i = 0;
  for (; i < dstSize && src[i] != '\0'; ++i) dst[i] = src[i];
  for (; i < dstSize; ++i) dst[i] = '\0';
  dst[dstSize - 1] = '\0';
  return S_OK;
}

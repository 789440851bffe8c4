// Media search: turns the name of a model or texture file into a path that opens.
#pragma once

#include "win32.h"

// Looks for fileName as given (against the current folder), then for its name part alone in the
// current folder, then in the DirectX SDK's media folder named by the registry. On success
// outPath holds the path that opened; when the file is nowhere, outPath holds fileName and the
// result is HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND). outSize counts characters, terminator
// included.
HRESULT FindMediaFile(char* outPath, int outSize, const char* fileName);

// The SDK media folder, "<DX9SDK Samples Path>\Media\", from HKEY_LOCAL_MACHINE.
HRESULT GetSdkMediaFolder(char* outPath, int outSize);

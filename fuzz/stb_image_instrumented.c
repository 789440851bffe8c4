// stb_image compiled into the image fuzzers with their instrumentation. The system's libstb is
// built without it, so the fuzzer would get no coverage from the decoders and the sanitizer
// would not see their reads and writes; the executable's definitions take precedence over the
// shared library's for every caller, d3dx9's image reader included.
#define STB_IMAGE_IMPLEMENTATION
#include <stb_image.h>

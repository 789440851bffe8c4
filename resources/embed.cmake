# Writes a C++ source that hands a resource script and the files it names (ICON "...") to the
# Win32 layer when the program starts. Run as: cmake -DSCRIPT=... -DOUTPUT=... -P embed.cmake
file(READ "${SCRIPT}" text)
get_filename_component(dir "${SCRIPT}" DIRECTORY)

# The script as a list of byte values, so that no character of it needs quoting.
file(READ "${SCRIPT}" script_hex HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," script_bytes "${script_hex}")

string(REGEX MATCHALL "ICON[ \t]+\"[^\"]+\"" icon_refs "${text}")
set(names "")
set(arrays "")
set(pointers "")
set(sizes "")
set(index 0)
foreach(ref IN LISTS icon_refs)
  string(REGEX REPLACE "ICON[ \t]+\"([^\"]+)\"" "\\1" file_name "${ref}")
  file(READ "${dir}/${file_name}" hex HEX)
  string(LENGTH "${hex}" hex_length)
  math(EXPR size "${hex_length} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(APPEND arrays "const unsigned char file${index}[] = {${bytes}};\n")
  string(APPEND names "\"${file_name}\", ")
  string(APPEND pointers "file${index}, ")
  string(APPEND sizes "${size}, ")
  math(EXPR index "${index} + 1")
endforeach()
if(index EQUAL 0)
  set(arrays "const unsigned char file0[] = {0};\n")
  set(names "\"\", ")
  set(pointers "file0, ")
  set(sizes "0, ")
endif()

file(WRITE "${OUTPUT}.tmp" "// Generated from ${SCRIPT}; do not edit.
#include <cstddef>

void win32_AddResourceScript(const char* script, const char* const* fileNames,
                             const unsigned char* const* fileData, const size_t* fileSizes, size_t fileCount);

namespace {
const char script[] = {${script_bytes} 0};
${arrays}const char* const names[] = {${names}};
const unsigned char* const data[] = {${pointers}};
const size_t sizes[] = {${sizes}};
struct Register {
  Register() { win32_AddResourceScript(script, names, data, sizes, ${index}); }
} registerResources;
}  // namespace
")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")

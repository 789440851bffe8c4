// Inputs in several files for the compiler's fuzz targets. An input holding the line "%%" is cut
// there into parts: the first is the source, and `#include "N"` opens part N (a decimal name)
// through an ID3DXInclude, any other name failing as a missing file would. Inputs without the
// line are compiled alone, their #include lines read through the compiler's own file reader.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "d3dx9shader.h"

namespace fuzz {

constexpr char kPartSeparator[] = "\n%%\n";

inline std::vector<std::string> SplitParts(const std::string& input) {
  std::vector<std::string> parts;
  size_t at = 0;
  for (size_t cut; (cut = input.find(kPartSeparator, at)) != std::string::npos; at = cut + 4)
    parts.push_back(input.substr(at, cut - at));
  parts.push_back(input.substr(at));
  return parts;
}

// Serves the parts; counts what it opened and closed so that the target can check that every
// Open that succeeded was closed.
class PartsInclude final : public ID3DXInclude {
 public:
  explicit PartsInclude(const std::vector<std::string>& parts) : parts_(parts) {}
  HRESULT STDMETHODCALLTYPE Open(D3DXINCLUDE_TYPE, LPCSTR name, LPCVOID, LPCVOID* data, UINT* bytes) override {
    if (!name || !data || !bytes) return E_FAIL;
    const std::string n(name);
    if (n.empty() || n.size() > 4 || n.find_first_not_of("0123456789") != std::string::npos) return E_FAIL;
    const size_t index = std::stoul(n);
    if (index == 0 || index >= parts_.size()) return E_FAIL;
    // A copy per Open, so that a handler that frees its buffer early would show as a read after free.
    auto* copy = new std::string(parts_[index]);
    *data = copy->data();
    *bytes = UINT(copy->size());
    open_.push_back(copy);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Close(LPCVOID data) override {
    for (size_t i = 0; i < open_.size(); ++i)
      if (open_[i]->data() == data) {
        delete open_[i];
        open_.erase(open_.begin() + long(i));
        return S_OK;
      }
    return E_FAIL;
  }
  size_t StillOpen() const { return open_.size(); }
  ~PartsInclude() {
    for (std::string* s : open_) delete s;
  }

 private:
  const std::vector<std::string>& parts_;
  std::vector<std::string*> open_;
};

}  // namespace fuzz

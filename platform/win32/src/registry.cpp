// The registry over plain text files, one per predefined root.
//
// Format of <folder>/<ROOT NAME>.txt, close to the platform's .reg export so that a user can
// write it by hand:
//
//   ; comment (also "#")
//   [Software\Microsoft\DirectX SDK]          a key, its path from the root, "\" between names
//   "DX9SDK Samples Path"="/opt/dxsdk"        REG_SZ (stored with its terminator)
//   "Count"=dword:0000002a                    REG_DWORD, 8 hex digits
//   "Blob"=hex:01,02,ff                       REG_BINARY
//   "Other"=hex(7):61,00,00                   any other type: hex(type):bytes
//   @="text"                                  the key's default value
//
// In quoted names and texts "\\" is a backslash and "\"" a quote; any other backslash stands
// for itself, so "C:\Tools" reads as written. Key and value names are matched ignoring ASCII
// case. A hex list may go on over lines that end in "\". A key exists when it has a section or
// a section below it. Lines that cannot be read are ignored when reading and written back as
// they were; a store that cannot be read at all (too large, unreadable) is never rewritten.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <unordered_map>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "win32.h"
#include "win32/testing_gdi.h"

namespace win32::registry {
namespace {

constexpr const char* kRootNames[] = {"HKEY_CLASSES_ROOT", "HKEY_CURRENT_USER", "HKEY_LOCAL_MACHINE",
                                      "HKEY_USERS",        "HKEY_PERFORMANCE_DATA", "HKEY_CURRENT_CONFIG"};
constexpr int kRootCount = 6;
constexpr size_t kMaxStoreBytes = 16u << 20;  // a larger file is not a store of ours
constexpr size_t kMaxValueName = 16383;

struct Entry {
  bool isValue = false;
  std::string raw;  // the line as read, for lines that are not values
  std::string name;
  DWORD type = REG_NONE;
  std::vector<BYTE> data;
  bool continued = false;  // a line not read as a value that went on into the next line
};

struct Section {
  std::string path;  // "" for the lines before the first section
  bool hasHeader = false;
  std::vector<Entry> entries;
};

struct Hive {
  bool readable = true;  // false: the file exists but cannot be taken as a store
  std::vector<Section> sections;
};

struct OpenKey {
  int root = 0;
  std::string path;
  REGSAM access = 0;
};

std::mutex& Lock() {
  static std::mutex m;
  return m;
}
std::map<uintptr_t, OpenKey>& Keys() {
  static std::map<uintptr_t, OpenKey> keys;
  return keys;
}
uintptr_t nextKey = 0x1000;
std::string& FolderOverride() {
  static std::string folder;
  return folder;
}

bool EqualNoCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    unsigned char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x += 32;
    if (y >= 'A' && y <= 'Z') y += 32;
    if (x != y) return false;
  }
  return true;
}

// `path` is `ancestor` or lies below it.
bool IsWithin(const std::string& path, const std::string& ancestor) {
  if (ancestor.empty()) return true;
  if (path.size() < ancestor.size()) return false;
  if (!EqualNoCase(path.substr(0, ancestor.size()), ancestor)) return false;
  return path.size() == ancestor.size() || path[ancestor.size()] == '\\';
}

std::string Folder() {
  if (!FolderOverride().empty()) return FolderOverride();
  if (const char* dir = std::getenv("SHADOWMAP_REGISTRY_DIR"); dir && *dir) return dir;
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg) return std::string(xdg) + "/shadowmap/registry";
  if (const char* home = std::getenv("HOME"); home && *home) return std::string(home) + "/.config/shadowmap/registry";
  return std::string();
}

std::string HivePath(int root) {
  std::string folder = Folder();
  return folder.empty() ? std::string() : folder + "/" + kRootNames[root] + ".txt";
}

// --- reading ---------------------------------------------------------------------------------

// A quoted text starting at s[i] == '"'; leaves i after the closing quote.
std::optional<std::string> ReadQuoted(const std::string& s, size_t& i) {
  if (i >= s.size() || s[i] != '"') return std::nullopt;
  std::string out;
  for (++i; i < s.size(); ++i) {
    char c = s[i];
    if (c == '"') {
      ++i;
      return out;
    }
    if (c == '\\' && i + 1 < s.size() && (s[i + 1] == '\\' || s[i + 1] == '"')) c = s[++i];
    out += c;
  }
  return std::nullopt;
}

std::optional<std::vector<BYTE>> ReadHexList(const std::string& s) {
  std::vector<BYTE> out;
  size_t i = 0;
  auto skipSpace = [&] {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
  };
  skipSpace();
  if (i == s.size()) return out;
  while (true) {
    skipSpace();
    int value = 0, digits = 0;
    while (i < s.size() && std::isxdigit(static_cast<unsigned char>(s[i])) && digits < 2) {
      value = value * 16 + (std::isdigit(static_cast<unsigned char>(s[i])) ? s[i] - '0' : (std::tolower(s[i]) - 'a' + 10));
      ++i;
      ++digits;
    }
    if (digits == 0) return std::nullopt;
    out.push_back(static_cast<BYTE>(value));
    skipSpace();
    if (i == s.size()) return out;
    if (s[i] != ',') return std::nullopt;
    ++i;
  }
}

// Parses "name"=data (or @=data) into `entry`; false when the line is not a value.
bool ReadValue(const std::string& line, Entry* entry) {
  size_t i = 0;
  std::string name;
  if (line[0] == '@') {
    i = 1;
  } else {
    auto quoted = ReadQuoted(line, i);
    if (!quoted) return false;
    name = *quoted;
  }
  while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
  if (i >= line.size() || line[i] != '=') return false;
  ++i;
  while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
  std::string rest = line.substr(i);
  while (!rest.empty() && (rest.back() == ' ' || rest.back() == '\t')) rest.pop_back();

  entry->isValue = true;
  entry->name = name;
  if (!rest.empty() && rest[0] == '"') {
    size_t j = 0;
    auto text = ReadQuoted(rest, j);
    if (!text || j != rest.size()) return false;
    entry->type = REG_SZ;
    entry->data.assign(text->begin(), text->end());
    entry->data.push_back(0);
    return true;
  }
  if (rest.compare(0, 6, "dword:") == 0) {
    std::string digits = rest.substr(6);
    if (digits.empty() || digits.size() > 8 ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); }))
      return false;
    DWORD v = static_cast<DWORD>(std::strtoul(digits.c_str(), nullptr, 16));
    entry->type = REG_DWORD;
    entry->data = {BYTE(v), BYTE(v >> 8), BYTE(v >> 16), BYTE(v >> 24)};
    return true;
  }
  DWORD type = REG_BINARY;
  size_t colon;
  if (rest.compare(0, 4, "hex:") == 0) {
    colon = 3;
  } else if (rest.compare(0, 4, "hex(") == 0) {
    size_t close = rest.find("):");
    if (close == std::string::npos || close == 4 || close > 12) return false;
    std::string digits = rest.substr(4, close - 4);
    if (!std::all_of(digits.begin(), digits.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); }))
      return false;
    type = static_cast<DWORD>(std::strtoul(digits.c_str(), nullptr, 16));
    colon = close + 1;
  } else {
    return false;
  }
  auto bytes = ReadHexList(rest.substr(colon + 1));
  if (!bytes) return false;
  entry->type = type;
  entry->data = std::move(*bytes);
  return true;
}

Section* FindSection(Hive& hive, const std::string& path) {
  for (Section& s : hive.sections) {
    if (s.hasHeader == !path.empty() && EqualNoCase(s.path, path)) return &s;
  }
  return nullptr;
}

void ParseHive(const std::string& text, Hive* out);

std::string WithoutCr(std::string line) {
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

// Only lines that can be part of a hex list continue one: a key or a value below a broken line
// must never be swallowed by it (it would be lost, or lose its key, at the next save).
bool IsHexContinuation(const std::string& next) {
  return std::all_of(next.begin(), next.end(), [](char c) {
    return std::isxdigit(static_cast<unsigned char>(c)) || c == ',' || c == ' ' || c == '\t' || c == '\\';
  });
}

// A value line (read or not) that goes on over the next line.
bool ContinuesHexList(const std::string& raw) {
  std::string line = WithoutCr(raw);
  size_t first = line.find_first_not_of(" \t");
  return first != std::string::npos && (line[first] == '"' || line[first] == '@') && line.back() == '\\' &&
         line.find("=hex") != std::string::npos;
}

Hive LoadHive(int root) {
  Hive hive;
  hive.sections.push_back(Section{});  // lines before the first key
  std::string file = HivePath(root);
  if (file.empty()) return hive;
  // Opened without blocking and judged by what was opened, so that a pipe or a device put in
  // the store's place between a look and the open can neither hang nor flood the reader.
  int fd = open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    if (errno != ENOENT) hive.readable = false;  // no store yet: every key is missing
    return hive;
  }
  struct stat st{};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || static_cast<size_t>(st.st_size) > kMaxStoreBytes) {
    close(fd);
    hive.readable = false;
    return hive;
  }
  std::string text(static_cast<size_t>(st.st_size), '\0');
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = read(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  close(fd);
  if (done != text.size()) {  // shrunk or unreadable meanwhile: not a store to rewrite
    hive.readable = false;
    return hive;
  }
  ParseHive(text, &hive);
  return hive;
}

// The store's text into `hive`, whose first section holds the lines before any key.
void ParseHive(const std::string& text, Hive* out) {
  Hive& hive = *out;
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));  // with its CR, if any, for lines kept as read
    start = end + 1;
  }
  auto withoutCr = WithoutCr;
  // Sections by lower-case path, so that a store of many keys reads in linear time.
  std::unordered_map<std::string, size_t> byPath;
  auto lower = [](std::string s) {
    for (char& c : s)
      if (c >= 'A' && c <= 'Z') c = char(c + 32);
    return s;
  };

  // Values by section and lower-case name, so that a key of many values reads in linear time.
  std::unordered_map<size_t, std::unordered_map<std::string, size_t>> valueAt;
  size_t currentIndex = 0;
  Section* current = &hive.sections[0];
  for (size_t n = 0; n < lines.size(); ++n) {
    std::string raw = lines[n];
    std::string line = withoutCr(raw);
    size_t first = line.find_first_not_of(" \t");
    line = first == std::string::npos ? std::string() : line.substr(first);
    if (!line.empty() && line[0] == '[' && line.back() == ']' && line.size() > 2) {
      std::string path = line.substr(1, line.size() - 2);
      // Empty names (a leading, trailing or doubled "\") make no key; the line is kept as is.
      bool valid = path.front() != '\\' && path.back() != '\\' && path.find("\\\\") == std::string::npos;
      if (valid) {
        auto [it, added] = byPath.emplace(lower(path), hive.sections.size());
        if (added) hive.sections.push_back(Section{path, true, {}});
        currentIndex = it->second;
        current = &hive.sections[currentIndex];
        continue;
      }
    }
    Entry entry;
    if (!line.empty() && (line[0] == '"' || line[0] == '@')) {
      // A hex list may continue over lines ending in "\".
      std::string joined = line;
      size_t last = n;
      while (!joined.empty() && joined.back() == '\\' && joined.find("=hex") != std::string::npos && last + 1 < lines.size() &&
             IsHexContinuation(withoutCr(lines[last + 1]))) {
        joined.pop_back();
        std::string next = withoutCr(lines[++last]);
        size_t f = next.find_first_not_of(" \t");
        joined += f == std::string::npos ? std::string() : next.substr(f);
      }
      if (ReadValue(joined, &entry)) {
        n = last;
        auto [at, added] = valueAt[currentIndex].emplace(lower(entry.name), current->entries.size());
        if (added) current->entries.push_back(std::move(entry));
        else current->entries[at->second] = std::move(entry);  // the later line wins
        continue;
      }
      // A value that does not read keeps all its lines as they were; reading its continuation
      // lines again as values of their own would cost time quadratic in their number.
      for (; n < last; ++n) current->entries.push_back(Entry{false, lines[n], {}, REG_NONE, {}, true});
      raw = lines[last];
      entry = Entry{};
    }
    entry.raw = raw;
    current->entries.push_back(std::move(entry));
  }
}

// --- writing ---------------------------------------------------------------------------------

std::string Quote(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  return out + "\"";
}

bool IsPlainText(const std::vector<BYTE>& data) {
  if (data.empty() || data.back() != 0) return false;
  for (size_t i = 0; i + 1 < data.size(); ++i) {
    if (data[i] < 0x20 || data[i] == 0x7F) return false;
  }
  return true;
}

std::string FormatValue(const Entry& e) {
  std::string line = e.name.empty() ? "@=" : Quote(e.name) + "=";
  char buf[16];
  if (e.type == REG_SZ && IsPlainText(e.data)) {
    return line + Quote(std::string(e.data.begin(), e.data.end() - 1));
  }
  if (e.type == REG_DWORD && e.data.size() == 4) {
    DWORD v = e.data[0] | (e.data[1] << 8) | (e.data[2] << 16) | (DWORD(e.data[3]) << 24);
    std::snprintf(buf, sizeof buf, "dword:%08x", v);
    return line + buf;
  }
  if (e.type == REG_BINARY) {
    line += "hex:";
  } else {
    std::snprintf(buf, sizeof buf, "hex(%x):", e.type);
    line += buf;
  }
  for (size_t i = 0; i < e.data.size(); ++i) {
    std::snprintf(buf, sizeof buf, i ? ",%02x" : "%02x", e.data[i]);
    line += buf;
  }
  return line;
}

bool MakeFolders(const std::string& folder) {
  std::string path;
  std::stringstream parts(folder);
  std::string part;
  if (!folder.empty() && folder[0] == '/') path = "";
  while (std::getline(parts, part, '/')) {
    if (part.empty()) continue;
    path += (path.empty() && folder[0] != '/') ? part : "/" + part;
    if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  struct stat st{};
  return stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string FormatHive(int root, const Hive& hive) {
  std::string text;
  bool hasHeading = false;
  for (const Entry& e : hive.sections[0].entries) {
    if (!e.isValue && e.raw.rfind("; shadowmap registry", 0) == 0) hasHeading = true;
  }
  if (!hasHeading) text += std::string("; shadowmap registry: ") + kRootNames[root] + "\n";
  for (const Section& s : hive.sections) {
    if (s.hasHeader) text += "[" + s.path + "]\n";
    // An unreadable hex value whose lines, joined as the reader joins them, still end in "\"
    // may now be followed by another line than in the file it came from (the later of two equal
    // values or keys is merged into the first): a space after the last "\" keeps it from
    // continuing into that line and changing what it means.
    std::vector<bool> stop(s.entries.size(), false);
    for (size_t i = 0; i < s.entries.size(); ++i) {
      if (s.entries[i].isValue || !ContinuesHexList(s.entries[i].raw)) continue;
      if (i > 0 && s.entries[i - 1].continued) continue;  // inside a value that started above
      size_t last = i;
      while (s.entries[last].continued && last + 1 < s.entries.size()) ++last;
      std::string joined;
      size_t lastContent = i;
      for (size_t k = i; k <= last; ++k) {
        std::string part = WithoutCr(s.entries[k].raw);
        const size_t f = part.find_first_not_of(" \t");
        part = f == std::string::npos ? std::string() : part.substr(f);
        if (k > i) joined.pop_back();
        joined += part;
        if (!part.empty()) lastContent = k;
      }
      if (!joined.empty() && joined.back() == '\\' && last + 1 < s.entries.size() && !s.entries[last + 1].isValue &&
          IsHexContinuation(WithoutCr(s.entries[last + 1].raw)))
        stop[lastContent] = true;
      i = last;
    }
    for (size_t i = 0; i < s.entries.size(); ++i) {
      const Entry& e = s.entries[i];
      if (e.isValue) {
        text += FormatValue(e) + "\n";
        continue;
      }
      std::string line = e.raw;
      if (stop[i]) line.insert(line.size() - (!line.empty() && line.back() == '\r' ? 1 : 0), " ");
      text += line + "\n";
    }
  }
  return text;
}

LSTATUS SaveHive(int root, const Hive& hive) {
  if (!hive.readable) return ERROR_INVALID_DATA;  // never overwrite what we could not read
  std::string file = HivePath(root);
  if (file.empty() || !MakeFolders(Folder())) return ERROR_ACCESS_DENIED;
  std::string text = FormatHive(root, hive);
  // Written beside and renamed over, so that a crash never leaves half a store.
  std::string temp = file + ".tmp" + std::to_string(getpid());
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    if (!out) return ERROR_ACCESS_DENIED;
    out << text;
    out.flush();
    if (!out) {
      out.close();
      unlink(temp.c_str());
      return ERROR_ACCESS_DENIED;
    }
  }
  if (rename(temp.c_str(), file.c_str()) != 0) {
    unlink(temp.c_str());
    return ERROR_ACCESS_DENIED;
  }
  return ERROR_SUCCESS;
}

bool KeyExists(const Hive& hive, const std::string& path) {
  if (path.empty()) return true;
  for (const Section& s : hive.sections) {
    if (s.hasHeader && IsWithin(s.path, path)) return true;
  }
  return false;
}

// --- handles and paths -----------------------------------------------------------------------

// Resolves a handle to its root and path; false for an unknown handle.
bool Resolve(HKEY key, OpenKey* out) {
  auto value = reinterpret_cast<uintptr_t>(key);
  for (int r = 0; r < kRootCount; ++r) {
    if (value == static_cast<uintptr_t>(static_cast<intptr_t>(static_cast<LONG>(0x80000000u + r)))) {
      *out = OpenKey{r, std::string(), KEY_ALL_ACCESS};
      return true;
    }
  }
  auto it = Keys().find(value);
  if (it == Keys().end()) return false;
  *out = it->second;
  return true;
}

// Joins a sub-key to a key's path; ERROR_SUCCESS or the error for a malformed name.
LSTATUS Join(const std::string& base, LPCSTR subKey, std::string* out) {
  std::string sub = subKey ? subKey : "";
  if (!sub.empty() && sub.back() == '\\') sub.pop_back();
  if (!sub.empty() && (sub.front() == '\\' || sub.find("\\\\") != std::string::npos)) return ERROR_BAD_PATHNAME;
  for (unsigned char c : sub) {
    if (c < 0x20 || c == '[' || c == ']') return ERROR_INVALID_PARAMETER;  // the store could not hold it
  }
  *out = base.empty() ? sub : sub.empty() ? base : base + "\\" + sub;
  return ERROR_SUCCESS;
}

bool ValidValueName(LPCSTR name) {
  if (name == nullptr) return true;
  size_t length = std::strlen(name);
  if (length > kMaxValueName) return false;
  return std::none_of(name, name + length, [](char c) { return static_cast<unsigned char>(c) < 0x20; });
}

HKEY NewHandle(const OpenKey& key) {
  uintptr_t handle = nextKey;
  nextKey += 4;
  Keys().emplace(handle, key);
  return reinterpret_cast<HKEY>(handle);
}

}  // namespace
}  // namespace win32::registry

using namespace win32::registry;

LSTATUS RegOpenKeyExA(HKEY key, LPCSTR subKey, DWORD, REGSAM access, PHKEY result) {
  if (result == nullptr) return ERROR_INVALID_PARAMETER;
  *result = nullptr;
  std::lock_guard<std::mutex> lock(Lock());
  OpenKey base;
  if (!Resolve(key, &base)) return ERROR_INVALID_HANDLE;
  std::string path;
  if (LSTATUS status = Join(base.path, subKey, &path); status != ERROR_SUCCESS) return status;
  Hive hive = LoadHive(base.root);
  if (!KeyExists(hive, path)) return ERROR_FILE_NOT_FOUND;
  *result = NewHandle(OpenKey{base.root, path, access});
  return ERROR_SUCCESS;
}

LSTATUS RegCreateKeyExA(HKEY key, LPCSTR subKey, DWORD, LPSTR, DWORD, REGSAM access,
                        const LPSECURITY_ATTRIBUTES, PHKEY result, LPDWORD disposition) {
  if (result == nullptr) return ERROR_INVALID_PARAMETER;
  *result = nullptr;
  std::lock_guard<std::mutex> lock(Lock());
  OpenKey base;
  if (!Resolve(key, &base)) return ERROR_INVALID_HANDLE;
  std::string path;
  if (LSTATUS status = Join(base.path, subKey, &path); status != ERROR_SUCCESS) return status;
  Hive hive = LoadHive(base.root);
  bool existed = KeyExists(hive, path);
  if (!existed) {
    if (!(base.access & KEY_CREATE_SUB_KEY)) return ERROR_ACCESS_DENIED;
    hive.sections.push_back(Section{path, true, {}});
    if (LSTATUS status = SaveHive(base.root, hive); status != ERROR_SUCCESS) return status;
  }
  if (disposition) *disposition = existed ? REG_OPENED_EXISTING_KEY : REG_CREATED_NEW_KEY;
  *result = NewHandle(OpenKey{base.root, path, access});
  return ERROR_SUCCESS;
}

LSTATUS RegQueryValueExA(HKEY key, LPCSTR valueName, LPDWORD reserved, LPDWORD type, LPBYTE data,
                         LPDWORD dataSize) {
  if (reserved != nullptr || (data != nullptr && dataSize == nullptr)) return ERROR_INVALID_PARAMETER;
  std::lock_guard<std::mutex> lock(Lock());
  OpenKey k;
  if (!Resolve(key, &k)) return ERROR_INVALID_HANDLE;
  if (!(k.access & KEY_QUERY_VALUE)) return ERROR_ACCESS_DENIED;
  Hive hive = LoadHive(k.root);
  Section* section = FindSection(hive, k.path);
  std::string name = valueName ? valueName : "";
  if (section == nullptr) return KeyExists(hive, k.path) ? ERROR_FILE_NOT_FOUND : ERROR_KEY_DELETED;
  for (const Entry& e : section->entries) {
    if (!e.isValue || !EqualNoCase(e.name, name)) continue;
    if (type) *type = e.type;
    if (dataSize == nullptr) return ERROR_SUCCESS;
    DWORD size = static_cast<DWORD>(e.data.size());
    if (data != nullptr) {
      if (*dataSize < size) {
        *dataSize = size;
        return ERROR_MORE_DATA;
      }
      if (size) std::memcpy(data, e.data.data(), size);
    }
    *dataSize = size;
    return ERROR_SUCCESS;
  }
  return ERROR_FILE_NOT_FOUND;
}

LSTATUS RegSetValueExA(HKEY key, LPCSTR valueName, DWORD, DWORD type, const BYTE* data, DWORD dataSize) {
  if (data == nullptr && dataSize > 0) return ERROR_NOACCESS;
  if (!ValidValueName(valueName)) return ERROR_INVALID_PARAMETER;
  std::lock_guard<std::mutex> lock(Lock());
  OpenKey k;
  if (!Resolve(key, &k)) return ERROR_INVALID_HANDLE;
  if (!(k.access & KEY_SET_VALUE)) return ERROR_ACCESS_DENIED;
  Hive hive = LoadHive(k.root);
  if (!KeyExists(hive, k.path)) return ERROR_KEY_DELETED;
  Section* section = FindSection(hive, k.path);
  if (section == nullptr) {
    hive.sections.push_back(Section{k.path, !k.path.empty(), {}});
    section = &hive.sections.back();
  }
  Entry entry;
  entry.isValue = true;
  entry.name = valueName ? valueName : "";
  entry.type = type;
  if (dataSize) entry.data.assign(data, data + dataSize);
  auto same = std::find_if(section->entries.begin(), section->entries.end(),
                           [&](const Entry& e) { return e.isValue && EqualNoCase(e.name, entry.name); });
  if (same != section->entries.end()) *same = std::move(entry);
  else section->entries.push_back(std::move(entry));
  return SaveHive(k.root, hive);
}

LSTATUS RegDeleteValueA(HKEY key, LPCSTR valueName) {
  std::lock_guard<std::mutex> lock(Lock());
  OpenKey k;
  if (!Resolve(key, &k)) return ERROR_INVALID_HANDLE;
  if (!(k.access & KEY_SET_VALUE)) return ERROR_ACCESS_DENIED;
  Hive hive = LoadHive(k.root);
  Section* section = FindSection(hive, k.path);
  if (section == nullptr) return ERROR_FILE_NOT_FOUND;
  std::string name = valueName ? valueName : "";
  auto same = std::find_if(section->entries.begin(), section->entries.end(),
                           [&](const Entry& e) { return e.isValue && EqualNoCase(e.name, name); });
  if (same == section->entries.end()) return ERROR_FILE_NOT_FOUND;
  section->entries.erase(same);
  return SaveHive(k.root, hive);
}

LSTATUS RegDeleteKeyA(HKEY key, LPCSTR subKey) {
  if (subKey == nullptr || subKey[0] == '\0') return ERROR_INVALID_PARAMETER;
  std::lock_guard<std::mutex> lock(Lock());
  OpenKey base;
  if (!Resolve(key, &base)) return ERROR_INVALID_HANDLE;
  std::string path;
  if (LSTATUS status = Join(base.path, subKey, &path); status != ERROR_SUCCESS) return status;
  Hive hive = LoadHive(base.root);
  if (!KeyExists(hive, path)) return ERROR_FILE_NOT_FOUND;
  for (const Section& s : hive.sections) {
    if (s.hasHeader && IsWithin(s.path, path) && !EqualNoCase(s.path, path)) return ERROR_ACCESS_DENIED;
  }
  std::erase_if(hive.sections, [&](const Section& s) { return s.hasHeader && EqualNoCase(s.path, path); });
  // The parent keeps existing, as it did, even when this key was what held it up.
  std::string::size_type slash = path.find_last_of('\\');
  if (slash != std::string::npos) {
    std::string parent = path.substr(0, slash);
    if (!KeyExists(hive, parent)) hive.sections.push_back(Section{parent, true, {}});
  }
  return SaveHive(base.root, hive);
}

LSTATUS RegCloseKey(HKEY key) {
  std::lock_guard<std::mutex> lock(Lock());
  OpenKey k;
  if (!Resolve(key, &k)) return ERROR_INVALID_HANDLE;
  Keys().erase(reinterpret_cast<uintptr_t>(key));  // predefined roots are not in the table
  return ERROR_SUCCESS;
}

namespace win32::testing {

void SetRegistryFolder(const std::string& folder) {
  std::lock_guard<std::mutex> lock(Lock());
  FolderOverride() = folder;
  if (!folder.empty()) MakeFolders(folder);
}

std::string RegistryFolder() {
  std::lock_guard<std::mutex> lock(Lock());
  return Folder();
}

int LiveRegistryKeys() {
  std::lock_guard<std::mutex> lock(Lock());
  return static_cast<int>(Keys().size());
}

}  // namespace win32::testing

// Declared in fuzz/registry_store.h: the reader and writer without files.
namespace win32::registry_testing {
std::string ReadAndWriteStore(int root, const char* data, size_t size) {
  if (root < 0 || root >= kRootCount || size > kMaxStoreBytes) return std::string();
  Hive hive;
  hive.sections.push_back(Section{});
  ParseHive(std::string(data, size), &hive);
  return FormatHive(root, hive);
}

std::string ReadStoreValues(const char* data, size_t size) {
  if (size > kMaxStoreBytes) return std::string();
  Hive hive;
  hive.sections.push_back(Section{});
  ParseHive(std::string(data, size), &hive);
  std::string out;
  for (const Section& s : hive.sections) {
    for (const Entry& e : s.entries) {
      if (!e.isValue) continue;
      std::string path = s.path;
      for (char& c : path)
        if (c >= 'A' && c <= 'Z') c = char(c + 32);
      out += path + "\n" + FormatValue(e) + "\n";
    }
  }
  return out;
}
}  // namespace win32::registry_testing

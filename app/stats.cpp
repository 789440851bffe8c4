// The two statistics lines: the device description and the frame rate.
#include <cstdio>
#include <cstring>

#include "names.h"
#include "program_state.h"
#include "shell.h"
#include "text.h"
#include "timer.h"

namespace app::state {
// Builds two fixed 90-byte text lines held by the shell. DescribeDevice turns a device type and
// creation flags into the device line. RefreshFrameStats counts one frame per call and rewrites
// the rate line once more than a second has passed. The time of the last rewrite and the frame
// count live here at program level, not in the shell object.
float lastStatsTime = 0.0f;
uint32_t framesSinceStats = 0;
}  // namespace app::state

namespace {
constexpr size_t kLineSize = 90;  // 89 visible characters and the terminator
}  // namespace

void CAppShell::DescribeDevice(D3DDEVTYPE devType, DWORD flags, const AdapterEntry* adapter) {
  const bool hal = devType == D3DDEVTYPE_HAL;
  const char* typeName = devType == D3DDEVTYPE_HAL ? "HAL" : devType == D3DDEVTYPE_REF ? "REF"
                                                         : devType == D3DDEVTYPE_SW  ? "SW"
                                                                                     : "";
  CopyText(deviceStats, typeName, sizeof(deviceStats));

  const char* vp = "";
  // The pure case is tested first because a pure device also carries the hardware flag and would
  // otherwise be caught by the next branch.
  if ((flags & D3DCREATE_HARDWARE_VERTEXPROCESSING) && (flags & D3DCREATE_PUREDEVICE))
    vp = hal ? " (pure hw vp)" : " (simulated pure hw vp)";
  else if (flags & D3DCREATE_HARDWARE_VERTEXPROCESSING)
    vp = hal ? " (hw vp)" : " (simulated hw vp)";
  else if (flags & D3DCREATE_MIXED_VERTEXPROCESSING)
    vp = hal ? " (mixed vp)" : " (simulated mixed vp)";
  else if (flags & D3DCREATE_SOFTWARE_VERTEXPROCESSING)
    vp = " (sw vp)";
  lstrcatA(deviceStats, vp);

  if (hal && adapter) {
    lstrcatA(deviceStats, ": ");
    char description[512];
    CopyText(description, adapter->identifier.Description, sizeof(description));
    const size_t length = std::strlen(deviceStats);
    size_t count = std::strlen(description);
    // Cuts the adapter name to the space left. After "HAL (pure hw vp): ", which takes 18
    // characters, 71 of the 89 remain.
    if (count > (kLineSize - 1) - length) count = (kLineSize - 1) - length;
    std::memcpy(deviceStats + length, description, count);
    deviceStats[length + count] = '\0';
  }
}

void CAppShell::RefreshFrameStats() {
  using app::state::framesSinceStats;
  using app::state::lastStatsTime;
  const float now = AppTimer(GetAbsoluteTime);
  ++framesSinceStats;
  // The rate is an average over the real interval, not over exactly one second: 50 frames in 1.25
  // s give 40 fps. Until the interval passes, frameStats keeps its old text.
  if (now - lastStatsTime > 1.0f) {
    framesPerSecond = static_cast<float>(framesSinceStats) / (now - lastStatsTime);
    lastStatsTime = now;
    framesSinceStats = 0;

    const D3DDISPLAYMODE mode = settings.DisplayMode();
    char formatPart[100];
    if (mode.Format == backBufferDesc.Format) {
      std::snprintf(formatPart, sizeof(formatPart), "%s", FormatName(mode.Format, false));
    } else {
      std::snprintf(formatPart, sizeof(formatPart), "backbuf %s, adapter %s",
                    FormatName(backBufferDesc.Format, false), FormatName(mode.Format, false));
    }

    char depthPart[100] = "";
    if (enumeration.usesDepthBuffer)
      std::snprintf(depthPart, sizeof(depthPart), " (%s)", FormatName(settings.DepthStencilFormat(), false));

    char multisamplePart[40] = "";
    // From 2 to 16 the enumerator's value is the sample count, so it can be printed directly.
    // Other values, apart from nonmaskable, add no text.
    const D3DMULTISAMPLE_TYPE type = settings.MultisampleType();
    if (type == D3DMULTISAMPLE_NONMASKABLE)
      std::snprintf(multisamplePart, sizeof(multisamplePart), " (Nonmaskable Multisample)");
    else if (type >= D3DMULTISAMPLE_2_SAMPLES && type <= D3DMULTISAMPLE_16_SAMPLES)
      std::snprintf(multisamplePart, sizeof(multisamplePart), " (%dx Multisample)", static_cast<int>(type));

    // Formatted in full, then cut to the line's 89 characters.
    char line[320];
    std::snprintf(line, sizeof(line), "%.02f fps (%dx%d), %s%s%s", framesPerSecond,
                  static_cast<int>(backBufferDesc.Width), static_cast<int>(backBufferDesc.Height), formatPart,
                  depthPart, multisamplePart);
    CopyText(frameStats, line, sizeof(frameStats));
  }
}

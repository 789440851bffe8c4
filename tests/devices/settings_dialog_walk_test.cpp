// Every list of the settings dialog, after every change the user can make, against the tree it
// is fed: each list offers what the tree has for the choices shown above it, each list that has
// items shows a selection, and OK hands back exactly what was shown, as a record whose halves
// hold together.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "enumeration.h"
#include "fake_direct3d.h"
#include "names.h"
#include "settings_dialog.h"
#include "win32/testing.h"

namespace {

using Items = std::vector<std::string>;
namespace t = win32::testing;

using namespace settings_controls;
// The lists in the order the user meets them.
const int kLists[] = {kAdapter,          kDevice,           kAdapterFormat,    kResolution,
                      kRefreshRate,      kBackBufferFormat, kDepthStencilFormat, kMultisampleType,
                      kMultisampleQuality, kVertexProcessing, kPresentInterval};

D3DDISPLAYMODE Mode(UINT w, UINT h, UINT rate, D3DFORMAT f) { return D3DDISPLAYMODE{w, h, rate, f}; }

// Keeps the order of first appearance, which matters because the expected lists are compared with
// the dialog's item by item. The two 800 x 600 modes at 60 and 75 Hz, for instance, give a single
// "800 by 600" line at the place of the first.
void AddUnique(Items* items, const std::string& text) {
  for (const auto& i : *items)
    if (i == text) return;
  items->push_back(text);
}
// Both values are passed whatever the format uses; printf-style calls ignore surplus arguments, so
// "%u Hz" simply leaves `b` unread. Anything past 63 characters is cut off.
std::string Text(const char* format, UINT a, UINT b = 0) {
  char buffer[64];
  std::snprintf(buffer, sizeof(buffer), format, a, b);
  return buffer;
}
std::string RateText(UINT rate) { return rate == 0 ? "Default Rate" : Text("%u Hz", rate); }

// What the dialog shows: the selected item's datum of each list (0 when none) and the radio.
struct Shown {
  bool windowed = true;
  // Eleven lists but twelve slots: Slot sends an id that is not in kLists to the last one, which
  // Read never fills, so such an id reads as 0 and unselected instead of running off the array.
  DWORD_PTR data[12] = {};
  bool selected[12] = {};
  static int Slot(int id) {
    for (int i = 0; i < 11; ++i)
      if (kLists[i] == id) return i;
    return 11;
  }
  DWORD_PTR operator[](int id) const { return data[Slot(id)]; }
  // Needed beside the datum because 0 is also a real value, such as quality level 0 or
  // D3DMULTISAMPLE_NONE; the datum alone cannot tell these from an empty selection.
  bool Has(int id) const { return selected[Slot(id)]; }
};

// Takes a snapshot by value, so it can still be compared after the dialog is closed.
Shown Read(HWND d) {
  Shown s;
  s.windowed = IsDlgButtonChecked(d, kWindowed) == BST_CHECKED;
  for (int id : kLists) {
    // CB_GETCURSEL answers CB_ERR, which is -1, when nothing is selected; asking for the data of
    // that index would store an error value as if it were a choice.
    const LRESULT index = SendDlgItemMessageA(d, id, CB_GETCURSEL, 0, 0);
    s.selected[Shown::Slot(id)] = index >= 0;
    if (index >= 0) s.data[Shown::Slot(id)] = DWORD_PTR(SendDlgItemMessageA(d, id, CB_GETITEMDATA, WPARAM(index), 0));
  }
  return s;
}

// The condition never becomes true, so only the limit passed with it ends the pumping. Called
// after each click or pick, so that messages the change has posted are handled before the lists
// are read.
void Settle() { t::PumpMessagesUntil([] { return false; }, 5); }

class SettingsDialogWalkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Set before any assertion can fail: gtest runs TearDown even after a fatal failure in SetUp,
    // and TearDown releases this pointer.
    d3d = fake::Direct3D::Make();
    fake::Adapter first;
    first.description = "First adapter";
    first.desktop = Mode(1024, 768, 60, D3DFMT_X8R8G8B8);
    // 800 x 600 exists in both formats but with different rates, 60 and 75 Hz against 85 Hz, so a
    // rate list that ignored the adapter format would show.
    first.modes = {Mode(640, 480, 60, D3DFMT_X8R8G8B8), Mode(800, 600, 60, D3DFMT_X8R8G8B8),
                   Mode(800, 600, 75, D3DFMT_X8R8G8B8), Mode(1024, 768, 60, D3DFMT_X8R8G8B8),
                   Mode(640, 480, 60, D3DFMT_R5G6B5),   Mode(800, 600, 85, D3DFMT_R5G6B5)};
    first.caps[D3DDEVTYPE_HAL] = fake::FullCaps(D3DDEVTYPE_HAL);
    D3DCAPS9 ref = fake::FullCaps(D3DDEVTYPE_REF);
    ref.DevCaps = 0;  // software vertex processing only
    ref.PresentationIntervals = D3DPRESENT_INTERVAL_ONE;
    first.caps[D3DDEVTYPE_REF] = ref;
    fake::Adapter second;
    second.description = "Second adapter";
    second.desktop = Mode(1024, 768, 60, D3DFMT_X8R8G8B8);
    // This adapter gets no hardware caps, so GetDeviceCaps fails for that type and only the
    // reference device remains. Picking the adapter therefore also forces a change of device type,
    // and with it of everything below.
    second.modes = {Mode(1024, 768, 60, D3DFMT_X8R8G8B8), Mode(1280, 1024, 60, D3DFMT_X8R8G8B8)};
    second.caps[D3DDEVTYPE_REF] = ref;
    d3d->adapters = {first, second};
    // A 16-bit display is accepted only fullscreen and with a 16-bit back buffer; other displays
    // take X8R8G8B8 or A8R8G8B8 in both window states. The adapter format thus decides which back
    // buffers can be offered.
    d3d->deviceType = [](UINT, D3DDEVTYPE, D3DFORMAT a, D3DFORMAT b, BOOL windowed) {
      if (a == D3DFMT_R5G6B5) return !windowed && b == D3DFMT_R5G6B5;
      return b == D3DFMT_X8R8G8B8 || b == D3DFMT_A8R8G8B8;
    };
    // D32 is for hardware only, so a change to the reference device has a depth format to drop as
    // well.
    d3d->depthFormat = [](UINT, D3DDEVTYPE type, D3DFORMAT, D3DFORMAT d) {
      return d == D3DFMT_D16 || d == D3DFMT_D24S8 || (type == D3DDEVTYPE_HAL && d == D3DFMT_D32);
    };
    // Hardware: 2 samples with 2 levels everywhere, 4 samples with 3 levels but not with D24S8
    // nor on 16-bit targets; the reference device: no multisampling.
    d3d->multisample = [](UINT, D3DDEVTYPE type, D3DFORMAT s, BOOL, D3DMULTISAMPLE_TYPE m) -> DWORD {
      if (m == D3DMULTISAMPLE_NONE) return 1;
      if (type != D3DDEVTYPE_HAL) return 0;
      if (m == D3DMULTISAMPLE_2_SAMPLES) return 2;
      // The callback sees one surface format at a time, colour or depth. Refusing D24S8 here while
      // X8R8G8B8 passes is what makes 4 samples and D24S8 a conflicting pair, rather than removing
      // 4 samples altogether.
      if (m == D3DMULTISAMPLE_4_SAMPLES) return s == D3DFMT_D24S8 || s == D3DFMT_R5G6B5 ? 0 : 3;
      return 0;
    };
    enumeration.d3d = d3d;
    enumeration.usesDepthBuffer = true;
    ASSERT_EQ(enumeration.Enumerate(), S_OK);

    // Start: windowed hardware with 4 samples at quality 2; fullscreen hardware at 800 x 600.
    AdapterEntry* a = AdapterAt(enumeration.adapters, 0);
    DeviceTypeEntry* hal = DeviceTypeAt(a->deviceTypes, 0);
    ASSERT_EQ(hal->devType, D3DDEVTYPE_HAL);
    // The fullscreen multisample quality is not assigned below and keeps the zero from here, the
    // only level that D3DMULTISAMPLE_NONE has.
    start = DeviceSettings{};
    for (UINT i = 0; i < hal->combos->Count(); ++i) {
      FormatCombo* c = ComboAt(hal->combos, i);
      // A8R8G8B8 back buffers are accepted on the same display format, so both formats must be
      // tested to arrive at one windowed and one fullscreen combination.
      if (c->adapterFormat != D3DFMT_X8R8G8B8 || c->backBufferFormat != D3DFMT_X8R8G8B8) continue;
      (c->isWindowed ? start.windowedCombo : start.fullscreenCombo) = c;
    }
    ASSERT_TRUE(start.windowedCombo && start.fullscreenCombo);
    start.isWindowed = true;
    start.windowedAdapter = start.fullscreenAdapter = a;
    start.windowedDeviceType = start.fullscreenDeviceType = hal;
    start.windowedDisplayMode = first.desktop;
    start.fullscreenDisplayMode = Mode(800, 600, 75, D3DFMT_X8R8G8B8);
    start.windowedDepthStencilFormat = start.fullscreenDepthStencilFormat = D3DFMT_D16;
    start.windowedMultisampleType = D3DMULTISAMPLE_4_SAMPLES;
    // The highest level that 4 samples have: three levels are numbered 0 to 2.
    start.windowedMultisampleQuality = 2;
    start.fullscreenMultisampleType = D3DMULTISAMPLE_NONE;
    start.windowedVertexProcessing = PURE_HARDWARE_VP;
    start.fullscreenVertexProcessing = HARDWARE_VP;
    start.windowedPresentInterval = D3DPRESENT_INTERVAL_IMMEDIATE;
    start.fullscreenPresentInterval = D3DPRESENT_INTERVAL_DEFAULT;
  }
  void TearDown() override {
    // The answerer holds references to the parameters of the RunOk call that installed it, which
    // are gone once that call returns; it must not stay installed for a later dialog.
    t::ClearDialogAnswerer();
    d3d->Release();
  }

  // The combination the shown formats name, as the tree has it.
  static FormatCombo* ComboFor(const Shown& s) {
    // The data of the adapter and device items are pointers to the tree's own entries, so the
    // choice can be followed straight into the tree. With no selection the datum is 0 and there is
    // no combination.
    auto* type = reinterpret_cast<DeviceTypeEntry*>(s[kDevice]);
    if (!type) return nullptr;
    for (UINT i = 0; i < type->combos->Count(); ++i) {
      FormatCombo* c = ComboAt(type->combos, i);
      // The window state is part of the match because the same pair of formats can occur both as a
      // windowed and as a fullscreen combination.
      if (c->isWindowed == s.windowed && DWORD_PTR(c->adapterFormat) == s[kAdapterFormat] &&
          DWORD_PTR(c->backBufferFormat) == s[kBackBufferFormat])
        return c;
    }
    return nullptr;
  }

  // Each list against what the tree offers for the choices shown above it.
  void CheckLists(HWND d, const std::string& where) {
    SCOPED_TRACE(where);
    const Shown s = Read(d);
    // An empty list may lack a selection; one with items may not, since OK would then have no
    // shown value to hand back.
    for (int id : kLists) {
      if (!t::ComboItems(d, id).empty()) {
        EXPECT_TRUE(s.Has(id)) << "list " << id << " has items but no selection";
      }
    }
    auto* adapter = reinterpret_cast<AdapterEntry*>(s[kAdapter]);
    auto* type = reinterpret_cast<DeviceTypeEntry*>(s[kDevice]);
    // A fatal failure leaves only this function, not the test or the dialog's callback; the caller
    // goes on and still presses OK.
    ASSERT_TRUE(adapter && type);
    Items devices;
    for (UINT i = 0; i < adapter->deviceTypes->Count(); ++i)
      devices.push_back(DevTypeName(DeviceTypeAt(adapter->deviceTypes, i)->devType));
    EXPECT_EQ(t::ComboItems(d, kDevice), devices);

    Items formats, resolutions, rates;
    const auto format = static_cast<D3DFORMAT>(s[kAdapterFormat]);
    if (s.windowed) {
      // Windowed, the three mode lists hold one item each, taken from the desktop mode in the
      // starting record. Both fake adapters have the same desktop mode, so this expectation holds
      // whichever of them is shown.
      const D3DDISPLAYMODE& m = start.windowedDisplayMode;
      formats = {FormatName(m.Format, true)};
      resolutions = {Text("%u by %u", m.Width, m.Height)};
      rates = {RateText(m.RefreshRate)};
      EXPECT_FALSE(t::ControlEnabled(d, kAdapterFormat));
    } else {
      for (UINT i = 0; i < type->combos->Count(); ++i)
        AddUnique(&formats, FormatName(ComboAt(type->combos, i)->adapterFormat, true));
      // The resolution item packs its size into one value, width in the low word and height in the
      // high word: 800 by 600 is 600 * 65536 + 800 = 39322400.
      const DWORD size = DWORD(s[kResolution]);
      for (UINT i = 0; i < adapter->displayModes->Count(); ++i) {
        const auto m = ValueAt<D3DDISPLAYMODE>(adapter->displayModes, i);
        // Sizes and rates count only within the shown format. With X8R8G8B8 and 800 by 600 the
        // rates are 60 and 75 Hz; the 85 Hz mode belongs to R5G6B5 and is skipped here.
        if (m.Format != format) continue;
        AddUnique(&resolutions, Text("%u by %u", m.Width, m.Height));
        if (m.Width == LOWORD(size) && m.Height == HIWORD(size)) AddUnique(&rates, RateText(m.RefreshRate));
      }
      EXPECT_TRUE(t::ControlEnabled(d, kAdapterFormat));
    }
    EXPECT_EQ(t::ComboItems(d, kAdapterFormat), formats);
    EXPECT_EQ(t::ComboItems(d, kResolution), resolutions);
    EXPECT_EQ(t::ComboItems(d, kRefreshRate), rates);

    Items backBuffers;
    for (UINT i = 0; i < type->combos->Count(); ++i) {
      FormatCombo* c = ComboAt(type->combos, i);
      if (c->isWindowed == s.windowed && c->adapterFormat == format)
        AddUnique(&backBuffers, FormatName(c->backBufferFormat, true));
    }
    EXPECT_EQ(t::ComboItems(d, kBackBufferFormat), backBuffers);

    FormatCombo* combo = ComboFor(s);
    // Everything below reads the lists of this combination, so a null one has to end the check.
    ASSERT_NE(combo, nullptr) << "the shown formats name no combination";
    Items depths, samples, qualities, kinds, intervals;
    for (UINT i = 0; i < combo->depthStencilFormats->Count(); ++i)
      depths.push_back(FormatName(ValueAt<D3DFORMAT>(combo->depthStencilFormats, i), true));
    UINT levels = 0;
    for (UINT i = 0; i < combo->multisampleTypes->Count(); ++i) {
      const auto m = ValueAt<D3DMULTISAMPLE_TYPE>(combo->multisampleTypes, i);
      bool conflict = false;
      // Types that conflict with the shown depth format are expected to be missing, not merely
      // disabled: with D24S8 shown on hardware, 4 samples drops out and none and 2 samples stay.
      for (UINT c = 0; c < combo->conflicts->Count(); ++c) {
        const auto x = ValueAt<DepthMsConflict>(combo->conflicts, c);
        conflict |= DWORD_PTR(x.depthStencilFormat) == s[kDepthStencilFormat] && x.multisampleType == m;
      }
      if (!conflict) samples.push_back(MultisampleTypeName(m));
      // Qualities run parallel to the combination's unfiltered types, so the index is that of the
      // tree and not the position in the shown list, which conflicts can shift.
      if (DWORD_PTR(m) == s[kMultisampleType]) levels = ValueAt<DWORD>(combo->multisampleQualities, i);
    }
    // The tree stores a number of levels, the list shows their indices: 3 levels give "0", "1" and
    // "2".
    for (UINT q = 0; q < levels; ++q) qualities.push_back(Text("%u", q));
    for (UINT i = 0; i < combo->vertexProcessingTypes->Count(); ++i)
      kinds.push_back(VertexProcessingTypeName(ValueAt<VertexProcessingType>(combo->vertexProcessingTypes, i)));
    for (UINT i = 0; i < combo->presentIntervals->Count(); ++i)
      intervals.push_back(PresentIntervalName(ValueAt<UINT>(combo->presentIntervals, i)));
    EXPECT_EQ(t::ComboItems(d, kDepthStencilFormat), depths);
    EXPECT_EQ(t::ComboItems(d, kMultisampleType), samples);
    EXPECT_EQ(t::ComboItems(d, kMultisampleQuality), qualities);
    EXPECT_EQ(t::ComboItems(d, kVertexProcessing), kinds);
    EXPECT_EQ(t::ComboItems(d, kPresentInterval), intervals);
  }

  // The record OK handed back against what was shown last, and its halves against the tree.
  void CheckResult(const Shown& s, const DeviceSettings& r, const std::string& where) {
    SCOPED_TRACE(where);
    EXPECT_EQ(r.isWindowed, s.windowed);
    EXPECT_EQ(DWORD_PTR(r.CurrentAdapter()), s[kAdapter]);
    EXPECT_EQ(DWORD_PTR(r.CurrentDeviceType()), s[kDevice]);
    // Compared by address: the record must point at the very entry in the enumeration's tree, not
    // at an equal one.
    EXPECT_EQ(r.CurrentCombo(), ComboFor(s));
    // In windowed mode the mode lists only show the desktop, so there is no choice to compare. The
    // fullscreen mode kept in the record is still checked by CheckHalf.
    if (!s.windowed) {
      const D3DDISPLAYMODE m = r.fullscreenDisplayMode;
      EXPECT_EQ(DWORD_PTR(m.Format), s[kAdapterFormat]);
      // MAKELONG yields a signed LONG; going through DWORD first prevents sign extension where
      // DWORD_PTR is wider.
      EXPECT_EQ(DWORD_PTR(DWORD(MAKELONG(m.Width, m.Height))), s[kResolution]);
      EXPECT_EQ(DWORD_PTR(m.RefreshRate), s[kRefreshRate]);
    }
    EXPECT_EQ(DWORD_PTR(r.DepthStencilFormat()), s[kDepthStencilFormat]);
    EXPECT_EQ(DWORD_PTR(r.MultisampleType()), s[kMultisampleType]);
    EXPECT_EQ(DWORD_PTR(r.MultisampleQuality()), s[kMultisampleQuality]);
    EXPECT_EQ(DWORD_PTR(r.VertexProcessing()), s[kVertexProcessing]);
    EXPECT_EQ(DWORD_PTR(r.PresentInterval()), s[kPresentInterval]);
    // Only one half was on show at OK, but the other stays in the record and must be just as
    // usable. Changing isWindowed on a copy makes the accessors answer for that half.
    for (bool windowedHalf : {true, false}) {
      DeviceSettings half = r;
      half.isWindowed = windowedHalf;
      CheckHalf(half, windowedHalf ? "windowed half" : "fullscreen half");
    }
  }

  // A half holds together: adapter, device type and combination belong to each other, the
  // chosen values are in the combination's lists, the fullscreen mode is one of the adapter's.
  void CheckHalf(const DeviceSettings& h, const char* which) {
    SCOPED_TRACE(which);
    AdapterEntry* adapter = h.CurrentAdapter();
    DeviceTypeEntry* type = h.CurrentDeviceType();
    FormatCombo* combo = h.CurrentCombo();
    ASSERT_TRUE(adapter && type && combo);
    bool typeInAdapter = false, comboInType = false;
    for (UINT i = 0; i < adapter->deviceTypes->Count(); ++i) typeInAdapter |= DeviceTypeAt(adapter->deviceTypes, i) == type;
    for (UINT i = 0; i < type->combos->Count(); ++i) comboInType |= ComboAt(type->combos, i) == combo;
    EXPECT_TRUE(typeInAdapter);
    EXPECT_TRUE(comboInType);
    EXPECT_EQ(combo->isWindowed, h.isWindowed);
    bool depth = false, kind = false, interval = false, conflict = false;
    // Stays -1 until the type is found and then keeps the first match; it is needed afterwards to
    // look up the levels in the parallel quality list.
    int sampleIndex = -1;
    for (UINT i = 0; i < combo->depthStencilFormats->Count(); ++i)
      depth |= ValueAt<D3DFORMAT>(combo->depthStencilFormats, i) == h.DepthStencilFormat();
    for (UINT i = 0; i < combo->multisampleTypes->Count(); ++i)
      if (sampleIndex < 0 && ValueAt<D3DMULTISAMPLE_TYPE>(combo->multisampleTypes, i) == h.MultisampleType()) sampleIndex = int(i);
    for (UINT i = 0; i < combo->vertexProcessingTypes->Count(); ++i)
      kind |= ValueAt<VertexProcessingType>(combo->vertexProcessingTypes, i) == h.VertexProcessing();
    for (UINT i = 0; i < combo->presentIntervals->Count(); ++i)
      interval |= ValueAt<UINT>(combo->presentIntervals, i) == h.PresentInterval();
    for (UINT i = 0; i < combo->conflicts->Count(); ++i) {
      const auto x = ValueAt<DepthMsConflict>(combo->conflicts, i);
      conflict |= x.depthStencilFormat == h.DepthStencilFormat() && x.multisampleType == h.MultisampleType();
    }
    EXPECT_TRUE(depth);
    // Fatal, because -1 converted to UINT would index far outside the quality list on the next
    // line.
    ASSERT_GE(sampleIndex, 0) << "multisample type " << h.MultisampleType() << " is not the combination's";
    EXPECT_LT(h.MultisampleQuality(), ValueAt<DWORD>(combo->multisampleQualities, UINT(sampleIndex)));
    EXPECT_FALSE(conflict);
    EXPECT_TRUE(kind);
    EXPECT_TRUE(interval);
    if (!h.isWindowed) {
      bool listed = false;
      const D3DDISPLAYMODE m = h.fullscreenDisplayMode;
      // The mode and the combination are stored separately, so a change of one without the other
      // would leave a record that asks for a display format its back buffer was not checked with.
      EXPECT_EQ(m.Format, combo->adapterFormat);
      for (UINT i = 0; i < adapter->displayModes->Count(); ++i) {
        const auto a = ValueAt<D3DDISPLAYMODE>(adapter->displayModes, i);
        listed |= a.Width == m.Width && a.Height == m.Height && a.RefreshRate == m.RefreshRate && a.Format == m.Format;
      }
      EXPECT_TRUE(listed) << m.Width << " x " << m.Height << " at " << m.RefreshRate;
    }
  }

  // Runs the dialog over `start`; `drive` acts and returns what was shown before OK.
  DeviceSettings RunOk(const std::function<Shown(HWND)>& drive, Shown* shown) {
    // Installed before ShowModal, which returns only once the dialog is closed. OK is clicked
    // after `drive` has returned, so `shown` is the state that the click confirms.
    t::SetDialogAnswerer([&](HWND d) {
      *shown = drive(d);
      t::ClickDialogButton(d, IDOK);
    });
    CSettingsDialog dialog(&enumeration, start);
    EXPECT_EQ(dialog.ShowModal(nullptr), IDOK);
    DeviceSettings result{};
    dialog.GetFinalSettings(&result);
    return result;
  }

  fake::Direct3D* d3d = nullptr;
  // Owns the tree that `start`, the item data and the returned records point into, so it has to
  // outlive all of them; as a member it lasts for the whole test.
  CDeviceEnumeration enumeration;
  DeviceSettings start{};
};

TEST_F(SettingsDialogWalkTest, EveryChoiceOfEveryListRefillsTheListsBelowAndOkAppliesWhatWasShown) {
  int picks = 0;
  for (bool fullscreen : {false, true}) {
    for (int id : kLists) {
      // Has no bound of its own: the pick fails for the first index past the end, and that ends
      // the list. Each index opens a new dialog on the same starting record, so no pick depends on
      // an earlier one.
      for (int index = 0;; ++index) {
        const std::string where = std::string(fullscreen ? "fullscreen" : "windowed") + ", list " +
                                  std::to_string(id) + ", item " + std::to_string(index);
        bool picked = false;
        Shown shown;
        const DeviceSettings result = RunOk(
            [&](HWND d) {
              if (fullscreen) {
                t::ClickDialogButton(d, kFullscreen);
                Settle();
              }
              // Checked before the pick too, so that a failure tells whether the starting lists or
              // the refill was wrong.
              CheckLists(d, where + " (before)");
              picked = t::PickComboItem(d, id, index);
              Settle();
              CheckLists(d, where);
              return Read(d);
            },
            &shown);
        // The dialog was still opened and closed with OK for this index, but nothing was chosen,
        // so its result is left unchecked and not counted.
        if (!picked) break;
        ++picks;
        CheckResult(shown, result, where);
        // Fatal assertions in the helpers return only from the helper; without this test the loops
        // would run on after one.
        if (HasFatalFailure()) return;
      }
    }
  }
  // Guards against an empty walk: if picking failed everywhere, the loops would end early and the
  // test would pass having changed nothing.
  EXPECT_GT(picks, 40);
}

TEST_F(SettingsDialogWalkTest, AWalkThroughEveryListInOneSessionKeepsTheListsTrue) {
  Shown shown;
  int picks = 0;
  const DeviceSettings result = RunOk(
      [&](HWND d) -> Shown {
        // Round after round, each list in turn takes its next item; the radio buttons switch
        // the half between rounds.
        for (int round = 0; round < 6; ++round) {
          // Starts with fullscreen because the record starts windowed, so even the first click
          // changes the half.
          t::ClickDialogButton(d, round % 2 ? kWindowed : kFullscreen);
          Settle();
          CheckLists(d, "round " + std::to_string(round) + " radio");
          for (int id : kLists) {
            // Counted anew for each list, since the pick before it may have refilled this one.
            const int count = int(t::ComboItems(d, id).size());
            // Skips lists the user could not operate, such as the adapter format while windowed,
            // and keeps the remainder below from dividing by zero.
            if (count == 0 || !t::ControlEnabled(d, id)) continue;
            // The round shifts the index: for a list that keeps three items and whose id leaves
            // remainder 1, rounds 0, 1 and 2 pick items 1, 2 and 0.
            EXPECT_TRUE(t::PickComboItem(d, id, (round + id) % count)) << id;
            ++picks;
            Settle();
            CheckLists(d, "round " + std::to_string(round) + " list " + std::to_string(id));
          }
        }
        return Read(d);
      },
      &shown);
  // Empty and disabled lists are skipped silently, so a minimum number of picks shows that the
  // walk really took place.
  EXPECT_GT(picks, 30);
  CheckResult(shown, result, "after the walk");
}

TEST_F(SettingsDialogWalkTest, TheReferenceDeviceDropsTheMultisamplingItCannotDo) {
  Shown shown;
  const DeviceSettings result = RunOk(
      [&](HWND d) {
        // D16 is the starting depth format and conflicts with nothing, so the list holds none, 2
        // and 4 samples, and 4 samples is at index 2.
        EXPECT_EQ(t::ComboSelection(d, kMultisampleType), 2);  // 4 samples, as started
        t::PickComboItem(d, kDevice, 1);                       // the reference device
        Settle();
        EXPECT_EQ(t::ComboItems(d, kMultisampleType), Items{"D3DMULTISAMPLE_NONE"});
        EXPECT_EQ(t::ComboItems(d, kMultisampleQuality), Items{"0"});
        return Read(d);
      },
      &shown);
  EXPECT_EQ(result.windowedDeviceType->devType, D3DDEVTYPE_REF);
  // The combination has to move along with the device type; one left from the hardware device
  // would still offer its samples and depth formats.
  EXPECT_EQ(result.windowedCombo->devType, D3DDEVTYPE_REF);
  EXPECT_EQ(result.windowedMultisampleType, D3DMULTISAMPLE_NONE);
  EXPECT_EQ(result.windowedMultisampleQuality, 0u);
  // The starting record asked for pure hardware processing, which the reference caps with DevCaps
  // 0 do not offer.
  EXPECT_EQ(result.windowedVertexProcessing, SOFTWARE_VP);
  EXPECT_EQ(result.windowedPresentInterval, UINT(D3DPRESENT_INTERVAL_DEFAULT));  // the first listed
}

TEST_F(SettingsDialogWalkTest, ASixteenBitAdapterFormatTakesItsOwnBackBufferAndModes) {
  Shown shown;
  const DeviceSettings result = RunOk(
      [&](HWND d) {
        // The adapter format list is disabled while windowed, so the switch has to come first.
        t::ClickDialogButton(d, kFullscreen);
        Settle();
        t::PickComboItem(d, kAdapterFormat, 1);  // D3DFMT_R5G6B5
        Settle();
        EXPECT_EQ(t::ComboItems(d, kBackBufferFormat), Items{"D3DFMT_R5G6B5"});
        EXPECT_EQ(t::ComboItems(d, kResolution), (Items{"640 by 480", "800 by 600"}));
        // The starting size, 800 by 600, exists in this format and stays selected, but its 75 Hz
        // does not; 85 Hz is the only rate left. The 60 Hz mode belongs to 640 by 480.
        EXPECT_EQ(t::ComboItems(d, kRefreshRate), Items{"85 Hz"});
        return Read(d);
      },
      &shown);
  EXPECT_FALSE(result.isWindowed);
  // The mode and the combination must both have followed the new format, not just the lists on
  // show.
  EXPECT_EQ(result.fullscreenCombo->adapterFormat, D3DFMT_R5G6B5);
  EXPECT_EQ(result.fullscreenCombo->backBufferFormat, D3DFMT_R5G6B5);
  EXPECT_EQ(result.fullscreenDisplayMode.Width, 800u);
  EXPECT_EQ(result.fullscreenDisplayMode.RefreshRate, 85u);
}

}  // namespace

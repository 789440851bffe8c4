/*
 * Runs CDeviceEnumeration against a fake Direct3D object and compares the resulting tree of
 * adapters, device types and format combos with expected contents. The fixture supplies one
 * adapter; a test first changes its data, the fake's callbacks or the enumeration's limits, then
 * calls Enumerate, since the answers are gathered during that call. Lists are compared as vectors,
 * so their order and duplicates count as much as their members. The last test uses the real
 * runtime, where results depend on the machine, and checks relations between the lists instead of
 * exact contents.
 */
#include <gtest/gtest.h>

#include <tuple>
#include <vector>

#include "enumeration.h"
#include "fake_direct3d.h"

namespace {

D3DDISPLAYMODE Mode(UINT w, UINT h, UINT rate, D3DFORMAT f) { return D3DDISPLAYMODE{w, h, rate, f}; }

// Copies a list into a vector so that one comparison covers length, order and values. CGrowArray
// does not carry its element type, so T must be the type the list was filled with.
template <class T>
std::vector<T> Values(const CGrowArray* a) {
  std::vector<T> out;
  for (UINT i = 0; i < a->Count(); ++i) out.push_back(ValueAt<T>(a, i));
  return out;
}

// One adapter with HAL and REF, a few modes, and a device-type check that the test narrows.
class EnumerationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    d3d = fake::Direct3D::Make();
    fake::Adapter adapter;
    // The modes are out of order on purpose of the sort checks: 800 comes before 640 and 75 Hz
    // before 60, so a plain copy could not pass for a sorted list.
    adapter.modes = {Mode(800, 600, 60, D3DFMT_X8R8G8B8), Mode(640, 480, 75, D3DFMT_X8R8G8B8),
                     Mode(640, 480, 60, D3DFMT_X8R8G8B8), Mode(640, 480, 60, D3DFMT_R5G6B5)};
    adapter.caps[D3DDEVTYPE_HAL] = fake::FullCaps(D3DDEVTYPE_HAL);
    adapter.caps[D3DDEVTYPE_REF] = fake::FullCaps(D3DDEVTYPE_REF);
    // The vector stores a copy. Later changes must go through d3d->adapters[0], as the tests do.
    d3d->adapters.push_back(adapter);
    enumeration.d3d = d3d;
  }
  void TearDown() override { d3d->Release(); }

  // Usable only after a successful Enumerate, because adapters is null before it. The argument is
  // a position in the list, not an adapter ordinal; the two differ once an adapter has been
  // dropped.
  AdapterEntry* Adapter(UINT i) { return AdapterAt(enumeration.adapters, i); }
  DeviceTypeEntry* Type(UINT a, UINT t) { return DeviceTypeAt(Adapter(a)->deviceTypes, t); }
  FormatCombo* Combo(UINT a, UINT t, UINT c) { return ComboAt(Type(a, t)->combos, c); }

  fake::Direct3D* d3d = nullptr;
  CDeviceEnumeration enumeration;
};

TEST(Enumeration, DefaultsAndFormatTables) {
  CDeviceEnumeration e;
  EXPECT_EQ(e.d3d, nullptr);
  EXPECT_EQ(e.adapters, nullptr);
  EXPECT_EQ(e.minFullscreenWidth, 640u);
  EXPECT_EQ(e.minFullscreenHeight, 480u);
  // Five bits still admits X1R5G5B5 and R5G6B5, while A4R4G4B4, with 4 in the table below, falls
  // short.
  EXPECT_EQ(e.minColorChannelBits, 5u);
  EXPECT_EQ(e.minAlphaChannelBits, 0u);
  // Fifteen is just low enough for D15S1, whose sixteenth bit is stencil.
  EXPECT_EQ(e.minDepthBits, 15u);
  EXPECT_EQ(e.minStencilBits, 0u);
  EXPECT_FALSE(e.usesDepthBuffer || e.usesMixedVP || e.requiresWindowed || e.requiresFullscreen);
  // Without a Direct3D object the run fails and leaves the list null, which callers can tell apart
  // from an empty list.
  EXPECT_EQ(e.Enumerate(), E_FAIL);
  EXPECT_EQ(e.adapters, nullptr);

  struct Row { D3DFORMAT f; UINT color, alpha, depth, stencil; };
  // The colour figure is that of the narrowest channel: A8R3G3B2 gives 2 because of blue. Formats
  // such as A8, D24FS8 and D16_LOCKABLE give zero in all four functions although their names
  // mention bits, so they miss a minimum above zero.
  const Row rows[] = {
      {D3DFMT_R8G8B8, 8, 0, 0, 0},      {D3DFMT_A8R8G8B8, 8, 8, 0, 0},   {D3DFMT_A1R5G5B5, 5, 1, 0, 0},
      {D3DFMT_A4R4G4B4, 4, 4, 0, 0},    {D3DFMT_A8R3G3B2, 2, 8, 0, 0},   {D3DFMT_A2R10G10B10, 10, 2, 0, 0},
      {D3DFMT_A8, 0, 0, 0, 0},          {D3DFMT_D16, 0, 0, 16, 0},       {D3DFMT_D15S1, 0, 0, 15, 1},
      {D3DFMT_D24X4S4, 0, 0, 24, 4},    {D3DFMT_D32, 0, 0, 32, 0},       {D3DFMT_D24FS8, 0, 0, 0, 0},
      {D3DFMT_D16_LOCKABLE, 0, 0, 0, 0}};
  for (const Row& r : rows) {
    // The format number is added to the message because a failure inside the loop would not show
    // which row it came from.
    EXPECT_EQ(CDeviceEnumeration::ColorChannelBits(r.f), r.color) << r.f;
    EXPECT_EQ(CDeviceEnumeration::AlphaChannelBits(r.f), r.alpha) << r.f;
    EXPECT_EQ(CDeviceEnumeration::DepthBits(r.f), r.depth) << r.f;
    EXPECT_EQ(CDeviceEnumeration::StencilBits(r.f), r.stencil) << r.f;
  }
}

TEST(Enumeration, CompareDisplayModesOrdersWidthHeightFormatRate) {
  auto cmp = CDeviceEnumeration::CompareDisplayModes;
  EXPECT_EQ(cmp(Mode(640, 480, 60, D3DFMT_X8R8G8B8), Mode(640, 480, 60, D3DFMT_X8R8G8B8)), 0);
  // Width decides alone: 640 is below 800, even though the height (1200 against 480) and the rate
  // (85 against 60) point the other way.
  EXPECT_EQ(cmp(Mode(640, 1200, 85, D3DFMT_X8R8G8B8), Mode(800, 480, 60, D3DFMT_R5G6B5)), -1);
  EXPECT_EQ(cmp(Mode(800, 480, 60, D3DFMT_X8R8G8B8), Mode(800, 600, 60, D3DFMT_X8R8G8B8)), -1);
  // Format ranks above rate, so the result is 1 although 60 Hz is below 85 Hz.
  EXPECT_EQ(cmp(Mode(800, 600, 60, D3DFMT_R5G6B5), Mode(800, 600, 85, D3DFMT_X8R8G8B8)), 1);  // 23 vs 22
  EXPECT_EQ(cmp(Mode(800, 600, 85, D3DFMT_X8R8G8B8), Mode(800, 600, 60, D3DFMT_X8R8G8B8)), 1);
}

TEST_F(EnumerationTest, ModesAreFilteredSortedAndKeptTwice) {
  d3d->adapters[0].modes.push_back(Mode(320, 240, 60, D3DFMT_X8R8G8B8));   // too small
  d3d->adapters[0].modes.push_back(Mode(1024, 400, 60, D3DFMT_X8R8G8B8));  // too low
  d3d->adapters[0].modes.push_back(Mode(800, 600, 60, D3DFMT_X8R8G8B8));   // reported twice
  d3d->adapters[0].modes.push_back(Mode(1024, 768, 60, D3DFMT_R3G3B2));    // 2 bits per channel
  // The fake returns a mode only when its own format is asked for, and R3G3B2 is not among the
  // allowed formats below. Listing it under X1R5G5B5 makes it reachable, so that its own channel
  // width is what rules it out.
  d3d->listedAs[D3DFMT_R3G3B2] = D3DFMT_X1R5G5B5;
  ASSERT_EQ(enumeration.Enumerate(), S_OK);
  EXPECT_EQ(Values<D3DFORMAT>(enumeration.allowedAdapterFormats),
            (std::vector<D3DFORMAT>{D3DFMT_X8R8G8B8, D3DFMT_X1R5G5B5, D3DFMT_R5G6B5, D3DFMT_A2R10G10B10}));
  ASSERT_EQ(enumeration.adapters->Count(), 1u);
  EXPECT_STREQ(Adapter(0)->identifier.Description, "Fake adapter");
  // D3DDISPLAYMODE has no equality operator, so the fields go into tuples that the vectors can
  // compare.
  std::vector<std::tuple<UINT, UINT, UINT, int>> modes;
  for (auto m : Values<D3DDISPLAYMODE>(Adapter(0)->displayModes))
    modes.emplace_back(m.Width, m.Height, m.RefreshRate, m.Format);
  // Eight modes go in and five remain: 320x240, 1024x400 and the R3G3B2 mode are dropped. At
  // 640x480 both X8R8G8B8 rates precede R5G6B5 because format is compared before rate, and the
  // repeated 800x600 mode stays twice.
  EXPECT_EQ(modes, (std::vector<std::tuple<UINT, UINT, UINT, int>>{
                       {640, 480, 60, D3DFMT_X8R8G8B8}, {640, 480, 75, D3DFMT_X8R8G8B8},
                       {640, 480, 60, D3DFMT_R5G6B5}, {800, 600, 60, D3DFMT_X8R8G8B8},
                       {800, 600, 60, D3DFMT_X8R8G8B8}}));
}

TEST_F(EnumerationTest, ASecondRunReplacesTheTree) {
  ASSERT_EQ(enumeration.Enumerate(), S_OK);
  // Adding to the old tree would give 1 + 2 = 3 adapters and 8 formats instead of 2 and 4. Passing
  // push_back an element of the same vector is allowed, even when the vector has to grow.
  d3d->adapters.push_back(d3d->adapters[0]);
  ASSERT_EQ(enumeration.Enumerate(), S_OK);
  EXPECT_EQ(enumeration.adapters->Count(), 2u);
  EXPECT_EQ(enumeration.allowedAdapterFormats->Count(), 4u);
}

TEST_F(EnumerationTest, CombosFollowAdapterFormatsBackBuffersAndWindowedFlag) {
  // HAL renders only into X8R8G8B8 and R5G6B5 back buffers, on matching adapter formats or
  // X8R8G8B8 into R5G6B5; REF and SW fail their caps (SW) or are refused (REF).
  d3d->adapters[0].caps.erase(D3DDEVTYPE_REF);
  d3d->adapters[0].caps[D3DDEVTYPE_SW] = fake::FullCaps(D3DDEVTYPE_SW);
  // The windowed flag is ignored, so each accepted pair of formats yields two combos, fullscreen
  // before windowed: 3 pairs give the 6 entries below.
  d3d->deviceType = [](UINT, D3DDEVTYPE t, D3DFORMAT a, D3DFORMAT b, BOOL) {
    if (t != D3DDEVTYPE_HAL) return false;
    return (a == D3DFMT_X8R8G8B8 && (b == D3DFMT_X8R8G8B8 || b == D3DFMT_R5G6B5)) ||
           (a == D3DFMT_R5G6B5 && b == D3DFMT_R5G6B5);
  };
  ASSERT_EQ(enumeration.Enumerate(), S_OK);
  ASSERT_EQ(Adapter(0)->deviceTypes->Count(), 1u);  // SW has no combinations, REF no caps
  EXPECT_EQ(Type(0, 0)->devType, D3DDEVTYPE_HAL);
  EXPECT_EQ(Type(0, 0)->adapterOrdinal, 0u);
  std::vector<std::tuple<int, int, bool>> combos;
  for (UINT i = 0; i < Type(0, 0)->combos->Count(); ++i) {
    FormatCombo* c = Combo(0, 0, i);
    EXPECT_EQ(c->devType, D3DDEVTYPE_HAL);
    combos.emplace_back(c->adapterFormat, c->backBufferFormat, c->isWindowed);
  }
  EXPECT_EQ(combos, (std::vector<std::tuple<int, int, bool>>{
                        {D3DFMT_X8R8G8B8, D3DFMT_X8R8G8B8, false}, {D3DFMT_X8R8G8B8, D3DFMT_X8R8G8B8, true},
                        {D3DFMT_X8R8G8B8, D3DFMT_R5G6B5, false}, {D3DFMT_X8R8G8B8, D3DFMT_R5G6B5, true},
                        {D3DFMT_R5G6B5, D3DFMT_R5G6B5, false}, {D3DFMT_R5G6B5, D3DFMT_R5G6B5, true}}));
}

TEST_F(EnumerationTest, ConstraintsNarrowTheCombos) {
  enumeration.requiresWindowed = true;
  // A4R4G4B4 and A8R3G3B2 have enough alpha but stay out, because their colour channels are below
  // the default minimum of 5 bits.
  enumeration.minAlphaChannelBits = 1;  // only A8R8G8B8, A2R10G10B10 and A1R5G5B5 back buffers
  d3d->adapters[0].caps.erase(D3DDEVTYPE_REF);
  ASSERT_EQ(enumeration.Enumerate(), S_OK);
  std::vector<std::tuple<int, int, bool>> combos;
  for (UINT i = 0; i < Type(0, 0)->combos->Count(); ++i)
    combos.emplace_back(Combo(0, 0, i)->adapterFormat, Combo(0, 0, i)->backBufferFormat, Combo(0, 0, i)->isWindowed);
  // No deviceType callback is set, so the fake accepts every pair and the limits alone shape the
  // list: 2 adapter formats times 3 back buffers, windowed only, makes 6.
  EXPECT_EQ(combos, (std::vector<std::tuple<int, int, bool>>{
                        {D3DFMT_X8R8G8B8, D3DFMT_A8R8G8B8, true}, {D3DFMT_X8R8G8B8, D3DFMT_A2R10G10B10, true},
                        {D3DFMT_X8R8G8B8, D3DFMT_A1R5G5B5, true}, {D3DFMT_R5G6B5, D3DFMT_A8R8G8B8, true},
                        {D3DFMT_R5G6B5, D3DFMT_A2R10G10B10, true}, {D3DFMT_R5G6B5, D3DFMT_A1R5G5B5, true}}));
}

TEST_F(EnumerationTest, AdaptersWithoutUsableModesOrDevicesAreDropped) {
  fake::Adapter small;
  small.modes = {Mode(320, 200, 60, D3DFMT_X8R8G8B8)};
  small.caps[D3DDEVTYPE_REF] = fake::FullCaps(D3DDEVTYPE_REF);
  fake::Adapter noCaps;
  noCaps.modes = {Mode(800, 600, 60, D3DFMT_X8R8G8B8)};
  // Inserting at the front moves the fixture's adapter to ordinal 1. The small one has caps but no
  // usable mode, and noCaps the reverse, so each is dropped for a single reason.
  d3d->adapters.insert(d3d->adapters.begin(), small);
  d3d->adapters.push_back(noCaps);
  ASSERT_EQ(enumeration.Enumerate(), S_OK);
  ASSERT_EQ(enumeration.adapters->Count(), 1u);
  // The ordinal is the number Direct3D knows the adapter by. It must survive the removal of
  // earlier adapters on all three levels, although the list position is now 0.
  EXPECT_EQ(Adapter(0)->adapterOrdinal, 1u);
  EXPECT_EQ(Type(0, 0)->adapterOrdinal, 1u);
  EXPECT_EQ(Combo(0, 0, 0)->adapterOrdinal, 1u);

  CDeviceEnumeration none;
  fake::Direct3D* empty = fake::Direct3D::Make();
  empty->adapters.push_back(small);
  none.d3d = empty;
  // Dropping every adapter is not a failure: the run succeeds and the list exists but is empty.
  EXPECT_EQ(none.Enumerate(), S_OK);
  ASSERT_NE(none.adapters, nullptr);
  EXPECT_EQ(none.adapters->Count(), 0u);
  empty->Release();
}

TEST_F(EnumerationTest, DepthStencilFormatsAndConflicts) {
  d3d->adapters[0].caps.erase(D3DDEVTYPE_REF);
  d3d->deviceType = [](UINT, D3DDEVTYPE, D3DFORMAT a, D3DFORMAT b, BOOL) {
    return a == D3DFMT_X8R8G8B8 && (b == D3DFMT_X8R8G8B8 || b == D3DFMT_A8R8G8B8);
  };
  enumeration.minStencilBits = 0;
  enumeration.minDepthBits = 16;  // D15S1 is left out
  enumeration.usesDepthBuffer = true;
  // Depth formats thin out in three steps: the 16-bit minimum removes D15S1, this callback D32,
  // and depthMatch D24X4S4. D16, D24X8 and D24S8 remain.
  d3d->depthFormat = [](UINT, D3DDEVTYPE, D3DFORMAT, D3DFORMAT d) { return d != D3DFMT_D32; };
  // The A8R8G8B8 back buffer matches no depth format: its combinations go.
  d3d->depthMatch = [](UINT, D3DDEVTYPE, D3DFORMAT, D3DFORMAT b, D3DFORMAT d) {
    return b == D3DFMT_X8R8G8B8 && d != D3DFMT_D24X4S4;
  };
  // 4 samples with 2 quality levels on the colour buffer; D24S8 cannot be multisampled.
  d3d->multisample = [](UINT, D3DDEVTYPE, D3DFORMAT s, BOOL, D3DMULTISAMPLE_TYPE t) -> DWORD {
    if (t == D3DMULTISAMPLE_NONE) return 1;
    // Colour and depth surfaces go through the same callback, so the surface format has to tell
    // them apart.
    if (t == D3DMULTISAMPLE_4_SAMPLES) return s == D3DFMT_D24S8 ? 0 : 2;
    return 0;
  };
  ASSERT_EQ(enumeration.Enumerate(), S_OK);
  ASSERT_EQ(Type(0, 0)->combos->Count(), 2u);
  for (UINT i = 0; i < 2; ++i) {
    FormatCombo* c = Combo(0, 0, i);
    EXPECT_EQ(c->backBufferFormat, D3DFMT_X8R8G8B8);
    EXPECT_EQ(Values<D3DFORMAT>(c->depthStencilFormats),
              (std::vector<D3DFORMAT>{D3DFMT_D16, D3DFMT_D24X8, D3DFMT_D24S8}));
    EXPECT_EQ(Values<D3DMULTISAMPLE_TYPE>(c->multisampleTypes),
              (std::vector<D3DMULTISAMPLE_TYPE>{D3DMULTISAMPLE_NONE, D3DMULTISAMPLE_4_SAMPLES}));
    // This list runs parallel to multisampleTypes: entry 0 belongs to NONE, entry 1 to 4 samples.
    // The values are numbers of levels, not the highest usable quality.
    EXPECT_EQ(Values<DWORD>(c->multisampleQualities), (std::vector<DWORD>{1, 2}));
    // Of the 3 depth formats times 2 multisample types, one pairing is refused. It is recorded as
    // a conflict, and D24S8 stays listed because it still works without multisampling.
    ASSERT_EQ(c->conflicts->Count(), 1u);
    auto conflict = ValueAt<DepthMsConflict>(c->conflicts, 0);
    EXPECT_EQ(conflict.depthStencilFormat, D3DFMT_D24S8);
    EXPECT_EQ(conflict.multisampleType, D3DMULTISAMPLE_4_SAMPLES);
  }
  // Two four-byte values without padding.
  EXPECT_EQ(sizeof(DepthMsConflict), 8u);
}

TEST_F(EnumerationTest, WithoutDepthBufferNoDepthListsAndNoDrops) {
  d3d->adapters[0].caps.erase(D3DDEVTYPE_REF);
  // Refusing all depth formats would cost every combo its place if a depth buffer were wanted;
  // usesDepthBuffer is false by default, so the answer has no effect.
  d3d->depthFormat = [](UINT, D3DDEVTYPE, D3DFORMAT, D3DFORMAT) { return false; };
  ASSERT_EQ(enumeration.Enumerate(), S_OK);
  ASSERT_GT(Type(0, 0)->combos->Count(), 0u);
  EXPECT_EQ(Combo(0, 0, 0)->depthStencilFormats->Count(), 0u);
  EXPECT_EQ(Combo(0, 0, 0)->conflicts->Count(), 0u);
}

// The callback has no parameter for test state, so it uses these two variables. They outlive a
// test, so each test using the callback clears the record and sets the refusal before Enumerate.
std::vector<std::tuple<D3DDEVTYPE, VertexProcessingType>> asked;
VertexProcessingType refused = static_cast<VertexProcessingType>(-1);
bool RecordingConfirm(D3DCAPS9* caps, VertexProcessingType kind, D3DFORMAT) {
  // Recorded before the decision, so refused kinds show up in the sequence too.
  asked.emplace_back(caps->DeviceType, kind);
  return kind != refused && caps->DeviceType != D3DDEVTYPE_REF;
}

TEST_F(EnumerationTest, VertexProcessingKindsAskedBestFirst) {
  d3d->adapters[0].modes = {Mode(640, 480, 60, D3DFMT_X8R8G8B8)};
  // With one mode, one back buffer and fullscreen only, each device type has a single combo, so
  // its questions appear once.
  d3d->deviceType = [](UINT, D3DDEVTYPE, D3DFORMAT, D3DFORMAT b, BOOL w) { return b == D3DFMT_X8R8G8B8 && !w; };
  enumeration.confirmDevice = RecordingConfirm;
  enumeration.usesMixedVP = true;
  asked.clear();
  // Refusing a kind in the middle shows that the later ones are still asked and that the rest keep
  // their order.
  refused = HARDWARE_VP;
  ASSERT_EQ(enumeration.Enumerate(), S_OK);
  EXPECT_EQ(asked, (std::vector<std::tuple<D3DDEVTYPE, VertexProcessingType>>{
                       {D3DDEVTYPE_HAL, PURE_HARDWARE_VP}, {D3DDEVTYPE_HAL, HARDWARE_VP},
                       {D3DDEVTYPE_HAL, MIXED_VP}, {D3DDEVTYPE_HAL, SOFTWARE_VP},
                       {D3DDEVTYPE_REF, PURE_HARDWARE_VP}, {D3DDEVTYPE_REF, HARDWARE_VP},
                       {D3DDEVTYPE_REF, MIXED_VP}, {D3DDEVTYPE_REF, SOFTWARE_VP}}));
  // REF refused everything: it is gone.
  ASSERT_EQ(Adapter(0)->deviceTypes->Count(), 1u);
  EXPECT_EQ(Values<VertexProcessingType>(Combo(0, 0, 0)->vertexProcessingTypes),
            (std::vector<VertexProcessingType>{PURE_HARDWARE_VP, MIXED_VP, SOFTWARE_VP}));
}

TEST_F(EnumerationTest, WithoutHardwareTransformOnlySoftwareIsAsked) {
  d3d->adapters[0].modes = {Mode(640, 480, 60, D3DFMT_X8R8G8B8)};
  d3d->adapters[0].caps.erase(D3DDEVTYPE_REF);
  // The pure-device bit stays set without hardware transform, and alone it does not bring up the
  // hardware kinds.
  d3d->adapters[0].caps[D3DDEVTYPE_HAL].DevCaps = D3DDEVCAPS_PUREDEVICE;
  d3d->deviceType = [](UINT, D3DDEVTYPE, D3DFORMAT, D3DFORMAT b, BOOL w) { return b == D3DFMT_X8R8G8B8 && w; };
  enumeration.confirmDevice = RecordingConfirm;
  asked.clear();
  // The previous user of the callback may have left HARDWARE_VP here.
  refused = static_cast<VertexProcessingType>(-1);
  ASSERT_EQ(enumeration.Enumerate(), S_OK);
  EXPECT_EQ(asked, (std::vector<std::tuple<D3DDEVTYPE, VertexProcessingType>>{{D3DDEVTYPE_HAL, SOFTWARE_VP}}));
  EXPECT_EQ(Values<VertexProcessingType>(Combo(0, 0, 0)->vertexProcessingTypes),
            (std::vector<VertexProcessingType>{SOFTWARE_VP}));
}

TEST_F(EnumerationTest, PresentIntervalsByCapsAndWindowedFlag) {
  d3d->adapters[0].modes = {Mode(640, 480, 60, D3DFMT_X8R8G8B8)};
  d3d->adapters[0].caps.erase(D3DDEVTYPE_REF);
  d3d->deviceType = [](UINT, D3DDEVTYPE, D3DFORMAT, D3DFORMAT b, BOOL) { return b == D3DFMT_X8R8G8B8; };
  ASSERT_EQ(enumeration.Enumerate(), S_OK);
  ASSERT_EQ(Type(0, 0)->combos->Count(), 2u);
  EXPECT_FALSE(Combo(0, 0, 0)->isWindowed);
  EXPECT_EQ(Values<UINT>(Combo(0, 0, 0)->presentIntervals),
            (std::vector<UINT>{D3DPRESENT_INTERVAL_IMMEDIATE, D3DPRESENT_INTERVAL_DEFAULT, D3DPRESENT_INTERVAL_ONE,
                               D3DPRESENT_INTERVAL_TWO, D3DPRESENT_INTERVAL_THREE, D3DPRESENT_INTERVAL_FOUR}));
  // The caps are the same as for the fullscreen combo; intervals of two and more are left out
  // because the combo is windowed.
  EXPECT_EQ(Values<UINT>(Combo(0, 0, 1)->presentIntervals),
            (std::vector<UINT>{D3DPRESENT_INTERVAL_IMMEDIATE, D3DPRESENT_INTERVAL_DEFAULT, D3DPRESENT_INTERVAL_ONE}));

  // A device that offers no interval at all still lists the default one.
  CDeviceEnumeration bare;
  fake::Direct3D* other = fake::Direct3D::Make();
  other->adapters = d3d->adapters;
  // Assignment removes the other interval bits. Fullscreen keeps TWO, windowed loses it, and both
  // list DEFAULT, which is zero and so has no caps bit to test.
  other->adapters[0].caps[D3DDEVTYPE_HAL].PresentationIntervals = D3DPRESENT_INTERVAL_TWO;
  other->deviceType = d3d->deviceType;
  bare.d3d = other;
  ASSERT_EQ(bare.Enumerate(), S_OK);
  FormatCombo* full = ComboAt(DeviceTypeAt(AdapterAt(bare.adapters, 0)->deviceTypes, 0)->combos, 0);
  FormatCombo* win = ComboAt(DeviceTypeAt(AdapterAt(bare.adapters, 0)->deviceTypes, 0)->combos, 1);
  EXPECT_EQ(Values<UINT>(full->presentIntervals),
            (std::vector<UINT>{D3DPRESENT_INTERVAL_DEFAULT, D3DPRESENT_INTERVAL_TWO}));
  EXPECT_EQ(Values<UINT>(win->presentIntervals), (std::vector<UINT>{D3DPRESENT_INTERVAL_DEFAULT}));
  other->Release();
}

TEST(EnumerationOnTheRuntime, BuildsASensibleTree) {
  IDirect3D9* d3d = Direct3DCreate9(D3D_SDK_VERSION);
  ASSERT_NE(d3d, nullptr);
  CDeviceEnumeration e;
  e.d3d = d3d;
  e.usesDepthBuffer = true;
  ASSERT_EQ(e.Enumerate(), S_OK);
  ASSERT_GE(e.adapters->Count(), 1u);
  D3DDISPLAYMODE desktop{};
  ASSERT_EQ(d3d->GetAdapterDisplayMode(0, &desktop), D3D_OK);
  AdapterEntry* adapter = AdapterAt(e.adapters, 0);
  ASSERT_GT(adapter->displayModes->Count(), 0u);
  bool refWindowedOnDesktop = false;
  for (UINT t = 0; t < adapter->deviceTypes->Count(); ++t) {
    DeviceTypeEntry* type = DeviceTypeAt(adapter->deviceTypes, t);
    // A software device exists only after one has been registered with the Direct3D object, and
    // none is here.
    EXPECT_NE(type->devType, D3DDEVTYPE_SW);
    for (UINT c = 0; c < type->combos->Count(); ++c) {
      FormatCombo* combo = ComboAt(type->combos, c);
      EXPECT_GT(combo->depthStencilFormats->Count(), 0u);
      EXPECT_GT(combo->multisampleTypes->Count(), 0u);
      EXPECT_EQ(combo->multisampleTypes->Count(), combo->multisampleQualities->Count());
      EXPECT_GT(combo->vertexProcessingTypes->Count(), 0u);
      // HAL results vary with the graphics hardware, so the required combo is looked for on the
      // reference device.
      if (type->devType == D3DDEVTYPE_REF && combo->isWindowed && combo->adapterFormat == desktop.Format)
        refWindowedOnDesktop = true;
    }
  }
  EXPECT_TRUE(refWindowedOnDesktop);
  for (UINT m = 1; m < adapter->displayModes->Count(); ++m) {
    // Neighbours may compare equal, since repeated modes are kept.
    EXPECT_LE(CDeviceEnumeration::CompareDisplayModes(ValueAt<D3DDISPLAYMODE>(adapter->displayModes, m - 1),
                                                      ValueAt<D3DDISPLAYMODE>(adapter->displayModes, m)),
              0);
  }
  d3d->Release();
}

}  // namespace

// The device: creation, the swap chain, presentation, Reset and the lost-device rules.
#include "device.h"

#include <algorithm>
#include <thread>

#ifdef __GLIBC__
#include <malloc.h>
#endif

#include "formats.h"

namespace d3d9 {
namespace {

// A swap chain this many pixels larger than the new one (about 4 MB at 32 bits) is worth
// returning its memory for.
constexpr size_t kTrimAfterPixels = size_t(1) << 20;

// Only glibc offers malloc_trim, so elsewhere this does nothing. The argument 0 asks it to keep no
// spare room at the top of the heap.
void ReturnFreedMemory() {
#ifdef __GLIBC__
  malloc_trim(0);
#endif
}

}  // namespace

// Cannot fail and builds no swap chain: that is left to Init, which can report an error. The
// profile's caps are copied because the adapter ordinals are written into them, and the profile is
// shared by devices on other adapters.
Device::Device(Direct3D* d3d, UINT adapter, D3DDEVTYPE type, const DeviceProfile& profile,
               HWND focus, DWORD flags, std::unique_ptr<Backend> backend)
    : d3d_(d3d),
      adapter_(adapter),
      type_(type),
      profile_(profile),
      caps_(profile.caps),
      focus_(focus),
      flags_(flags),
      backend_(std::move(backend)) {
  d3d_->AddRef();
  caps_.AdapterOrdinal = caps_.MasterAdapterOrdinal = adapter;
  softwareVp_ = (flags & D3DCREATE_SOFTWARE_VERTEXPROCESSING) ? TRUE : FALSE;
  // An identity ramp: multiplying by 257 spreads 0..255 evenly over 0..65535, so 1 becomes 257 and
  // 255 becomes exactly 65535.
  for (UINT i = 0; i < 256; ++i) {
    WORD v = WORD(i * 257);
    gamma_.red[i] = gamma_.green[i] = gamma_.blue[i] = v;
  }
}

// Everything bound is let go inside the body, while backend_ and resources_ are still alive;
// members are destroyed only after it. The reference on the Direct3D object goes last.
Device::~Device() {
  // Bindings first: the objects they end unregister themselves from this device.
  if (recording_) recording_->ReleaseInternal();
  recording_ = nullptr;
  D3DVIEWPORT9 vp{};
  SetDefaultState(&state_, 0, vp);
  for (auto& rt : renderTargets_) rt.Reset(nullptr);
  depthStencil_.Reset(nullptr);
  autoDepth_.Reset(nullptr);
  swapChain_.Reset(nullptr);
  fvfDeclarations_.clear();
  LeaveFullscreen();
  d3d_->Release();
}

void Device::Register(Lifetime* life, D3DPOOL pool) { resources_.push_back({life, pool}); }

// The list holds plain pointers, so an object has to leave it before its memory goes. An object
// that is not on the list is ignored.
void Device::Unregister(Lifetime* life) {
  auto it = std::find_if(resources_.begin(), resources_.end(),
                         [&](const ResourceRecord& r) { return r.life == life; });
  if (it != resources_.end()) resources_.erase(it);
}

// Counts only resources the program itself still references. The back buffers and the automatic
// depth surface are registered in the default pool too, but the device's own bindings do not make
// them count, otherwise no Reset could succeed.
size_t Device::LiveDefaultPoolResources() const {
  return size_t(std::count_if(resources_.begin(), resources_.end(), [](const ResourceRecord& r) {
    return r.pool == D3DPOOL_DEFAULT && r.life->PublicRefs() > 0;
  }));
}

// Validation fills the derived values into pp_ and leaves the caller's structure as it was. The
// window is chosen first, and the swap chain has to exist before the default state, which binds
// its first back buffer. Fullscreen comes last, so a failure in an earlier step leaves the
// screen's mode alone.
HRESULT Device::Init(D3DPRESENT_PARAMETERS* pp) {
  pp_ = *pp;
  window_ = pp_.hDeviceWindow ? pp_.hDeviceWindow : focus_;
  UINT refresh = 0;
  if (HRESULT hr = ValidatePresentParameters(d3d_, adapter_, profile_, focus_, &pp_, &refresh);
      FAILED(hr))
    return hr;
  refreshRate_ = refresh ? refresh : 60;
  if (HRESULT hr = BuildSwapChain(pp_); FAILED(hr)) return hr;
  ResetToDefaultState();
  if (!pp_.Windowed) EnterFullscreen();
  return D3D_OK;
}

// The platform shows and activates a fullscreen device's window and puts its screen into the
// device's mode; the system's mode comes back when the device goes windowed or ends.
void Device::EnterFullscreen() {
  // Activation matters beyond looks: UpdateLoss counts a fullscreen device whose window is
  // inactive as lost.
  win32::host::ActivateWindow(window_);
  win32::host::ScreenMode mode{pp_.BackBufferWidth, pp_.BackBufferHeight, refreshRate_,
                               pp_.BackBufferFormat == D3DFMT_R5G6B5 ? 16u : 32u};
  win32::host::SetScreenMode(adapter_, &mode);
  holdsMode_ = true;
  // The screens are asked for again after the mode is set, because the list in d3d_ dates from
  // that object's creation. The bounds check covers a screen that has gone since.
  auto screens = win32::host::Screens();
  if (adapter_ < screens.size()) {
    const RECT& g = screens[adapter_].geometry;
    RECT r{};
    // The window is moved only when it does not already cover the screen. For a screen at (1920,
    // 0, 3840, 1080) it is placed at x 1920, y 0 with size 1920 by 1080, keeping its place in the
    // window order.
    if (GetWindowRect(window_, &r) &&
        (r.left != g.left || r.top != g.top || r.right != g.right || r.bottom != g.bottom))
      SetWindowPos(window_, nullptr, g.left, g.top, g.right - g.left, g.bottom - g.top,
                   SWP_NOZORDER | SWP_NOACTIVATE);
  }
}

// May be called repeatedly, and is, from UpdateLoss, Reset and the destructor. The flag ensures
// that a device which did not set the mode, or has already given it back, does not disturb the
// screen.
void Device::LeaveFullscreen() {
  if (!holdsMode_) return;
  holdsMode_ = false;
  win32::host::SetScreenMode(adapter_, nullptr);
}

// Expects validated parameters, with window_ and refreshRate_ already set. On failure the chain
// may hold some or none of its back buffers, so callers must not go on to use it.
HRESULT Device::BuildSwapChain(const D3DPRESENT_PARAMETERS& pp) {
  // Reset keeps the implicit chain's object (a program may hold it) with new back buffers.
  SwapChain* chain = swapChain_.get();
  if (!chain) {
    chain = new SwapChain(this, pp, window_, refreshRate_);
    swapChain_.Reset(chain);
  } else {
    // The old buffers are detached from the chain before they are let go, so none still points to
    // a chain it has left. Reset drops the render target bindings beforehand, which lets the old
    // buffers end before the new ones are allocated.
    for (auto& b : chain->backBuffers) b->SetSwapChain(nullptr);
    chain->backBuffers.clear();
    chain->pp = pp;
    chain->window = window_;
    chain->refreshRate = refreshRate_;
  }
  if (HRESULT hr = BuildBackBuffers(chain, pp); FAILED(hr)) return hr;
  // The automatic depth surface takes the size and multisample settings of the back buffers, so it
  // fits render target 0 from the start. Whether it can be locked depends on its format.
  if (pp.EnableAutoDepthStencil) {
    auto plane = std::make_unique<Plane>();
    if (!plane->Allocate(pp.AutoDepthStencilFormat, pp.BackBufferWidth, pp.BackBufferHeight))
      return D3DERR_OUTOFVIDEOMEMORY;
    auto* surface = new Surface(this, D3DUSAGE_DEPTHSTENCIL, D3DPOOL_DEFAULT, std::move(plane),
                                GetFormatInfo(pp.AutoDepthStencilFormat).lockableDepth,
                                pp.MultiSampleType, pp.MultiSampleQuality);
    Register(surface, D3DPOOL_DEFAULT);
    autoDepth_.Reset(surface);
  }
  return D3D_OK;
}

// Appends to the chain, so the caller has to hand over an empty one. The count must be at least 1
// by now, because PresentSwapChain and ResetToDefaultState use backBuffers[0] without a check.
// When an allocation fails, the buffers made so far stay in the chain and end with it or with the
// next rebuild.
HRESULT Device::BuildBackBuffers(SwapChain* chain, const D3DPRESENT_PARAMETERS& pp) {
  for (UINT i = 0; i < pp.BackBufferCount; ++i) {
    auto plane = std::make_unique<Plane>();
    if (!plane->Allocate(pp.BackBufferFormat, pp.BackBufferWidth, pp.BackBufferHeight))
      return D3DERR_OUTOFVIDEOMEMORY;
    auto* surface = new Surface(this, D3DUSAGE_RENDERTARGET, D3DPOOL_DEFAULT, std::move(plane),
                                (pp.Flags & D3DPRESENTFLAG_LOCKABLE_BACKBUFFER) != 0,
                                pp.MultiSampleType, pp.MultiSampleQuality);
    Register(surface, D3DPOOL_DEFAULT);
    surface->SetSwapChain(chain);
    chain->backBuffers.emplace_back();
    chain->backBuffers.back().Reset(surface);
  }
  return D3D_OK;
}

// Index 0 is the implicit chain; higher numbers count only additional chains the program still
// holds. With A released and B and C held, 1 gives B, 2 gives C and 3 gives null. Numbers
// therefore shift when a chain is released. The pointer comes without a reference.
SwapChain* Device::ChainAt(UINT index) {
  if (index == 0) return swapChain_.get();
  UINT i = 1;
  for (SwapChain* c : additionalChains_) {
    if (c->PublicRefs() == 0) continue;
    if (i++ == index) return c;
  }
  return nullptr;
}

// Counts by the same rule as ChainAt, so each index below the result finds a chain.
UINT Device::GetNumberOfSwapChains() {
  UINT n = 1;
  for (SwapChain* c : additionalChains_)
    if (c->PublicRefs() > 0) ++n;
  return n;
}

// Removes the plain pointer before it dangles. A chain whose back buffers could not be made was
// not on the list yet, and then nothing is erased.
void Device::ForgetSwapChain(SwapChain* chain) {
  additionalChains_.erase(std::remove(additionalChains_.begin(), additionalChains_.end(), chain),
                          additionalChains_.end());
}

// Needs a built swap chain. Used by Init and by a successful Reset; the gamma ramp, the cursor and
// the software vertex processing choice are not touched here and so outlast a Reset.
void Device::ResetToDefaultState() {
  if (recording_) recording_->ReleaseInternal();
  recording_ = nullptr;
  inScene_ = false;
  renderTargets_[0].Reset(swapChain_->backBuffers[0].get());
  for (UINT i = 1; i < 4; ++i) renderTargets_[i].Reset(nullptr);
  // Without an automatic depth surface this binds null, and depth testing starts switched off to
  // match.
  depthStencil_.Reset(autoDepth_.get());
  // The viewport covers the whole back buffer with depth 0 to 1; at 800 by 600 it is 0, 0, 800,
  // 600.
  D3DVIEWPORT9 vp{0, 0, pp_.BackBufferWidth, pp_.BackBufferHeight, 0.0f, 1.0f};
  SetDefaultState(&state_, autoDepth_ ? D3DZB_TRUE : D3DZB_FALSE, vp);
  clipStatus_ = D3DCLIPSTATUS9{};
  nPatchSegments_ = 0.0f;
  palette_ = 0xffff;
}

// ---------------------------------------------------------------------------------------------
// Device loss

void Device::UpdateLoss() {
  // Loss is polled, not signalled: coop_ is current only after this has run. While a cause lasts
  // the state is Lost; when it ends, Lost becomes NotReset, and only a successful Reset leads back
  // to Ok. A windowed device is lost only when forced, and a window that no longer exists does not
  // count as inactive.
  bool lostNow = forcedLost_;
  if (!lostNow && !pp_.Windowed && win32::host::WindowExists(window_))
    lostNow = !win32::host::IsWindowActive(window_) || win32::host::IsWindowMinimized(window_);
  if (lostNow) {
    coop_ = Cooperative::Lost;
    if (!forcedLost_) LeaveFullscreen();  // a deactivated fullscreen program gives the mode back
  } else if (coop_ == Cooperative::Lost)
    coop_ = Cooperative::NotReset;
}

// Takes effect at once. Lifting a forced loss leaves the device NotReset, or still Lost if its
// fullscreen window is inactive or minimized.
void Device::ForceLost(bool lost) {
  forcedLost_ = lost;
  UpdateLoss();
}

HRESULT Device::TestCooperativeLevel() {
  UpdateLoss();
  switch (coop_) {
    case Cooperative::Ok: return D3D_OK;
    case Cooperative::Lost: return D3DERR_DEVICELOST;
    default: return D3DERR_DEVICENOTRESET;
  }
}

// Works in two halves. Up to the end of validation the old swap chain and state stay intact, so a
// refusal costs nothing but the cooperative state. After that the old buffers are given up, and a
// failure leaves the device without a usable chain until another Reset succeeds.
HRESULT Device::Reset(D3DPRESENT_PARAMETERS* pp) {
  if (!pp) return D3DERR_INVALIDCALL;
  UpdateLoss();
  if (coop_ == Cooperative::Lost) return D3DERR_DEVICELOST;
  // A failed Reset leaves the device waiting for another one, as on the platform.
  if (LiveDefaultPoolResources() > 0) {
    coop_ = Cooperative::NotReset;
    return D3DERR_INVALIDCALL;
  }
  // Validation fills in a copy, which goes back to the caller even on failure; pp_ keeps
  // describing the existing swap chain until the checks have passed.
  D3DPRESENT_PARAMETERS params = *pp;
  UINT refresh = 0;
  HRESULT hr = ValidatePresentParameters(d3d_, adapter_, profile_, focus_, &params, &refresh, holdsMode_);
  *pp = params;
  if (FAILED(hr)) {
    coop_ = Cooperative::NotReset;
    return hr;
  }
  // Each binding that could keep an old buffer alive is dropped before the new chain is built.
  if (recording_) recording_->ReleaseInternal();
  recording_ = nullptr;
  D3DVIEWPORT9 none{};
  SetDefaultState(&state_, 0, none);
  for (auto& rt : renderTargets_) rt.Reset(nullptr);
  depthStencil_.Reset(nullptr);
  autoDepth_.Reset(nullptr);

  // Taken before pp_ is overwritten, for the memory check at the end. Going from 1920x1080
  // (2073600 pixels) to 640x480 (307200) exceeds 307200 + 1048576 and trims; going there from
  // 1280x720 (921600) does not.
  const size_t oldPixels = size_t(pp_.BackBufferWidth) * pp_.BackBufferHeight;
  pp_ = params;
  window_ = pp_.hDeviceWindow ? pp_.hDeviceWindow : focus_;
  refreshRate_ = refresh ? refresh : 60;
  if (FAILED(hr = BuildSwapChain(pp_))) {
    coop_ = Cooperative::NotReset;
    return hr;
  }
  ResetToDefaultState();
  if (pp_.Windowed) LeaveFullscreen();
  else EnterFullscreen();
  // The one place where a lost or failed device becomes usable again.
  coop_ = Cooperative::Ok;
  // After a much larger swap chain, the C allocator keeps the freed pages of the old buffers
  // (ours, the backend's) for later: they go back to the system now, and once more after the
  // next Present for what the backend and the window let go of only then. The last picture of
  // the old size goes too: the next Present makes one of the new size.
  if (oldPixels > size_t(pp_.BackBufferWidth) * pp_.BackBufferHeight + kTrimAfterPixels) {
    // Swapping with an empty vector frees the storage, where clear() would keep the capacity. The
    // zero width then says that there is no picture at all.
    std::vector<uint32_t>().swap(swapChain_->presented);
    swapChain_->presentedWidth = swapChain_->presentedHeight = 0;
    ReturnFreedMemory();
    trimPending_ = true;
  }
  return D3D_OK;
}

// ---------------------------------------------------------------------------------------------
// Presentation

HRESULT Device::Present(const RECT* src, const RECT* dst, HWND override, const RGNDATA*) {
  // The implicit swap chain; additional ones present through their own Present.
  return PresentSwapChain(swapChain_.get(), src, dst, override);
}

// Shows the first back buffer of any chain. Either the backend puts it into the window directly,
// or it is read back, converted to 32-bit ARGB, overlaid with the cursor and handed to the host;
// both routes end in FinishPresent. The scene flag and the loss state belong to the device, so
// they hold back additional chains as well.
HRESULT Device::PresentSwapChain(SwapChain* chain, const RECT* src, const RECT* dst, HWND override) {
  if (inScene_) return D3DERR_INVALIDCALL;
  const D3DPRESENT_PARAMETERS& pp = chain->pp;
  // Source and destination rectangles are accepted only with the COPY swap effect.
  if ((src || dst) && pp.SwapEffect != D3DSWAPEFFECT_COPY) return D3DERR_INVALIDCALL;
  UpdateLoss();
  // A device waiting for Reset gets the same answer as a lost one; TestCooperativeLevel tells the
  // two apart.
  if (coop_ != Cooperative::Ok) return D3DERR_DEVICELOST;

  Surface* back = chain->backBuffers[0].get();
  Plane& plane = back->plane();
  const HWND target = override ? override : chain->window;
  // The device cursor exists only in fullscreen; windowed programs see the system's.
  const bool cursorOverlay = !pp.Windowed && chain == swapChain_.get() && cursorShown_ && !cursor_.empty();
  // A backend that shows the whole back buffer in the device window itself spares the
  // read-back; the picture is then the window's (an empty `presented` of a known size says so).
  const bool whole = !src && !dst && target == chain->window &&
                     (plane.format == D3DFMT_X8R8G8B8 || plane.format == D3DFMT_A8R8G8B8);
  // The backend may decline by returning false, and the read-back below then does the work. The
  // cursor is drawn into the read-back copy, so a visible one rules this route out.
  if (whole && !cursorOverlay && backend_->PresentToWindow(plane, target)) {
    // Assigning a new vector frees the old picture's memory. Empty pixels with a nonzero size tell
    // LastPresented and CopyFrontBuffer to read the window instead.
    if (!chain->presented.empty()) chain->presented = std::vector<uint32_t>();
    chain->presentedWidth = plane.width;
    chain->presentedHeight = plane.height;
    return FinishPresent(chain);
  }
  // The conversion below reads plane.bits, so the backend has to bring the picture there first.
  backend_->Read(plane);
  UINT w = plane.width, h = plane.height;
  std::vector<uint32_t>& presented = chain->presented;
  // A new vector rather than assign(): after a large back buffer the old one's storage must go.
  if (presented.size() != size_t(w) * h) presented = std::vector<uint32_t>(size_t(w) * h, 0);
  chain->presentedWidth = w;
  chain->presentedHeight = h;
  for (UINT y = 0; y < h; ++y)
    RowToArgb(plane.format, plane.bits + size_t(y) * plane.pitch, w, presented.data() + size_t(y) * w);

  if (cursorOverlay) {
    // The hot spot, not the image's corner, lies on the cursor position: at (10, 10) with hot spot
    // (4, 4) the image starts at (6, 6). The start can be negative, so each row and pixel is
    // clipped against the picture.
    int x0 = cursorX_ - int(hotX_), y0 = cursorY_ - int(hotY_);
    for (UINT cy = 0; cy < cursorHeight_; ++cy) {
      int y = y0 + int(cy);
      if (y < 0 || y >= int(h)) continue;
      for (UINT cx = 0; cx < cursorWidth_; ++cx) {
        int x = x0 + int(cx);
        if (x < 0 || x >= int(w)) continue;
        uint32_t c = cursor_[size_t(cy) * cursorWidth_ + cx];
        uint32_t a = c >> 24;
        if (a == 0) continue;
        // Blending changes only the copy to be shown; the back buffer itself stays free of the
        // cursor.
        uint32_t& d = presented[size_t(y) * w + x];
        uint32_t out = 0xff000000u;
        // Blends blue, green and red by the cursor's alpha; adding 127 rounds to the nearest
        // value. With s 255, t 0 and a 128 it is (32640 + 127) / 255 = 128. Alpha 255 gives the
        // cursor's colour unchanged, and the result is opaque.
        for (int shift = 0; shift < 24; shift += 8) {
          uint32_t s = (c >> shift) & 0xff, t = (d >> shift) & 0xff;
          out |= ((s * a + t * (255 - a) + 127) / 255) << shift;
        }
        d = out;
      }
    }
  }

  win32::host::PresentImage(target, presented.data(), w, h, w * 4, src, dst);
  return FinishPresent(chain);
}

// The common end of both presentation routes, reached only once the picture has been handed over.
HRESULT Device::FinishPresent(SwapChain* chain) {
  const D3DPRESENT_PARAMETERS& pp = chain->pp;
  if (trimPending_) {
    trimPending_ = false;
    ReturnFreedMemory();
  }

  // Interval ONE (and DEFAULT) paces to the screen's refresh; IMMEDIATE does not wait.
  auto now = std::chrono::steady_clock::now();
  if (pp.PresentationInterval != D3DPRESENT_INTERVAL_IMMEDIATE) {
    // One refresh in whole nanoseconds: 60 Hz gives 16666666. A rate of 0 counts as 60, which
    // avoids a division by zero.
    auto period = std::chrono::nanoseconds(1000000000LL / (chain->refreshRate ? chain->refreshRate : 60));
    auto next = chain->lastPresent + period;
    // Waits only when less than one period has passed, and for less than a period. At 60 Hz, a
    // present 10 ms after the last sleeps about 6.7 ms. The planned time is then recorded, not the
    // waking time, so late wake-ups do not add up; a present after 20 ms does not wait and starts
    // a new rhythm.
    if (now < next && now + period > next) {
      std::this_thread::sleep_until(next);
      now = next;
    }
  }
  chain->lastPresent = now;
  return D3D_OK;
}

// Looks at the implicit chain only. Width 0 means nothing has been shown since creation or since a
// Reset that dropped the picture; empty pixels with a width mean the backend drew into the window,
// so the picture is read from there.
bool Device::LastPresented(std::vector<uint32_t>* pixels, UINT* width, UINT* height) const {
  const SwapChain* chain = swapChain_.get();
  if (!chain || chain->presentedWidth == 0) return false;
  if (chain->presented.empty()) return win32::host::ReadClientImage(chain->window, pixels, width, height);
  if (pixels) *pixels = chain->presented;
  if (width) *width = chain->presentedWidth;
  if (height) *height = chain->presentedHeight;
  return true;
}

// The target must be an unlocked A8R8G8B8 surface in system memory that belongs to this device. A
// null pointer fails the cast and is refused as well.
HRESULT Device::CopyFrontBuffer(const SwapChain* chain, IDirect3DSurface9* dst) {
  auto* s = dynamic_cast<Surface*>(dst);
  if (!s || s->device() != this || s->pool() != D3DPOOL_SYSTEMMEM ||
      s->format() != D3DFMT_A8R8G8B8 || s->locked())
    return D3DERR_INVALIDCALL;
  UINT pw = chain->presentedWidth, ph = chain->presentedHeight;
  // With nothing presented yet the call succeeds and leaves the surface as it was; so does a
  // window that cannot be read.
  if (pw == 0) return D3D_OK;
  // Shown by the backend in the window: the window's picture is the front buffer.
  std::vector<uint32_t> shown;
  const std::vector<uint32_t>* picture = &chain->presented;
  if (chain->presented.empty()) {
    if (!win32::host::ReadClientImage(chain->window, &shown, &pw, &ph) || pw == 0) return D3D_OK;
    picture = &shown;
  }
  // Checked after a possible window read, which replaces pw and ph with the size actually read. A
  // larger surface is fine: the picture goes to its top left corner and the rest is left alone.
  if (s->width() < pw || s->height() < ph) return D3DERR_INVALIDCALL;
  Plane& p = s->plane();
  // Copied row by row, because the picture is tightly packed while the surface's rows are p.pitch
  // bytes apart.
  for (UINT y = 0; y < ph; ++y)
    std::memcpy(p.bits + size_t(y) * p.pitch, picture->data() + size_t(y) * pw, size_t(pw) * 4);
  return D3D_OK;
}

HRESULT Device::GetFrontBufferData(UINT swapChain, IDirect3DSurface9* dst) {
  SwapChain* chain = ChainAt(swapChain);
  if (!chain) return D3DERR_INVALIDCALL;
  return CopyFrontBuffer(chain, dst);
}

HRESULT Device::GetBackBuffer(UINT swapChain, UINT index, D3DBACKBUFFER_TYPE type,
                              IDirect3DSurface9** out) {
  if (!out) return D3DERR_INVALIDCALL;
  *out = nullptr;
  SwapChain* chain = ChainAt(swapChain);
  if (!chain) return D3DERR_INVALIDCALL;
  return chain->GetBackBuffer(index, type, out);
}

HRESULT Device::GetSwapChain(UINT index, IDirect3DSwapChain9** out) {
  if (!out) return D3DERR_INVALIDCALL;
  *out = nullptr;
  SwapChain* chain = ChainAt(index);
  if (!chain) return D3DERR_INVALIDCALL;
  // The caller gets a reference of its own and has to release it.
  chain->AddRef();
  *out = chain;
  return D3D_OK;
}

HRESULT Device::CreateAdditionalSwapChain(D3DPRESENT_PARAMETERS* pp, IDirect3DSwapChain9** out) {
  if (!out || !pp) return D3DERR_INVALIDCALL;
  *out = nullptr;
  // Another fullscreen chain would need an adapter group, which no adapter here has.
  if (!pp->Windowed) return D3DERR_INVALIDCALL;
  D3DPRESENT_PARAMETERS params = *pp;
  UINT refresh = 0;
  HRESULT hr = ValidatePresentParameters(d3d_, adapter_, profile_, focus_, &params, &refresh);
  *pp = params;
  if (FAILED(hr)) return hr;
  // Lets a test provoke the out-of-memory path before anything has been made.
  if (Failures(type_).createResources) return D3DERR_OUTOFVIDEOMEMORY;
  HWND window = params.hDeviceWindow ? params.hDeviceWindow : focus_;
  auto* chain = new SwapChain(this, params, window, refresh ? refresh : 60);
  chain->AddPublic();  // holds the device from here
  if (FAILED(hr = BuildBackBuffers(chain, params))) {
    // The chain is on neither list yet, so giving up the one reference is all the cleanup needed.
    chain->Release();
    return hr;
  }
  additionalChains_.push_back(chain);
  Register(chain, D3DPOOL_DEFAULT);  // blocks Reset while the program holds it
  *out = chain;
  return D3D_OK;
}

HRESULT Device::GetRasterStatus(UINT swapChain, D3DRASTER_STATUS* status) {
  SwapChain* chain = ChainAt(swapChain);
  if (!chain) return D3DERR_INVALIDCALL;
  return chain->GetRasterStatus(status);
}

HRESULT Device::GetDisplayMode(UINT swapChain, D3DDISPLAYMODE* mode) {
  SwapChain* chain = ChainAt(swapChain);
  if (!mode || !chain) return D3DERR_INVALIDCALL;
  return ChainDisplayMode(chain, mode);
}

// A windowed chain reports the adapter's current mode, a fullscreen one the mode it asked for.
HRESULT Device::ChainDisplayMode(const SwapChain* chain, D3DDISPLAYMODE* mode) {
  if (!mode) return D3DERR_INVALIDCALL;
  const D3DPRESENT_PARAMETERS& pp = chain->pp;
  if (pp.Windowed) return d3d_->GetAdapterDisplayMode(adapter_, mode);
  // A display format has no alpha, so an A8R8G8B8 back buffer reports X8R8G8B8. Other formats are
  // reported as they are.
  D3DFORMAT display = pp.BackBufferFormat == D3DFMT_A8R8G8B8 ? D3DFMT_X8R8G8B8 : pp.BackBufferFormat;
  *mode = {pp.BackBufferWidth, pp.BackBufferHeight, chain->refreshRate, display};
  return D3D_OK;
}

// Only checks that the back buffer is lockable, as dialogs require; no state is kept, and
// switching off succeeds in any case.
HRESULT Device::SetDialogBoxMode(BOOL enable) {
  if (enable && !(pp_.Flags & D3DPRESENTFLAG_LOCKABLE_BACKBUFFER)) return D3DERR_INVALIDCALL;
  return D3D_OK;
}

void Device::SetGammaRamp(UINT swapChain, DWORD, const D3DGAMMARAMP* ramp) {
  if (swapChain == 0 && ramp) gamma_ = *ramp;
}

void Device::GetGammaRamp(UINT swapChain, D3DGAMMARAMP* ramp) {
  if (swapChain == 0 && ramp) *ramp = gamma_;
}

// ---------------------------------------------------------------------------------------------
// Cursor

HRESULT Device::SetCursorProperties(UINT x, UINT y, IDirect3DSurface9* bitmap) {
  // The image is copied, so the program may change or release the surface afterwards. The hot spot
  // must lie inside the image, and the image may not exceed the back buffer; a refused call keeps
  // the previous cursor.
  auto* s = dynamic_cast<Surface*>(bitmap);
  if (!s || s->device() != this || s->format() != D3DFMT_A8R8G8B8 || s->locked())
    return D3DERR_INVALIDCALL;
  if (x >= s->width() || y >= s->height()) return D3DERR_INVALIDCALL;
  if (s->width() > pp_.BackBufferWidth || s->height() > pp_.BackBufferHeight)
    return D3DERR_INVALIDCALL;
  Plane& p = s->plane();
  backend_->Read(p);
  cursorWidth_ = p.width;
  cursorHeight_ = p.height;
  cursor_.resize(size_t(p.width) * p.height);
  for (UINT row = 0; row < p.height; ++row)
    std::memcpy(cursor_.data() + size_t(row) * p.width, p.bits + size_t(row) * p.pitch,
                size_t(p.width) * 4);
  hotX_ = x;
  hotY_ = y;
  return D3D_OK;
}

bool Device::CursorImage(std::vector<uint32_t>* pixels, UINT* width, UINT* height, UINT* hotX,
                         UINT* hotY) const {
  if (cursor_.empty()) return false;
  if (pixels) *pixels = cursor_;
  if (width) *width = cursorWidth_;
  if (height) *height = cursorHeight_;
  if (hotX) *hotX = hotX_;
  if (hotY) *hotY = hotY_;
  return true;
}

void Device::SetCursorPosition(int x, int y, DWORD) {
  cursorX_ = x;
  cursorY_ = y;
}

// Returns the state from before the call, even when the request had no effect.
BOOL Device::ShowCursor(BOOL show) {
  BOOL previous = cursorShown_;
  // Without an image there is no cursor to show: the state stays hidden, as on the platform.
  if (!cursor_.empty()) cursorShown_ = show ? TRUE : FALSE;
  return previous;
}

// ---------------------------------------------------------------------------------------------
// Small queries

UINT Device::GetAvailableTextureMem() { return 512u << 20; }

HRESULT Device::GetDirect3D(IDirect3D9** out) {
  if (!out) return D3DERR_INVALIDCALL;
  d3d_->AddRef();
  *out = d3d_;
  return D3D_OK;
}

HRESULT Device::GetDeviceCaps(D3DCAPS9* caps) {
  if (!caps) return D3DERR_INVALIDCALL;
  *caps = caps_;
  return D3D_OK;
}

HRESULT Device::GetCreationParameters(D3DDEVICE_CREATION_PARAMETERS* params) {
  if (!params) return D3DERR_INVALIDCALL;
  *params = {adapter_, type_, focus_, flags_};
  return D3D_OK;
}

HRESULT Device::SetCurrentTexturePalette(UINT palette) {
  palette_ = palette;
  return D3D_OK;
}

HRESULT Device::GetCurrentTexturePalette(UINT* palette) {
  if (!palette) return D3DERR_INVALIDCALL;
  *palette = palette_;
  return D3D_OK;
}

// Only a mixed device can switch. On the others, asking for the mode they were created with
// succeeds and asking for the other one fails.
HRESULT Device::SetSoftwareVertexProcessing(BOOL software) {
  if (!(flags_ & D3DCREATE_MIXED_VERTEXPROCESSING)) {
    bool isSoftware = flags_ & D3DCREATE_SOFTWARE_VERTEXPROCESSING;
    return (software != 0) == isSoftware ? D3D_OK : D3DERR_INVALIDCALL;
  }
  softwareVp_ = software ? TRUE : FALSE;
  return D3D_OK;
}

HRESULT Device::SetNPatchMode(float segments) {
  if (segments < 0.0f) return D3DERR_INVALIDCALL;
  nPatchSegments_ = segments;
  return D3D_OK;
}

HRESULT Device::SetClipStatus(const D3DCLIPSTATUS9* status) {
  if (!status) return D3DERR_INVALIDCALL;
  clipStatus_ = *status;
  return D3D_OK;
}

HRESULT Device::GetClipStatus(D3DCLIPSTATUS9* status) {
  if (!status) return D3DERR_INVALIDCALL;
  *status = clipStatus_;
  return D3D_OK;
}

// The type is checked before the output pointer, so an unsupported type is reported even when the
// caller passes null just to ask.
HRESULT Device::CreateQuery(D3DQUERYTYPE type, IDirect3DQuery9** out) {
  if (type != D3DQUERYTYPE_EVENT) return D3DERR_NOTAVAILABLE;
  if (!out) return D3D_OK;  // asks whether the type is supported
  auto* q = new Query(this, type);
  q->AddPublic();
  *out = q;
  return D3D_OK;
}

// Scenes do not nest: a second BeginScene fails until EndScene, and presenting is refused in
// between.
HRESULT Device::BeginScene() {
  if (inScene_) return D3DERR_INVALIDCALL;
  inScene_ = true;
  return D3D_OK;
}

HRESULT Device::EndScene() {
  if (!inScene_) return D3DERR_INVALIDCALL;
  inScene_ = false;
  return D3D_OK;
}

}  // namespace d3d9

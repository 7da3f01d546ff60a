// A 3840 x 2160 picture from the fake source to a written screenshot file:
// plain, blurred and sealed, beside the floor of encoding the already scaled
// 1920 x 1080 picture with libjpeg-turbo alone. With a display (run it under
// xvfb-run -s "-screen 0 3840x2160x24"), also one 3840 x 2160 capture through
// MIT-SHM against a plain XGetImage. And how much of a large file under a
// screenshot's name is read when it is asked for.
#include <X11/Xlib.h>
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>

#include "bench_store.h"
#include "crypto/crypto.h"
#include "db/connection.h"
#include "platform/fake/fake_system.h"
#include "platform/linux/x11_capture.h"
#include "shots/capture.h"
#include "shots/files.h"
#include "shots/image.h"
#include "shots/jpeg.h"
#include "support/bytes_read.h"
#include "util/random.h"
#include "util/settings.h"

namespace {

constexpr int kW = 3840;
constexpr int kH = 2160;

// A data folder of its own for each run, with a screen of kW x kH to capture.
struct Store : bench::Store {
  Store() {
    sys->set_monitors({{0, 0, kW, kH, true}});
    sys->set_frame(platform::fake::synthetic_frame(kW, kH, 7));
  }
  util::Settings settings() {
    util::Settings s = util::settings_get();
    s.shots_folder = (dir / "Shots").string();
    return s;
  }
};

double ms_since(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t).count();
}

// Each capture is followed (outside the timing) by one encoding of the
// scaled picture alone, so that "x_floor", the ratio of the two, holds on a
// busy machine where the milliseconds do not.
void run_capture(benchmark::State& state, const std::function<void(util::Settings&)>& change) {
  Store store;
  // The capture checks the stored record (a password reset may race it), so
  // the change goes there too, not only into the copy it is handed.
  if (!util::settings_update(change)) {
    state.SkipWithError("the settings could not be saved");
    return;
  }
  util::Settings s = store.settings();
  const auto frame = platform::fake::synthetic_frame(kW, kH, 7);
  const auto scaled = shots::rgb_resized_from_bgrx(kW, kH, kW * 4, frame.bgrx.data(), 1920, 1080);
  double capture_ms = 0, floor_ms = 0;
  for (auto _ : state) {
    const auto t = std::chrono::steady_clock::now();
    const auto r = shots::shot_capture(s);
    capture_ms += ms_since(t);
    if (r.count != 1) {
      state.SkipWithError("no file written");
      break;
    }
    state.PauseTiming();
    const auto f = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(shots::jpeg_encode(scaled, 60));
    floor_ms += ms_since(f);
    state.ResumeTiming();
  }
  if (floor_ms > 0) state.counters["x_floor"] = capture_ms / floor_ms;
}

void BM_CapturePlain(benchmark::State& state) {
  run_capture(state, [](util::Settings&) {});
}

void BM_CaptureBlurred(benchmark::State& state) {
  run_capture(state, [](util::Settings& s) { s.shots_blur = true; });
}

void BM_CaptureSealed(benchmark::State& state) {
  const crypto::Key secret(util::random32());
  const std::string pub = crypto::base64_encode(crypto::x25519_public(secret).span());
  run_capture(state, [&](util::Settings& s) {
    s.shots_encrypt = true;
    s.vault_pub = pub;
  });
}

void BM_EncodeFloor(benchmark::State& state) {
  const auto frame = platform::fake::synthetic_frame(kW, kH, 7);
  const auto scaled = shots::rgb_resized_from_bgrx(kW, kH, kW * 4, frame.bgrx.data(), 1920, 1080);
  for (auto _ : state) benchmark::DoNotOptimize(shots::jpeg_encode(scaled, 60));
}

// The steps of the pipeline one by one: the BGRX frame to the capped RGB
// picture, and the blur of that picture.
void BM_ScaleOnly(benchmark::State& state) {
  const auto frame = platform::fake::synthetic_frame(kW, kH, 7);
  for (auto _ : state) {
    benchmark::DoNotOptimize(shots::rgb_resized_from_bgrx(kW, kH, kW * 4, frame.bgrx.data(), 1920, 1080));
  }
}

void BM_BlurOnly(benchmark::State& state) {
  const auto frame = platform::fake::synthetic_frame(kW, kH, 7);
  const auto scaled = shots::rgb_resized_from_bgrx(kW, kH, kW * 4, frame.bgrx.data(), 1920, 1080);
  for (auto _ : state) benchmark::DoNotOptimize(shots::blur(scaled));
}

// A file of 300 MB under a screenshot's name (a JPEG's first bytes, then a
// hole) asked for as a screenshot: "read_share" is the part of it read,
// "kept_bytes" what the answer holds (both 0 when it is refused unread).
void BM_ReadLargeFileUnderAShotName(benchmark::State& state) {
  Store store;
  const std::filesystem::path folder = store.dir / "Shots";
  const std::filesystem::path day = folder / "2023-11-14";
  std::filesystem::create_directories(day);
  const std::filesystem::path large = day / "10-00-00-m1.jpg";
  const uint64_t size = uint64_t{300} << 20;
  {
    std::ofstream out(large, std::ios::binary);
    out << "\xFF\xD8\xFF\xE0";
  }
  std::filesystem::resize_file(large, size);
  int64_t read = 0;
  int64_t kept = 0;
  int64_t runs = 0;
  for (auto _ : state) {
    const int64_t before = testing_support::bytes_read_so_far();
    const auto bytes = shots::shot_file_read(large, folder);
    read += testing_support::bytes_read_so_far() - before;
    kept += bytes ? static_cast<int64_t>(bytes->size()) : 0;
    ++runs;
  }
  if (runs > 0) {
    state.counters["read_share"] =
        static_cast<double>(read) / static_cast<double>(runs) / static_cast<double>(size);
    state.counters["kept_bytes"] = static_cast<double>(kept) / static_cast<double>(runs);
  }
}

void x11(benchmark::State& state, platform::linux_os::CaptureWay way) {
  if (getenv("DISPLAY") == nullptr) {
    state.SkipWithError("no display");
    return;
  }
  // Each capture opens and closes a connection of its own. The program holds
  // its window's connection all the while; without one, the server resets
  // whenever the capture's connection closes, and the next one is refused.
  std::unique_ptr<Display, int (*)(Display*)> held(XOpenDisplay(nullptr), XCloseDisplay);
  if (!held) {
    state.SkipWithError("cannot open the display");
    return;
  }
  // The picture as the pipeline takes it: lent where it lies, not copied.
  for (auto _ : state) {
    size_t row_bytes = 0;
    const bool f = platform::linux_os::x11_capture_with({0, 0, kW, kH, true}, way,
                                                        [&](const platform::FrameView& v) { row_bytes = v.row_bytes; });
    benchmark::DoNotOptimize(row_bytes);
    if (!f) {
      state.SkipWithError("no picture (is the screen 3840x2160?)");
      return;
    }
  }
}

void BM_X11Shm(benchmark::State& state) { x11(state, platform::linux_os::CaptureWay::automatic); }
void BM_X11GetImage(benchmark::State& state) { x11(state, platform::linux_os::CaptureWay::plain); }

}  // namespace

BENCHMARK(BM_EncodeFloor)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScaleOnly)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BlurOnly)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CapturePlain)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CaptureBlurred)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CaptureSealed)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadLargeFileUnderAShotName)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_X11Shm)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_X11GetImage)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();

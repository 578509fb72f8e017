// vx_testhost: drives a file-format plug-in from the command line.
//
//   vx_testhost [options] command...
//   options (apply to the commands after them):
//     --plugin PATH        the module (default "VX Pravell.8bi" beside the program)
//     --desc TEXT          scripted descriptor (host_descriptor.h), "" for none
//     --play 0|1           play information: 1 asks for the plug-in's dialog
//     --no-buffers --no-handles --no-descriptors --no-advance
//     --refuse-buffers N   refuse buffer allocations from the N-th on
//     --abort-after N      the abort test answers yes after N polls
//     --read-only-fork     saves get a fork opened for reading only
//     --high-fork DECOY    the fork handle lies above 0xFFFF, its low 16 bits name DECOY
//   commands:
//     check                load the module and check its PiPL
//     select N             call selector N with an empty parameter block
//     open FILE [PNG]      read sequence; writes the document as PNG when given
//     save PNG FILE        write sequence of a PNG image (grey, grey + alpha, RGB, RGBA)
//     compare A.png B.png  "exact" when the pixels are equal, else "psnr <dB>"
// Each call prints "call <selector> <result>", each message "message <text>",
// each hand-over "handover <top> <left> <bottom> <right> <lo> <hi>", a written
// descriptor "descriptor <text>". Exits 0 when every call succeeded.
#include <windows.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "png_writer.h"
#include "test_host.h"
#include "testsupport/png.h"

namespace {

std::string DefaultPlugin() {
  char buf[MAX_PATH];
  DWORD n = GetModuleFileNameA(nullptr, buf, sizeof buf);
  std::string dir(buf, n);
  size_t slash = dir.find_last_of("\\/");
  return (slash == std::string::npos ? std::string() : dir.substr(0, slash + 1)) + "VX Pravell.8bi";
}

void PrintCalls(TestHost& host, size_t from) {
  for (size_t i = from; i < host.calls.size(); ++i) {
    for (const auto& m : host.calls[i].messages) std::printf("message %s\n", m.c_str());
    std::printf("call %d %d\n", host.calls[i].selector, host.calls[i].result);
  }
  for (const auto& l : host.log) std::printf("host %s\n", l.c_str());
  host.log.clear();
}

void PrintHandovers(TestHost& host, size_t from) {
  for (size_t i = from; i < host.handovers.size(); ++i) {
    const Handover& h = host.handovers[i];
    std::printf("handover %d %d %d %d %d %d\n", h.rect.top, h.rect.left, h.rect.bottom, h.rect.right,
                h.loPlane, h.hiPlane);
  }
}

void PrintDescriptor(const TestHost& host) {
  Descriptor d;
  if (host.WrittenDescriptor(&d)) std::printf("descriptor %s\n", d.ToText().c_str());
}

// The document's pixels as PNG channels: colour planes as grey or RGB, with
// the first extra plane as alpha; indexed documents through their tables.
bool SaveDocumentPng(const Document& doc, const std::string& path) {
  int colour = doc.mode == kModeRGBColor || doc.mode == kModeIndexedColor ? 3 : 1;
  int own = doc.mode == kModeRGBColor ? 3 : doc.mode == kModeCMYKColor ? 4 : doc.mode == kModeLabColor ? 3 : 1;
  if (doc.mode == kModeMultichannel) own = 0;
  bool alpha = doc.planes > own && own > 0;
  int channels = colour + (alpha ? 1 : 0);
  std::vector<uint8_t> out(static_cast<size_t>(doc.width) * doc.height * channels);
  for (size_t i = 0; i < static_cast<size_t>(doc.width) * doc.height; ++i) {
    const uint8_t* p = &doc.pixels[i * doc.planes];
    uint8_t* o = &out[i * channels];
    if (doc.mode == kModeIndexedColor) {
      o[0] = doc.red[p[0]], o[1] = doc.green[p[0]], o[2] = doc.blue[p[0]];
    } else if (colour == 3) {
      o[0] = p[0], o[1] = p[1], o[2] = p[2];
    } else {
      o[0] = p[0];
    }
    if (alpha) o[colour] = p[own];
  }
  return WritePng(path, doc.width, doc.height, channels, out);
}

bool LoadDocumentPng(const std::string& path, Document* doc) {
  vx::test::Image img;
  if (!vx::test::LoadPng(path, &img)) return false;
  *doc = Document{};
  doc->width = img.width;
  doc->height = img.height;
  doc->planes = static_cast<int16_t>(img.channels);
  doc->mode = img.channels <= 2 ? kModeGrayScale : kModeRGBColor;
  doc->pixels = img.pixels;
  return true;
}

double Milliseconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - since).count();
}

long long FileSize(const std::string& path) {
  std::ifstream f(path, std::ios::binary | std::ios::ate);
  return f ? static_cast<long long>(f.tellg()) : -1;
}

// "exact", "psnr <dB>", or why the images cannot be compared.
std::string Compare(const std::string& a, const std::string& b) {
  vx::test::Image x, y;
  if (!vx::test::LoadPng(a, &x) || !vx::test::LoadPng(b, &y)) return "unreadable";
  if (x.width != y.width || x.height != y.height || x.channels != y.channels) return "different sizes";
  double se = 0;
  for (size_t i = 0; i < x.pixels.size(); ++i) {
    double d = double(x.pixels[i]) - y.pixels[i];
    se += d * d;
  }
  if (se == 0) return "exact";
  char buf[64];
  std::snprintf(buf, sizeof buf, "psnr %.2f", 10 * std::log10(255.0 * 255.0 * x.pixels.size() / se));
  return buf;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  std::string plugin = DefaultPlugin();
  TestHost host;
  bool loaded = false;
  bool failed = false;
  auto load = [&]() {
    if (loaded) return true;
    std::string error;
    if (!host.Load(plugin, &error)) {
      std::printf("load failed: %s\n", error.c_str());
      return false;
    }
    loaded = true;
    return true;
  };
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    auto next = [&]() -> std::string { return i + 1 < args.size() ? args[++i] : std::string(); };
    if (a == "--plugin") {
      plugin = next();
    } else if (a == "--desc") {
      std::string text = next(), error;
      Descriptor d;
      if (text.empty()) {
        host.SetDescriptor(nullptr);
      } else if (Descriptor::FromText(text, &d, &error)) {
        host.SetDescriptor(&d);
      } else {
        std::printf("%s\n", error.c_str());
        return 2;
      }
    } else if (a == "--play") {
      host.playInfo = static_cast<int16_t>(std::atoi(next().c_str()));
    } else if (a == "--no-buffers") {
      host.faults.noBufferSuite = true;
    } else if (a == "--no-handles") {
      host.faults.noHandleSuite = true;
    } else if (a == "--no-descriptors") {
      host.faults.noDescriptorSuite = true;
    } else if (a == "--no-advance") {
      host.faults.noAdvanceState = true;
    } else if (a == "--refuse-buffers") {
      host.faults.refuseBuffersFrom = std::atoi(next().c_str());
    } else if (a == "--abort-after") {
      host.faults.abortAfterPolls = std::atoi(next().c_str());
    } else if (a == "--read-only-fork") {
      host.faults.readOnlyFork = true;
    } else if (a == "--high-fork") {
      host.faults.highForkDecoy = next();
    } else if (a == "check") {
      if (!load()) return 1;
      std::printf("pipl ok: %s\n", host.Pipl().Text("name").c_str());
    } else if (a == "select") {
      if (!load()) return 1;
      size_t from = host.calls.size();
      int16_t r = host.Call(static_cast<int16_t>(std::atoi(next().c_str())));
      PrintCalls(host, from);
      failed |= r != 0;
    } else if (a == "open") {
      if (!load()) return 1;
      std::string file = next();
      std::string png = i + 1 < args.size() && args[i + 1].rfind("--", 0) != 0 &&
                                args[i + 1].size() > 4 && args[i + 1].substr(args[i + 1].size() - 4) == ".png"
                            ? next()
                            : std::string();
      size_t from = host.calls.size(), hfrom = host.handovers.size();
      Document doc;
      auto start = std::chrono::steady_clock::now();
      int16_t r = host.Open(file, &doc);
      double ms = Milliseconds(start);
      PrintCalls(host, from);
      PrintHandovers(host, hfrom);
      PrintDescriptor(host);
      if (r == 0) {
        std::printf("document %d x %d mode %d planes %d time %.1f ms\n", doc.width, doc.height, doc.mode,
                    doc.planes, ms);
        if (!png.empty() && !SaveDocumentPng(doc, png)) {
          std::printf("cannot write %s\n", png.c_str());
          failed = true;
        }
      }
      failed |= r != 0;
    } else if (a == "save") {
      if (!load()) return 1;
      std::string png = next(), file = next();
      Document doc;
      if (!LoadDocumentPng(png, &doc)) {
        std::printf("cannot read %s\n", png.c_str());
        return 2;
      }
      size_t from = host.calls.size();
      auto start = std::chrono::steady_clock::now();
      int16_t r = host.Save(file, doc);
      double ms = Milliseconds(start);
      PrintCalls(host, from);
      PrintDescriptor(host);
      if (r == 0) {
        long long bytes = FileSize(file);
        std::printf("saved %s %lld bytes %.3f bits per pixel time %.1f ms\n", file.c_str(), bytes,
                    bytes * 8.0 / (double(doc.width) * doc.height), ms);
      }
      failed |= r != 0;
    } else if (a == "compare") {
      std::string x = next(), y = next();
      std::string verdict = Compare(x, y);
      std::printf("compare %s\n", verdict.c_str());
      failed |= verdict != "exact" && verdict.rfind("psnr", 0) != 0;
    } else {
      std::printf("unknown argument %s\n", a.c_str());
      return 2;
    }
  }
  return failed ? 1 : 0;
}

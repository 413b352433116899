// End-to-end check of the window presenter, in two roles:
//   window_presenter_check show <frame.png>
//     draws a test pattern, shows it in the window (forced), writes the
//     framebuffer as PNG, prints "ready" and keeps the window up until its
//     standard input closes (or a minute passes);
//   window_presenter_check compare <screenshot.png> <frame.png> <left> <top>
//     compares the 640 by 480 region at (left, top) of a screenshot with the
//     frame, pixel by pixel.
// It only uses the presenter interfaces; it never opens SDL itself.
#include <png.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "display/graphics_surface.h"
#include "display/keyboard.h"
#include "display/presenters.h"

namespace {

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr std::chrono::seconds kLongestShow{60};  // in case the script dies
constexpr int kPollMs = 20;

struct Image {
  int width = 0, height = 0;
  std::vector<png_byte> rgb;
};

bool readPng(const std::string& path, Image& out) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (png_image_begin_read_from_file(&image, path.c_str()) == 0) {
    std::cerr << path << ": " << image.message << "\n";
    return false;
  }
  image.format = PNG_FORMAT_RGB;
  out.width = static_cast<int>(image.width);
  out.height = static_cast<int>(image.height);
  out.rgb.resize(PNG_IMAGE_SIZE(image));
  if (png_image_finish_read(&image, nullptr, out.rgb.data(), 0, nullptr) == 0) {
    std::cerr << path << ": " << image.message << "\n";
    return false;
  }
  return true;
}

void drawPattern(ofdm::GraphicsSurface& g) {
  g.SetBkColor(1);
  g.SetViewPort(30, 30, 610, 450, true);
  g.ClearViewPort();
  g.Rectangle(0, 0, 580, 420);
  g.MoveTo(2, 3);
  g.OutText("The window presenter shows every pixel");
  for (int c = 0; c < 16; ++c) {  // one block of each colour
    for (int y = 0; y < 20; ++y) {
      for (int x = 0; x < 30; ++x) g.PutPixel(20 + c * 34 + x, 40 + y, c);
    }
  }
  for (int x = 0; x <= 500; ++x) g.PutPixel(40 + x, 200 + (x * x) % 97, 15);  // isolated dots
  g.Line(10, 400, 570, 100);
  g.SetViewPort(0, 0, 639, 479, false);
  g.PutPixel(0, 0, 14);  // the corners of the window itself
  g.PutPixel(639, 0, 12);
  g.PutPixel(0, 479, 10);
  g.PutPixel(639, 479, 13);
}

int show(const std::string& framePath) {
  ofdm::Keyboard keyboard;
  auto presenter = ofdm::makeWindowPresenter(keyboard);
  if (!presenter) {
    std::cerr << "no window presenter\n";
    return kExitFailed;
  }
  ofdm::GraphicsSurface g(presenter.get());
  int driver = ofdm::kVgaDriver;
  int mode = ofdm::kVgaHighMode;
  g.InitGraph(driver, mode, " ");
  if (const int code = g.GraphResult(); code != 0) {
    std::cerr << "init error " << code << "\n";
    return kExitFailed;
  }
  drawPattern(g);
  g.present(true);
  ofdm::writePng(g.framebuffer(), g.palette(), framePath);
  std::cout << "ready" << std::endl;

  const auto end = std::chrono::steady_clock::now() + kLongestShow;
  while (std::chrono::steady_clock::now() < end) {
    pollfd in{STDIN_FILENO, POLLIN, 0};
    if (::poll(&in, 1, kPollMs) > 0) {
      char buffer[64];
      if (::read(STDIN_FILENO, buffer, sizeof buffer) <= 0) break;  // closed: done
    }
    g.present();  // keeps the window's events flowing
  }
  g.RestoreCrtMode();
  return kExitOk;
}

int compare(const std::string& shotPath, const std::string& framePath, int left, int top) {
  Image shot, frame;
  if (!readPng(shotPath, shot) || !readPng(framePath, frame)) return kExitFailed;
  if (left < 0 || top < 0 || left + frame.width > shot.width || top + frame.height > shot.height) {
    std::cerr << "window at " << left << "," << top << " does not lie on the " << shot.width << "x" << shot.height
              << " screenshot\n";
    return kExitFailed;
  }
  long mismatches = 0;
  for (int y = 0; y < frame.height; ++y) {
    for (int x = 0; x < frame.width; ++x) {
      const auto f =
          (static_cast<std::size_t>(y) * static_cast<std::size_t>(frame.width) + static_cast<std::size_t>(x)) * 3;
      const auto s = (static_cast<std::size_t>(top + y) * static_cast<std::size_t>(shot.width) +
                      static_cast<std::size_t>(left + x)) *
                     3;
      if (frame.rgb[f] == shot.rgb[s] && frame.rgb[f + 1] == shot.rgb[s + 1] && frame.rgb[f + 2] == shot.rgb[s + 2]) {
        continue;
      }
      if (++mismatches <= 5) {
        std::cerr << "pixel " << x << "," << y << ": frame " << int(frame.rgb[f]) << "/" << int(frame.rgb[f + 1]) << "/"
                  << int(frame.rgb[f + 2]) << ", screen " << int(shot.rgb[s]) << "/" << int(shot.rgb[s + 1]) << "/"
                  << int(shot.rgb[s + 2]) << "\n";
      }
    }
  }
  if (mismatches != 0) {
    std::cerr << mismatches << " pixels differ\n";
    return kExitFailed;
  }
  return kExitOk;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 2 && args[0] == "show") return show(args[1]);
  if (args.size() == 5 && args[0] == "compare") {
    return compare(args[1], args[2], std::atoi(args[3].c_str()), std::atoi(args[4].c_str()));
  }
  std::cerr << "usage: window_presenter_check show <frame.png>\n"
               "       window_presenter_check compare <screenshot.png> <frame.png> <left> <top>\n";
  return 2;
}

// Test support: a presenter whose window cannot be opened.
#pragma once

#include "display/graphics_surface.h"

namespace ofdm::test {

class FailingPresenter : public Presenter {
 public:
  int open() override { return -3; }
  void show(const Framebuffer&, const std::array<Rgb, 16>&, const std::vector<TextLabel>&, bool) override {}
  void hide() override {}
};

}  // namespace ofdm::test

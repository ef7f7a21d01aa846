// SPDX-License-Identifier: LGPL-2.1-or-later
// sim_flash_writer: erases the first configured card's application region and programs an
// image of the revision given as argument through the driver, as an upgrade does; says
// "programming" on standard output once 64 pages are in, then keeps programming the first half
// of the image over and over until it is killed. Configuration and state folder come from the
// environment, as for any program that uses the simulator.
#include <cstdio>
#include <cstdlib>

#include "../sim_test_util.h"
#include "fwimage/app_image.h"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  sim::setQuiet(true);
  if (sim::boardCount() == 0) return 3;
  HANDLE h = sim::test::openDevice(sim::board(0).devicePath());
  if (h == INVALID_HANDLE_VALUE) return 4;
  sim::test::LumoraCard card(h);
  auto image = fwimage::buildApplicationImage(uint32_t(std::strtoul(argv[1], nullptr, 0)), 0,
                                                 fwimage::syntheticBody(9, 1000000));
  if (card.eraseApplicationRegion() != 0) return 5;
  const uint32_t half = 1000000 / 2 / sim::lumora::kPageSize;
  for (uint32_t page = 0;; page = page + 1 < half ? page + 1 : 64) {
    if (card.programImagePage(image, page) != 0) return 6;
    if (page == 63) {
      std::fputs("programming\n", stdout);
      std::fflush(stdout);
    }
  }
}

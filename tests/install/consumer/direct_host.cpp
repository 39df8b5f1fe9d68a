// Links the module itself through its imported target and calls the preparation entry point.
#include <exception>
#include <iostream>
#include <string>

#include "VelquorPlantEmulator.h"

int main() {
  try {
    SetVelquorPlantEmulator(EXAMPLE_CONFIG, 1);
  } catch (const std::exception& failure) {
    // No newline is added: the module's own text ends in one, as the comparison below shows.
    std::cerr << "direct_host: " << failure.what();
    return 1;
  }
  // This preparation has to fail. If it returns, control falls through to the error exit at the
  // end.
  try {
    SetVelquorPlantEmulator(EXAMPLE_CONFIG, 11);
  } catch (const std::exception& failure) {
    if (std::string(failure.what()) == "Error: the plant number 11 is illegal\n") {
      std::cout << "direct_host: prepared plant 1; plant 11 refused with the module's text\n";
      return 0;
    }
    std::cerr << "direct_host: unexpected failure: " << failure.what();
    return 1;
  }
  std::cerr << "direct_host: plant 11 was not refused\n";
  return 1;
}

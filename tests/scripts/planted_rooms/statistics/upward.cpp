// Planted for layer_check_reports_upward_test, never linked: plant-logger's statistics room that
// builds a packet with the emulator's own code, which only the modes (generate) may reach.
#include "config/plant.h"
#include "emulation/worker.h"

namespace velquor::logger {

const unsigned char* plantedPacketFromStatistics(Plant& plant) { return plant.buildPacket(false); }

}  // namespace velquor::logger

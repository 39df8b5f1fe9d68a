// Planted for layer_check_reports_upward_test, never linked: configuration code that includes the
// worker's header and builds a packet, which only emulation may do.
#include "config/plant.h"
#include "emulation/worker.h"

namespace velquor {

const unsigned char* plantedPacketFromConfig(Plant& plant) { return plant.buildPacket(false); }

}  // namespace velquor

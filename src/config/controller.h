// Controller: one preparation of one plant from one configuration file.
//
// It reads the whole file, parses it, checks the plant number against "Number of plants",
// selects the plant's entry of "Descriptions" and builds the Plant over it. It owns everything it
// builds. A failing step appends its line or lines to the error stream and ends the preparation;
// nothing here throws on purpose (an allocation failure propagates). Trace lines go to standard
// output. Failure lines name the file "VelquorPlants.txt" whatever name was passed.
//
// Constructed and prepared on the logger's thread; afterwards only getPlant() is called, and the
// Plant itself is used by the worker thread. No lock.
#ifndef VELQUOR_CONFIG_CONTROLLER_H_
#define VELQUOR_CONFIG_CONTROLLER_H_

#include <cstdint>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "config/json.h"
#include "config/plant.h"

namespace velquor {

class Controller {
 public:
  Controller(std::string fileName, std::int32_t plantIndex);
  ~Controller();
  Controller(const Controller&) = delete;
  Controller& operator=(const Controller&) = delete;
  Controller(Controller&&) = delete;
  Controller& operator=(Controller&&) = delete;

  // loadFile, then parseConfiguration; true only when both succeed. Called once.
  bool prepare();
  bool loadFile();
  bool parseConfiguration();

  // The plant, or null when none was created; also set when the plant's parse failed.
  Plant* getPlant() const { return plant.get(); }
  // Every failure line collected, each ending in '\n'.
  std::stringstream& getErrorStream() { return errorStream; }

 private:
  const std::int32_t plantIndex;  // plant number - 1
  const std::string fileName;     // exactly as passed; opened as it is
  std::ifstream fileStream;
  std::unique_ptr<char[]> rawText;  // file size + 1 characters, NUL-terminated after a full read
  std::string configText;           // rawText up to its first NUL
  Json configRoot;
  Json plantDescription;         // shares configRoot's tree; plant refers to this member
  std::unique_ptr<Plant> plant;  // destroyed before plantDescription (see the destructor)
  std::stringstream errorStream;
};

}  // namespace velquor

#endif  // VELQUOR_CONFIG_CONTROLLER_H_

// Controller: one preparation of one plant from one configuration file.
//
// It reads the whole file in pieces through a streaming reader that keeps the plant's description
// only (no JSON tree and no copy of the text), checks the plant number against "Number of
// plants", selects the plant's entry of "Descriptions" and builds the Plant from it. Every verdict
// waits for the whole file: a read failure comes before a syntax error, and a syntax error before
// anything the text says. It owns everything it builds. A failing step appends its line or lines
// to the error stream and ends the preparation; nothing here throws on purpose (an allocation
// failure propagates). Trace lines go to standard output. Failure lines name the file
// "VelquorPlants.txt" whatever name was passed.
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

#include "config/configuration_model.h"
#include "config/configuration_reader.h"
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

  // The plant, or null when none was created; also set when the plant's parse failed.
  Plant* getPlant() const { return plant.get(); }
  // Every failure line collected, each ending in '\n'.
  std::stringstream& getErrorStream() { return errorStream; }

 private:
  // The two steps of prepare(): reading the file through the reader, then its verdict, the plant
  // checks and the Plant.
  bool loadFile();
  bool parseConfiguration();

  const std::int32_t plantIndex;  // plant number - 1
  const std::string fileName;     // exactly as passed; opened as it is
  // Opened by loadFile() and closed after a complete read; after a failed read it stays open
  // until the controller is destroyed, which is why it is a member and not loadFile()'s local.
  std::ifstream fileStream;
  // What the file says about the plant's description; filled by reader while loadFile() reads,
  // then taken over by the plant's parse().
  ConfigurationModel model;
  std::unique_ptr<ConfigurationReader> reader;  // from loadFile() to parseConfiguration()
  std::unique_ptr<Plant> plant;  // refers to model until its parse(); destroyed first
  std::stringstream errorStream;
};

}  // namespace velquor

#endif  // VELQUOR_CONFIG_CONTROLLER_H_

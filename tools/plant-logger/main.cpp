// plant-logger: the reference logger of the plant emulator module. Reads the command line
// (command_line.h) and hands over to a run (run.h), a check (check.h), a list (list.h), a replay
// (replay.h), a generation (generate.h) or a verification (verify.h).
#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "command_line/command_line.h"
#include "modes/check.h"
#include "modes/generate.h"
#include "modes/list.h"
#include "modes/replay.h"
#include "modes/run.h"
#include "modes/verify.h"
#include "result.h"

int main(int argc, char** argv) {
  using namespace velquor;
  using namespace velquor::logger;
  try {
    const std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
    const Result<Command> parsed = parseCommandLine(arguments);
    if (!parsed.ok()) return report(parsed.getFailure());
    const Command& command = parsed.getValue();
    if (!command.printed.empty()) {
      std::cout << command.printed << std::flush;
      if (std::cout) return 0;
      return report(fail("plant-logger: cannot write to standard output"));
    }
    switch (command.mode) {
      case Mode::run:
        return runLogger(command.options);
      case Mode::check:
        return checkConfiguration(command.options);
      case Mode::list:
        return listPlant(command.options);
      case Mode::replay:
        return replayCapture(command.options);
      case Mode::generate:
        return generateCapture(command.generateOptions);
      case Mode::verify:
        return verifyRecording(command.verifyOptions);
    }
    return kExitFailure;
  } catch (const std::exception& failure) {
    return report(fail(std::string("plant-logger: ") + failure.what()));
  }
}

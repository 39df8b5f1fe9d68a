// plant-logger's command line: one grammar for every mode.
//
// A mode is a live run (the default), --check, --list, or one of the mode words replay,
// generate and verify, which comes before every other argument that is no option. Options may stand
// anywhere, before or after the mode word, and mean the same wherever they stand; an option
// that does not apply to the mode is refused, naming it. An option's value follows it as the
// next argument or after '=' (--count 3, --count=3). A next argument that begins with '-' is
// taken for an option, not for a value, unless it is "-" where "-" stands for a stream
// (--output -, --record -); --record=-x gives such a value. "--" ends the options: every argument
// after it is a file name, never an option or a mode word. -h and --help print the mode's help,
// --version the version; either wins over everything else on the line.
//
// Every value is checked here, before any file is opened or the module is loaded, so a mode
// starts only from a command line that it can carry out as written; each is converted here,
// once, into the typed field its mode reads (options.h). One table holds every option: its
// modes, its value, its line of the help and how that value reaches its field; the help of
// each mode is made from it, and so is the manual page, which help2man makes from --help.
#ifndef VELQUOR_TOOLS_PLANT_LOGGER_COMMAND_LINE_H_
#define VELQUOR_TOOLS_PLANT_LOGGER_COMMAND_LINE_H_

#include <string>
#include <vector>

#include "modes/options.h"
#include "result.h"

namespace velquor::logger {

enum class Mode { run, check, list, replay, generate, verify };

// A mode as a bit, so that a set of modes is one number.
constexpr unsigned modeBit(Mode mode) { return 1U << static_cast<unsigned>(mode); }

// What the command line asks for.
struct Command {
  Mode mode = Mode::run;
  LoggerOptions options;            // every mode but generate
  GenerateOptions generateOptions;  // generate
  VerifyOptions verifyOptions;      // verify
  // --help or --version: the text for standard output, and nothing is run.
  std::string printed;
};

// The command that arguments (the program's arguments, without its name) ask for, or the refusal
// of a bad command line: status kExitUsage, a line "plant-logger: ..." saying what is wrong, and
// the line "Try 'plant-logger --help'.".
Result<Command> parseCommandLine(const std::vector<std::string>& arguments);

// An option as mode's help shows it: how it is typed ("--count N", "--quiet") and its help,
// whose line ends go on in the help's column.
struct OptionHelp {
  std::string usage;
  std::string help;
};

// The options that apply to mode, in the order of its help.
std::vector<OptionHelp> optionsOf(Mode mode);

}  // namespace velquor::logger

#endif  // VELQUOR_TOOLS_PLANT_LOGGER_COMMAND_LINE_H_

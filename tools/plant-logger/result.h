// How plant-logger's own code fails: a step returns a Result, the value it made or a Failure,
// which carries the exit status the process ends with and the text that tells the user why.
// The step that fails says nothing itself; the mode that gave up on it reports the failure once
// (report), on standard error, and returns its status. Notices that do not end a step (a packet
// that cannot be decoded, a write that failed during a run, a key's answer) are printed when
// they happen (printLine).
//
// Plain values; any thread may use its own.
#ifndef VELQUOR_TOOLS_PLANT_LOGGER_RESULT_H_
#define VELQUOR_TOOLS_PLANT_LOGGER_RESULT_H_

#include <cassert>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace velquor::logger {

// Exit codes: 0 success, 1 a failure (module, preparation, output, undecodable packet), 2 a
// bad command line or an output that would overwrite the configuration or the module; a run
// stopped by SIGINT or SIGTERM ends with 128 and the signal's number, after its summary.
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

struct Failure {
  int status = kExitFailure;
  // Whole lines, as they go to standard error; the last one's line end may be missing (the
  // module's failure texts end in one, plant-logger's lines do not), report adds it.
  std::string text;
};

// A failure with status kExitFailure and the text line.
inline Failure fail(std::string line) { return {kExitFailure, std::move(line)}; }
// A failure with status kExitUsage: the command line asked for what must not be done.
inline Failure refuse(std::string line) { return {kExitUsage, std::move(line)}; }

// Appends line to failure's text as a line of its own, after ending the text's last line (an
// empty text stands for one empty line, as report prints it).
void addLine(Failure& failure, std::string_view line);

// Writes failure's text to standard error, ending in a line end, and returns its status.
int report(const Failure& failure);

// Writes line and a line end to standard error at once.
void printLine(std::string_view line);

template <typename T>
class [[nodiscard]] Result {
 public:
  // A step returns its value or its failure as it is.
  Result(T value) : state(std::move(value)) {}            // NOLINT(google-explicit-constructor)
  Result(Failure failure) : state(std::move(failure)) {}  // NOLINT(google-explicit-constructor)

  bool ok() const { return state.index() == 0; }

  // Precondition for both: ok().
  T& getValue() {
    assert(ok());
    return std::get<0>(state);
  }
  const T& getValue() const {
    assert(ok());
    return std::get<0>(state);
  }
  // Precondition: !ok().
  const Failure& getFailure() const {
    assert(!ok());
    return std::get<1>(state);
  }

 private:
  std::variant<T, Failure> state;
};

// The result of a step that makes nothing: success, or its failure.
template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Failure failure) : state(std::move(failure)) {}  // NOLINT(google-explicit-constructor)

  bool ok() const { return !state.has_value(); }
  // Precondition: !ok().
  const Failure& getFailure() const {
    assert(!ok());
    return *state;
  }

 private:
  std::optional<Failure> state;
};

using Status = Result<void>;

}  // namespace velquor::logger

#endif  // VELQUOR_TOOLS_PLANT_LOGGER_RESULT_H_

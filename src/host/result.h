// How the project's own code fails, outside the module's contract (a bool and the controller's
// error stream) and the public host library (exceptions): a step returns a Result, the value it
// made or a Failure, which carries the text that tells the user why and the exit status a program
// that gives up on it ends with. The step that fails says nothing itself; whoever gives up on it
// reports the failure once: a plant-logger mode on standard error with its status, a module's
// preparation as its line in the error stream, the checking module on its report's line.
//
// Header-only, so that the modules (src/replay, src/check) and the tools share it without a
// library. Plain values; any thread may use its own.
#ifndef VELQUOR_HOST_RESULT_H_
#define VELQUOR_HOST_RESULT_H_

#include <cassert>
#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace velquor {

// The status a program ends with when it gives up on a failure.
constexpr int kFailureStatus = 1;

struct Failure {
  // The status a program ends with when it gives up on this failure: kFailureStatus unless the
  // step refused what its caller asked (plant-logger's refuse gives 2).
  int status = kFailureStatus;
  // What went wrong, as its reader sees it: a reason (no line end, no path) where the caller
  // names the subject, or whole lines where the step does; the last line's end may be missing.
  std::string text;
};

// A failure with status kFailureStatus and the text line.
inline Failure fail(std::string line) { return {kFailureStatus, std::move(line)}; }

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

}  // namespace velquor

#endif  // VELQUOR_HOST_RESULT_H_

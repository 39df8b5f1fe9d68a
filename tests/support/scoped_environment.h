// ScopedEnvironment: sets (or unsets) an environment variable for a scope and restores what it
// was. Change the environment only while no other thread of the test reads it: the modules read
// theirs in their preparation, on the caller's thread.
#ifndef VELQUOR_TESTS_SUPPORT_SCOPED_ENVIRONMENT_H_
#define VELQUOR_TESTS_SUPPORT_SCOPED_ENVIRONMENT_H_

#include <cstdlib>
#include <optional>
#include <string>

namespace velquor::testing {

class ScopedEnvironment {
 public:
  // value null: unset name for the scope.
  ScopedEnvironment(std::string name, const char* value) : name(std::move(name)) {
    if (const char* const before = std::getenv(this->name.c_str())) saved = before;
    set(value);
  }
  ~ScopedEnvironment() { set(saved ? saved->c_str() : nullptr); }
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

 private:
  void set(const char* value) const {
    if (value == nullptr) {
      ::unsetenv(name.c_str());
    } else {
      ::setenv(name.c_str(), value, 1);
    }
  }

  const std::string name;
  std::optional<std::string> saved;
};

}  // namespace velquor::testing

#endif  // VELQUOR_TESTS_SUPPORT_SCOPED_ENVIRONMENT_H_

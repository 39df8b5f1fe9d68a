// CaptureStdout: collects what is written to std::cout for the lifetime of the object.
// Works for the module loaded with dlopen too: it shares the process's std::cout.
#ifndef VELQUOR_TESTS_SUPPORT_CAPTURE_STDOUT_H_
#define VELQUOR_TESTS_SUPPORT_CAPTURE_STDOUT_H_

#include <iostream>
#include <sstream>
#include <string>

namespace velquor::testing {

class CaptureStdout {
 public:
  CaptureStdout() : saved(std::cout.rdbuf(captured.rdbuf())) {}
  ~CaptureStdout() { std::cout.rdbuf(saved); }
  CaptureStdout(const CaptureStdout&) = delete;
  CaptureStdout& operator=(const CaptureStdout&) = delete;

  std::string text() const { return captured.str(); }

 private:
  std::stringstream captured;
  std::streambuf* saved;
};

}  // namespace velquor::testing

#endif  // VELQUOR_TESTS_SUPPORT_CAPTURE_STDOUT_H_

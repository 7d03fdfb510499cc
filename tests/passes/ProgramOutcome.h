// What a program built by a differential test printed and how it ended, as
// the tests compare it with their reference's.

#ifndef ZELTO_TESTS_PASSES_PROGRAMOUTCOME_H
#define ZELTO_TESTS_PASSES_PROGRAMOUTCOME_H

#include <ostream>
#include <string>

struct Outcome {
  int Code = -1;
  std::string Output;
  // Why it was stopped (a signal, or too long a run); empty when it exited.
  std::string Stopped;

  bool operator==(const Outcome &Other) const {
    return Code == Other.Code && Output == Other.Output &&
           Stopped == Other.Stopped;
  }
};

inline void PrintTo(const Outcome &O, std::ostream *OS) {
  *OS << "exit code " << O.Code;
  if (!O.Stopped.empty())
    *OS << " (" << O.Stopped << ")";
  *OS << ", printed:\n" << O.Output.substr(0, 4000);
}

#endif

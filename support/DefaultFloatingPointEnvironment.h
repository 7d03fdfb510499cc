#ifndef ZELTO_SUPPORT_DEFAULTFLOATINGPOINTENVIRONMENT_H
#define ZELTO_SUPPORT_DEFAULTFLOATINGPOINTENVIRONMENT_H

#include <cfenv>

#if defined(__x86_64__) || defined(__i386__)
#include <xmmintrin.h>
#define ZELTO_HAS_MXCSR 1
#endif

// Puts the calling thread in C's default floating-point environment (round
// to nearest, every exception masked, subnormals neither flushed nor read as
// zero) for the object's lifetime, then gives the thread back its own, flags
// included. Folds that compute on the host, SLEEF's and LLVM's, then give the
// same bits whatever state the host keeps (a host built with -ffast-math
// starts with DAZ and FTZ set).
class DefaultFloatingPointEnvironment {
public:
  DefaultFloatingPointEnvironment() {
#ifdef ZELTO_HAS_MXCSR
    // Read before fesetenv, which may not clear DAZ and FTZ itself.
    SavedControl = _mm_getcsr();
#endif
    std::fegetenv(&Saved);
    std::fesetenv(FE_DFL_ENV);
#ifdef ZELTO_HAS_MXCSR
    _mm_setcsr(DefaultControl);
#endif
  }
  ~DefaultFloatingPointEnvironment() {
    std::fesetenv(&Saved);
#ifdef ZELTO_HAS_MXCSR
    _mm_setcsr(SavedControl);
#endif
  }
  DefaultFloatingPointEnvironment(const DefaultFloatingPointEnvironment &) =
      delete;
  DefaultFloatingPointEnvironment &
  operator=(const DefaultFloatingPointEnvironment &) = delete;

private:
  std::fenv_t Saved;
#ifdef ZELTO_HAS_MXCSR
  // Every exception masked, round to nearest, DAZ and FTZ clear, no flag.
  static constexpr unsigned DefaultControl = 0x1F80;
  unsigned SavedControl;
#endif
};

#endif

// Reading math ids back from declaration names and LLVM math intrinsics.

#include "MathIds.h"
#include "MathIntrinsics.h"

#include "llvm/IR/Function.h"
#include "llvm/IR/Intrinsics.h"

using namespace llvm;

namespace {

// Gives the unsigned number an enumerator carries, so the table rows below can be returned as the
// same ids that isDeferredMathId and isExactMathId take.
constexpr unsigned idOf(MathIntrinsicId Id) { return unsigned(Id); }

} // namespace

// Clears *baseName first, so a name without IntrinsicNamePrefix leaves it empty beside the 0
// result. Example: the prefix followed by sin.12.v4f32 leaves Rest as sin.12.v4f32, the base as
// sin and the id text as 12.
uint32_t getZeltoIntrinsicId(Function *function, StringRef *baseName) {
  *baseName = StringRef();
  StringRef Rest = function->getName();
  if (!Rest.consume_front(IntrinsicNamePrefix))
    return 0;
  size_t Dot = Rest.find('.');
  *baseName = Rest.take_front(Dot);
  // Without a dot the whole remainder is both the base and the id text, so the prefix followed by
  // 7 gives base 7 and id 7.
  StringRef IdText = Dot == StringRef::npos ? Rest : Rest.drop_front(Dot + 1);
  IdText = IdText.take_until([](char C) { return C == '.'; });
  // Wraps like the unsigned arithmetic it is; a non-digit adds its own code
  // less '0', taken as a signed byte.
  uint32_t Id = 0;
  // Decimal accumulation: the text 12 gives 0 * 10 + 1 = 1, then 1 * 10 + 2 = 12.
  for (char C : IdText)
    Id = Id * 10 + uint32_t(int32_t(static_cast<signed char>(C)) - '0');
  return Id;
}

uint32_t getMathFunctionId(Function *function, StringRef *baseName) {
  struct IntrinsicRow {
    Intrinsic::ID Intrinsic;
    const char *Base;
    MathIntrinsicId Id;
  };
  // Maps each listed LLVM math intrinsic to the stem SLEEF uses for it; maxnum and minnum take the
  // stems fmax and fmin.
  static const IntrinsicRow Rows[] = {
      {Intrinsic::cos, "cos", MathIntrinsicId::Cos},
      {Intrinsic::exp, "exp", MathIntrinsicId::Exp},
      {Intrinsic::exp2, "exp2", MathIntrinsicId::Exp2},
      {Intrinsic::ldexp, "ldexp", MathIntrinsicId::Ldexp},
      {Intrinsic::log, "log", MathIntrinsicId::Log},
      {Intrinsic::log10, "log10", MathIntrinsicId::Log10},
      {Intrinsic::log2, "log2", MathIntrinsicId::Log2},
      {Intrinsic::maxnum, "fmax", MathIntrinsicId::Maxnum},
      {Intrinsic::minnum, "fmin", MathIntrinsicId::Minnum},
      {Intrinsic::pow, "pow", MathIntrinsicId::Pow},
      {Intrinsic::sin, "sin", MathIntrinsicId::Sin},
  };
  if (function->isIntrinsic()) {
    for (const IntrinsicRow &Row : Rows) {
      if (function->getIntrinsicID() == Row.Intrinsic) {
        *baseName = Row.Base;
        return idOf(Row.Id);
      }
    }
  } else if (function->getName() == "ldexpf") {
    *baseName = "ldexp";
    return idOf(MathIntrinsicId::Ldexp);
  }
  // Intrinsics outside the rows, and every non-intrinsic name except ldexpf, end here in the
  // prefix parse.
  return getZeltoIntrinsicId(function, baseName);
}

// Maxnum, Minnum and Fmod are also exact ids. resolveSleefFunction declines every id listed here
// when finalisation is the caller.
bool isDeferredMathId(unsigned id) {
  switch (MathIntrinsicId(id)) {
  case MathIntrinsicId::Acos:
  case MathIntrinsicId::Asin:
  case MathIntrinsicId::Atan2:
  case MathIntrinsicId::Atan:
  case MathIntrinsicId::Cos:
  case MathIntrinsicId::Cosh:
  case MathIntrinsicId::Exp10:
  case MathIntrinsicId::Exp2:
  case MathIntrinsicId::Exp:
  case MathIntrinsicId::Fmod:
  case MathIntrinsicId::Log10:
  case MathIntrinsicId::Log:
  case MathIntrinsicId::Pow:
  case MathIntrinsicId::Sin:
  case MathIntrinsicId::Sincos:
  case MathIntrinsicId::Sinh:
  case MathIntrinsicId::Tan:
  case MathIntrinsicId::Tanh:
  case MathIntrinsicId::Maxnum:
  case MathIntrinsicId::Minnum:
  case MathIntrinsicId::Log2:
    return true;
  default:
    return false;
  }
}

bool isExactMathId(unsigned id) {
  // 41 and 43 belong to no export and have no enumerator.
  constexpr unsigned UnnamedExact41 = 41, UnnamedExact43 = 43;
  // These two return before the switch, since no case label can name them.
  if (id == UnnamedExact41 || id == UnnamedExact43)
    return true;
  switch (MathIntrinsicId(id)) {
  case MathIntrinsicId::Fdim:
  case MathIntrinsicId::Fmod:
  case MathIntrinsicId::Frfrexp:
  case MathIntrinsicId::Ldexp:
  case MathIntrinsicId::Nextafter:
  case MathIntrinsicId::Ilogb:
  case MathIntrinsicId::Maxnum:
  case MathIntrinsicId::Minnum:
    return true;
  default:
    return false;
  }
}

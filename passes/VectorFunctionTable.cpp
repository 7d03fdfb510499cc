// The table of vectorisable functions handed to LLVM's library-call
// knowledge.

#include "VectorFunctionTable.h"
#include "CpuKind.h"
#include "MathIntrinsics.h"
#include "ZeltoNames.h"

#include "llvm/IR/DerivedTypes.h"
#include "llvm/IR/Type.h"

using namespace llvm;

namespace {

// Math declarations of one or two operands that finalisation leaves for the
// vectoriser and the SLEEF resolver.
struct DeclarationFamily {
  // Appended to IntrinsicNamePrefix to form the scalar and vector names.
  const char *Name;
  // Passed to buildIntrinsicName with the operand types.
  MathIntrinsicId Id;
  // Number of operands, each of the element or vector type; it is also the count of 'v's in the
  // ABI prefix.
  unsigned Operands;
};
constexpr DeclarationFamily DeclarationFamilies[] = {
    {"tan", MathIntrinsicId::Tan, 1},     {"exp10", MathIntrinsicId::Exp10, 1},
    {"cosh", MathIntrinsicId::Cosh, 1},   {"sinh", MathIntrinsicId::Sinh, 1},
    {"tanh", MathIntrinsicId::Tanh, 1},   {"acos", MathIntrinsicId::Acos, 1},
    {"asin", MathIntrinsicId::Asin, 1},   {"atan", MathIntrinsicId::Atan, 1},
    {"atan2", MathIntrinsicId::Atan2, 2}, {"fmod", MathIntrinsicId::Fmod, 2},
};

// LLVM's own math intrinsics with vector forms of the same name.
struct IntrinsicFamily {
  const char *Name;
  unsigned Operands;
};
// Each name becomes "llvm.<name>." followed by the mangled element or vector type.
constexpr IntrinsicFamily IntrinsicFamilies[] = {
    {"sqrt", 1}, {"sin", 1}, {"cos", 1},  {"exp", 1},
    {"exp2", 1}, {"log", 1}, {"log2", 1}, {"pow", 2},
};

// Vector-function ABI prefix for a call of Lanes lanes and Operands vector
// operands.
std::string abiPrefix(unsigned Lanes, unsigned Operands) {
  // For example, Lanes 4 and Operands 2 give "_ZGV_LLVM_N4vv".
  return "_ZGV_LLVM_N" + std::to_string(Lanes) + std::string(Operands, 'v');
}

} // namespace

StringRef VectorFunctionTable::keep(std::string Text) {
  // A deque keeps its elements in place as more are added, so each StringRef into an earlier name
  // stays valid while later rows are built.
  return Names.emplace_back(std::move(Text));
}

void VectorFunctionTable::addRow(std::string Scalar, std::string Vector,
                                 unsigned Lanes, std::string Prefix) {
  // Each row is an unmasked, fixed-width mapping from the scalar name to the vector name, and
  // every string in it is owned by Names.
  Rows.emplace_back(keep(std::move(Scalar)), keep(std::move(Vector)),
                    ElementCount::getFixed(Lanes), /*Masked=*/false,
                    keep(std::move(Prefix)), /*Conv=*/std::nullopt);
}

VectorFunctionTable::VectorFunctionTable(LLVMContext &Context,
                                         int32_t CpuKind) {
  Type *F32 = Type::getFloatTy(Context);
  Type *F64 = Type::getDoubleTy(Context);
  struct Width {
    Type *Element;
    unsigned Lanes;
  };
  // Three widths are always present; AVX and AVX2 add 8 floats and 4 doubles, so the table has 3 ×
  // 18 = 54 rows, or 5 × 18 = 90 with AVX.
  std::vector<Width> Widths = {{F32, 2}, {F32, 4}, {F64, 2}};
  if (CpuKind == ZELTO_CPU_AVX || CpuKind == ZELTO_CPU_AVX2)
    Widths.insert(Widths.end(), {{F32, 8}, {F64, 4}});

  for (const Width &W : Widths) {
    Type *Vector = FixedVectorType::get(W.Element, W.Lanes);
    for (const DeclarationFamily &Family : DeclarationFamilies) {
      std::string Name = std::string(IntrinsicNamePrefix) + Family.Name;
      int32_t Id = static_cast<int32_t>(Family.Id);
      // The scalar and vector names share the same id and differ only in operand types: Operands
      // copies of the element type against the same number of copies of the vector type.
      addRow(buildIntrinsicName(
                 Name, Id, SmallVector<Type *, 2>(Family.Operands, W.Element)),
             buildIntrinsicName(
                 Name, Id, SmallVector<Type *, 2>(Family.Operands, Vector)),
             W.Lanes, abiPrefix(W.Lanes, Family.Operands));
    }
    for (const IntrinsicFamily &Family : IntrinsicFamilies) {
      std::string Name = std::string("llvm.") + Family.Name + ".";
      addRow(Name + mangleIntrinsicType(W.Element),
             Name + mangleIntrinsicType(Vector), W.Lanes,
             abiPrefix(W.Lanes, Family.Operands));
    }
  }
}

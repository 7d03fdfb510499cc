// IR bodies of memcpy, memmove, memset and memcmp.

#include "InlineMemoryBodies.h"
#include "BodyBuilder.h"
#include "CpuKind.h"
#include "LaneReduction.h"
#include "ZeltoNames.h"
#include "zelto.h"

#include "llvm/ADT/STLFunctionalExtras.h"
#include "llvm/ADT/Twine.h"
#include "llvm/IR/Constants.h"
#include "llvm/IR/DerivedTypes.h"
#include "llvm/IR/Function.h"
#include "llvm/IR/Instructions.h"
#include "llvm/IR/Module.h"

#include <utility>

using namespace llvm;

namespace {

// Link-once ODR, local unnamed address, the fast convention and a comdat.
constexpr int32_t LinkOnceOdrLinkageCode = 5;

// The suffix of the general names by CPU kind; kinds without one share the
// unsuffixed name.
constexpr const char *CpuSuffixes[NumCpuKinds] = {"",
                                                  ".X86_SSE2",
                                                  ".X86_SSE4",
                                                  ".X64_SSE2",
                                                  ".X64_SSE4",
                                                  ".AVX",
                                                  ".AVX2",
                                                  "",
                                                  ".ARMV7A_NEON32",
                                                  ".ARMV8A_AARCH64",
                                                  ".THUMB2_NEON32",
                                                  ".ARMV8A_AARCH64_HALFFP",
                                                  ".ARMV9A",
                                                  ""};

unsigned chunkWidth(int32_t CpuKind) {
  return CpuKind == ZELTO_CPU_AVX || CpuKind == ZELTO_CPU_AVX2 ? 32 : 16;
}

// A chunk of Width bytes moves as one <Width x i8>, a single byte as i8.
Type *chunkType(LLVMContext &Ctx, unsigned Width) {
  Type *Byte = Type::getInt8Ty(Ctx);
  return Width > 1 ? FixedVectorType::get(Byte, Width) : Byte;
}

Value *address(IRBuilder<> &B, Value *Base, Value *Offset) {
  return B.CreateInBoundsGEP(B.getInt8Ty(), Base, Offset);
}

Value *loadChunk(IRBuilder<> &B, Type *Ty, Value *Base, Value *Offset) {
  return B.CreateAlignedLoad(Ty, address(B, Base, Offset), Align(1));
}

void storeChunk(IRBuilder<> &B, Value *Chunk, Value *Base, Value *Offset) {
  B.CreateAlignedStore(Chunk, address(B, Base, Offset), Align(1));
}

void copyChunk(IRBuilder<> &B, Type *Ty, Value *Destination, Value *Source,
               Value *Offset) {
  storeChunk(B, loadChunk(B, Ty, Source, Offset), Destination, Offset);
}

// Emits at the builder's position the byte (Width 1) or its splat.
Value *setChunk(IRBuilder<> &B, Value *Byte, unsigned Width) {
  return Width > 1 ? B.CreateVectorSplat(Width, Byte) : Byte;
}

using ChunkBody = function_ref<void(BodyBuilder &B, Value *Index)>;

// The one loop of the general functions: processes the chunk [i, i + Step)
// while i + Step <= Length, unsigned, from Start. The additions carry no wrap
// flags, which keeps LLVM's loop idiom recognition away from the shape.
// Leaves the builder in the loop's footer and returns the offset of the first
// byte not processed there ("loop.remaining").
Value *emitChunkLoop(BodyBuilder &B, Value *Start, Value *Length, uint64_t Step,
                     ChunkBody Body) {
  BasicBlock *Before = B.GetInsertBlock();
  Function *F = Before->getParent();
  LLVMContext &Ctx = F->getContext();
  auto *LoopBody = BasicBlock::Create(Ctx, "loop.body", F);
  auto *Footer = BasicBlock::Create(Ctx, "loop.footer", F);
  Type *Ty = Length->getType();
  Constant *StepValue = ConstantInt::get(Ty, Step);

  Value *First = B.CreateAdd(Start, StepValue);
  B.CreateCondBr(B.CreateICmpUGE(Length, First), LoopBody, Footer);

  B.SetInsertPoint(LoopBody);
  PHINode *Index = B.CreatePHI(Ty, 2, "loop.index");
  Index->addIncoming(Start, Before);
  Value *Next = B.CreateAdd(Index, StepValue);
  Body(B, Index);
  BasicBlock *Latch = B.GetInsertBlock();
  Index->addIncoming(Next, Latch);
  Value *Second = B.CreateAdd(Next, StepValue);
  B.CreateCondBr(B.CreateICmpUGE(Length, Second), LoopBody, Footer);

  B.SetInsertPoint(Footer);
  PHINode *Remaining = B.CreatePHI(Ty, 2, "loop.remaining");
  Remaining->addIncoming(Start, Before);
  Remaining->addIncoming(Next, Latch);
  return Remaining;
}

void emitCopyLoops(BodyBuilder &B, Value *Destination, Value *Source,
                   Value *Length, unsigned Width) {
  LLVMContext &Ctx = B.getContext();
  Value *Remaining = emitChunkLoop(
      B, ConstantInt::get(Length->getType(), 0), Length, Width,
      [&](BodyBuilder &B, Value *Index) {
        copyChunk(B, chunkType(Ctx, Width), Destination, Source, Index);
      });
  emitChunkLoop(B, Remaining, Length, 1, [&](BodyBuilder &B, Value *Index) {
    copyChunk(B, B.getInt8Ty(), Destination, Source, Index);
  });
  B.CreateRetVoid();
}

// The function Name of the declaration's module, or a new internal one of the
// declaration's type that Emit gives its body.
Function *getOrCreate(Function &Declaration, const Twine &Name,
                      function_ref<void(Function &)> Emit) {
  Module &M = *Declaration.getParent();
  std::string Text = Name.str();
  if (Function *F = M.getFunction(Text))
    return F;
  Function *F = Function::Create(Declaration.getFunctionType(),
                                 GlobalValue::InternalLinkage, Text, M);
  Emit(*F);
  return F;
}

// A general function gets its body once it has its linkage.
Function *getOrCreateGeneral(int32_t CpuKind, Function &Declaration,
                             StringRef BaseName,
                             void (*Emit)(Function &, unsigned Width)) {
  Type *LengthType = Declaration.getFunctionType()->getParamType(2);
  return getOrCreate(Declaration,
                     makeInlineFunctionName(CpuKind, BaseName, LengthType),
                     [&](Function &F) {
                       zelto_SetFunctionLinkage(&F, LinkOnceOdrLinkageCode);
                       F.addFnAttr("no-builtins");
                       Emit(F, chunkWidth(CpuKind));
                     });
}

// The name carries the length's width: two overloads may be called with the
// same constant.
Function *getOrCreateConstant(int32_t CpuKind, Function &Declaration,
                              StringRef BaseName, int64_t Length,
                              void (*Emit)(Function &, unsigned Width,
                                           int64_t Length)) {
  Type *LengthType = Declaration.getFunctionType()->getParamType(2);
  return getOrCreate(
      Declaration,
      BaseName + ".constant." + Twine(Length) + ".i" +
          Twine(LengthType->getIntegerBitWidth()),
      [&](Function &F) { Emit(F, chunkWidth(CpuKind), Length); });
}

// Calls Emit(done, width) for the chunks of a constant length: widths Width,
// Width / 2, ..., 1, each as often as it fits in what is left.
void forEachConstantChunk(unsigned Width, int64_t Length,
                          function_ref<void(int64_t, unsigned)> Emit) {
  int64_t Done = 0;
  for (unsigned W = Width; W >= 1; W /= 2)
    for (; Done + W <= Length; Done += W)
      Emit(Done, W);
}

void emitConstantCopy(IRBuilder<> &B, Value *Destination, Value *Source,
                      int64_t Length, unsigned Width) {
  forEachConstantChunk(Width, Length, [&](int64_t Offset, unsigned W) {
    copyChunk(B, chunkType(B.getContext(), W), Destination, Source,
              B.getInt64(Offset));
  });
  B.CreateRetVoid();
}

// Branches from the builder's block to "forward" when the destination lies
// below the source and to "backward" otherwise, equal addresses included.
std::pair<BasicBlock *, BasicBlock *> emitMoveDirection(BodyBuilder &B,
                                                        Function &F) {
  LLVMContext &Ctx = F.getContext();
  auto *Forward = BasicBlock::Create(Ctx, "forward", &F);
  auto *Backward = BasicBlock::Create(Ctx, "backward", &F);
  Value *Destination = B.CreatePtrToInt(F.getArg(0), B.getInt64Ty());
  Value *Source = B.CreatePtrToInt(F.getArg(1), B.getInt64Ty());
  B.CreateCondBr(B.CreateICmpULT(Destination, Source), Forward, Backward);
  return {Forward, Backward};
}

void emitGeneralMemcpy(Function &F, unsigned Width) {
  BodyBuilder B(BasicBlock::Create(F.getContext(), "entry", &F), 0);
  emitCopyLoops(B, F.getArg(0), F.getArg(1), F.getArg(2), Width);
}

void emitGeneralMemset(Function &F, unsigned Width) {
  BodyBuilder B(BasicBlock::Create(F.getContext(), "entry", &F), 0);
  Value *Destination = F.getArg(0), *Byte = F.getArg(1), *Length = F.getArg(2);
  Value *Remaining = emitChunkLoop(
      B, ConstantInt::get(Length->getType(), 0), Length, Width,
      [&](BodyBuilder &B, Value *Index) {
        storeChunk(B, setChunk(B, Byte, Width), Destination, Index);
      });
  emitChunkLoop(B, Remaining, Length, 1, [&](BodyBuilder &B, Value *Index) {
    storeChunk(B, Byte, Destination, Index);
  });
  B.CreateRetVoid();
}

void emitGeneralMemmove(Function &F, unsigned Width) {
  LLVMContext &Ctx = F.getContext();
  BodyBuilder B(BasicBlock::Create(Ctx, "entry", &F), 0);
  auto [Forward, Backward] = emitMoveDirection(B, F);
  Value *Destination = F.getArg(0), *Source = F.getArg(1),
        *Length = F.getArg(2);

  B.SetInsertPoint(Forward);
  emitCopyLoops(B, Destination, Source, Length, Width);

  // From the highest chunk down to byte 0, so that a destination above an
  // overlapping source reads every byte before it is overwritten.
  B.SetInsertPoint(Backward);
  auto CopyDown = [&](unsigned ChunkWidth) {
    return [&, ChunkWidth](BodyBuilder &B, Value *Index) {
      Value *Offset =
          B.CreateSub(B.CreateSub(Length, Index),
                      ConstantInt::get(Length->getType(), ChunkWidth));
      copyChunk(B, chunkType(Ctx, ChunkWidth), Destination, Source, Offset);
    };
  };
  Value *Remaining = emitChunkLoop(B, ConstantInt::get(Length->getType(), 0),
                                   Length, Width, CopyDown(Width));
  emitChunkLoop(B, Remaining, Length, 1, CopyDown(1));
  B.CreateRetVoid();
}

void emitGeneralMemcmp(Function &F, unsigned Width) {
  LLVMContext &Ctx = F.getContext();
  // The lane OR is an interface operation and takes the body's record.
  BodyBuilder B(BasicBlock::Create(Ctx, "entry", &F), 0);
  auto *NoMatch = BasicBlock::Create(Ctx, "no.match", &F);
  Value *First = F.getArg(0), *Second = F.getArg(1), *Length = F.getArg(2);
  Type *LengthType = Length->getType();
  // The start of the first chunk that differs.
  PHINode *MismatchStart = PHINode::Create(LengthType, 2, "", NoMatch);

  auto CompareChunks = [&](unsigned ChunkWidth) {
    return [&, ChunkWidth](BodyBuilder &B, Value *Index) {
      MismatchStart->addIncoming(Index, B.GetInsertBlock());
      Type *Ty = chunkType(Ctx, ChunkWidth);
      Value *Differs = B.CreateICmpNE(loadChunk(B, Ty, First, Index),
                                      loadChunk(B, Ty, Second, Index));
      if (ChunkWidth > 1)
        Differs = createLaneOrReduction(B, Differs);
      auto *Continue = BasicBlock::Create(Ctx, "loop.continue", &F);
      B.CreateCondBr(Differs, NoMatch, Continue);
      B.SetInsertPoint(Continue);
    };
  };
  Value *Remaining = emitChunkLoop(B, ConstantInt::get(LengthType, 0), Length,
                                   Width, CompareChunks(Width));
  emitChunkLoop(B, Remaining, Length, 1, CompareChunks(1));
  B.CreateRet(B.getInt32(0));

  // A chunk that differed holds a byte that differs.
  B.SetInsertPoint(NoMatch);
  emitChunkLoop(B, MismatchStart, Length, 1, [&](BodyBuilder &B, Value *Index) {
    Value *A = loadChunk(B, B.getInt8Ty(), First, Index);
    Value *C = loadChunk(B, B.getInt8Ty(), Second, Index);
    auto *Break = BasicBlock::Create(Ctx, "loop.break", &F);
    auto *Continue = BasicBlock::Create(Ctx, "loop.continue", &F);
    B.CreateCondBr(B.CreateICmpNE(A, C), Break, Continue);
    B.SetInsertPoint(Break);
    // -1 when the first area's byte is below, else 1.
    Value *Below = B.CreateSExt(B.CreateICmpULT(A, C), B.getInt32Ty());
    B.CreateRet(B.CreateAdd(B.CreateShl(Below, 1), B.getInt32(1)));
    B.SetInsertPoint(Continue);
  });
  B.CreateUnreachable();
}

void emitConstantMemcpy(Function &F, unsigned Width, int64_t Length) {
  IRBuilder<> B(BasicBlock::Create(F.getContext(), "", &F));
  emitConstantCopy(B, F.getArg(0), F.getArg(1), Length, Width);
}

void emitConstantMemset(Function &F, unsigned Width, int64_t Length) {
  IRBuilder<> B(BasicBlock::Create(F.getContext(), "", &F));
  forEachConstantChunk(Width, Length, [&](int64_t Offset, unsigned W) {
    storeChunk(B, setChunk(B, F.getArg(1), W), F.getArg(0), B.getInt64(Offset));
  });
  B.CreateRetVoid();
}

void emitConstantMemmove(Function &F, unsigned Width, int64_t Length) {
  BodyBuilder B(BasicBlock::Create(F.getContext(), "entry", &F), 0);
  auto [Forward, Backward] = emitMoveDirection(B, F);
  Value *Destination = F.getArg(0), *Source = F.getArg(1);

  B.SetInsertPoint(Forward);
  emitConstantCopy(B, Destination, Source, Length, Width);

  B.SetInsertPoint(Backward);
  forEachConstantChunk(Width, Length, [&](int64_t Done, unsigned W) {
    copyChunk(B, chunkType(B.getContext(), W), Destination, Source,
              B.getInt64(Length - W - Done));
  });
  B.CreateRetVoid();
}

} // namespace

std::string makeInlineFunctionName(int32_t CpuKind, StringRef BaseName,
                                   Type *LengthType) {
  StringRef Suffix =
      CpuKind >= 0 && CpuKind < NumCpuKinds ? CpuSuffixes[CpuKind] : "";
  return (BaseName + Suffix + ".i" + Twine(LengthType->getIntegerBitWidth()))
      .str();
}

Function *getOrCreateInlineMemcpy(int32_t CpuKind, Function &Declaration) {
  return getOrCreateGeneral(CpuKind, Declaration, InlineMemcpyName,
                            emitGeneralMemcpy);
}

Function *getOrCreateInlineMemset(int32_t CpuKind, Function &Declaration) {
  return getOrCreateGeneral(CpuKind, Declaration, InlineMemsetName,
                            emitGeneralMemset);
}

Function *getOrCreateInlineMemmove(int32_t CpuKind, Function &Declaration) {
  return getOrCreateGeneral(CpuKind, Declaration, InlineMemmoveName,
                            emitGeneralMemmove);
}

Function *getOrCreateInlineMemcmp(int32_t CpuKind, Function &Declaration) {
  return getOrCreateGeneral(CpuKind, Declaration, InlineMemcmpName,
                            emitGeneralMemcmp);
}

Function *getOrCreateConstantMemcpy(int32_t CpuKind, Function &Declaration,
                                    int64_t Length) {
  return getOrCreateConstant(CpuKind, Declaration, InlineMemcpyName,
                             Length, emitConstantMemcpy);
}

Function *getOrCreateConstantMemset(int32_t CpuKind, Function &Declaration,
                                    int64_t Length) {
  return getOrCreateConstant(CpuKind, Declaration, InlineMemsetName,
                             Length, emitConstantMemset);
}

Function *getOrCreateConstantMemmove(int32_t CpuKind, Function &Declaration,
                                     int64_t Length) {
  return getOrCreateConstant(CpuKind, Declaration, InlineMemmoveName,
                             Length, emitConstantMemmove);
}

#include "InlineMemoryBodies.h"
#include "BodyBuilder.h"
#include "CpuKind.h"
#include "LaneReduction.h"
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
  return CpuKind == CpuAVX || CpuKind == CpuAVX2 ? 32 : 16;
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

// Creates an internal function of the declaration's type in its module.
Function *createFunction(Function &Declaration, const Twine &Name) {
  return Function::Create(Declaration.getFunctionType(),
                          GlobalValue::InternalLinkage, Name,
                          Declaration.getParent());
}

// The general function Name, or null after creating it without a body.
Function *findOrCreateGeneral(int32_t CpuKind, Function &Declaration,
                              StringRef BaseName, Function *&Created) {
  std::string Name = makeInlineFunctionName(
      CpuKind, BaseName, Declaration.getFunctionType()->getParamType(2));
  Created = nullptr;
  if (Function *F = Declaration.getParent()->getFunction(Name))
    return F;
  Created = createFunction(Declaration, Name);
  zelto_SetFunctionLinkage(Created, LinkOnceOdrLinkageCode);
  Created->addFnAttr("no-builtins");
  return Created;
}

// The constant function of Length: its name carries the length's width, since
// two overloads may be called with the same constant.
Function *findOrCreateConstant(Function &Declaration, StringRef BaseName,
                               int64_t Length, Function *&Created) {
  Type *LengthType = Declaration.getFunctionType()->getParamType(2);
  std::string Name = (BaseName + ".constant." + Twine(Length) + ".i" +
                      Twine(LengthType->getIntegerBitWidth()))
                         .str();
  Created = nullptr;
  if (Function *F = Declaration.getParent()->getFunction(Name))
    return F;
  Created = createFunction(Declaration, Name);
  return Created;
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

} // namespace

std::string makeInlineFunctionName(int32_t CpuKind, StringRef BaseName,
                                   Type *LengthType) {
  StringRef Suffix =
      CpuKind >= 0 && CpuKind < NumCpuKinds ? CpuSuffixes[CpuKind] : "";
  return (BaseName + Suffix + ".i" + Twine(LengthType->getIntegerBitWidth()))
      .str();
}

Function *getOrCreateInlineMemcpy(int32_t CpuKind, Function &Declaration) {
  Function *F;
  Function *Found =
      findOrCreateGeneral(CpuKind, Declaration, "zelto.memcpy.inline", F);
  if (!F)
    return Found;
  BodyBuilder B(BasicBlock::Create(F->getContext(), "entry", F), 0);
  emitCopyLoops(B, F->getArg(0), F->getArg(1), F->getArg(2),
                chunkWidth(CpuKind));
  return F;
}

Function *getOrCreateInlineMemset(int32_t CpuKind, Function &Declaration) {
  Function *F;
  Function *Found =
      findOrCreateGeneral(CpuKind, Declaration, "zelto.memset.inline", F);
  if (!F)
    return Found;
  BodyBuilder B(BasicBlock::Create(F->getContext(), "entry", F), 0);
  Value *Destination = F->getArg(0), *Byte = F->getArg(1),
        *Length = F->getArg(2);
  unsigned Width = chunkWidth(CpuKind);
  Value *Remaining = emitChunkLoop(
      B, ConstantInt::get(Length->getType(), 0), Length, Width,
      [&](BodyBuilder &B, Value *Index) {
        storeChunk(B, setChunk(B, Byte, Width), Destination, Index);
      });
  emitChunkLoop(B, Remaining, Length, 1, [&](BodyBuilder &B, Value *Index) {
    storeChunk(B, Byte, Destination, Index);
  });
  B.CreateRetVoid();
  return F;
}

Function *getOrCreateInlineMemmove(int32_t CpuKind, Function &Declaration) {
  Function *F;
  Function *Found =
      findOrCreateGeneral(CpuKind, Declaration, "zelto.memmove.inline", F);
  if (!F)
    return Found;
  LLVMContext &Ctx = F->getContext();
  BodyBuilder B(BasicBlock::Create(Ctx, "entry", F), 0);
  auto [Forward, Backward] = emitMoveDirection(B, *F);
  Value *Destination = F->getArg(0), *Source = F->getArg(1),
        *Length = F->getArg(2);
  unsigned Width = chunkWidth(CpuKind);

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
  return F;
}

Function *getOrCreateInlineMemcmp(int32_t CpuKind, Function &Declaration) {
  Function *F;
  Function *Found =
      findOrCreateGeneral(CpuKind, Declaration, "zelto.memcmp.inline", F);
  if (!F)
    return Found;
  LLVMContext &Ctx = F->getContext();
  // The lane OR is an interface operation and takes the body's record.
  BodyBuilder B(BasicBlock::Create(Ctx, "entry", F), 0);
  auto *NoMatch = BasicBlock::Create(Ctx, "no.match", F);
  Value *First = F->getArg(0), *Second = F->getArg(1), *Length = F->getArg(2);
  Type *LengthType = Length->getType();
  // The start of the first chunk that differs.
  PHINode *MismatchStart = PHINode::Create(LengthType, 2, "", NoMatch);

  auto CompareChunks = [&](unsigned Width) {
    return [&, Width](BodyBuilder &B, Value *Index) {
      MismatchStart->addIncoming(Index, B.GetInsertBlock());
      Type *Ty = chunkType(Ctx, Width);
      Value *Differs = B.CreateICmpNE(loadChunk(B, Ty, First, Index),
                                      loadChunk(B, Ty, Second, Index));
      if (Width > 1)
        Differs = createLaneOrReduction(B, Differs);
      auto *Continue = BasicBlock::Create(Ctx, "loop.continue", F);
      B.CreateCondBr(Differs, NoMatch, Continue);
      B.SetInsertPoint(Continue);
    };
  };
  Value *Remaining =
      emitChunkLoop(B, ConstantInt::get(LengthType, 0), Length,
                    chunkWidth(CpuKind), CompareChunks(chunkWidth(CpuKind)));
  emitChunkLoop(B, Remaining, Length, 1, CompareChunks(1));
  B.CreateRet(B.getInt32(0));

  // A chunk that differed holds a byte that differs.
  B.SetInsertPoint(NoMatch);
  emitChunkLoop(B, MismatchStart, Length, 1, [&](BodyBuilder &B, Value *Index) {
    Value *A = loadChunk(B, B.getInt8Ty(), First, Index);
    Value *C = loadChunk(B, B.getInt8Ty(), Second, Index);
    auto *Break = BasicBlock::Create(Ctx, "loop.break", F);
    auto *Continue = BasicBlock::Create(Ctx, "loop.continue", F);
    B.CreateCondBr(B.CreateICmpNE(A, C), Break, Continue);
    B.SetInsertPoint(Break);
    // -1 when the first area's byte is below, else 1.
    Value *Below = B.CreateSExt(B.CreateICmpULT(A, C), B.getInt32Ty());
    B.CreateRet(B.CreateAdd(B.CreateShl(Below, 1), B.getInt32(1)));
    B.SetInsertPoint(Continue);
  });
  B.CreateUnreachable();
  return F;
}

Function *getOrCreateConstantMemcpy(int32_t CpuKind, Function &Declaration,
                                    int64_t Length) {
  Function *F;
  Function *Found =
      findOrCreateConstant(Declaration, "zelto.memcpy.inline", Length, F);
  if (!F)
    return Found;
  IRBuilder<> B(BasicBlock::Create(F->getContext(), "", F));
  emitConstantCopy(B, F->getArg(0), F->getArg(1), Length, chunkWidth(CpuKind));
  return F;
}

Function *getOrCreateConstantMemset(int32_t CpuKind, Function &Declaration,
                                    int64_t Length) {
  Function *F;
  Function *Found =
      findOrCreateConstant(Declaration, "zelto.memset.inline", Length, F);
  if (!F)
    return Found;
  IRBuilder<> B(BasicBlock::Create(F->getContext(), "", F));
  forEachConstantChunk(chunkWidth(CpuKind), Length,
                       [&](int64_t Offset, unsigned W) {
                         storeChunk(B, setChunk(B, F->getArg(1), W),
                                    F->getArg(0), B.getInt64(Offset));
                       });
  B.CreateRetVoid();
  return F;
}

Function *getOrCreateConstantMemmove(int32_t CpuKind, Function &Declaration,
                                     int64_t Length) {
  Function *F;
  Function *Found =
      findOrCreateConstant(Declaration, "zelto.memmove.inline", Length, F);
  if (!F)
    return Found;
  BodyBuilder B(BasicBlock::Create(F->getContext(), "entry", F), 0);
  auto [Forward, Backward] = emitMoveDirection(B, *F);
  Value *Destination = F->getArg(0), *Source = F->getArg(1);
  unsigned Width = chunkWidth(CpuKind);

  B.SetInsertPoint(Forward);
  emitConstantCopy(B, Destination, Source, Length, Width);

  B.SetInsertPoint(Backward);
  forEachConstantChunk(Width, Length, [&](int64_t Done, unsigned W) {
    copyChunk(B, chunkType(B.getContext(), W), Destination, Source,
              B.getInt64(Length - W - Done));
  });
  B.CreateRetVoid();
  return F;
}

#ifndef ZELTO_TESTS_BODYFIXTURE_H
#define ZELTO_TESTS_BODYFIXTURE_H

#include "BodyBuilder.h"
#include "JitRunner.h"
#include "ModuleFixture.h"

#include "llvm/IR/DerivedTypes.h"
#include "llvm/IR/Function.h"

// A module laid out for the host, in which tests declare functions with
// LLVM's own API and build their bodies through the interface.
class BodyFixture : public ModuleFixture {
protected:
  void SetUp() override {
    ModuleFixture::SetUp();
    bindModuleToHost(*M);
  }

  llvm::Function *declare(const char *Name, llvm::Type *Result,
                          llvm::ArrayRef<llvm::Type *> Params = {}) {
    return llvm::Function::Create(
        llvm::FunctionType::get(Result, Params, /*isVarArg=*/false),
        llvm::GlobalValue::ExternalLinkage, Name, M);
  }

  llvm::Type *i8() { return llvm::Type::getInt8Ty(*Ctx); }
  llvm::Type *i32() { return llvm::Type::getInt32Ty(*Ctx); }
  llvm::Type *i64() { return llvm::Type::getInt64Ty(*Ctx); }
  llvm::Type *f32() { return llvm::Type::getFloatTy(*Ctx); }
  llvm::Type *ptr() { return llvm::PointerType::getUnqual(*Ctx); }
  llvm::Type *voidTy() { return llvm::Type::getVoidTy(*Ctx); }
};

#endif

#ifndef ZELTO_INTERFACE_EMBEDDEDMODULES_H
#define ZELTO_INTERFACE_EMBEDDEDMODULES_H

#include "ZeltoCustomContext.h"

#include "llvm/ADT/StringRef.h"
#include "llvm/Support/MemoryBuffer.h"

#include <memory>

namespace llvm {
class LLVMContext;
class Module;
} // namespace llvm

// The images in the library's read-only data.
llvm::StringRef getSharedImage();
llvm::StringRef getArmNeonImage(ZeltoCustomContext::ArmNeonModuleType Type);

// A view of an image in place: no copy and no terminating zero, owned by the
// module parsed from it.
class EmbeddedImageBuffer : public llvm::MemoryBuffer {
public:
  BufferKind getBufferKind() const override { return MemoryBuffer_MMap; }

protected:
  explicit EmbeddedImageBuffer(llvm::StringRef Image) {
    init(Image.begin(), Image.end(), /*RequiresNullTerminator=*/false);
  }
};

class SharedModuleMemoryBuffer final : public EmbeddedImageBuffer {
public:
  explicit SharedModuleMemoryBuffer(llvm::StringRef Image)
      : EmbeddedImageBuffer(Image) {}
  llvm::StringRef getBufferIdentifier() const override {
    return "SharedModuleMemoryBuffer";
  }
};

class ArmNeonModuleMemoryBuffer final : public EmbeddedImageBuffer {
public:
  explicit ArmNeonModuleMemoryBuffer(llvm::StringRef Image)
      : EmbeddedImageBuffer(Image) {}
  llvm::StringRef getBufferIdentifier() const override {
    return "ArmNeonModuleMemoryBuffer";
  }
};

// Parse an image of the kind lazily into Context (function bodies stay in
// the image until materialised); the module takes the buffer. An unreadable
// image is fatal.
std::unique_ptr<llvm::Module>
parseSharedModule(std::unique_ptr<llvm::MemoryBuffer> Image,
                  llvm::LLVMContext &Context);
std::unique_ptr<llvm::Module>
parseArmNeonModule(std::unique_ptr<llvm::MemoryBuffer> Image,
                   llvm::LLVMContext &Context);

// The shared module's SLEEF functions forward to the installed SLEEF library.
// A forwarder carries SLEEF's name and calls a declaration named
// SleefCalleePrefix + that name; a copy out of the image renames the
// declaration to getSleefSymbolName of it, so the platform's mangling makes
// the library's symbol. Where AArch64 or 32-bit Arm lowers a function's C
// signature differently from x86-64, the Arm form is kept under the
// architecture's prefix before the SLEEF name, which a lookup for a module of
// that architecture tries first.
constexpr llvm::StringLiteral SleefCalleePrefix = "sleef.callee.";
constexpr llvm::StringLiteral SleefAArch64Prefix = "aarch64.";
constexpr llvm::StringLiteral SleefArmPrefix = "arm.";

// The SLEEF library symbol behind a forwarder's callee declaration; other
// names are returned unchanged.
llvm::StringRef getSleefSymbolName(llvm::StringRef CalleeName);

#endif

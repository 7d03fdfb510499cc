#ifndef ZELTO_TARGET_CALLBACKSTREAMS_H
#define ZELTO_TARGET_CALLBACKSTREAMS_H

#include "zelto.h"

#include "llvm/Support/raw_ostream.h"

#include <cstdint>

// Output reaches the host in pieces of this size. LLVM's own preferred size on
// this platform is smaller, so every stream sets it explicitly.
constexpr size_t CallbackStreamBufferSize = 16384;

// Appends everything to the host's write callback.
class zelto_raw_callback_stream : public llvm::raw_ostream {
public:
  zelto_raw_callback_stream(ZeltoWriteCallback Write, void *UserData);

private:
  void write_impl(const char *Bytes, size_t Length) override;
  uint64_t current_pos() const override;

  ZeltoWriteCallback Write;
  uint64_t ByteCount = 0;
  void *UserData;
};

// For object writers: back-patches of bytes already written go to the host's
// positional-write callback.
class zelto_raw_callback_pwrite_stream : public llvm::raw_pwrite_stream {
public:
  zelto_raw_callback_pwrite_stream(ZeltoWriteCallback Write,
                                   ZeltoPWriteCallback PWrite, void *UserData);

private:
  void write_impl(const char *Bytes, size_t Length) override;
  uint64_t current_pos() const override;
  void pwrite_impl(const char *Bytes, size_t Length, uint64_t Offset) override;

  ZeltoWriteCallback Write;
  ZeltoPWriteCallback PWrite;
  uint64_t ByteCount = 0;
  void *UserData;
};

// For assembly, which LLVM writes through a positional stream but never
// rewrites: a positional write is appended.
class zelto_raw_pcallback_stream : public llvm::raw_pwrite_stream {
public:
  zelto_raw_pcallback_stream(ZeltoWriteCallback Write, void *UserData);

private:
  void write_impl(const char *Bytes, size_t Length) override;
  uint64_t current_pos() const override;
  void pwrite_impl(const char *Bytes, size_t Length, uint64_t Offset) override;

  ZeltoWriteCallback Write;
  uint64_t ByteCount = 0;
  void *UserData;
};

#endif

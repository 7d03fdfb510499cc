// LLVM output streams that hand their bytes to the host's callbacks. The
// callbacks are the host's code: a fault in them is the host's, also when the
// stream is written inside a contained stage.

#include "CallbackStreams.h"
#include "Containment.h"

zelto_raw_callback_stream::zelto_raw_callback_stream(ZeltoWriteCallback Write,
                                                     void *UserData)
    : Write(Write), UserData(UserData) {
  SetBufferSize(CallbackStreamBufferSize);
}

void zelto_raw_callback_stream::write_impl(const char *Bytes, size_t Length) {
  HostCode Host;
  Write(UserData, Bytes, Length);
  ByteCount += Length;
}

uint64_t zelto_raw_callback_stream::current_pos() const { return ByteCount; }

zelto_raw_callback_pwrite_stream::zelto_raw_callback_pwrite_stream(
    ZeltoWriteCallback Write, ZeltoPWriteCallback PWrite, void *UserData)
    : Write(Write), PWrite(PWrite), UserData(UserData) {
  SetBufferSize(CallbackStreamBufferSize);
}

void zelto_raw_callback_pwrite_stream::write_impl(const char *Bytes,
                                                  size_t Length) {
  HostCode Host;
  Write(UserData, Bytes, Length);
  ByteCount += Length;
}

uint64_t zelto_raw_callback_pwrite_stream::current_pos() const {
  return ByteCount;
}

// The host can only rewrite bytes it has been given, so the buffer goes first.
void zelto_raw_callback_pwrite_stream::pwrite_impl(const char *Bytes,
                                                   size_t Length,
                                                   uint64_t Offset) {
  if (GetNumBytesInBuffer())
    flush();
  HostCode Host;
  PWrite(UserData, Bytes, Length, Offset);
}

zelto_raw_pcallback_stream::zelto_raw_pcallback_stream(ZeltoWriteCallback Write,
                                                       void *UserData)
    : Write(Write), UserData(UserData) {
  SetBufferSize(CallbackStreamBufferSize);
}

void zelto_raw_pcallback_stream::write_impl(const char *Bytes, size_t Length) {
  HostCode Host;
  Write(UserData, Bytes, Length);
  ByteCount += Length;
}

uint64_t zelto_raw_pcallback_stream::current_pos() const { return ByteCount; }

// Buffered bytes go first, so that the appended ones keep their place.
void zelto_raw_pcallback_stream::pwrite_impl(const char *Bytes, size_t Length,
                                             uint64_t /*Offset*/) {
  if (GetNumBytesInBuffer())
    flush();
  write_impl(Bytes, Length);
}

/*
 * Checks the callback-backed output streams against a CapturedOutput sink that records each
 * delivered piece, the bytes and the positional writes. All three stream kinds buffer 16 KiB. The
 * plain stream delivers full buffers. The positional stream patches only bytes already delivered.
 * The appending stream turns positional writes into appends.
 */
#include "CallbackStreams.h"
#include "OutputCapture.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// A repeating alphabet, so a misplaced or dropped piece changes the bytes; for example, index 27
// holds 'b'.
std::string pattern(size_t Length) {
  std::string Text(Length, '\0');
  for (size_t I = 0; I != Length; ++I)
    Text[I] = char('a' + I % 26);
  return Text;
}

TEST(CallbackStreamsTest, SmallWritesArriveInPiecesOfSixteenKiB) {
  const std::string Text = pattern(40000);
  CapturedOutput Out;
  {
    zelto_raw_callback_stream OS(CapturedOutput::write, &Out);
    for (size_t I = 0; I < Text.size(); I += 100)
      OS << llvm::StringRef(Text).substr(I, 100);
    EXPECT_EQ(OS.tell(), Text.size());
    OS.flush();
  }
  EXPECT_EQ(Out.Bytes, Text);
  // Worked numbers: 40000 bytes give two full buffers, 16384 + 16384 = 32768, and flush sends the
  // remaining 7232.
  EXPECT_EQ(Out.Pieces, (std::vector<size_t>{16384, 16384, 40000 - 32768}));
}

TEST(CallbackStreamsTest, EveryStreamBuffersSixteenKiB) {
  CapturedOutput Out;
  zelto_raw_callback_stream Plain(CapturedOutput::write, &Out);
  zelto_raw_callback_pwrite_stream Positional(CapturedOutput::write,
                                              CapturedOutput::pwrite, &Out);
  zelto_raw_pcallback_stream Appending(CapturedOutput::write, &Out);
  EXPECT_EQ(Plain.GetBufferSize(), 16384u);
  EXPECT_EQ(Positional.GetBufferSize(), 16384u);
  EXPECT_EQ(Appending.GetBufferSize(), 16384u);
}

TEST(CallbackStreamsTest, PositionalWriteFollowsTheBytesItRewrites) {
  CapturedOutput Out;
  {
    zelto_raw_callback_pwrite_stream OS(CapturedOutput::write,
                                        CapturedOutput::pwrite, &Out);
    OS << "0123456789";
    // Offset 3 falls in bytes still in the buffer, so the stream first delivers the 10 buffered
    // bytes as one piece. It then overwrites offsets 3 and 4, turning 0123456789 into 012ab56789.
    OS.pwrite("ab", 2, 3);
    EXPECT_EQ(Out.Pieces, std::vector<size_t>{10});
    // A positional write does not move the end of the output.
    EXPECT_EQ(OS.tell(), 10u);
    OS << "xy";
    OS.flush();
  }
  EXPECT_FALSE(Out.PWriteBeyondDelivered);
  EXPECT_EQ(Out.PWrites, 1u);
  EXPECT_EQ(Out.Bytes, "012ab56789xy");
}

TEST(CallbackStreamsTest, AppendingStreamAppendsPositionalWritesInOrder) {
  CapturedOutput Out;
  {
    zelto_raw_pcallback_stream OS(CapturedOutput::write, &Out);
    OS << "head ";
    // The offset is ignored: tail lands after head, and the sink's pwrite is never called. The
    // total is 5 + 4 + 4 = 13 bytes.
    OS.pwrite("tail", 4, 0);
    OS << " end";
    EXPECT_EQ(OS.tell(), 13u);
    OS.flush();
  }
  EXPECT_EQ(Out.PWrites, 0u);
  EXPECT_EQ(Out.Bytes, "head tail end");
}

} // namespace

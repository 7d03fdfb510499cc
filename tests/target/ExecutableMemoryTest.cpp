// Raw page mappings: the protection the host asks for, byte-wise writes, and
// code the host writes and runs itself.

#include "ProcessMappings.h"
#include "zelto.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

TEST(ExecutableMemoryTest, MappingHasTheAskedProtection) {
  const std::pair<uint32_t, const char *> Cases[] = {
      {1, "r--p"},
      {3, "rw-p"},
      {5, "r-xp"},
      {7, "rwxp"},
      // An x86 page that can be written and run can also be read.
      {6, "rwxp"},
      // Bits above the three are ignored.
      {0xfffffff9, "r--p"}};
  for (auto [Flags, Expected] : Cases) {
    SCOPED_TRACE(Flags);
    void *Base = zelto_AllocateMemory(4096, Flags);
    ASSERT_NE(Base, nullptr);
    EXPECT_EQ(mappingPermissions(Base), Expected);
    zelto_FreeMemory(Base, 4096);
    EXPECT_EQ(mappingPermissions(Base), "");
  }
}

TEST(ExecutableMemoryTest, MappingWithoutAccessIsRefused) {
  for (uint32_t Flags : {0u, 0xfffffff8u}) {
    SCOPED_TRACE(Flags);
    EXPECT_EQ(zelto_AllocateMemory(4096, Flags), nullptr);
  }
}

TEST(ExecutableMemoryTest, WriteCopiesUpwardsByteByByte) {
  auto *Base = static_cast<uint8_t *>(
      zelto_AllocateMemory(100, ZELTO_MEMORY_READ | ZELTO_MEMORY_WRITE));
  ASSERT_NE(Base, nullptr);
  const uint8_t Source[] = {1, 2, 3, 4, 5, 6, 7, 8};
  zelto_JitWrite(Base, Source, sizeof(Source));
  EXPECT_EQ(std::string(Base, Base + 8), std::string(Source, Source + 8));
  // Copying onto a higher overlapping range repeats the first byte, as a
  // copy from the lowest address upwards does.
  zelto_JitWrite(Base + 1, Base, 7);
  EXPECT_EQ(std::string(Base, Base + 8), std::string(8, '\1'));
  zelto_JitWrite(Base + 20, Source, 0);
  EXPECT_EQ(Base[20], 0);
  zelto_FreeMemory(Base, 100);
}

TEST(ExecutableMemoryTest, HostWrittenCodeRuns) {
  // mov eax, imm32; ret
  const uint8_t Code[] = {0xb8, 0x2a, 0x00, 0x00, 0x00, 0xc3};
  void *Base = zelto_AllocateMemory(sizeof(Code), ZELTO_MEMORY_READ |
                                                      ZELTO_MEMORY_WRITE |
                                                      ZELTO_MEMORY_EXECUTE);
  ASSERT_NE(Base, nullptr);
  zelto_JitWrite(Base, Code, sizeof(Code));
  EXPECT_EQ(reinterpret_cast<int (*)()>(Base)(), 42);
  zelto_FreeMemory(Base, sizeof(Code));
}

} // namespace

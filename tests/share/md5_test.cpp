// MD5 against the RFC 1321 test suite; MD5_File's digests of files made here are compared with
// md5sum's after the test (check_tool_files.sh).
#include "share/md5.h"

#include "fixtures/bytes.h"
#include "fixtures/scratch_file.h"
#include "share/tool_files.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string Hex(const BYTE* digest) { return fixtures::ToHex(std::string(reinterpret_cast<const char*>(digest), 16)); }

struct Rfc1321Case {
  const char* message;
  const char* digest;
};

// RFC 1321, appendix A.5.
const Rfc1321Case kSuite[] = {
    {"", "d41d8cd98f00b204e9800998ecf8427e"},
    {"a", "0cc175b9c0f1b6a831c399e269772661"},
    {"abc", "900150983cd24fb0d6963f7d28e17f72"},
    {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
    {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
    {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
    {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
     "57edf4a22be3c955ac49da2e2107b67a"},
};

TEST(Md5, Rfc1321Suite) {
  for (const Rfc1321Case& c : kSuite) {
    BYTE digest[16] = {};
    EXPECT_EQ(16, MD5_String(c.message, digest)) << c.message;
    EXPECT_EQ(c.digest, Hex(digest)) << c.message;
    BYTE buffered[16] = {};
    EXPECT_EQ(16, MD5_Buff(reinterpret_cast<const BYTE*>(c.message), static_cast<int>(std::string(c.message).size()),
                           buffered));
    EXPECT_EQ(c.digest, Hex(buffered)) << c.message;
  }
}

// Long enough to be fed in several steps, with a short one last.
TEST(Md5, LongBufferEqualsTheStringOfTheSameText) {
  std::string text;
  for (int i = 0; i < 3000; ++i) text += static_cast<char>('a' + i % 26);
  BYTE fromString[16], fromBuffer[16];
  ASSERT_EQ(16, MD5_String(text.c_str(), fromString));
  ASSERT_EQ(16, MD5_Buff(reinterpret_cast<const BYTE*>(text.data()), 3000, fromBuffer));
  EXPECT_EQ(Hex(fromString), Hex(fromBuffer));
  EXPECT_NE("d41d8cd98f00b204e9800998ecf8427e", Hex(fromBuffer));
}

// Pieces added in any split give one digest: the block boundary falls inside, on and between them.
TEST(Md5, SplitsGiveTheSameDigest) {
  std::string text(200, '\0');
  for (size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>(i * 7 + 3);
  const BYTE* data = reinterpret_cast<const BYTE*>(text.data());
  BYTE whole[16];
  MD5_Buff(data, 200, whole);
  for (unsigned split : {1u, 55u, 56u, 63u, 64u, 65u, 128u, 199u}) {
    MD5State context;
    MD5_InitContext(&context);
    MD5_AddData(&context, data, split);
    MD5_AddData(&context, data + split, 200 - split);
    BYTE digest[16];
    EXPECT_EQ(16, MD5_Finish(&context, digest));
    EXPECT_EQ(Hex(whole), Hex(digest)) << split;
  }
}

TEST(Md5, RefusedInputLeavesTheDigest) {
  BYTE digest[16] = {0xAA};
  EXPECT_EQ(0, MD5_Buff(reinterpret_cast<const BYTE*>("x"), -1, digest));
  EXPECT_EQ(0, MD5_Buff(nullptr, 5, digest));
  EXPECT_EQ(0xAA, digest[0]);
  BYTE empty[16];
  EXPECT_EQ(16, MD5_Buff(nullptr, 0, empty));
  EXPECT_EQ("d41d8cd98f00b204e9800998ecf8427e", Hex(empty));
}

class Md5File : public testing::Test {
 protected:
  // A file of the size, its bytes from a simple generator.
  static std::string Make(const fixtures::ScratchFile& file, size_t size) {
    std::string bytes(size, '\0');
    uint32_t x = static_cast<uint32_t>(size) + 1;
    for (char& b : bytes) {
      x = x * 1103515245u + 12345u;
      b = static_cast<char>(x >> 16);
    }
    file.Put(bytes);
    return file.Bytes();
  }
};

// Sizes on, around and between the 1024-byte reads and the 64-byte blocks.
TEST_F(Md5File, DigestOfTheFileIsTheDigestOfItsBytes) {
  for (size_t size : {size_t{0}, size_t{1}, size_t{1023}, size_t{1024}, size_t{1025}, size_t{70000}}) {
    const std::string name = "md5_file_" + std::to_string(size);
    const fixtures::ScratchFile file(name + "_", ".bin");
    const std::string bytes = Make(file, size);
    ASSERT_EQ(size, bytes.size());
    BYTE fromFile[16] = {}, fromBuffer[16] = {};
    EXPECT_EQ(0, MD5_File(file.c_str(), fromFile));
    MD5_Buff(reinterpret_cast<const BYTE*>(bytes.data()), static_cast<int>(bytes.size()), fromBuffer);
    EXPECT_EQ(Hex(fromBuffer), Hex(fromFile)) << size;
    EXPECT_TRUE(WriteToolFile(name + ".bin", bytes));
    EXPECT_TRUE(WriteToolFile(name + ".md5", Hex(fromFile)));
  }
}

TEST_F(Md5File, MissingFileOrFolderLeavesTheDigest) {
  BYTE digest[16] = {0xAA};
  EXPECT_EQ(-1, MD5_File("md5_no_such_file.bin", digest));
  EXPECT_EQ(-1, MD5_File(".", digest));  // a folder does not open, or does not read
  EXPECT_EQ(0xAA, digest[0]);
}

}  // namespace

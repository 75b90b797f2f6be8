/*
 * Checks the reading and writing of shader file bodies on bytes built in memory, without a device.
 * One test writes a body, reads it back and sends it through the compressed block of a whole file.
 * The others put bodies together field by field, to hold repeated names or broken sizes. A
 * shaper's body starts with its outputs and input mask; after that both kinds have the uniform
 * block size, the members, the image names, and the code behind a 64-bit size.
 */
#include "graphics/shader_file.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "io/binary_coding.h"
#include "io/stream.h"

namespace {

// Four words: the magic number and three more (the reader looks no further).
std::string spirv(size_t words = 4) {
  // The words after the magic number stay zero.
  std::string code(words * 4, '\0');
  const uint32_t magic = qv::spirvMagic;
  std::memcpy(code.data(), &magic, 4);
  return code;
}

// Writes a body by hand, field by field, so the tests can say exactly what the file holds.
std::string handBody(const std::function<void(qv::BinaryStream&)>& fill) {
  auto* writer = new qv::MemoryWriter;
  qv::BinaryStream out(writer);
  fill(out);
  // The text is taken through the raw pointer while the stream still exists.
  return writer->text();
}

bool parse(const std::string& body, bool shaper, qv::ShaderBody& out) {
  // The parsed body holds a pointer to its code, so the string has to stay alive for as long as
  // that pointer is read.
  return qv::readShaderBody(reinterpret_cast<const uint8_t*>(body.data()), body.size(), shaper, out);
}

void member(qv::BinaryStream& out, uint16_t offset, uint16_t size, const char* name) {
  // The cast keeps the 16 bits as they are, so an offset such as 0xFFF0 can be written through the
  // signed call.
  out.writeInt16(int16_t(offset));
  out.writeInt16(int16_t(size));
  qv::writePackedString(out, name);
}

void code(qv::BinaryStream& out, const std::string& bytes) {
  out.writeInt64(int64_t(bytes.size()));
  out.stream->write(bytes.data(), bytes.size());
}

TEST(ShaderFile, AShaperBodyReadsBackAsWritten) {
  qv::ShaderBody body;
  body.outputs["texCoord"] = qv::ShaderOutput{-1, 0, 2, 1, {3, 4}};
  body.outputs["tint"] = qv::ShaderOutput{1, 2, 4, 1, {}};
  body.inputMask = 0x81;
  // The block is exactly as large as its members need: 64 bytes of Matrix and 16 of Extra end at
  // 80, so a member may reach the very end of the block.
  body.layout.uniformSize = 80;
  body.layout.members["Matrix"] = {0, 64};
  body.layout.members["Extra"] = {64, 16};
  // The slots run against the order of the names, so a reader that numbered them by name would be
  // caught.
  body.layout.images["Texture"] = 1;
  body.layout.images["Mask"] = 0;
  body.layout.imageCount = 2;
  const std::string written = qv::writeShaderBody(body, true, spirv(6));

  qv::ShaderBody read;
  ASSERT_TRUE(parse(written, true, read));
  EXPECT_EQ(read.outputs, body.outputs);
  EXPECT_EQ(read.outputs["texCoord"].l, -1);  // the 16-bit field widened with its sign
  EXPECT_EQ(read.inputMask, 0x81);
  EXPECT_EQ(read.layout.members, body.layout.members);
  EXPECT_EQ(read.layout.images, body.layout.images);
  EXPECT_EQ(read.layout.imageCount, 2);
  EXPECT_EQ(read.layout.uniformSize, 80);
  // Six words of four bytes.
  EXPECT_EQ(read.codeSize, 24u);
  EXPECT_EQ(qv::copySpirv(read.code, read.codeSize)[0], qv::spirvMagic);

  // The whole file: one compressed block that decompresses to the body.
  auto* writer = new qv::MemoryWriter;
  qv::BinaryStream out(writer);
  ASSERT_TRUE(qv::writeShaderFile(out, written));
  const std::string file = writer->text();
  qv::BinaryStream in(new qv::MemoryReader(reinterpret_cast<const uint8_t*>(file.data()), file.size(), false));
  qv::DecodedBlock block = qv::readCompressedBlock(in, qv::shaderBlockMask, qv::shaderBlockShift, false);
  ASSERT_TRUE(block);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(block.data.get()), block.size), written);
}

TEST(ShaderFile, APainterWithoutUniformsOrImagesAndRepeatedNames) {
  // No uniform block at all.
  qv::ShaderBody empty;
  // The three zeros are the uniform block size, the member count and the image count; a painter
  // has no outputs or input mask in front. The body string is a temporary, so only the layout is
  // looked at afterwards and not the code pointer.
  ASSERT_TRUE(parse(handBody([](qv::BinaryStream& out) {
                      out.writeInt16(0);
                      out.writeInt16(0);
                      out.writeInt16(0);
                      code(out, spirv());
                    }),
                    false, empty));
  EXPECT_EQ(empty.layout.uniformSize, 0);
  EXPECT_TRUE(empty.layout.members.empty());
  EXPECT_EQ(empty.layout.imageCount, 0);

  // A repeated member takes the later entry; a repeated image name maps to the later
  // slot while the count stays the file's.
  qv::ShaderBody repeated;
  ASSERT_TRUE(parse(handBody([](qv::BinaryStream& out) {
                      out.writeInt16(96);
                      out.writeInt16(2);
                      member(out, 0, 16, "DyeOff");
                      // Ends at byte 80 of 96, so the repeated entry is valid in itself and simply
                      // replaces the first.
                      member(out, 64, 16, "DyeOff");
                      out.writeInt16(3);
                      // An image's slot is its place in this list: Texture 0, Mask 1, Texture 2.
                      // The map keeps two names, but the file still counts three slots.
                      for (const char* name : {"Texture", "Mask", "Texture"}) qv::writePackedString(out, name);
                      code(out, spirv());
                    }),
                    false, repeated));
  EXPECT_EQ(repeated.layout.members.at("DyeOff"), (qv::UniformMember{64, 16}));
  EXPECT_EQ(repeated.layout.images.at("Texture"), 2);
  EXPECT_EQ(repeated.layout.images.size(), 2u);
  EXPECT_EQ(repeated.layout.imageCount, 3);
}

// The bodies are written by hand so that sizes and counts can disagree with the bytes that follow
// them.
TEST(ShaderFile, DamagedBodiesAreRefused) {
  const std::string good = spirv();
  std::string noMagic = good;
  noMagic[0] = 0;
  struct Case {
    const char* what;
    bool shaper;
    std::function<void(qv::BinaryStream&)> fill;
  } cases[] = {
      {"code size 0", false, [](qv::BinaryStream& out) { out.writeInt16(0), out.writeInt16(0), out.writeInt16(0), code(out, ""); }},
      {"code not whole words", false,
       [&](qv::BinaryStream& out) { out.writeInt16(0), out.writeInt16(0), out.writeInt16(0), code(out, good + "ab"); }},
      {"code without the magic number", false,
       [&](qv::BinaryStream& out) { out.writeInt16(0), out.writeInt16(0), out.writeInt16(0), code(out, noMagic); }},
      {"code size beyond the data", false,
       [&](qv::BinaryStream& out) {
         out.writeInt16(0), out.writeInt16(0), out.writeInt16(0);
         // Promises 20 bytes of code where only 16 follow.
         out.writeInt64(int64_t(good.size() + 4));
         out.stream->write(good.data(), good.size());
       }},
      {"a member past the end of the block", false,
       [&](qv::BinaryStream& out) {
         // The member would end at byte 80 of a 64-byte block.
         out.writeInt16(64), out.writeInt16(1), member(out, 0, 80, "DyeOn"), out.writeInt16(0), code(out, good);
       }},
      {"a member offset past the block", false,
       [&](qv::BinaryStream& out) {
         // 0xFFF0 plus 16 is 0x10000, which is 0 when kept in 16 bits. The end of a member has to
         // be computed in a wider type, or this one would seem to fit into the block.
         out.writeInt16(16), out.writeInt16(1), member(out, 0xFFF0, 16, "DyeOff"), out.writeInt16(0), code(out, good);
       }},
      {"members promised, none there", false, [](qv::BinaryStream& out) { out.writeInt16(64), out.writeInt16(3); }},
      {"images promised, none there", false,
       [](qv::BinaryStream& out) { out.writeInt16(0), out.writeInt16(0), out.writeInt16(2); }},
      {"a shaper's output ends early", true,
       [](qv::BinaryStream& out) {
         out.writeInt16(1), out.writeInt16(0), out.writeByte(0), out.writeByte(2), out.writeByte(1);
         out.writeByte(200);  // d count with no d values behind it
       }},
      {"an input bit that does not exist", true,
       [&](qv::BinaryStream& out) {
         // The fields after the mask are well formed, so bit 10 is the only reason left to refuse
         // this body.
         out.writeInt16(0), out.writeInt16(int16_t(1 << 10));
         out.writeInt16(0), out.writeInt16(0), out.writeInt16(0), code(out, good);
       }},
      {"nothing at all", true, [](qv::BinaryStream&) {}},
  };
  for (const Case& c : cases) {
    qv::ShaderBody out;
    EXPECT_FALSE(parse(handBody(c.fill), c.shaper, out)) << c.what;
  }
  // The same fields in a shaper with no outputs and no inputs are fine.
  qv::ShaderBody out;
  // The control for the input bit case: the same fields with a mask of 0 are accepted.
  EXPECT_TRUE(parse(handBody([&](qv::BinaryStream& s) {
                      s.writeInt16(0), s.writeInt16(0);
                      s.writeInt16(0), s.writeInt16(0), s.writeInt16(0), code(s, good);
                    }),
                    true, out));
}

}  // namespace
